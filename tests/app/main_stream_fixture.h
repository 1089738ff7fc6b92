// The stream thread's machine on a fresh box: configuration loaded from the
// test's box root, the media pipeline built on the stand-in, the manual
// clock on, an idle picture in place, and the protocol and stream clients
// replaced by a scripted encoder through the thread's seam table. Tests
// drive the machine pass by pass on the test thread.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Config.h"
#include "app/main_media.h"
#include "app/main_net.h"
#include "app/main_server.h"
#include "app/main_stream.h"
#include "modules/Media.h"
#include "platform/box_clock.h"
#include "platform/media_standin.h"
#include "support/box_fixture.h"

// The encoder side as the thread's seams see it.
struct ScriptedEncoder {
    int s32GetResult = -1;            // what "stream get" returns
    ProtocolStreamInfo stReply{};     // copied out when it returns 0
    std::vector<std::string> asked;   // ids asked, in order
    std::vector<int> timeouts;
    std::vector<std::string> iframes;
    int s32StartResult = 0;
    std::vector<std::string> starts;  // "url transport param"
    bool bCallbacksSet = false;       // the last start's table had its four callbacks
    int s32Stops = 0;
    int s32Handle = 0;

    MainStreamSeams seams()
    {
        MainStreamSeams s;
        s.Protocol_client_getstream = [this](ProtocolClient*, const char* id, int ms, ProtocolStreamInfo* p) {
            asked.push_back(id);
            timeouts.push_back(ms);
            if (s32GetResult == 0) *p = stReply;
            return s32GetResult;
        };
        s.Protocol_client_Iframe_get = [this](ProtocolClient*, const char* id) {
            iframes.push_back(id);
            return 0;
        };
        s.RTSPCLIENT_LiveStreamStart = [this](void** h, const char* url, int t, uint32_t u,
                                              const RTSP_CLIENT_STREAM_FUNC_S* f) {
            starts.push_back(std::string(url) + " " + std::to_string(t) + " " + std::to_string(u));
            bCallbacksSet = f && f->onStreamInfo && f->onAudioStream && f->onVideoStream && f->onState &&
                            !f->onAuth && !f->pReserved3;
            if (s32StartResult != 0) return -1;
            *h = &s32Handle;
            return 0;
        };
        s.RTSPCLIENT_LiveStreamStop = [this](void* h) {
            EXPECT_EQ(h, &s32Handle);
            ++s32Stops;
            return 0;
        };
        return s;
    }
};

// One stream entry as an encoder answers "stream get".
inline ProtocolStreamInfo encoder_reply(int32_t id, const char* url, uint8_t status = 1, int32_t vsync = 12,
                                        int32_t async = 48000, const char* deviceid = "e0e1e2e3e4e5")
{
    ProtocolStreamInfo r{};
    r.count = 1;
    r.id = id;
    r.stream[0].status = status;
    r.stream[0].width = 1920;
    r.stream[0].height = 1080;
    r.stream[0].vsync = vsync;
    r.stream[0].async = async;
    snprintf(r.stream[0].url, sizeof r.stream[0].url, "%s", url);
    r.stream[0].hdcp = 2;
    snprintf(r.stream[0].rtspmip, sizeof r.stream[0].rtspmip, "239.1.1.1");
    snprintf(r.deviceid, sizeof r.deviceid, "%s", deviceid);
    return r;
}

class MainStreamTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        g_bRun = 1;
        g_bShow = 0;
        g_renew_pic = 1;  // the picture buffer outlives a test: read it again
        g_data_status = 0;
        g_bHaveSignal = 0;
        g_snap_file = 0;
        for (auto& e : g_bEnIPLive) e = 1;
        MAIN_ServerAttr_Zero(&g_stMainServerAttr);
        MainServerAttr& m = g_stMainServerAttr;
        snprintf(m.stDeviceInfo.azMac, sizeof m.stDeviceInfo.azMac, "00:11:22:33:44:55");
        {
            StdoutCapture quiet;
            ASSERT_EQ(MAIN_CONFIG_Init(), 0);
            ASSERT_EQ(MAIN_CONFIG_Recv(&g_stConfigAttr), 0);
            ASSERT_EQ(MAIN_Netserver_DefConifg(&m.stNetServer), 0);
            MAIN_Media_DefConifg(&m.stMediaAttr);
            ASSERT_EQ(MAIN_Media_Start(&m.stMediaAttr), 0);
        }
        box_clock_test(true, 100000);
        writeFile("/mnt/mtd/Video-over-IP.jpg", picture);
        // Asked through the scripted encoder, never a socket.
        m.stNetServer.stProtocolClient.bStarted = 1;
        MAIN_Stream_SetSeams(enc.seams());
        standin_calls_clear();
    }
    void TearDown() override
    {
        MAIN_Stream_Stop();
        MAIN_Stream_SetSeams(MAIN_Stream_RealSeams());
        g_stMainServerAttr.stNetServer.stProtocolClient.bStarted = 0;
        g_stMainServerAttr.stNetServer.stRtspSession = MainRtspSession{};
        for (auto& e : g_bEnIPLive) e = 1;
        MAIN_CONFIG_deInit();
        Config_deinit();
        g_bShow = 0;
        BoxRootTest::TearDown();
        Media_RegisterVideoOutputGetter(nullptr);
        HI_MEDIA_Venc_RegisterNotify(nullptr);
    }

    // The configuration's video source, as a setter would write it.
    void setMatrix(const char* id, uint32_t valid = 1)
    {
        std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
        g_stConfigAttr.u32VideoMatrixValid = valid;
        snprintf(g_stConfigAttr.azVideoMatrixId, sizeof g_stConfigAttr.azVideoMatrixId, "%s", id);
    }
    uint32_t state() const { return g_stMainServerAttr.MainStreamState; }
    // Passes until the machine is in `s` (at most `max`); the output of each
    // pass goes to `log`.
    bool passUntil(uint32_t s, int max = 10)
    {
        for (int i = 0; i < max; ++i) {
            if (state() == s) return true;
            pass();
        }
        return state() == s;
    }
    void pass()
    {
        StdoutCapture out;
        MAIN_Stream_Pass();
        log += out.text();
    }
    void begin()
    {
        StdoutCapture out;
        MAIN_Stream_Begin();
        log += out.text();
    }
    // The pts of the sends to the idle-picture decoder (channel 1), in order.
    static std::vector<std::string> idleSends()
    {
        std::vector<std::string> v;
        for (const StandinCall& c : standin_calls())
            if (c.name == "HI_MPI_VDEC_SendStream" && c.args.rfind("chn=1 ", 0) == 0) {
                size_t at = c.args.find(" pts=");
                v.push_back(c.args.substr(at + 5, c.args.find(' ', at + 5) - at - 5));
            }
        return v;
    }
    static bool bound(int32_t vdecChn, int32_t vpssGrp)
    {
        for (const auto& [src, dst] : standin_binds())
            if (src.enModId == MPI_ID_VDEC && src.s32ChnId == vdecChn && dst.enModId == MPI_ID_VPSS &&
                dst.s32DevId == vpssGrp)
                return true;
        return false;
    }

    const std::string picture = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(996, 'j');
    ScriptedEncoder enc;
    std::string log;
};
