// Media wrappers of the decode chain against the stand-in: system start,
// pools, scaler groups, decoder channels, bindings and the whole chain
// brought up in the core's order. Test thread plus the HDMI event thread.
#include "media_fixture.h"

#include <algorithm>

namespace {

// The record starts zeroed, so entries past the list are empty. The list must fit into astPool, as
// the copy goes by the list's length.
MediaVbPoolList pools(std::initializer_list<MediaVbPool> l)
{
    MediaVbPoolList p{};
    p.u32PoolCnt = static_cast<uint32_t>(l.size());
    std::copy(l.begin(), l.end(), p.astPool);
    return p;
}

TEST_F(MediaTest, CodecToPayloadAndAttributes)
{
    // Codec 1 is the one with temporal motion prediction, and codec 2 needs no reference frames.
    // The row's position gives the channel number, so channels 0 to 2 exist together.
    struct Case {
        uint32_t codec, payload, ref, tmvp;
    } cases[] = {{0, 96, 2, 0}, {1, 265, 2, 1}, {2, 26, 0, 0}};
    int chn = 0;
    for (const auto& c : cases) {
        MediaVdecChnAttr a{c.codec, 1920, 1080};
        ASSERT_EQ(HI_Media_Vdec_CreateChn(chn, &a), 0) << c.codec;
        StandinVdecChn v = standin_vdec(chn);
        EXPECT_EQ(v.stAttr.enType, c.payload);
        // Twice the number of pixels: 1920 x 1080 x 2 = 4147200.
        EXPECT_EQ(v.stAttr.u32BufSize, 4147200u);
        EXPECT_EQ(v.stAttr.u32Priority, 1u);
        EXPECT_EQ(v.stAttr.u32RefFrameNum, c.ref);
        EXPECT_EQ(v.stAttr.bTemporalMvp, c.tmvp);
        EXPECT_EQ(v.stAttr.enSendMode, MPI_VDEC_SEND_FRAME);
        EXPECT_EQ(v.u32DisplayMode, MPI_VDEC_DISPLAY_PREVIEW);
        // Creating the channel also starts its reception, so no separate start call is needed
        // before the first stream is sent.
        EXPECT_TRUE(v.bReceiving);
        ++chn;
    }
    standin_calls_clear();
    StdoutCapture out;
    // Codec 3 is the first number past the table, and channel 5 is free, so the codec alone causes
    // the refusal.
    MediaVdecChnAttr bad{3, 1920, 1080};
    EXPECT_EQ(HI_Media_Vdec_CreateChn(5, &bad), -1);
    EXPECT_NE(out.text().find("err type "), std::string::npos);
    EXPECT_TRUE(calls().empty());

    // An existing channel gives the platform's own code, which the core
    // tells apart from other failures.
    MediaVdecChnAttr a{0, 640, 480};
    EXPECT_EQ(static_cast<uint32_t>(HI_Media_Vdec_CreateChn(0, &a)), MPI_ERR_VDEC_EXIST);
}

TEST_F(MediaTest, MissingRecordsMakeNoPlatformCall)
{
    StdoutCapture out;
    EXPECT_EQ(HI_Media_Init(nullptr), -1);
    EXPECT_EQ(HI_Media_vdecInit(nullptr), -1);
    EXPECT_EQ(HI_Media_Vpss_Start(0, 1, nullptr), -1);
    EXPECT_EQ(HI_Media_VpssGrp1_Start(1, 1, nullptr), -1);
    EXPECT_EQ(HI_Media_Vpss_SetCrop(0, nullptr), -1);
    EXPECT_EQ(HI_Media_Vpss_GetCrop(0, nullptr), -1);
    EXPECT_EQ(Media_Vpss_EnableVpssPreScale(0, nullptr), -1);
    EXPECT_EQ(HI_Media_Vdec_CreateChn(0, nullptr), -1);
    EXPECT_EQ(HI_Media_Vdec_SendStream(0, nullptr), -1);
    EXPECT_EQ(HI_Media_Save_SnapShot(nullptr), -1);
    EXPECT_EQ(HI_Media_Vo_Start(0, nullptr), -1);
    uint32_t len = 0;
    uint8_t buf[16];
    // The two pointers are tested one at a time, as a check of just one of them would let the
    // other through.
    EXPECT_EQ(HI_Media_Vo_GetEdid(0, nullptr, buf), -1);
    EXPECT_EQ(HI_Media_Vo_GetEdid(0, &len, nullptr), -1);
    EXPECT_EQ(HI_Media_Vo_SetVideoCSC(0, 0, nullptr), -1);
    EXPECT_EQ(HI_Media_Vo_GetVideoCSC(0, nullptr), -1);
    EXPECT_EQ(HI_Media_VO_Strech(0, nullptr), -1);
    EXPECT_EQ(Media_Hdmi_SetAudio(nullptr), -1);
    // The whole output is this one line, so of all the wrappers above just one reports the missing
    // record and the others return -1 silently.
    EXPECT_EQ(out.text(), "input parameter is null, it is invaild!\n");
    EXPECT_TRUE(calls().empty());
}

TEST_F(MediaTest, PoolListsAbove16AreRefusedBeforeUse)
{
    MediaVbPoolList p{};
    // The entries stay zero: the count alone decides. It has to be checked before the list is
    // copied, or the copy would run past the 16 entries.
    p.u32PoolCnt = 17;
    StdoutCapture out;
    EXPECT_EQ(HI_Media_Init(&p), -1);
    EXPECT_EQ(HI_Media_vdecInit(&p), -1);
    EXPECT_NE(out.text().find("pool count 17 above 16, refused"), std::string::npos);
    // The refusal comes before the teardown that opens a start, so a bad list leaves a running
    // system as it was.
    EXPECT_TRUE(calls().empty());
    // 16 is the highest count accepted, which pins the limit from both sides.
    p.u32PoolCnt = 16;
    for (auto& pool : p.astPool) pool = {4096, 1};
    EXPECT_EQ(HI_Media_Init(&p), 0);
    EXPECT_EQ(standin_sys().stVbConf.u32PoolCnt, 16u);
}

TEST_F(MediaTest, SystemStartClearsThenConfigures)
{
    MediaVbPoolList p = pools({{4608000, 1}, {115200, 1}});
    for (int round = 0; round < 2; ++round) {  // a second start finds the first one's state
        // The counts below are for a single start, so the first round's calls must not be in the
        // log.
        standin_calls_clear();
        ASSERT_EQ(HI_Media_Init(&p), 0);
        auto names = calls();
        // One system exit, 22 module pools, 256 pool numbers and the five closing calls: 284 in
        // all.
        ASSERT_EQ(names.size(), 1u + 22u + 256u + 5u);
        EXPECT_EQ(names.front(), "HI_MPI_SYS_Exit");
        EXPECT_EQ(std::count(names.begin(), names.end(), "HI_MPI_VB_ExitModCommPool"), 22);
        // The number is the same in the first round, before this test has made any pool: the
        // teardown walks through the pool numbers instead of asking which ones exist.
        EXPECT_EQ(std::count(names.begin(), names.end(), "HI_MPI_VB_DestroyPool"), 256);
        // The order matters. The old pools are shut down before new settings are given, the
        // settings precede the pool start, and the system starts last, on top of the pools.
        EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
                  (std::vector<std::string>{"HI_MPI_VB_Exit", "HI_MPI_VB_SetConf", "HI_MPI_VB_Init",
                                            "HI_MPI_SYS_SetConf", "HI_MPI_SYS_Init"}));
    }
    StandinSys s = standin_sys();
    EXPECT_TRUE(s.bSysInit);
    EXPECT_EQ(s.stSysConf.u32AlignWidth, 16u);
    ASSERT_EQ(s.stVbConf.u32PoolCnt, 2u);
    EXPECT_EQ(s.stVbConf.astPool[0].u32BlkSize, 4608000u);
    EXPECT_EQ(s.stVbConf.astPool[1].u32BlkCnt, 1u);
    EXPECT_EQ(s.stVbConf.astPool[0].azZone[0], '\0');

