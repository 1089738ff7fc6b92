// Media pipeline supervision against the stand-in: output formats and their
// picture sizes, the pipeline built at start-up and its failures, the video
// and audio output rebuilds, and rebuilds from two threads at once. Test
// thread, two rebuild threads and the stand-in's HDMI event thread.
#include "box_fixture.h"

#include "app/Config.h"
#include "app/main_media.h"
#include "app/main_protocol.h"
#include "app/main_server.h"
#include "platform/box_clock.h"
#include "platform/media_standin.h"
#include "support/standin_trace.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Counts matches that do not overlap, since each search resumes after the previous match. The text
// to look for must not be empty: the search would then resume at the same position and never end.
size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Written as module/device/channel, so decoder channel 0 reads "5/0/0" in the expected chains
// below.
std::string chn(const MpiChn& c)
{
    return std::to_string(c.enModId) + "/" + std::to_string(c.s32DevId) + "/" + std::to_string(c.s32ChnId);
}

// The list keeps the order in which standin_binds() yields the pairs, and comparing vectors is
// sensitive to order. A test that compares two results therefore checks the order of the bindings
// as well as their presence.
std::vector<std::string> edges()
{
    std::vector<std::string> out;
    for (const auto& [s, d] : standin_binds()) out.push_back(chn(s) + " -> " + chn(d));
    return out;
}

class MainMediaTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        // The configuration is a global that the tests edit freely, so it is copied here and put
        // back at the end of TearDown.
        m_saved = g_stConfigAttr;
        {
            StdoutCapture quiet;
            Config_default(&g_stConfigAttr, "00:00:00:00:00:00");
        }
        // The hot-plug handler reads this switch. StartBuildsTheWholeChain later sets it to 0 and
        // looks for that value in the handler's message.
        g_stConfigAttr.stManual.u32VideoOutput = 1;
        Media_RegisterVideoOutputGetter(nullptr);
        HI_MEDIA_Venc_RegisterNotify(nullptr);
        Media_Adec_AacOnceReset();
        // The rebuild tests read this flag and u32WaitParamSet as results, so both must start from
        // 0 whatever an earlier test left in them.
        g_bVideoRebuild = 0;
        g_stMainServerAttr.u32WaitParamSet = 0;
        // Rebuild sleeps (10 ms, 1 s) go through the clock seam.
        box_clock_test(true, 100000);
    }
    void TearDown() override
    {
        // The hooks installed by the tests hold references to local variables of the test body,
        // which are gone by now. The hook has to be removed before the base class tears down, or a
        // late call could reach dead variables.
        standin_on_call(nullptr);
        BoxRootTest::TearDown();
        Media_RegisterVideoOutputGetter(nullptr);
        HI_MEDIA_Venc_RegisterNotify(nullptr);
        g_stConfigAttr = m_saved;
    }
    // Defaults from the configuration, then the whole pipeline.
    int start()
    {
        StdoutCapture quiet;
        MAIN_Media_DefConifg(&m_media);
        return MAIN_Media_Start(&m_media);
    }
    ConfigAttr m_saved{};
    // GoogleTest builds a new fixture object for each test, so this starts zeroed each time and
    // start() fills it.
    MainMediaAttr m_media{};
};

