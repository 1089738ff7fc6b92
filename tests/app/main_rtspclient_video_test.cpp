// The core's stream info, video and state callbacks against the stand-in,
// fed with real elementary streams (tests/app/streams): parameter-set wait,
// the continuous time line, the encoder's HDCP SEI, the GOP and pause
// watches, decoder re-creation and the state codes. Test thread only.
#include "app/main_rtspclient_fixture.h"
#include "support/standin_trace.h"

#include <map>

namespace {

std::string hex8(const std::vector<uint8_t>& d)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < d.size() && i < 8; ++i) {
        snprintf(b, sizeof b, i ? " %02x" : "%02x", d[i]);
        out += b;
    }
    return out;
}

size_t first_from(const std::vector<EsUnit>& units, size_t at, uint32_t type)
{
    while (at < units.size() && units[at].type != type) ++at;
    return at;
}

size_t first_of_picture(const std::vector<EsUnit>& units, int32_t picture)
{
    size_t i = 0;
    while (i < units.size() && units[i].picture != picture) ++i;
    return i;
}

}  // namespace

// A decoder joins mid-stream: nothing reaches it before the parameter set,
// then every unit does, on a time line that starts at 0 (no wrap at process
// start) and follows the frames' own times: one time per picture, rising
// without B-frames, in the encoder's order with them.
TEST_F(RtspCallbacksTest, StreamsStartAtTheirParameterSetOnTheirOwnTimeLine)
{
    struct Case {
        const char* name;
        uint32_t payload;
        uint32_t paramType;
        const char* createdPt;  // nullptr: the decoder has the codec already
        bool bframes;
    } cases[] = {
        {"h264_bf0", 96, 7, "chn=0 pt=96 ", false},
        {"h264_bf2", 96, 7, nullptr, true},
        {"h265", 98, 32, "chn=0 pt=265 ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MAIN_Rtspclient_ResetState();
        standin_calls_clear();
        ASSERT_EQ(info(c.payload), 0);
        EXPECT_EQ(calls("HI_MPI_VDEC_CreateChn"), c.createdPt ? 1 : 0);
        if (c.createdPt) {
            EXPECT_EQ(calls("HI_MPI_VDEC_CreateChn", c.createdPt), 1);
        }
        const std::vector<EsUnit> units = es_read(c.name, c.payload);
        ASSERT_GT(units.size(), 90u);
        const size_t join = first_of_picture(units, 5);
        const size_t start = first_from(units, join, c.paramType);
        ASSERT_LT(start, units.size());
        feed(c.payload, units, join);

        const std::vector<VdecSend> sent = vdec_sends();
        ASSERT_EQ(sent.size(), units.size() - start);
        bool backwards = false;
        for (size_t k = 0; k < sent.size(); ++k) {
            const EsUnit& u = units[start + k];
            ASSERT_EQ(sent[k].head, hex8(u.data)) << k;
            ASSERT_EQ(sent[k].len, u.data.size()) << k;
            ASSERT_EQ(sent[k].pts, (u.pts - units[start].pts) * 1000) << k;
            if (k == 0) continue;
            const EsUnit& p = units[start + k - 1];
            if (u.picture == p.picture) {
                EXPECT_EQ(sent[k].pts, sent[k - 1].pts) << k;
            } else if (!c.bframes) {
                EXPECT_GT(sent[k].pts, sent[k - 1].pts) << k;
            }
            backwards |= sent[k].pts < sent[k - 1].pts;
        }
        EXPECT_EQ(backwards, c.bframes);
    }
}

// A new stream after a reconnect (here with another codec) goes on 30 ms
// below the last time the decoder saw, then follows its own frames.
TEST_F(RtspCallbacksTest, AReconnectContinuesTheTimeLine30msBelow)
{
    const std::vector<EsUnit> h264 = es_read("h264_bf0", 96);
    const std::vector<EsUnit> h265 = es_read("h265", 98);
    ASSERT_EQ(info(96), 0);
    feed(96, h264, 0, first_of_picture(h264, 40));
    const uint64_t last = vdec_sends().back().pts;
    ASSERT_GT(last, 30000u);

    standin_calls_clear();
    log.clear();
    ASSERT_EQ(info(98), 0);
    EXPECT_EQ(calls("HI_MPI_VDEC_CreateChn", "chn=0 pt=265 "), 1);
    feed(98, h265);
    const std::vector<VdecSend> sent = vdec_sends();
    ASSERT_EQ(sent.size(), h265.size());
    EXPECT_EQ(sent[0].head.substr(0, 17), "00 00 00 01 40 01");
    for (size_t k = 0; k < sent.size(); ++k)
        ASSERT_EQ(sent[k].pts, last - 30000 + (h265[k].pts - h265[0].pts) * 1000) << k;
    char line[80];
    snprintf(line, sizeof line, "lastpts %lluMS, newpts %lluMS\n",
             static_cast<unsigned long long>(h264[first_of_picture(h264, 40) - 1].pts),
             static_cast<unsigned long long>(h265[0].pts));
    EXPECT_NE(log.find(line), std::string::npos) << log;
}

// Steps back: a small one (B-frame order) is taken as it is; one larger
// than the time line stops at 0 instead of wrapping to the far future.
TEST_F(RtspCallbacksTest, TheTimeLineNeverWrapsBelowZero)
{
    ASSERT_EQ(info(96), 0);
    const uint64_t frames[][2] = {{7, 5000}, {5, 5040}, {1, 5020}, {1, 3000}, {1, 3033}};
    for (const auto& f : frames) video(96, static_cast<uint32_t>(f[0]), f[1]);
    std::vector<uint64_t> pts;
    for (const VdecSend& s : vdec_sends()) pts.push_back(s.pts);
    EXPECT_EQ(pts, (std::vector<uint64_t>{0, 40000, 20000, 0, 33000}));
}

// The encoder's private SEI carries its HDCP status: the word takes it and
// the unit is not decoded. Units too short to hold it are ordinary units,
// read no further than their length.
TEST_F(RtspCallbacksTest, TheEncodersHdcpStatusComesFromItsSei)
{
    struct Codec {
        uint32_t payload, paramType, seiType;
        std::vector<uint8_t> head;  // start code, NAL header
        const char* printed;
    } codecs[] = {
        {96, 7, 6, {0, 0, 0, 1, 0x06}, "H264,enTxHdcpStatus "},
        {98, 32, 39, {0, 0, 0, 1, 0x4E, 0x01}, "H265,enTxHdcpStatus "},
    };
    const uint8_t table[][2] = {{1, 0}, {2, 1}, {3, 2}, {0, 0}, {9, 0}};
    for (const Codec& c : codecs) {
        SCOPED_TRACE(c.payload);
        MAIN_Rtspclient_ResetState();
        ASSERT_EQ(info(c.payload), 0);
        video(c.payload, c.paramType, 0);
        for (const auto& row : table) {
            g_stMainServerAttr.u32EncoderHdcp = 7;
            standin_calls_clear();
            log.clear();
            std::vector<uint8_t> sei = c.head;
            sei.insert(sei.end(), {0xFF, 0xA5, 0x01, row[0], 0x80});
            video(c.payload, c.seiType, 40, sei);
            EXPECT_EQ(g_stMainServerAttr.u32EncoderHdcp, row[1]) << int(row[0]);
            EXPECT_TRUE(vdec_sends().empty());
            EXPECT_NE(log.find(c.printed + std::to_string(row[1])), std::string::npos) << log;
            EXPECT_EQ(log.find("use default 0") != std::string::npos, row[0] == 0 || row[0] > 3) << log;
        }
        // Cut before the status byte (and shorter): sent on, word unchanged.
        for (size_t cut = 0; cut < 3; ++cut) {
            g_stMainServerAttr.u32EncoderHdcp = 7;
            standin_calls_clear();
            std::vector<uint8_t> sei = c.head;
            sei.insert(sei.end(), {0xFF, 0xA5, 0x01});
            sei.resize(sei.size() - cut);
            video(c.payload, c.seiType, 40, sei);
            EXPECT_EQ(g_stMainServerAttr.u32EncoderHdcp, 7u) << sei.size();
            ASSERT_EQ(vdec_sends().size(), 1u) << sei.size();
            EXPECT_EQ(vdec_sends()[0].len, sei.size());
        }
        // Another SEI (the encoder's own text) is decoded as it is.
        standin_calls_clear();
        std::vector<uint8_t> other = c.head;
        other.insert(other.end(), {0x05, 0x10, 0x01, 0x02, 0x03, 0x04});
        video(c.payload, c.seiType, 40, other);
        EXPECT_EQ(vdec_sends().size(), 1u);
    }
}

// 13 stream frames waiting at an I-frame: the scaler groups, the output
// channel and the decoder are reset before that I-frame is sent; 12 are
// left alone.
TEST_F(RtspCallbacksTest, AFarBehindDecoderIsResetBeforeTheIFrame)
{
    const std::map<std::string, char> letters = {{"HI_MPI_VPSS_ResetGrp", 'G'},
                                                 {"HI_MPI_VO_ClearChnBuffer", 'O'},
                                                 {"HI_MPI_VDEC_ResetChn", 'D'},
                                                 {"HI_MPI_VDEC_SendStream", 'S'}};
    struct Case {
        uint32_t payload, paramType, iType;
        uint32_t left;
        const char* trace;
        const char* printed;
    } cases[] = {
        {96, 7, 5, 13, "SGGODS", "h264 reset vdec chn u32LeftStreamFrames=13"},
        {96, 7, 2, 13, "SGGODS", "h264 reset grp 1 ret 0"},
        {96, 7, 5, 12, "SS", nullptr},
        {98, 32, 19, 13, "SGGODS", "]reset vdec chn u32LeftStreamFrames=13"},
        {98, 32, 2, 20, "SGGODS", "clr vo chn ret 0"},
        {98, 32, 19, 12, "SS", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.payload) + "/" + std::to_string(c.iType) + "/" + std::to_string(c.left));
        MAIN_Rtspclient_ResetState();
        ASSERT_EQ(info(c.payload), 0);
        standin_calls_clear();
        log.clear();
        video(c.payload, c.paramType, 0);
        standin_vdec_set_frames_left(0, c.left);
        const uint32_t resets = standin_vdec(0).u32Resets;
        video(c.payload, c.iType, 0);
        EXPECT_EQ(standin_trace(letters), c.trace);
        // The groups in order, the output's channel 0 cleared whole.
        if (c.printed != nullptr) {
            EXPECT_NE(log.find(c.printed), std::string::npos) << log;
            EXPECT_EQ(calls("HI_MPI_VPSS_ResetGrp", "grp=0"), 1);
            EXPECT_EQ(calls("HI_MPI_VPSS_ResetGrp", "grp=1"), 1);
            EXPECT_EQ(calls("HI_MPI_VO_ClearChnBuffer", "layer=0 chn=0 all=1"), 1);
            EXPECT_EQ(standin_vdec(0).u32Resets, resets + 1);
        }
    }
}