    MediaVbPoolList d = pools({{3516672, 5}, {153600, 4}});
    EXPECT_EQ(HI_Media_vdecInit(&d), 0);
    s = standin_sys();
    // The decoder's pools are kept apart from the common ones, under their own module, so this
    // list does not replace the two pools set by HI_Media_Init.
    ASSERT_EQ(s.modPools.size(), 1u);
    EXPECT_EQ(s.modPools[0].first, MPI_VDEC_MOD_POOL);
    EXPECT_EQ(s.modPools[0].second.astPool[0].u32BlkCnt, 5u);

    struct Fail {
        const char* call;
        const char* text;
    } fails[] = {{"HI_MPI_VB_SetConf", "HI_MPI_VB_SetConf failed!\n"},
                 {"HI_MPI_VB_Init", "HI_MPI_VB_Init failed!\n"},
                 {"HI_MPI_SYS_SetConf", "HI_MPI_SYS_SetConf failed\n"},
                 {"HI_MPI_SYS_Init", "HI_MPI_SYS_Init failed!\n"}};
    for (const auto& f : fails) {
        // Gives each row a fresh platform, without the state and the log of the row before.
        standin_reset();
        standin_fail(f.call, 0xA0018010);
        StdoutCapture out;
        EXPECT_EQ(HI_Media_Init(&p), -1) << f.call;
        // Two lines are expected: the inner step names the call that failed, and the outer one
        // adds the platform's code. The caller itself gets just -1.
        EXPECT_EQ(out.text(), std::string(f.text) + "Media_Sys_Init failed with 0xa0018010!\n");
        // The failing call is the last one logged: the start breaks off there and undoes nothing.
        EXPECT_EQ(calls().back(), f.call);
    }
}