TEST_F(MainMediaTest, OutputFormatsMapToTimingsAndPictureSizes)
{
    // Each row gives a configured format, the output timing it maps to and the exact text printed
    // on the way. Format 6 gives timing 8 and prints the 720P60 line. Formats 1 and 20 both give
    // timing 12, and only the printed text tells the explicit choice from the fallback.
    struct Map {
        uint32_t format, timing;
        const char* printed;
    } maps[] = {{0, 12, "default\n"}, {1, 12, "SCALE_VO_OUTPUT_1080P60\n"}, {2, 11, "SCALE_VO_OUTPUT_1080P50\n"},
                {3, 6, ""},           {4, 5, ""},  {5, 4, ""},   {6, 8, "SCALE_VO_OUTPUT_720P60\n"},
                {7, 7, "SCALE_VO_OUTPUT_720P50\n"}, {8, 13, ""},  {9, 14, ""},  {10, 15, ""}, {11, 16, ""},
                {12, 17, ""}, {13, 21, ""}, {14, 18, ""}, {15, 19, ""}, {16, 20, ""}, {17, 24, ""},
                {18, 22, ""}, {19, 25, ""}, {20, 12, "default\n"}, {0xFFFFFFFFu, 12, "default\n"}};
    for (const auto& c : maps) {
        // A new capture per row, so the comparison sees the text of a single format.
        StdoutCapture out;
        EXPECT_EQ(Main_OUTPUT_SCALE_MEDIA_MAP(c.format), c.timing) << c.format;
        EXPECT_EQ(out.text(), c.printed) << c.format;
    }

    // The crop arithmetic's sizes; 25 (1920x1200) deliberately reports 1080.
    struct Size {
        uint32_t timing;
        int32_t w, h;
    } sizes[] = {{7, 1280, 720},   {8, 1280, 720},   {13, 720, 576},   {23, 1920, 2160}, {25, 1920, 1080},
                 {26, 2560, 1440}, {12, 1920, 1080}, {3, 1920, 1080}, {27, 1920, 1080}, {0xFFFFFFFFu, 1920, 1080}};
    for (const auto& c : sizes) {
        // Starting from -1 makes a size that was never written show up as a mismatch. Timings
        // without a size of their own, such as 0xFFFFFFFF, must still write 1920x1080 and return
        // 0.
        int32_t w = -1, h = -1;
        EXPECT_EQ(MAIN_Media_GetHW2(c.timing, &w, &h), 0);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.w, c.h)) << c.timing;
    }
    MainMediaAttr m{};
    // The timing is the one field set in an otherwise zeroed structure, so 1366x768 can come from
    // nothing else.
    m.stVoAttr.enIntfSync = 19;
    int32_t w = 0, h = 0;
    EXPECT_EQ(MAIN_Media_GetHW(&m, &w, &h), 0);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1366, 768));
}

TEST_F(MainMediaTest, DefaultsFollowTheConfiguration)
{
    g_stConfigAttr.stOutAttr.u32Videoformat = 0;
    g_stConfigAttr.stMisc.bStretchOn = 1;
    MainMediaAttr m;
    // The fill pattern makes a checked field that the defaults fail to write stand out, where
    // zeroed memory could hide it.
    memset(&m, 0xEE, sizeof m);
    {
        StdoutCapture out;
        EXPECT_EQ(MAIN_Media_DefConifg(&m), 0);
        EXPECT_EQ(out.text(), "default\n");
    }
    EXPECT_EQ(m.stVoAttr.enIntfSync, 12u);
    EXPECT_EQ(m.stVideoInAttr.bStretchOn, 1u);
    EXPECT_EQ(m.s32JpegVdecChn, 1);
    EXPECT_EQ(m.stSysPools.u32PoolCnt, 2u);
    EXPECT_EQ(m.stSysPools.astPool[0].u32BlkSize, 4608000u);
    EXPECT_EQ(m.stVdecPools.astPool[0].u32BlkCnt, 5u);
    EXPECT_EQ(m.stVdecPools.astPool[1].u32BlkSize, 153600u);
    EXPECT_EQ(m.stVdecAttr.u32Codec, 1u);
    EXPECT_EQ(m.stJpegAttr.u32Codec, 2u);
    EXPECT_EQ(m.stVpssGrpAttr.u32MaxH, 1920u);
    EXPECT_EQ(m.stVpssGrpAttr.bYuv422, 0u);
    EXPECT_EQ(std::make_pair(m.s32HdmiAoDev, m.s32AudioAoDev), std::make_pair(1, 0));
    EXPECT_EQ(m.stAoAttr.u32SampleRate, 48000u);
    EXPECT_EQ(m.stAoAttr.enSamplerate, 48000u);
    EXPECT_EQ(m.stAoAttr.enSoundmode, 1u);
    EXPECT_EQ(m.stAoAttr.u32PtNumPerFrm, 1024u);
    EXPECT_EQ(m.u32AdecType, 4u);

    // The structure is already filled from the first call. Format 19 must replace the stored
    // timing 12 with 25, so the defaults can be applied again over old values.
    g_stConfigAttr.stOutAttr.u32Videoformat = 19;
    StdoutCapture quiet;
    MAIN_Media_DefConifg(&m);
    EXPECT_EQ(m.stVoAttr.enIntfSync, 25u);
}