// A 30-frame GOP (learnt at the second I-frame): when 3 frames still wait
// in the decoder at its 30th frame, the loss line is printed and that
// frame's advance is taken back; with 2 waiting nothing happens.
TEST_F(RtspCallbacksTest, AGopEndingWithFramesWaitingTakesBackItsLastAdvance)
{
    const std::vector<EsUnit> units = es_read("h264_bf0", 96);
    for (uint32_t left : {3u, 2u}) {
        SCOPED_TRACE(left);
        MAIN_Rtspclient_ResetState();
        standin_calls_clear();
        log.clear();
        ASSERT_EQ(info(96), 0);
        standin_vdec_set_frames_left(0, left);
        feed(96, units);
        const size_t start = first_from(units, 0, 7);  // the encoder's SEI comes first
        const bool loss = left == 3;
        // GOP 1 teaches the length; GOPs 2 and 3 end at pictures 59 and 89.
        EXPECT_EQ(count_of(log, "]h264 loss frame  u32LeftStreamFrames=3   s_s32GopFrm=30   s_s32Gop=30"),
                  loss ? 2u : 0u)
            << log;
        const std::vector<VdecSend> sent = vdec_sends();
        ASSERT_EQ(sent.size(), units.size() - start);
        auto P = [&](int32_t picture) { return units[first_of_picture(units, picture)].pts; };
        for (size_t k = 0; k < sent.size(); ++k) {
            const int32_t pic = units[start + k].picture;
            uint64_t t = units[start + k].pts - units[start].pts;
            if (loss && pic >= 59) t -= P(59) - P(58);
            if (loss && pic >= 89) t -= P(89) - P(88);
            ASSERT_EQ(sent[k].pts, t * 1000) << "unit " << k << " picture " << pic;
        }
    }
}