TEST_F(MediaTest, ScalerGroupsAutoAndThumbnail)
{
    // The third field picks the pixel format: 0 gives 4:2:0 here, and the 1 in g422 gives 4:2:2.
    MediaVpssGrpAttr g{1920, 1920, 0};
    // The second argument is the number of channels to enable. With 1, channel 1 stays off; the
    // thumbnail group below asks for 2 and gets both.
    ASSERT_EQ(HI_Media_Vpss_Start(0, 1, &g), 0);
    MediaVpssGrpAttr g422{1920, 1080, 1};
    ASSERT_EQ(HI_Media_VpssGrp1_Start(1, 2, &g422), 0);

    StandinVpssGrp s0 = standin_vpss(0), s1 = standin_vpss(1);
    EXPECT_TRUE(s0.bStarted);
    EXPECT_EQ(s0.stAttr.enPixFmt, MPI_PIXEL_YUV_SP420);
    EXPECT_EQ(s0.stAttr.u32MaxH, 1920u);
    EXPECT_TRUE(s0.astChn[0].bEnabled);
    EXPECT_FALSE(s0.astChn[1].bEnabled);
    // Group 0 has its channel in auto mode with the group's own width. The thumbnail group uses
    // user mode and a fixed 240 x 240, whatever its input size.
    EXPECT_EQ(s0.astChn[0].stMode.enMode, MPI_VPSS_CHN_AUTO);
    EXPECT_EQ(s0.astChn[0].stMode.u32Width, 1920u);
    EXPECT_EQ(s1.stAttr.enPixFmt, MPI_PIXEL_YUV_SP422);
    for (int c = 0; c < 2; ++c) {
        EXPECT_TRUE(s1.astChn[c].bEnabled);
        EXPECT_EQ(s1.astChn[c].stMode.enMode, MPI_VPSS_CHN_USER);
        EXPECT_EQ(s1.astChn[c].stMode.u32Width, 240u);
        EXPECT_EQ(s1.astChn[c].stMode.u32Height, 240u);
        EXPECT_EQ(s1.astChn[c].stMode.enPixFmt, MPI_PIXEL_YUV_SP422);
    }

    // A failed Get returns the platform's code unprinted; a failed Set prints.
    standin_reset();
    // The start reads a channel's mode before it writes the changed one back, so the read and the
    // write can fail separately and are tested in turn.
    standin_fail("HI_MPI_VPSS_GetChnMode", 0xA0078010);
    {
        StdoutCapture out;
        EXPECT_EQ(static_cast<uint32_t>(HI_Media_Vpss_Start(0, 1, &g)), 0xA0078010u);
        EXPECT_EQ(out.text(), "");
    }
    // Removes whatever the failed start left of group 0, so that the next start fails at the write
    // and not earlier.
    standin_reset();
    standin_fail("HI_MPI_VPSS_SetChnMode", 0xA0078003);
    StdoutCapture out;
    EXPECT_EQ(HI_Media_Vpss_Start(0, 1, &g), -1);
    EXPECT_EQ(out.text(),
              "HI_MPI_VPSS_SetChnMode failed with 0xa0078003!\nMedia_Vpss_EnableChn failed with 0xa0078003\n");
}