TEST_F(MainMediaTest, StartBuildsTheWholeChain)
{
    g_stConfigAttr.stOutAttr.u32Videoformat = 6;  // 720p60: timing 8
    g_stConfigAttr.stOutAttr.u32Luma = 25;
    g_stConfigAttr.stOutAttr.u32Contrast = 40;
    // The sink is plugged in before the start, because it is the hot-plug event that starts the
    // HDMI output checked further down.
    standin_sink_plug(true);
    standin_venc_canned(true);
    StdoutCapture out;
    MAIN_Media_DefConifg(&m_media);
    ASSERT_EQ(MAIN_Media_Start(&m_media), 0);
    standin_hdmi_wait_idle();

    // Decoder 0 -> group 0 -> output (0, 0); group 1 channel 0 -> encoder 0.
    EXPECT_EQ(edges(), (std::vector<std::string>{"5/0/0 -> 7/0/0", "7/1/0 -> 8/0/0", "7/0/0 -> 15/0/0"}));
    EXPECT_EQ(standin_vdec(0).stAttr.enType, MPI_PT_H265);
    EXPECT_TRUE(standin_vpss(0).bStarted);
    // Group 1 channel 0 feeds the snapshot encoder, as the bindings above show, so this is the
    // width of the snapshot picture.
    EXPECT_EQ(standin_vpss(1).astChn[0].stMode.u32Width, 240u);
    EXPECT_TRUE(standin_venc(0).bExists);
    StandinVo vo = standin_vo(0);
    EXPECT_TRUE(vo.bEnabled && vo.bLayerEnabled && vo.astChn[0].bEnabled);
    EXPECT_EQ(vo.stPub.enIntfSync, 8u);
    EXPECT_EQ(vo.stLayer.stImageSize.u32Width, 1280u);
    // Both audio outputs.
    for (int dev : {0, 1}) {
        StandinAo ao = standin_ao(dev);
        EXPECT_TRUE(ao.bEnabled && ao.astChn[0].bEnabled) << dev;
        EXPECT_EQ(ao.stPub.enSamplerate, 48000u) << dev;
    }
    // HDMI started by the sink's hot plug, in HDMI mode at 720p60.
    StandinHdmi hdmi = standin_hdmi();
    EXPECT_TRUE(hdmi.bStarted);
    EXPECT_EQ(hdmi.stAttr.bEnableHdmi, 1u);
    // HDMI numbers its formats apart from the output timings: timing 8 appears here as 7, and
    // timing 25 appears as 32 in the rebuild test.
    EXPECT_EQ(hdmi.stAttr.enVideoFmt, 7u);
    // The picture adjustment is applied mapped; the setting keeps the user's.
    EXPECT_EQ(vo.stCsc.u32Luma, 26u);
    EXPECT_EQ(vo.stCsc.u32Contrast, 40u);
    // Luma 25 is applied as 26 but must stay 25 in the configuration. If the mapped value were
    // written back, the next start would map it a second time.
    EXPECT_EQ(g_stConfigAttr.stOutAttr.u32Luma, 25u);

    std::string text = out.text();
    EXPECT_TRUE(has(text, "HDMI start success.")) << text;
    EXPECT_TRUE(has(text, "HDMI mode")) << text;
    EXPECT_FALSE(has(text, "failed with")) << text;

    // The snapshot encoder's pictures reach the snapshot file.
    EXPECT_EQ(HI_Media_VENC_SnapProcess(0), 0);
    EXPECT_EQ(readFile("/tmp/snap.jpg").size(), standin_canned_jpeg().size());
    // The hot-plug handler reads the configuration's video-output switch.
    g_stConfigAttr.stManual.u32VideoOutput = 0;
    // A separate capture, so the text searched below belongs to the second plug event and not to
    // the one at start-up.
    StdoutCapture plug;
    standin_sink_plug(true);
    standin_hdmi_wait_idle();
    EXPECT_TRUE(has(plug.text(), "HdmiCallBack: event 16 videooutput 0"));
}