// A pause takes one fresh I-frame and then nothing of the picture but
// parameter sets; back at 0 the next pause starts over.
TEST_F(RtspCallbacksTest, APauseWaitTakesOneFreshIFrame)
{
    const std::vector<EsUnit> units = es_read("h264_bf0", 96);
    ASSERT_EQ(info(96), 0);
    const size_t pic10 = first_of_picture(units, 10);
    feed(96, units, 0, pic10);
    standin_calls_clear();
    log.clear();
    g_pause_wait_new_I_frame = 1;
    const size_t pic66 = first_of_picture(units, 66);
    feed(96, units, pic10, pic66);
    std::vector<std::string> types;
    for (const VdecSend& s : vdec_sends()) types.push_back(s.head.substr(12, 2));
    // SPS, PPS and IDR of picture 30; SPS and PPS of picture 60, its IDR dropped.
    EXPECT_EQ(types, (std::vector<std::string>{"67", "68", "65", "67", "68"}));
    EXPECT_EQ(g_pause_wait_new_I_frame, 2);
    EXPECT_EQ(count_of(log, "=================start pause skip==========="), 1u);
    EXPECT_EQ(count_of(log, "pause_wait,h264 get first I frame"), 1u);
    EXPECT_EQ(count_of(log, "pause_wait,h264 skip second and later I frame"), 1u);
    // Pictures 10-65 hold 54 P-frames.
    EXPECT_EQ(count_of(log, "pause_wait,h264 skip P frame"), 54u);
    EXPECT_EQ(count_of(log, "eh264Type=7,no skip"), 1u);

    // Pause over: everything flows and the next pause starts afresh.
    g_pause_wait_new_I_frame = 0;
    standin_calls_clear();
    log.clear();
    feed(96, units, pic66, pic66 + 1);
    EXPECT_EQ(vdec_sends().size(), 1u);
    g_pause_wait_new_I_frame = 1;
    for (size_t i = 0; i < first_of_picture(units, 2); ++i)
        video(96, units[i].type, units[i].pts + 3000, units[i].data);
    EXPECT_EQ(count_of(log, "=================start pause skip==========="), 1u);
    EXPECT_EQ(count_of(log, "get first I frame"), 1u);
    EXPECT_EQ(g_pause_wait_new_I_frame, 2);
    g_pause_wait_new_I_frame = 0;
}