TEST_F(MediaTest, CropResetAndStop)
{
    MediaVpssGrpAttr g{1920, 1920, 0};
    ASSERT_EQ(HI_Media_Vpss_Start(0, 1, &g), 0);
    // Ratio coordinates count in thousandths of the picture: this takes the middle half of the
    // width, from 250 to 750, at full height.
    MediaCropRect crop{1, 250, 0, 500, 1000};
    ASSERT_EQ(HI_Media_Vpss_SetCrop(0, &crop), 0);
    MediaCropRect back{};
    ASSERT_EQ(HI_Media_Vpss_GetCrop(0, &back), 0);
    EXPECT_EQ(back.s32X, 250);
    EXPECT_EQ(back.u32Width, 500u);
    EXPECT_EQ(standin_vpss(0).stCrop.enCoordinate, MPI_CROP_RATIO);
    // 600 + 500 = 1100 goes past the right edge at 1000, so the platform refuses it.
    MediaCropRect wide{1, 600, 0, 500, 1000};
    {
        StdoutCapture out;
        EXPECT_EQ(HI_Media_Vpss_SetCrop(0, &wide), -1);
        EXPECT_EQ(out.text(), "HI_MPI_VPSS_SetGrpCrop failed with 0xa0078003\n");
    }
    EXPECT_EQ(HI_Media_VPSS_ResetGrp(0), 0);
    // Group 5 does not exist. A reset hands on the platform's code, whereas a refused crop gives
    // -1.
    EXPECT_EQ(static_cast<uint32_t>(HI_Media_VPSS_ResetGrp(5)), MPI_ERR(MPI_ID_VPSS, MPI_EN_UNEXIST));
    MpiSize size{960, 540};
    EXPECT_EQ(Media_Vpss_EnableVpssPreScale(0, &size), 0);
    EXPECT_EQ(standin_vpss(0).stPreScale.stDestSize.u32Width, 960u);
    EXPECT_EQ(Media_Vpss_DisableVpssPreScale(0, 960, 540), 0);
    EXPECT_EQ(standin_vpss(0).stPreScale.bPreScale, 0u);
    // Stopping also destroys the group, so it has to be started again before any further use.
    EXPECT_EQ(HI_Media_Vpss_Stop(0, 1), 0);
    EXPECT_FALSE(standin_vpss(0).bCreated);
}

TEST_F(MediaTest, DecoderQueriesAndForgivingCalls)
{
    MediaVdecChnAttr a{1, 1920, 1200};
    ASSERT_EQ(HI_Media_Vdec_CreateChn(0, &a), 0);
    EXPECT_EQ(HI_Media_Vdec_Query_Chn(0), 0);
    standin_vdec_set_frames_left(0, 12);
    EXPECT_EQ(HI_Media_Vdec_QueryFrmInVdec(0), 12);
    // A failed query reports nothing left rather than stale or garbage counts.
    standin_fail("HI_MPI_VDEC_Query", 0xA0058010);
    EXPECT_EQ(HI_Media_Vdec_QueryFrmInVdec(0), 0);

    const uint8_t au[] = {0, 0, 0, 1, 0x40, 1};
    MpiVdecStream s{au, sizeof au, 20000, 0, 0};
    EXPECT_EQ(HI_Media_Vdec_SendStream(0, &s), 0);
    EXPECT_EQ(standin_vdec(0).u32Sent, 1u);
    // The send is made without waiting, so a full decoder cannot hold up the caller.
    EXPECT_EQ(standin_calls().back().args.find("timeout=0") != std::string::npos, true);

    EXPECT_EQ(HI_Media_Vdec_ResetChn(0), 0);
    EXPECT_EQ(standin_vdec(0).u32Resets, 1u);
    // A reset must leave the channel receiving, or the streams sent after it would be lost.
    EXPECT_TRUE(standin_vdec(0).bReceiving);
    EXPECT_EQ(HI_Media_Vdec_ClearChn(0), 0);
    // Clearing is done through a platform reset too, which is why the count goes up and why a
    // failed clear below prints the name of the reset call.
    EXPECT_EQ(standin_vdec(0).u32Resets, 2u);

    EXPECT_EQ(HI_Media_Vdec_DestroyChn(0), 0);
    // The result tells whether the channel exists: 0 before the destroy, -1 after it.
    EXPECT_EQ(HI_Media_Vdec_Query_Chn(0), -1);

    // On a channel that is gone these still return 0, only printing.
    StdoutCapture out;
    EXPECT_EQ(HI_Media_Vdec_SendStream(0, &s), 0);
    EXPECT_EQ(HI_Media_Vdec_DestroyChn(0), 0);
    EXPECT_EQ(HI_Media_VDEC_StopRecvStream(0), 0);
    EXPECT_EQ(HI_Media_VDEC_StartRecvStream(0), 0);
    // Clearing is the exception among these calls: it returns the platform's code for a channel
    // that is gone.
    EXPECT_EQ(static_cast<uint32_t>(HI_Media_Vdec_ClearChn(0)), MPI_ERR_VDEC_UNEXIST);
    std::string t = out.text();
    EXPECT_NE(t.find("HI_MPI_VDEC_SendStream failed errno 0xa0058005 \n"), std::string::npos);
    EXPECT_NE(t.find("HI_MPI_VDEC_DestroyChn failed errno 0xa0058005 \n"), std::string::npos);
    EXPECT_NE(t.find("HI_Media_VDEC_StopRecvStream: HI_MPI_VDEC_StopRecvStream failed errno 0xa0058005 \n"),
              std::string::npos);
    EXPECT_NE(t.find("HI_MPI_VDEC_ResetChn failed errno 0xa0058005 \n"), std::string::npos);
}