TEST_F(MainMediaTest, StartStopsAtTheFirstFailedStep)
{
    // First calls of each step, in order; a failed step is the last one seen.
    struct Step {
        const char* name;
        // Text the arguments must contain for the call to count as this step; an empty string
        // matches any arguments. It separates calls that share a name: creating group 0 is step 3
        // and group 1 is step 5, and only a binding towards module 15 is step 8.
        const char* arg;
        int step;
    };
    const Step steps[] = {
        {"HI_MPI_SYS_Init", "", 1},         {"HI_MPI_VB_InitModCommPool", "", 2},
        {"HI_MPI_VPSS_CreateGrp", "grp=0", 3}, {"HI_MPI_VDEC_CreateChn", "", 4},
        {"HI_MPI_VPSS_CreateGrp", "grp=1", 5}, {"HI_MPI_VENC_CreateChn", "", 6},
        {"HI_MPI_VO_SetPubAttr", "", 7},    {"HI_MPI_SYS_Bind", "-> 15/", 8},
        {"HI_MPI_AO_SetPubAttr", "", 9},    {"HI_MPI_VO_SetHdmiParam", "", 10},
    };
    // Returns the highest step reached, not the step of the latest call, so calls made after the
    // failure cannot lower the result. It gives 0 when no listed call was made.
    auto last_step = [&] {
        int last = 0;
        for (const auto& c : standin_calls())
            for (const auto& s : steps)
                if (c.name == s.name && has(c.args, s.arg) && s.step > last) last = s.step;
        return last;
    };
    struct Case {
        const char* call;
        uint32_t code;
        int step;
        const char* text;
    } cases[] = {
        {"HI_MPI_SYS_Init", 0xA0028010u, 1, "HI_Media_Init failed with 0xffffffff!\n"},
        {"HI_MPI_VDEC_CreateChn", 0xA0058010u, 4, "HI_Media_Vdec_CreateChn failed with 0xa0058010!\n"},
        {"HI_MPI_VO_Enable", 0xA00F8010u, 7, "HI_Media_Vo_Start failed with 0xffffffff!\n"},
        {"HI_MPI_AO_SetPubAttr", 0xA0168003u, 9, "HI_Media_Ai_start failed with 0xffffffff!\n"},
    };
    for (const auto& c : cases) {
        // The failure set by the previous case must be gone. Otherwise the HI_MPI_SYS_Init failure
        // of the first case would stop the second one at step 1 instead of step 4.
        standin_reset();
        standin_fail(c.call, c.code);
        StdoutCapture out;
        MAIN_Media_DefConifg(&m_media);
        EXPECT_EQ(MAIN_Media_Start(&m_media), -1) << c.call;
        EXPECT_TRUE(has(out.text(), c.text)) << c.call << out.text();
        EXPECT_EQ(last_step(), c.step) << c.call;
    }
    // A failed HDMI output start leaves the analogue one alone.
    EXPECT_EQ(standin_count("HI_MPI_AO_SetPubAttr"), 1);
}

TEST_F(MainMediaTest, RebuildAtTheSameTimingOnlyClearsTheChannel)
{
    ASSERT_EQ(start(), 0);
    // The start leaves the output at timing 12. Index 28 is treated like the current timing: it
    // clears the channel and keeps the output, unlike the unknown indices tested below, which make
    // no call at all.
    for (uint32_t idx : {12u, 28u}) {
        standin_calls_clear();
        StdoutCapture out;
        EXPECT_EQ(MAIN_Media_VO_Rebuild(&m_media, idx), 0);
        EXPECT_EQ(standin_call_names(), std::vector<std::string>{"HI_MPI_VO_ClearChnBuffer"}) << idx;
        EXPECT_EQ(out.text(), "MAIN_Media_VO_Rebuild,2,HI_Media_Vo_ClearChn\n") << idx;
    }
    EXPECT_EQ(standin_vo(0).astChn[0].s32LastClear, 1);
    EXPECT_EQ(g_stMainServerAttr.u32WaitParamSet, 0u);
}