// What never reaches the decoder: everything during an output rebuild, a
// paused or muted picture, and units without data (counted, unread; an
// empty parameter set does not end the wait for a real one).
TEST_F(RtspCallbacksTest, UnitsThatNeverReachTheDecoder)
{
    ASSERT_EQ(info(96), 0);
    const MainRtspclientCounts before = MAIN_Rtspclient_Counts();
    RTSP_CLIENT_VIDEO_FRAME_S empty{};
    static const uint8_t kByte = 0x67;
    empty.pu8Data = &kByte;  // a pointer, but no length
    empty.u32Payload = 96;
    empty.u32NalType = 7;
    MAIN_Rtspclient_onVideoStream(nullptr, &empty);
    empty.pu8Data = nullptr;
    empty.u32Len = 8;
    MAIN_Rtspclient_onVideoStream(nullptr, &empty);
    MAIN_Rtspclient_onVideoStream(nullptr, nullptr);
    EXPECT_EQ(MAIN_Rtspclient_Counts().u32EmptyVideo - before.u32EmptyVideo, 3u);
    EXPECT_EQ(g_stMainServerAttr.u32WaitParamSet, 1u);
    video(96, 5, 0);  // still waiting: dropped
    EXPECT_TRUE(vdec_sends().empty());
    video(96, 7, 0);
    ASSERT_EQ(vdec_sends().size(), 1u);

    struct Switch {
        std::atomic<int>* flag;
        const char* name;
    } switches[] = {{&g_bVideoRebuild, "rebuild"}, {&g_bVideoPause, "pause"}, {&g_bVideoMute, "mute"}};
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.name);
        standin_calls_clear();
        *s.flag = 1;
        video(96, 1, 40);
        EXPECT_TRUE(vdec_sends().empty());
        *s.flag = 0;
        video(96, 1, 80);
        EXPECT_EQ(vdec_sends().size(), 1u);
    }
}

