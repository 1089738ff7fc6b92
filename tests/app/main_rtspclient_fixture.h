// The core's stream callbacks on a fresh box: configuration defaults, the
// media pipeline built on the stand-in, the manual clock, the callbacks'
// state back at process start. A reader of the elementary-stream fixtures
// (tests/app/streams) hands their units over as the stream client would.
// Everything runs on the test thread.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/Config.h"
#include "app/main_media.h"
#include "app/main_rtspclient.h"
#include "app/main_server.h"
#include "modules/Media.h"
#include "platform/box_clock.h"
#include "platform/media_standin.h"
#include "support/box_fixture.h"

// One unit of a fixture as the stream client hands it over: behind
// 00 00 00 01, its type as the client classifies it, its picture's time.
struct EsUnit {
    std::vector<uint8_t> data;
    uint32_t type;
    uint64_t pts;       // ms
    int32_t picture;    // index of its picture in decode order
};

// The client's classification of a NAL header (H.264 payload 96, H.265 98).
inline uint32_t es_client_type(uint32_t payload, const uint8_t* nal)
{
    if (payload == 96) {
        const uint32_t t = nal[0] & 31;
        return (t <= 2 || t == 5 || t == 6 || t == 7 || t == 8) ? t : 9;
    }
    const uint32_t t = (nal[0] >> 1) & 63;
    return (t == 1 || t == 2 || t == 19 || t == 32 || t == 33 || t == 34 || t == 39) ? t : 40;
}