TEST_F(MainMediaTest, RebuildAtANewTiming)
{
    g_stConfigAttr.stOutAttr.u32Luma = 50;
    standin_sink_plug(true);
    ASSERT_EQ(start(), 0);
    standin_hdmi_wait_idle();
    const std::vector<std::string> chain = edges();

    // Every call of the rebuild itself is made with video held off.
    const std::thread::id me = std::this_thread::get_id();
    std::vector<std::pair<std::string, int>> seen;
    // Calls from the HDMI event thread are left out. They are not part of the rebuild sequence,
    // and recording them would also have two threads writing to the same vector.
    standin_on_call([&](const std::string& name) {
        if (std::this_thread::get_id() == me) seen.push_back({name, g_bVideoRebuild.load()});
    });
    const uint64_t t0 = box_now_ms();
    StdoutCapture out;
    EXPECT_EQ(MAIN_Media_VO_Rebuild(&m_media, 25), 0);
    standin_on_call(nullptr);
    standin_hdmi_wait_idle();
    std::string text = out.text();

    // With no recorded calls the loop below would check nothing and pass.
    ASSERT_FALSE(seen.empty());
    for (const auto& [name, flag] : seen) EXPECT_EQ(flag, 1) << name;
    EXPECT_EQ(g_bVideoRebuild, 0);
    EXPECT_EQ(g_stMainServerAttr.u32WaitParamSet, 1u);
    EXPECT_EQ(g_bGsvRestart, 1);
    // The test clock moves with the sleeps and not with real time, so the total can be compared
    // exactly: 20 ms is two of the 10 ms sleeps.
    EXPECT_EQ(box_now_ms() - t0, 20u);
    const char* order[] = {"MAIN_Media_VO_Rebuild,1,HI_Media_Vo_ClearChn\n",
                           "HI_Media_Vo_Start\n", "HI_Media_Vo_Stop\n", "HI_Media_Vo_Start\n",
                           "get csc 53 50 50 50\n"};
    size_t at = 0;
    for (const char* o : order) {
        // Each search starts at the previous match, not behind it. That is enough because
        // neighbouring entries differ: the second "HI_Media_Vo_Start" is searched from the
        // position of "HI_Media_Vo_Stop" and so cannot be the first one again.
        at = text.find(o, at);
        ASSERT_NE(at, std::string::npos) << o << "\n" << text;
    }

    // The output runs at the new timing, with the chain as it was.
    EXPECT_EQ(m_media.stVoAttr.enIntfSync, 25u);
    StandinVo vo = standin_vo(0);
    EXPECT_TRUE(vo.bEnabled && vo.bLayerEnabled && vo.astChn[0].bEnabled);
    EXPECT_EQ(vo.stPub.enIntfSync, 25u);
    // The layer gets the full 1200 lines, although MAIN_Media_GetHW2 reports 1080 for the same
    // timing 25.
    EXPECT_EQ(vo.stLayer.stImageSize.u32Height, 1200u);
    EXPECT_EQ(standin_hdmi().stAttr.enVideoFmt, 32u);
    EXPECT_TRUE(standin_hdmi().bStarted);
    // The decoder channel is destroyed during a rebuild, so its binding to group 0 has to be made
    // again. The comparison also requires the order seen after the start.
    EXPECT_EQ(edges(), chain);
    EXPECT_TRUE(standin_vdec(0).bReceiving);
    EXPECT_EQ(standin_vdec(0).u32Resets, 1u);
}

TEST_F(MainMediaTest, RebuildAtAnUnknownTimingKeepsTheOutput)
{
    ASSERT_EQ(start(), 0);
    const StandinVo before = standin_vo(0);
    for (uint32_t idx : {2u, 3u, 99u, 0xFFFFFFFFu}) {
        standin_calls_clear();
        StdoutCapture out;
        // An unknown timing is not reported as an error: the call returns 0, and the printed line
        // is the only sign of it. The index must be rejected before the first call to the hardware
        // layer, hence the empty call list.
        EXPECT_EQ(MAIN_Media_VO_Rebuild(&m_media, idx), 0);
        EXPECT_EQ(out.text(), "MAIN_Media_VO_Rebuild: unknown timing " + std::to_string(idx) + ", output kept at 12\n");
        EXPECT_TRUE(standin_call_names().empty()) << idx;
        EXPECT_EQ(m_media.stVoAttr.enIntfSync, 12u);
        EXPECT_EQ(g_bVideoRebuild, 0);
    }
    const StandinVo after = standin_vo(0);
    EXPECT_TRUE(after.bEnabled && after.bLayerEnabled && after.astChn[0].bEnabled);
    EXPECT_EQ(after.stPub.enIntfSync, before.stPub.enIntfSync);
    EXPECT_EQ(after.astChn[0].u32Clears, before.astChn[0].u32Clears);
    EXPECT_EQ(g_stMainServerAttr.u32WaitParamSet, 0u);
}