// Stream info: the decoder is made anew only for another codec (every
// payload but 96 is H.265), a failed re-creation fails the start and is
// tried again by the next stream; the flags for the frame callbacks.
TEST_F(RtspCallbacksTest, StreamInfoMakesTheDecoderForTheCodec)
{
    struct Step {
        uint32_t payload;
        const char* created;  // nullptr: no re-creation
    } steps[] = {{98, nullptr}, {96, "chn=0 pt=96 "}, {96, nullptr}, {97, "chn=0 pt=265 "}, {98, nullptr}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.payload);
        standin_calls_clear();
        g_bRotateReset = 0;
        g_bVideoFirstFrame = 0;
        g_stMainServerAttr.u32WaitParamSet = 0;
        g_stMainServerAttr.u32AudioHold = 0;
        log.clear();
        ASSERT_EQ(info(s.payload), 0);
        EXPECT_EQ(calls("HI_MPI_VDEC_DestroyChn", "chn=0"), s.created ? 1 : 0);
        EXPECT_EQ(calls("HI_MPI_VDEC_CreateChn"), s.created ? 1 : 0);
        if (s.created) {
            EXPECT_EQ(calls("HI_MPI_VDEC_CreateChn", s.created), 1);
        }
        EXPECT_EQ(g_bRotateReset, s.created ? 1 : 0);
        EXPECT_TRUE(standin_vdec(0).bExists && standin_vdec(0).bReceiving);
        EXPECT_EQ(g_bVideoFirstFrame, 1);
        EXPECT_EQ(g_stMainServerAttr.u32WaitParamSet, 1u);
        EXPECT_EQ(g_stMainServerAttr.u32AudioHold, 1u);
        EXPECT_NE(log.find("]V " + std::to_string(s.payload) + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find("]A 108\n"), std::string::npos);
        EXPECT_NE(log.find("]S 48000\n"), std::string::npos);
    }

    // The decoder cannot be made: the start fails, and the next stream of
    // the same codec tries again instead of playing into no decoder.
    standin_fail("HI_MPI_VDEC_CreateChn", MPI_ERR(MPI_ID_VDEC, MPI_EN_NOT_SUPPORT));
    log.clear();
    EXPECT_EQ(info(96), -1);
    EXPECT_NE(log.find("HI_Media_Vdec_CreateChn failed with "), std::string::npos) << log;
    EXPECT_FALSE(standin_vdec(0).bExists);
    standin_calls_clear();
    EXPECT_EQ(info(96), 0);
    EXPECT_EQ(calls("HI_MPI_VDEC_CreateChn", "chn=0 pt=96 "), 1);
    EXPECT_TRUE(standin_vdec(0).bExists);
    EXPECT_EQ(g_bRotateReset, 1);
}