TEST_F(MediaTest, BindWrappersNameTheRightEnds)
{
    // The ends are written as module, device, channel. A decoder's number goes into the channel
    // field with device 0, while a scaler group's number goes into the device field: group 1 in
    // the second row becomes device 1. Unequal numbers, as 2 and 1 in the fourth row, make swapped
    // arguments show.
    struct Case {
        int (*bind)();
        MpiChn src, dst;
    } cases[] = {
        {[] { return HI_Media_Vdec_BindVpss(1, 0); }, {MPI_ID_VDEC, 0, 1}, {MPI_ID_VPSS, 0, 0}},
        {[] { return HI_Media_Venc_BindVpss(0, 1, 0); }, {MPI_ID_VPSS, 1, 0}, {MPI_ID_VENC, 0, 0}},
        {[] { return HI_Media_VO_BindVpss(0, 0, 0, 0); }, {MPI_ID_VPSS, 0, 0}, {MPI_ID_VO, 0, 0}},
        {[] { return HI_Media_Venc_BindVdec(2, 1); }, {MPI_ID_VDEC, 0, 2}, {MPI_ID_VENC, 0, 1}},
        {[] { return HI_Media_Vdec_BindVo(3, 1, 2); }, {MPI_ID_VDEC, 0, 3}, {MPI_ID_VO, 1, 2}},
    };
    for (const auto& c : cases) {
        // Drops the edge of the previous row, so that exactly one edge is left to check.
        standin_reset();
        ASSERT_EQ(c.bind(), 0);
        auto b = standin_binds();
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0].first.enModId, c.src.enModId);
        EXPECT_EQ(b[0].first.s32DevId, c.src.s32DevId);
        EXPECT_EQ(b[0].first.s32ChnId, c.src.s32ChnId);
        EXPECT_EQ(b[0].second.enModId, c.dst.enModId);
        EXPECT_EQ(b[0].second.s32DevId, c.dst.s32DevId);
        EXPECT_EQ(b[0].second.s32ChnId, c.dst.s32ChnId);
    }
    standin_reset();
    ASSERT_EQ(HI_Media_Vdec_BindVpss(0, 0), 0);
    StdoutCapture out;
    // Group 0 is already fed by decoder 0 and takes no second source. The first edge stays in
    // place, which the unbinding below relies on.
    EXPECT_EQ(HI_Media_Vdec_BindVpss(1, 0), -1);
    // Unbinding an edge that is not there is no failure (the core unbinds
    // the idle picture at every connect); a failing platform call is.
    EXPECT_EQ(HI_Media_Vdec_UnBindVpss(1, 0), 0);
    EXPECT_EQ(HI_Media_Vdec_UnBindVpss(0, 0), 0);
    standin_fail("HI_MPI_SYS_UnBind", MPI_ERR(MPI_ID_SYS, MPI_EN_NULL_PTR));
    EXPECT_EQ(HI_Media_VO_UnBindVpss(0, 0, 0, 0), -1);
    // The printed text holds a single unbind failure, the one injected for the call above. This
    // call finds no edge and returns 0 silently.
    EXPECT_EQ(HI_Media_Vdec_UnBindVo(0, 0, 0), 0);
    EXPECT_EQ(out.text(), "HI_MPI_SYS_Bind failed with 0xa0028004!\nHI_MPI_SYS_UnBind failed with 0xa0028006!\n");
}