TEST_F(MainMediaTest, AudioRebuildRestartsBothOutputsWithTheStoredRate)
{
    ASSERT_EQ(start(), 0);
    // The restart takes its rate from the stored attributes, so both rate fields are set before
    // the call, to the same value that is passed as the argument.
    m_media.stAoAttr.u32SampleRate = m_media.stAoAttr.enSamplerate = 44100;
    std::vector<std::pair<std::string, uint64_t>> seen;
    standin_on_call([&](const std::string& name) {
        if (name.rfind("HI_MPI_AO_", 0) == 0) seen.push_back({name, box_now_ms()});
    });
    standin_calls_clear();
    StdoutCapture out;
    EXPECT_EQ(MAIN_Media_AO_Rebuild(&m_media, 44100), 0);
    standin_on_call(nullptr);
    EXPECT_FALSE(has(out.text(), "failed"));

    std::vector<std::string> args;
    for (const auto& c : standin_calls())
        if (c.name == "HI_MPI_AO_GetPubAttr" || c.name == "HI_MPI_AO_Disable" || c.name == "HI_MPI_AO_Enable")
            args.push_back(c.name + " " + c.args);
    // Both outputs are stopped before either one is started again, device 1 (HDMI) ahead of device
    // 0 in both halves.
    EXPECT_EQ(args, (std::vector<std::string>{"HI_MPI_AO_GetPubAttr dev=1", "HI_MPI_AO_Disable dev=1",
                                              "HI_MPI_AO_GetPubAttr dev=0", "HI_MPI_AO_Disable dev=0",
                                              "HI_MPI_AO_Enable dev=1", "HI_MPI_AO_Enable dev=0"}));
    // One second between the last stop and the first start.
    uint64_t tStop = 0, tStart = 0;
    // tStop is overwritten by each stop and so ends at the last one, while tStart keeps the first
    // start. Zero means that no start has been seen yet.
    for (const auto& [name, t] : seen) {
        if (name == "HI_MPI_AO_Disable") tStop = t;
        if (name == "HI_MPI_AO_SetPubAttr" && tStart == 0) tStart = t;
    }
    EXPECT_EQ(tStart - tStop, 1000u);
    for (int dev : {0, 1}) {
        StandinAo ao = standin_ao(dev);
        EXPECT_TRUE(ao.bEnabled && ao.astChn[0].bEnabled) << dev;
        EXPECT_EQ(ao.stPub.enSamplerate, 44100u) << dev;
    }
}

TEST_F(MainMediaTest, RefusedAudioRateIsSurvivedUntilAValidOne)
{
    ASSERT_EQ(start(), 0);
    for (uint32_t rate : {0u, 7u, 1000000u}) {
        m_media.stAoAttr.u32SampleRate = m_media.stAoAttr.enSamplerate = rate;
        StdoutCapture out;
        // The rebuild returns 0 even when neither output could start. The failure shows in the
        // message, printed once per output, and in both devices staying disabled.
        EXPECT_EQ(MAIN_Media_AO_Rebuild(&m_media, rate), 0);
        EXPECT_EQ(count_of(out.text(), "HI_Media_Ai_start failed with 0xffffffff!\n"), 2u) << rate;
        EXPECT_FALSE(standin_ao(0).bEnabled || standin_ao(1).bEnabled) << rate;
    }
    m_media.stAoAttr.u32SampleRate = m_media.stAoAttr.enSamplerate = 32000;
    StdoutCapture out;
    // Both outputs are already down here, so the rebuild must cope with stopping disabled devices
    // and still bring them up, without printing a failure.
    EXPECT_EQ(MAIN_Media_AO_Rebuild(&m_media, 32000), 0);
    EXPECT_FALSE(has(out.text(), "failed")) << out.text();
    for (int dev : {0, 1}) {
        EXPECT_TRUE(standin_ao(dev).bEnabled) << dev;
        EXPECT_EQ(standin_ao(dev).stPub.enSamplerate, 32000u) << dev;
    }
}