// The outputs follow the stream's sample rate; one they refuse leaves audio
// off with the failure printed, and video goes on. A stream without audio
// leaves them as they are.
TEST_F(RtspCallbacksTest, TheAudioOutputsFollowTheStreamsRate)
{
    ASSERT_EQ(info(96, 105, 44100), 0);
    EXPECT_NE(log.find("old sample rate 48000,new sample rate 44100\n"), std::string::npos) << log;
    EXPECT_EQ(media().stAoAttr.enSamplerate, 44100u);
    EXPECT_EQ(media().stAoAttr.u32SampleRate, 44100u);
    EXPECT_EQ(standin_ao(1).stPub.enSamplerate, 44100u);
    EXPECT_EQ(standin_ao(0).stPub.enSamplerate, 44100u);
    EXPECT_TRUE(standin_ao(1).bEnabled && standin_ao(0).bEnabled);

    standin_calls_clear();
    ASSERT_EQ(info(96, 108, 0), 0);
    EXPECT_EQ(calls("HI_MPI_AO_SetPubAttr"), 0);
    EXPECT_EQ(media().stAoAttr.enSamplerate, 44100u);

    log.clear();
    ASSERT_EQ(info(96, 108, 12345), 0);
    EXPECT_EQ(count_of(log, "HI_Media_Ai_start failed with "), 2u) << log;
    EXPECT_FALSE(standin_ao(1).bEnabled);
    EXPECT_FALSE(standin_ao(0).bEnabled);
    standin_calls_clear();
    video(96, 7, 0);
    EXPECT_EQ(vdec_sends().size(), 1u);
}

// The stream client's state codes: a receive error or no data makes the
// stream thread reconnect and clears the decoder; a dropped frame asks for
// an I-frame unless the decoder waits for parameter sets anyway.
TEST_F(RtspCallbacksTest, StateCodes)
{
    struct Case {
        uint32_t code;
        uint32_t waitParamSet;
        uint32_t error, connected;
        int decoderCleared;
        int getIframe;
        const char* printed;
    } cases[] = {
        {1, 0, 0, 1, 0, 0, ""},
        {2, 0, 1, 0, 1, 0, "MAIN_Rtspclient_onState: enState 2\n"},
        {3, 0, 1, 0, 1, 0, "MAIN_Rtspclient_onState: enState 3\n"},
        {4, 0, 0, 1, 0, 1, "MAIN_Rtspclient_onState: video frame drop\n"},
        {4, 1, 0, 1, 0, 0, "MAIN_Rtspclient_onState: video frame drop\n"},
        {9, 0, 0, 1, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.waitParamSet));
        MainServerAttr& m = g_stMainServerAttr;
        m.u32StreamError = 0;
        m.u32Connected = 1;
        m.u32WaitParamSet = c.waitParamSet;
        g_bgetIframe = 0;
        standin_calls_clear();
        log.clear();
        EXPECT_EQ(state(c.code), 0);
        EXPECT_EQ(m.u32StreamError, c.error);
        EXPECT_EQ(m.u32Connected, c.connected);
        EXPECT_EQ(calls("HI_MPI_VDEC_ResetChn", "chn=0"), c.decoderCleared);
        EXPECT_TRUE(standin_vdec(0).bReceiving);
        EXPECT_EQ(g_bgetIframe, c.getIframe);
        if (*c.printed) {
            EXPECT_NE(log.find(c.printed), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
}
