// Video output wrappers against the stand-in: timings, start and stop (user
// timing and its clock register), picture adjustment, rotation, pause, clears,
// stretch and HDMI audio. Test thread plus the HDMI event thread.
#include "media_fixture.h"

#include "platform/box_mem.h"

namespace {

class VoTest : public MediaTest {};

// Checks the size lookup and the HDMI format lookup together, so a sync code added to one of them
// without the other shows up here.
TEST_F(VoTest, TimingTableOverEverySyncCode)
{
    struct Row {
        uint32_t w, h, rate;
        int hdmi;
    };
    // The key is the sync code and the last number the HDMI format, with -1 where there is none.
    const std::map<uint32_t, Row> table = {
        {0, {720, 576, 25, 11}},     {1, {720, 480, 30, 14}},     {4, {1920, 1080, 24, 4}},
        {5, {1920, 1080, 25, 3}},    {6, {1920, 1080, 30, 2}},    {7, {1280, 720, 50, 8}},
        {8, {1280, 720, 60, 7}},     {9, {1920, 1080, 50, 6}},    {10, {1920, 1080, 60, 5}},
        {11, {1920, 1080, 50, 1}},   {12, {1920, 1080, 60, 0}},   {13, {720, 576, 50, 9}},
        {14, {720, 480, 60, 10}},    {15, {640, 480, 60, 19}},    {16, {800, 600, 60, 20}},
        {17, {1024, 768, 60, 21}},   {18, {1280, 1024, 60, 24}},  {19, {1366, 768, 60, 25}},
        {20, {1440, 900, 60, 26}},   {21, {1280, 800, 60, 23}},   {22, {1680, 1050, 60, 30}},
        {23, {1920, 2160, 30, -1}},  {24, {1600, 1200, 60, 29}},  {25, {1920, 1200, 60, 32}},
        {26, {2560, 1440, 30, -1}},  {33, {1920, 1536, 60, 48}},
    };
    // Runs past the highest known code and over the gaps, so 2, 3, 27 to 32 and 34 to 40 must be
    // refused. Code 27 is in that group because HI_Media_Vo_Start turns it into 33 itself.
    for (uint32_t sync = 0; sync <= 40; ++sync) {
        uint32_t w = 0, h = 0, rate = 0;
        StdoutCapture out;
        int r = Media_VO_GetWH(sync, &w, &h, &rate);
        int hdmi = Media_Hdmi_ConvertSync(sync);
        std::string text = out.text();
        auto it = table.find(sync);
        if (it == table.end()) {
            EXPECT_EQ(r, -1) << sync;
            EXPECT_EQ(hdmi, -1) << sync;
            // The first line comes from Media_VO_GetWH and the second from Media_Hdmi_ConvertSync,
            // in the order they were called.
            EXPECT_EQ(text, "vo enIntfSync not support!\nUnkonw VO_INTF_SYNC_E value!\n") << sync;
            continue;
        }
        EXPECT_EQ(r, 0) << sync;
        EXPECT_EQ(w, it->second.w) << sync;
        EXPECT_EQ(h, it->second.h) << sync;
        EXPECT_EQ(rate, it->second.rate) << sync;
        EXPECT_EQ(hdmi, it->second.hdmi) << sync;
        // Codes 23 and 26 both have a size but no HDMI format; 23 prints the message and 26 gives
        // -1 silently.
        EXPECT_EQ(text, sync == 23 ? "Unkonw VO_INTF_SYNC_E value!\n" : "") << sync;
    }
}

// Code 27 is started as 33, the user timing, which needs a clock register write and a full set of
// sync values besides the usual attributes.
TEST_F(VoTest, Sync27StartsTheUserTiming)
{
    MediaVoAttr a{0x101010, 27, 48000, 1};
    StdoutCapture out;
    ASSERT_EQ(HI_Media_Vo_Start(0, &a), 0);
    EXPECT_NE(out.text().find("HI_Media_Vo_Start: resolution 33\n"), std::string::npos);
    auto writes = box_mem_host_log();
    // Exactly one register write is allowed; its address and value are compared as they stand.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].u32Addr, 0x1204000Cu);
    EXPECT_EQ(writes[0].u32Value, 0x010030D3u);

    StandinVo vo = standin_vo(0);
    EXPECT_EQ(vo.stPub.enIntfSync, 33u);
    EXPECT_EQ(vo.stPub.enIntfType, MPI_VO_INTF_HDMI);
    EXPECT_EQ(vo.stPub.u32BgColor, 0x101010u);
    const MpiVoSyncInfo& t = vo.stPub.stSyncInfo;
    EXPECT_EQ(t.bProgressive, 1u);
    // The active width of the timing is 2048, while the layer and the channel below use 1920. The
    // two widths are set separately and must not be made equal by mistake.
    EXPECT_EQ(std::vector<uint32_t>({t.u32HActive, t.u32HBackPorch, t.u32HFrontPorch, t.u32HSyncWidth}),
              std::vector<uint32_t>({2048, 112, 40, 32}));
    EXPECT_EQ(std::vector<uint32_t>({t.u32VActive, t.u32VBackPorch, t.u32VFrontPorch, t.u32VSyncWidth}),
              std::vector<uint32_t>({1536, 60, 4, 10}));
    // The bottom field values are 1 and not 0, although the timing is progressive.
    EXPECT_EQ(std::vector<uint32_t>({t.u32BottomActive, t.u32BottomBackPorch, t.u32BottomFrontPorch}),
              std::vector<uint32_t>({1, 1, 1}));
    EXPECT_EQ(t.bInvHSync + t.bInvVSync + t.bInvDataValid + t.u32HMid + t.bInterlacedField, 0u);
    EXPECT_EQ(vo.stLayer.stImageSize.u32Width, 1920u);
    EXPECT_EQ(vo.stLayer.stImageSize.u32Height, 1536u);
    EXPECT_EQ(vo.stLayer.stDispRect.u32Height, 1536u);
    EXPECT_EQ(vo.stLayer.u32DispFrmRt, 60u);
    EXPECT_EQ(vo.stLayer.enPixFormat, MPI_PIXEL_YUV_SP420);
    EXPECT_EQ(vo.astChn[0].stAttr.stRect.u32Width, 1920u);
    EXPECT_EQ(vo.astChn[0].stAttr.stRect.u32Height, 1536u);
    EXPECT_TRUE(vo.astChn[0].bEnabled);
    // 48 is the HDMI format of code 33, so the format too is looked up after 27 has been replaced.
    EXPECT_EQ(g_enVideoFmt, 48u);
    StandinHdmi h = standin_hdmi();
    EXPECT_TRUE(h.bOpen && h.bCallback);
    EXPECT_FALSE(h.bStarted) << "only hot plug starts the transmitter";

    // The clock register cannot be reached: nothing more is done.
    ASSERT_EQ(HI_Media_Vo_Stop(0), 0);
    // Forgets the calls of the first start and the stop, so the empty list below speaks for the
    // failing start alone.
    standin_calls_clear();
    box_mem_host_fail_map(true);
    EXPECT_EQ(HI_Media_Vo_Start(0, &a), -1);
    // The register is mapped before the first platform call, so a failure there leaves nothing to
    // undo.
    EXPECT_TRUE(calls().empty());
}

// The size lookup comes ahead of any platform call, so an unknown code returns -1 with the device
// untouched.
TEST_F(VoTest, UnknownSyncCreatesNothing)
{
    for (uint32_t sync : {2u, 3u, 28u, 99u}) {
        MediaVoAttr a{0, sync, 48000, 1};
        StdoutCapture out;
        EXPECT_EQ(HI_Media_Vo_Start(0, &a), -1);
        EXPECT_EQ(out.text(), "vo enIntfSync not support!\n");
        EXPECT_TRUE(calls().empty()) << sync;
    }
}

// A start stores the HDMI format, rate and depth in globals that the hot plug handler uses later.
// Depth 0 becomes 8, 1 becomes 16, 2 becomes 24 and 3 becomes none; rate 96000 becomes none while
// 0 stays 0.
TEST_F(VoTest, HdmiGlobalsFromTheRecord)
{
    struct Case {
        uint32_t sync, rate, depth;
        uint32_t fmt, hdmiRate, hdmiDepth;
    } cases[] = {
        {7, 48000, 1, 8, 48000, 16},
        {12, 96000, 1, 0, MPI_HDMI_SAMPLE_RATE_NONE, 16},
        {26, 44100, 3, 0, 44100, MPI_HDMI_BIT_DEPTH_NONE},  // no HDMI format: the last one stays
        {5, 0, 0, 3, 0, 8},
        {23, 32000, 2, 3, 32000, 24},
    };
    // The order of the cases matters because g_enVideoFmt keeps its value when a code has no HDMI
    // format: 26 still shows the 0 left by 12, and 23 shows the 3 left by 5.
    for (const auto& c : cases) {
        MediaVoAttr a{0, c.sync, c.rate, c.depth};
        ASSERT_EQ(HI_Media_Vo_Start(0, &a), 0) << c.sync;
        EXPECT_EQ(g_enVideoFmt, c.fmt) << c.sync;
        EXPECT_EQ(g_enSampleRate, c.hdmiRate) << c.sync;
        EXPECT_EQ(g_enBitDepth, c.hdmiDepth) << c.sync;
        ASSERT_EQ(HI_Media_Vo_Stop(0), 0);
    }
}

TEST_F(VoTest, StopPutsEverythingBackAndIgnoresHdmiFailures)
{
    MediaVoAttr a{0, 12, 48000, 1};
    ASSERT_EQ(HI_Media_Vo_Start(0, &a), 0);
    // The -1 makes these calls fail until standin_fail_clear.
    for (const char* f : {"HI_MPI_HDMI_Stop", "HI_MPI_HDMI_Close", "HI_MPI_HDMI_DeInit"})
        standin_fail(f, 0xA01E8010, 1, -1);
    {
        StdoutCapture out;
        EXPECT_EQ(HI_Media_Vo_Stop(0), 0);
        // Each HDMI failure is printed, yet all three steps are tried, the success line still
        // follows and the stop returns 0.
        EXPECT_EQ(out.text(), "HI_MPI_HDMI_Stop failed with 0xa01e8010!\nHI_MPI_HDMI_Close failed with 0xa01e8010!\n"
                              "HI_MPI_HDMI_DeInit failed with 0xa01e8010!\nHDMI stop success.\n");
    }
    // Proves that the stop went on past the HDMI errors to the channel, the layer and the device.
    StandinVo vo = standin_vo(0);
    EXPECT_FALSE(vo.bEnabled || vo.bLayerEnabled || vo.astChn[0].bEnabled);
    standin_fail_clear();

    // The library is still initialised because its DeInit was made to fail above. It is shut down
    // directly here so that the next start begins from a closed state.
    ASSERT_EQ(HI_MPI_HDMI_DeInit(), 0);
    ASSERT_EQ(HI_Media_Vo_Start(0, &a), 0);
    // A failure on the video output side does count, unlike one on the HDMI side. The HDMI success
    // line comes first in the text because HDMI is stopped before the channel.
    standin_fail("HI_MPI_VO_DisableChn", 0xA00F8010);
    StdoutCapture out;
    EXPECT_EQ(HI_Media_Vo_Stop(0), -1);
    EXPECT_EQ(out.text(), "HDMI stop success.\nHI_MPI_VO_DisableChn failed with 0xa00f8010!\n"
                          "Media_VO_DisableChn failed with 0xa00f8010!\n");
}

// Each case fails one platform call of the start. The texts also show the order of the steps:
// device and layer, then HDMI, then the channel.
TEST_F(VoTest, StartStepFailures)
{
    MediaVoAttr a{0, 12, 48000, 1};
    struct Case {
        const char* call;
        const char* text;
    } cases[] = {
        {"HI_MPI_VO_SetPubAttr",
         "HI_MPI_VO_SetPubAttr failed with 0xa00f8010!\nMedia_VO_StartDevLayer failed with 0xa00f8010!\n"},
        {"HI_MPI_VO_EnableVideoLayer",
         "HI_MPI_VO_EnableVideoLayer failed with 0xa00f8010!\nMedia_VO_StartDevLayer failed with 0xa00f8010!\n"},
        {"HI_MPI_HDMI_Open", "HI_MPI_HDMI_Open failed with 0xa00f8010!\nMedia_Hdmi_Start failed with 0xa00f8010!\n"},
        {"HI_MPI_VO_SetChnAttr", "HDMI start success.\nHI_MPI_VO_SetChnAttr failed with 0xa00f8010!\n"},
        {"HI_MPI_VO_EnableChn", "HDMI start success.\nfailed with 0xa00f8010!\n"},
    };
    for (const auto& c : cases) {
        standin_reset();
        standin_fail(c.call, 0xA00F8010);
        StdoutCapture out;
        EXPECT_EQ(HI_Media_Vo_Start(0, &a), -1) << c.call;
        std::string t = out.text();
        // Drops the first line of the output, which names the resolution, and compares the rest.
        EXPECT_EQ(t.substr(t.find('\n') + 1), c.text) << c.call;
        // The failing call is also the last one: the start does not go on, and it does not undo
        // the earlier steps either. A caller has to clean up for itself.
        EXPECT_EQ(calls().back(), c.call);
    }
}

TEST_F(VoTest, LumaMappedAndWrittenBack)
{
    // The ends stay put, 0 to 0 and 100 to 100, while the middle is lifted, 50 to 53. The values
    // 49, 50 and 51 watch the steps around the centre.
    const uint32_t in[] = {0, 25, 49, 50, 51, 75, 100};
    const uint32_t want[] = {0, 26, 52, 53, 54, 76, 100};
    for (size_t i = 0; i < sizeof in / sizeof in[0]; ++i) {
        // A new record for each pass, because the call writes the mapped luma back into it. A
        // record passed twice would be mapped twice, with 50 becoming 53 and then being mapped
        // again.
        MediaPictureAttr p{in[i], 40, 60, 70};
        StdoutCapture out;
        ASSERT_EQ(HI_Media_Vo_SetVideoCSC(0, 0, &p), 0);
        EXPECT_EQ(p.u32Luma, want[i]) << in[i];
        char line[96];
        snprintf(line, sizeof line, "HI_Media_Vo_SetVideoCSC: luma %u contrast 40 hue 60 saturation 70\n", want[i]);
        EXPECT_EQ(out.text(), line);
        MpiVoHdmiParam csc = standin_vo(0).stCsc;
        EXPECT_EQ(csc.u32Luma, want[i]);
        EXPECT_EQ(csc.u32Saturation, 70u);
        // The platform's parameters are read first and only the four picture values replaced, so
        // the matrix must survive.
        EXPECT_EQ(csc.enCscMatrix, 1u) << "the matrix stays as read";
        MediaPictureAttr back{};
        // Reading does not reverse the mapping: after setting 50 the caller gets 53, and setting
        // that again would shift the picture.
        ASSERT_EQ(HI_Media_Vo_GetVideoCSC(0, &back), 0);
        EXPECT_EQ(back.u32Luma, want[i]) << "read back as the platform holds it";
        EXPECT_EQ(back.u32Hue, 60u);
    }
    standin_calls_clear();
    standin_fail("HI_MPI_VO_GetHdmiParam", 0xA00F8010);
    MediaPictureAttr p{50, 50, 50, 50};
    // If the read fails nothing is set, and the caller's luma stays 50 and not 53, so it can be
    // passed again unchanged.
    EXPECT_EQ(HI_Media_Vo_SetVideoCSC(0, 0, &p), -1);
    EXPECT_EQ(p.u32Luma, 50u);
    EXPECT_EQ(standin_count("HI_MPI_VO_SetHdmiParam"), 0);
}

TEST_F(VoTest, RotationPauseAndClears)
{
    MediaVdecChnAttr d{0, 1920, 1080};
    // Rotation is a setting of the decoder, so a decoder channel has to exist before
    // HI_Media_SetRotate.
    ASSERT_EQ(HI_Media_Vdec_CreateChn(0, &d), 0);
    MediaVoAttr a{0, 12, 48000, 1};
    ASSERT_EQ(HI_Media_Vo_Start(0, &a), 0);
    {
        StdoutCapture out;
        // The first two arguments are 7 and 7, yet decoder channel 0 is the one rotated; they do
        // not select the channel.
        EXPECT_EQ(HI_Media_SetRotate(7, 7, 2), 0);
        EXPECT_EQ(HI_Media_VoPause(0, 0), 0);
        EXPECT_EQ(out.text(), "set rotate mode 2 ret 0\nset VOPause ret 0\n");
    }
    EXPECT_EQ(standin_vdec(0).u32Rotate, 2u);
    EXPECT_TRUE(standin_vo(0).astChn[0].bPaused);
    EXPECT_EQ(HI_Media_VoResume(0, 0), 0);
    EXPECT_FALSE(standin_vo(0).astChn[0].bPaused);
    EXPECT_EQ(HI_Media_Vo_ClearChn(0, 0), 0);
    // The two clear calls differ in the flag they hand to the platform, 1 for HI_Media_Vo_ClearChn
    // and 0 for HI_Media_Vo_ClearChn2.
    EXPECT_EQ(standin_vo(0).astChn[0].s32LastClear, 1);
    EXPECT_EQ(HI_Media_Vo_ClearChn2(0, 0), 0);
    EXPECT_EQ(standin_vo(0).astChn[0].s32LastClear, 0);
    EXPECT_EQ(standin_vo(0).astChn[0].u32Clears, 2u);

    StdoutCapture out;
    EXPECT_EQ(HI_Media_SetRotate(0, 0, 9), -1);
    EXPECT_NE(HI_Media_Vo_ClearChn(0, 9), 0);
    EXPECT_NE(HI_Media_Vo_ClearChn2(0, 9), 0);
    EXPECT_EQ(HI_Media_VoResume(0, 3), -1);
    char rot[64];
    // The wrapper prints this code with %d, so 0xa0058003 appears as a negative number; the text
    // is built the same way rather than typed in.
    snprintf(rot, sizeof rot, "set rotate mode 9 ret %d\n", static_cast<int32_t>(0xA0058003u));
    // Both clears fail but the text has one line for them, so one of the two reports its error
    // through the return value alone.
    EXPECT_EQ(out.text(), std::string(rot) + "HI_MPI_VDEC_SetRotate failed with 0xa0058003!\n"
                          "HI_MPI_VO_ClearChnBuffer failed with 0xa00f8002!\n"
                          "HI_MPI_VO_ResumeChn failed with 0xa00f8010!\n");
}

TEST_F(VoTest, StretchBoxes)
{
    // Letter box: 1280 * 1080 / 1920 = 720 lines, with (1024 - 720) / 2 = 152 above. Pillar box:
    // 1080 * 720 / 576 = 1350 columns; (1920 - 1350) / 2 is 285, and the expected 284 is the even
    // number below it.
    struct Case {
        uint32_t sync, stretch, stream, w, h;
        MpiRect want;
    } cases[] = {
        {18, 0, 1, 1920, 1080, {0, 152, 1280, 720}},   // letter box
        {12, 0, 1, 720, 576, {284, 0, 1350, 1080}},    // pillar box
        {12, 0, 1, 3840, 2160, {0, 0, 1920, 1080}},    // same shape
        {12, 1, 1, 720, 576, {0, 0, 1920, 1080}},      // stretch on: full screen
        {12, 0, 0, 720, 576, {0, 0, 1920, 1080}},      // no stream: full screen
        {27, 1, 1, 0, 0, {0, 0, 1920, 1536}},          // 27 taken as the user timing
        {18, 0, 1, 0, 1080, {640, 0, 0, 1024}},        // no width: nothing of it shows
    };
    MediaVoAttr a{0, 33, 48000, 1};
    ASSERT_EQ(HI_Media_Vo_Start(0, &a), 0);  // the largest layer holds every case
    for (const auto& c : cases) {
        VideoInAttr in{0, c.sync, c.stretch, c.stream, c.w, c.h};
        StdoutCapture out;
        int r = HI_Media_VO_Strech(0, &in);
        // The rectangle in the table is not compared here, because the platform refuses an empty
        // window.
        if (c.want.u32Width == 0) {
            EXPECT_EQ(r, -1) << "an empty window is refused by the output";
            continue;
        }
        ASSERT_EQ(r, 0) << c.sync << " " << c.w << "x" << c.h;
        MpiRect s = standin_vo(0).astChn[0].stAttr.stRect;
        EXPECT_EQ(s.s32X, c.want.s32X) << c.w << "x" << c.h;
        EXPECT_EQ(s.s32Y, c.want.s32Y) << c.w << "x" << c.h;
        EXPECT_EQ(s.u32Width, c.want.u32Width) << c.w << "x" << c.h;
        EXPECT_EQ(s.u32Height, c.want.u32Height) << c.w << "x" << c.h;
    }
    MpiRect r{};
    StdoutCapture out;
    // The printed s32Ret compares the shapes by cross products: 1080 * 1280 - 1920 * 1024 =
    // 1382400 - 1966080 = -583680. A negative value means the input is wider than the output, the
    // letter box case.
    Media_Check_Stretch(1920, 1080, 1280, 1024, &r);
    EXPECT_EQ(out.text(), "[Media_Check_Stretch]u32WidthIn=1920,u32HeightIn=1080,u32WidthOut=1280,u32HeightOut=1024,"
                          "s32Ret=-583680\n");
}

TEST_F(VoTest, HdmiAudioUnderAvMute)
{
    MediaVoAttr a{0, 12, 48000, 1};
    ASSERT_EQ(HI_Media_Vo_Start(0, &a), 0);
    standin_calls_clear();
    // Rate and depth differ from those of the start, so the checks below cannot pass on old
    // values; depth 2 stands for 24 bits.
    MediaVoAttr audio{0, 12, 44100, 2};
    ASSERT_EQ(Media_Hdmi_SetAudio(&audio), 0);
    // Mute has to come before the attributes change and be lifted after it, so the change happens
    // while the output is muted.
    EXPECT_EQ(calls(), (std::vector<std::string>{"HI_MPI_HDMI_SetAVMute", "HI_MPI_HDMI_GetAttr", "HI_MPI_HDMI_SetAttr",
                                                 "HI_MPI_HDMI_SetAVMute"}));
    StandinHdmi h = standin_hdmi();
    EXPECT_FALSE(h.bAvMute);
    EXPECT_EQ(h.stAttr.bEnableAudio, 1u);
    EXPECT_EQ(h.stAttr.enSampleRate, 44100u);
    EXPECT_EQ(h.stAttr.enBitDepth, 24u);
    EXPECT_EQ(h.stAttr.bEnableAudInfoFrame, 1u);

    standin_fail("HI_MPI_HDMI_SetAttr", 0xA01E8003);
    StdoutCapture out;
    EXPECT_EQ(Media_Hdmi_SetAudio(&audio), -1);
    // Only the beginning of the message is compared, since the line number after it moves with
    // each edit of the source.
    EXPECT_NE(out.text().find("[Func]:Media_Hdmi_SetAudio [Line]:"), std::string::npos);
    // The error path must lift the mute as well; otherwise a failed audio change would leave the
    // display blank.
    EXPECT_FALSE(standin_hdmi().bAvMute) << "the picture is not left muted";
}

}  // namespace