// tests/app/streams/NAME.es split into units, each picture's units sharing
// the time NAME.pts gives it; the parameter sets and SEI before a picture
// take that picture's time.
inline std::vector<EsUnit> es_read(const std::string& name, uint32_t payload)
{
    const std::string base = std::string(BOX_SOURCE_DIR) + "/tests/app/streams/" + name;
    std::ifstream in(base + ".es", std::ios::binary);
    std::vector<uint8_t> es((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint64_t> pts;
    std::ifstream pin(base + ".pts");
    for (uint64_t v; pin >> v;) pts.push_back(v);
    // NAL units between start codes (00 00 01, the 4-byte form's leading
    // zero belongs to no unit).
    std::vector<std::pair<size_t, size_t>> spans;
    size_t begin = SIZE_MAX;
    for (size_t i = 0; i + 3 <= es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            if (begin != SIZE_MAX) {
                size_t end = i;
                while (end > begin && es[end - 1] == 0) --end;
                spans.emplace_back(begin, end);
            }
            begin = i + 3;
            i += 2;
        }
    }
    if (begin != SIZE_MAX) spans.emplace_back(begin, es.size());
    std::vector<EsUnit> units;
    int32_t picture = -1;
    size_t pending = 0;  // units waiting for their picture
    for (const auto& [b, e] : spans) {
        if (e <= b) continue;
        const uint8_t* nal = &es[b];
        const size_t hdr = payload == 96 ? 1 : 2;
        const uint32_t raw = payload == 96 ? (nal[0] & 31) : ((nal[0] >> 1) & 63);
        const bool vcl = payload == 96 ? (raw >= 1 && raw <= 5) : raw < 32;
        // A picture starts at its first slice (first_mb_in_slice 0, or
        // first_slice_segment_in_pic_flag): the top bit after the header.
        const bool first = vcl && e - b > hdr && (nal[hdr] & 0x80) != 0;
        EsUnit u;
        u.data = {0, 0, 0, 1};
        u.data.insert(u.data.end(), nal, nal + (e - b));
        u.type = es_client_type(payload, nal);
        u.pts = 0;
        u.picture = -1;
        if (first) {
            ++picture;
            for (size_t k = units.size() - pending; k < units.size(); ++k) units[k].picture = picture;
            pending = 0;
        }
        if (vcl) {
            u.picture = picture;
        } else {
            ++pending;
        }
        units.push_back(std::move(u));
    }
    for (size_t k = units.size() - pending; k < units.size(); ++k) units[k].picture = picture;
    for (EsUnit& u : units)
        u.pts = (u.picture >= 0 && static_cast<size_t>(u.picture) < pts.size()) ? pts[u.picture] : 0;
    return units;
}

// One send to a decoder channel as the stand-in logged it.
struct VdecSend {
    int32_t chn;
    uint32_t len;
    uint64_t pts;       // µs
    std::string head;   // first bytes, "00 00 00 01 67 ..."
};

inline std::vector<VdecSend> vdec_sends(int32_t chn = 0)
{
    std::vector<VdecSend> out;
    for (const StandinCall& c : standin_calls()) {
        if (c.name != "HI_MPI_VDEC_SendStream") continue;
        VdecSend s{};
        unsigned len = 0;
        unsigned long long pts = 0;
        if (sscanf(c.args.c_str(), "chn=%d len=%u pts=%llu", &s.chn, &len, &pts) != 3 || s.chn != chn) continue;
        s.len = len;
        s.pts = pts;
        const size_t at = c.args.find("head=");
        if (at != std::string::npos) s.head = c.args.substr(at + 5);
        out.push_back(s);
    }
    return out;
}

class RtspCallbacksTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        m_saved = g_stConfigAttr;
        MAIN_ServerAttr_Zero(&g_stMainServerAttr);
        {
            StdoutCapture quiet;
            Config_default(&g_stConfigAttr, "00:00:00:00:00:00");
            Media_Adec_AacOnceReset();
            MAIN_Media_DefConifg(&g_stMainServerAttr.stMediaAttr);
            ASSERT_EQ(MAIN_Media_Start(&g_stMainServerAttr.stMediaAttr), 0);
        }
        g_bVideoRebuild = 0;
        MAIN_Rtspclient_ResetState();
        box_clock_test(true, 100000);
        standin_calls_clear();
    }
    void TearDown() override
    {
        MAIN_Rtspclient_ResetState();
        BoxRootTest::TearDown();
        Media_RegisterVideoOutputGetter(nullptr);
        HI_MEDIA_Venc_RegisterNotify(nullptr);
        g_stConfigAttr = m_saved;
    }

    MainMediaAttr& media() { return g_stMainServerAttr.stMediaAttr; }

    // Stream info of a stream with this video payload and audio.
    int info(uint32_t payload, uint32_t audioCode = 108, uint32_t rate = 48000)
    {
        RTSP_CLIENT_STREAM_INFO_S s{};
        s.u32VideoPayload = payload;
        s.u32AudioCode = audioCode;
        s.u32SampleRate = rate;
        StdoutCapture out;
        int r = MAIN_Rtspclient_onStreamInfo(nullptr, &s, nullptr);
        log += out.text();
        return r;
    }
    // One video unit; `data` as it is (a test may hand over any bytes).
    void video(uint32_t payload, uint32_t type, uint64_t pts, const std::vector<uint8_t>& data)
    {
        // A heap copy of exactly the unit's size: a read past it is an
        // AddressSanitizer report.
        std::vector<uint8_t> exact(data);
        RTSP_CLIENT_VIDEO_FRAME_S f{};
        f.pu8Data = exact.empty() ? nullptr : exact.data();
        f.u32Len = static_cast<uint32_t>(exact.size());
        f.u64Pts = pts;
        f.u32Payload = payload;
        f.u32NalType = type;
        f.u32Key = (payload == 96 && (type == 5 || type == 2)) ? 1 : 0;
        StdoutCapture out;
        MAIN_Rtspclient_onVideoStream(nullptr, &f);
        log += out.text();
    }
    // A unit of `type` with a NAL header of that type and a few bytes.
    void video(uint32_t payload, uint32_t type, uint64_t pts)
    {
        std::vector<uint8_t> d = {0, 0, 0, 1};
        if (payload == 96) {
            d.push_back(static_cast<uint8_t>(0x60 | (type & 31)));
        } else {
            d.push_back(static_cast<uint8_t>((type & 63) << 1));
            d.push_back(1);
        }
        d.insert(d.end(), {0x88, 0x84, 0x21, 0xA0});
        video(payload, type, pts, d);
    }
    void feed(uint32_t payload, const std::vector<EsUnit>& units, size_t from = 0, size_t to = SIZE_MAX)
    {
        for (size_t i = from; i < units.size() && i < to; ++i) video(payload, units[i].type, units[i].pts, units[i].data);
    }
    void audio(uint32_t code, const std::vector<uint8_t>& data, uint64_t pts = 0, uint32_t seq = 0)
    {
        std::vector<uint8_t> exact(data);
        RTSP_CLIENT_AUDIO_FRAME_S f{};
        f.pu8Data = exact.empty() ? nullptr : exact.data();
        f.u32Len = static_cast<uint32_t>(exact.size());
        f.u64Pts = pts;
        f.u32Seq = seq;
        f.u32AudioCode = code;
        StdoutCapture out;
        MAIN_Rtspclient_onAudioStream(nullptr, &f, f.pu8Data);
        log += out.text();
    }
    int state(uint32_t code)
    {
        StdoutCapture out;
        int r = MAIN_Rtspclient_onState(nullptr, code, 0);
        log += out.text();
        return r;
    }
    static int calls(const std::string& name, const std::string& argsPrefix = "")
    {
        int n = 0;
        for (const StandinCall& c : standin_calls())
            if (c.name == name && c.args.rfind(argsPrefix, 0) == 0) ++n;
        return n;
    }
    static size_t count_of(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    }

    std::string log;
    ConfigAttr m_saved{};
};