// The chain as the core builds it at start-up, read back from the stand-in.
TEST_F(MediaTest, ChainInTheCoresOrder)
{
    // The display's data and the plug come before the output is started, so that the start finds a
    // display present.
    standin_sink_set_edid(standin_edid_1080p());
    standin_sink_plug(true);
    // Opened before the first step, so the search for "fail" at the end covers the messages of the
    // whole chain.
    StdoutCapture out;
    MediaVbPoolList sys = pools({{4608000, 1}, {115200, 1}});
    MediaVbPoolList dec = pools({{3516672, 5}, {153600, 4}});
    MediaVpssGrpAttr grp{1920, 1920, 0};
    MediaVdecChnAttr stream{1, 1920, 1200};
    MediaVoAttr vo{0, 12, 0, 0};
    // System and pools come first because the groups and channels after them take their picture
    // buffers from there. The bindings wait until both of their ends exist.
    ASSERT_EQ(HI_Media_Init(&sys), 0);
    ASSERT_EQ(HI_Media_vdecInit(&dec), 0);
    ASSERT_EQ(HI_Media_Vpss_Start(0, 1, &grp), 0);
    ASSERT_EQ(HI_Media_Vdec_CreateChn(0, &stream), 0);
    ASSERT_EQ(HI_Media_VpssGrp1_Start(1, 1, &grp), 0);
    ASSERT_EQ(HI_Media_VEnc_CreateChn(0), 0);
    ASSERT_EQ(HI_MEDIA_Venc_RegisterNotify([](int, MpiVencStream* s) { return HI_Media_Save_SnapShot(s); }), 0);
    ASSERT_EQ(HI_Media_Venc_BindVpss(0, 1, 0), 0);
    ASSERT_EQ(HI_Media_Vo_Start(0, &vo), 0);
    // The output is stopped and started once more before anything is bound to it, which shows that
    // a restart works and that the scaler is bound to the output in its final state.
    ASSERT_EQ(HI_Media_Vo_Stop(0), 0);
    ASSERT_EQ(HI_Media_Vo_Start(0, &vo), 0);
    ASSERT_EQ(HI_Media_VO_BindVpss(0, 0, 0, 0), 0);
    ASSERT_EQ(HI_Media_Vdec_BindVpss(0, 0), 0);
    MediaPictureAttr pic{50, 50, 50, 50};
    ASSERT_EQ(HI_Media_Vo_SetVideoCSC(0, 0, &pic), 0);
    // HDMI is started by the event thread, not by the calls above. Without this wait the checks
    // below could read the state before that thread has finished.
    standin_hdmi_wait_idle();

    auto b = standin_binds();
    ASSERT_EQ(b.size(), 3u);
    // Searches the edges in any order; together with the count of three this rules out extra ones.
    auto edge = [&](uint32_t sm, int sd, int sc, uint32_t dm, int dd, int dc) {
        return std::any_of(b.begin(), b.end(), [&](const std::pair<MpiChn, MpiChn>& e) {
            return e.first.enModId == sm && e.first.s32DevId == sd && e.first.s32ChnId == sc &&
                   e.second.enModId == dm && e.second.s32DevId == dd && e.second.s32ChnId == dc;
        });
    };
    EXPECT_TRUE(edge(MPI_ID_VDEC, 0, 0, MPI_ID_VPSS, 0, 0));
    EXPECT_TRUE(edge(MPI_ID_VPSS, 0, 0, MPI_ID_VO, 0, 0));
    EXPECT_TRUE(edge(MPI_ID_VPSS, 1, 0, MPI_ID_VENC, 0, 0));
    StandinVo o = standin_vo(0);
    EXPECT_TRUE(o.bEnabled && o.bLayerEnabled && o.astChn[0].bEnabled);
    // The 12 is the second field of the output record, passed on unchanged.
    EXPECT_EQ(o.stPub.enIntfSync, 12u);
    // The picture setting of 50 is converted on its way to the platform and arrives as 53.
    EXPECT_EQ(o.stCsc.u32Luma, 53u);
    StandinHdmi h = standin_hdmi();
    EXPECT_TRUE(h.bStarted) << "the plugged display started HDMI";
    EXPECT_EQ(h.stAttr.bEnableHdmi, 1u);
    EXPECT_EQ(h.stAttr.enSampleRate, 0u) << "the core's record carries rate 0";
    EXPECT_TRUE(standin_venc(0).bExists);
    EXPECT_TRUE(standin_vdec(0).bReceiving);
    std::string t = out.text();
    // Some wrappers return 0 even when the platform refuses, so the results alone would not prove
    // a clean run; the printed text has to be searched as well.
    EXPECT_EQ(t.find("fail"), std::string::npos) << t;
    EXPECT_NE(t.find("HDMI start success."), std::string::npos);
    EXPECT_NE(t.find("HDMI mode"), std::string::npos);
}

}  // namespace