// Two threads rebuilding at once leave whole sequences in the call log.
TEST_F(MainMediaTest, RebuildsNeverInterleave)
{
    ASSERT_EQ(start(), 0);
    constexpr int kRounds = 8;
    // Runs fn on two threads, kRounds times each. The counter holds both back until the other is
    // running, so that the rounds really overlap. Both are joined before the lambda returns, which
    // keeps the captured references valid.
    auto race = [&](std::function<void(int who, int round)> fn) {
        std::atomic<int> ready{0};
        auto body = [&](int who) {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            for (int r = 0; r < kRounds; ++r) fn(who, r);
        };
        StdoutCapture quiet;
        std::thread a(body, 0), b(body, 1);
        a.join();
        b.join();
    };

    // Output + output, each thread with its own pair of timings: every
    // rebuild meets another timing than its own, so all of them are whole.
    standin_calls_clear();
    race([&](int who, int r) {
        // The two pairs share no value, and neither holds the initial timing 12. A repeated timing
        // would take the short path and leave a lone C in the trace.
        static const uint32_t kTimings[2][2] = {{8, 11}, {7, 13}};
        MAIN_Media_VO_Rebuild(&m_media, kTimings[who][r % 2]);
    });
    const std::map<std::string, char> vo = {{"HI_MPI_VDEC_DestroyChn", 'D'}, {"HI_MPI_VO_Disable", 'X'},
                                            {"HI_MPI_VO_ClearChnBuffer", 'C'}, {"HI_MPI_VO_Enable", 'E'},
                                            {"HI_MPI_VO_SetHdmiParam", 'P'},   {"HI_MPI_VDEC_ResetChn", 'R'}};
    std::string want;
    // One rebuild destroys the decoder channel, disables the output, clears its channel, enables,
    // disables and enables the output again, sets the HDMI parameters and resets the decoder. Two
    // threads of 8 rounds give 16 such groups, and any overlap would break the repeating pattern.
    for (int i = 0; i < 2 * kRounds; ++i) want += "DXCEXEPR";
    EXPECT_EQ(standin_trace(vo), want);
    EXPECT_TRUE(standin_vo(0).astChn[0].bEnabled);
    EXPECT_EQ(g_bVideoRebuild, 0);

    // Audio + audio.
    standin_calls_clear();
    race([&](int, int) { MAIN_Media_AO_Rebuild(&m_media, 48000); });
    const std::map<std::string, char> ao = {{"HI_MPI_AO_GetPubAttr", 'G'}, {"HI_MPI_AO_Disable", 'X'},
                                            {"HI_MPI_AO_SetPubAttr", 'S'}, {"HI_MPI_AO_Enable", 'E'}};
    want.clear();
    // One audio rebuild is two stops (GX) followed by two starts (SE). Asking for the rate already
    // in use does not shorten it, so each of the 16 rebuilds leaves the full group.
    for (int i = 0; i < 2 * kRounds; ++i) want += "GXGXSESE";
    EXPECT_EQ(standin_trace(ao), want);
    EXPECT_TRUE(standin_ao(0).bEnabled && standin_ao(1).bEnabled);
}

}  // namespace

// "config set rx scale" reaches the rebuild through the settings callback.
TEST_F(MainMediaTest, ScaleSettingRebuildsTheRunningOutput)
{
    // The settings callback is given no media structure and works on the server's own one, so the
    // pipeline is started on that instead of m_media.
    MainMediaAttr& media = g_stMainServerAttr.stMediaAttr;
    standin_sink_plug(true);
    {
        StdoutCapture quiet;
        MAIN_Media_DefConifg(&media);
        ASSERT_EQ(MAIN_Media_Start(&media), 0);
    }
    standin_hdmi_wait_idle();
    const std::vector<std::string> chain = edges();
    {
        StdoutCapture quiet;
        // The value is stored as the output format and then mapped: format 6 becomes timing 8.
        EXPECT_EQ(Main_Protocolserver_onsetScale(nullptr, 6), 0);  // 1280x720, 60 Hz
    }
    standin_hdmi_wait_idle();
    EXPECT_EQ(g_stConfigAttr.stOutAttr.u32Videoformat, 6u);
    EXPECT_EQ(media.stVoAttr.enIntfSync, 8u);
    EXPECT_EQ(standin_vo(0).stPub.enIntfSync, 8u);
    EXPECT_EQ(edges(), chain);
    {
        StdoutCapture quiet;
        // 20 is the first value past the last mapped format, 19. The format map alone would turn
        // it into timing 12, so finding timing 8 afterwards shows that the setting was refused
        // before the mapping took effect.
        EXPECT_EQ(Main_Protocolserver_onsetScale(nullptr, 20), -1);  // out of range: nothing rebuilt
    }
    EXPECT_EQ(standin_vo(0).stPub.enIntfSync, 8u);
}
