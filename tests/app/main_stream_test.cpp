// The stream connection machine pass by pass: discovery failures and their
// retry, the way to playing, the flags that start over, the enable switch,
// which encoders are asked and accepted, no async flag, a failed RTSP start,
// the wall crop, and the thread itself started and stopped. Test thread (and
// "StreamProc" in the last test).
#include "main_stream_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace

TEST_F(MainStreamTest, DiscoveryFailureShowsTheIdlePictureAndRetriesEverySecond)
{
    setMatrix("12");
    begin();
    EXPECT_EQ(state(), 1u);
    EXPECT_EQ(idleSends(), (std::vector<std::string>{"0", "20000", "40000"}));
    // Noticing a new source and asking for it take separate passes, so the encoder has not been
    // asked anything yet.
    pass();  // the new source: stop, then on to discovery
    EXPECT_EQ(state(), 2u);
    EXPECT_TRUE(enc.asked.empty());
    for (int i = 1; i <= 3; ++i) {
        // The fixture runs on the manual clock, so the retry wait moves box time by exactly 1000
        // ms and the difference can be compared for equality.
        const uint64_t t0 = box_now_ms();
        pass();
        EXPECT_EQ(box_now_ms() - t0, 1000u) << i;
        EXPECT_EQ(state(), 2u);
        EXPECT_EQ(enc.asked.size(), size_t(i));
        // Three frames come from the start and three more from each failed discovery, so 6, 9 and
        // 12 over the loop.
        EXPECT_EQ(idleSends().size(), size_t(3 + 3 * i));
    }
    EXPECT_EQ(enc.asked, (std::vector<std::string>{"12", "12", "12"}));
    EXPECT_EQ(enc.timeouts[0], 3000);
    EXPECT_EQ(g_stMainServerAttr.u32LinkStatus, 0u);
    EXPECT_EQ(g_bShow, 1);
    EXPECT_EQ(g_stMainServerAttr.u32IdleShown, 1u);
    // The old id is empty because no source had been taken up before this one.
    EXPECT_TRUE(has(log, "pthread_stream_process: matrix id 12, old \n")) << log;
    EXPECT_TRUE(has(log, "pthread_stream_process: videotype -1 videotypetmp 1 change 1\n")) << log;
}

TEST_F(MainStreamTest, DiscoverSyncStartPlaying)
{
    setMatrix("12");
    g_stConfigAttr.stMisc.s32TransportType = 3;
    enc.s32GetResult = 0;
    // An audio rate of 44100 differs from the 48000 in use, which makes the sync state rebuild the
    // outputs.
    enc.stReply = encoder_reply(12, "rtsp://10.0.0.5:8554/live", 1, 12, 44100);
    begin();
    // passUntil checks the state before each pass, so it returns with state 3 entered but not yet
    // run. What discovery stored can be checked before sync changes anything.
    ASSERT_TRUE(passUntil(3)) << log;
    // Found: link status 1, connected, the URL's host kept.
    EXPECT_EQ(g_stMainServerAttr.u32LinkStatus, 1u);
    EXPECT_EQ(g_stMainServerAttr.u32Connected, 1u);
    EXPECT_STREQ(g_stMainServerAttr.azRemoteHost, "10.0.0.5");
    EXPECT_EQ(g_bHaveSignal, 0);
    pass();  // sync: a new audio rate rebuilds the audio outputs
    EXPECT_EQ(state(), 4u);
    EXPECT_EQ(g_stMainServerAttr.stSyncInfo.u32Async, 1u);
    EXPECT_EQ(g_stMainServerAttr.stSyncInfo.u32InputFormat, 12u);
    EXPECT_EQ(g_stMainServerAttr.stMediaAttr.stAoAttr.enSamplerate, 44100u);
    EXPECT_EQ(standin_ao(g_stMainServerAttr.stMediaAttr.s32HdmiAoDev).stPub.enSamplerate, 44100u);
    EXPECT_TRUE(has(log, "[pthread_stream_process,")) << log;
    EXPECT_TRUE(has(log, "]old samplerate 48000 new 44100\n")) << log;
    // The idle picture keeps the output through discovery and sync; only the start hands it to
    // decoder 0.
    EXPECT_TRUE(bound(1, 0));
    pass();  // start
    EXPECT_EQ(state(), 5u);
    // The transport is the configured 3. The callbacks checked next matter because the session
    // hands its stream data and state to the box through them.
    EXPECT_EQ(enc.starts, (std::vector<std::string>{"rtsp://10.0.0.5:8554/live 3 1500"}));
    EXPECT_TRUE(enc.bCallbacksSet);
    EXPECT_EQ(g_stMainServerAttr.stNetServer.stRtspSession.bStarted, 1u);
    EXPECT_STREQ(g_stMainServerAttr.stNetServer.stRtspSession.azUrl, "rtsp://10.0.0.5:8554/live");
    EXPECT_FALSE(standin_vdec(1).bExists);  // the idle picture's decoder is gone
    EXPECT_TRUE(bound(0, 0));
    EXPECT_FALSE(bound(1, 0));
    EXPECT_EQ(g_data_status, 1);
    EXPECT_EQ(g_bShow, 0);
    EXPECT_EQ(g_stMainServerAttr.u32IdleShown, 0u);
    EXPECT_EQ(g_stMainServerAttr.u32EncoderHdcp, 2u);
    EXPECT_TRUE(has(log, "pthread_stream_process: tx hdcp status 2\n")) << log;
    EXPECT_TRUE(has(log, "pthread_stream_process: rtspmulticastip 239.1.1.1\n")) << log;
    // Destroyed twice: in the start, then again in the connect (printed).
    EXPECT_EQ(standin_count("HI_MPI_VDEC_DestroyChn"), 2);
    EXPECT_TRUE(has(log, "HI_MPI_VDEC_DestroyChn failed errno 0xa0058005 \n")) << log;
    pass();  // playing
    EXPECT_EQ(state(), 5u);
    // Link status 2 and the signal flag come from the first pass in state 5, not from the start
    // itself, which leaves the status at the 1 set by discovery.
    EXPECT_EQ(g_stMainServerAttr.u32LinkStatus, 2u);
    EXPECT_EQ(g_bHaveSignal, 1);
    pass();
    EXPECT_EQ(state(), 5u);
    // Further passes in state 5 neither ask the encoder again nor stop the session.
    EXPECT_EQ(enc.asked.size(), 1u);
    EXPECT_EQ(enc.s32Stops, 0);
    // The thread's end stops the session and leaves nothing playing, so no
    // snapshot is started while the box shuts down.
    MAIN_Stream_End();
    EXPECT_EQ(enc.s32Stops, 1);
    EXPECT_EQ(state(), 1u);
}

TEST_F(MainStreamTest, StartFollowsTheSourceFormatAndShowsTheAllTxEncoder)
{
    // The fixed-format row comes first, while the output still has timing 12: the source's 8 must
    // not change it. In the second row the output follows the source and moves to 8. Only that row
    // expects the encoder's id on the LCD, as its source is All_TX and not one chosen encoder.
    struct Case {
        const char* what;
        const char* matrix;
        uint32_t videoformat;
        uint32_t wantTiming;
        bool wantLcd;
    } cases[] = {
        {"fixed format: the output stays", "7", 1, 12, false},
        {"format follows the source", "All_TX", 0, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the last LCD event, so an event of 1 with value 7 can only come from this row.
        Lcd_Set_value(0, 0);
        setMatrix(c.matrix);
        g_stConfigAttr.stOutAttr.u32Videoformat = c.videoformat;
        enc.s32GetResult = 0;
        enc.stReply = encoder_reply(7, "rtsp://10.0.0.7/live", 1, 8);  // 1280x720
        // Starts the machine over in state 1; the second row would otherwise find it still in
        // state 5 and passUntil would return without a pass.
        begin();
        ASSERT_TRUE(passUntil(5)) << log;
        EXPECT_EQ(g_stMainServerAttr.stMediaAttr.stVoAttr.enIntfSync, c.wantTiming);
        EXPECT_EQ(standin_vo(0).stPub.enIntfSync, c.wantTiming);
        int s32Event = -1, s32Value = -1;
        Lcd_Get_value(&s32Event, &s32Value);
        EXPECT_EQ(s32Event == 1 && s32Value == 7, c.wantLcd) << s32Event << ", " << s32Value;
        EXPECT_TRUE(bound(0, 0));
    }
}

TEST_F(MainStreamTest, StreamErrorAndNetChangeStartOver)
{
    // Both flags are atomics that the machine reads and clears itself, so the test only has to
    // raise them. Each row names the line its flag makes the machine print.
    struct Flag {
        const char* what;
        std::atomic<uint32_t>* flag;
        const char* line;
    } flags[] = {{"stream error", &g_stMainServerAttr.u32StreamError, "pthread_stream_process: rtsp err\n"},
                 {"net change 3", &g_stMainServerAttr.au32NetChange[3], "pthread_stream_process: net change\n"}};
    setMatrix("12");
    enc.s32GetResult = 0;
    enc.stReply = encoder_reply(12, "rtsp://10.0.0.5/live");
    begin();
    for (const Flag& f : flags) {
        SCOPED_TRACE(f.what);
        ASSERT_TRUE(passUntil(5)) << log;
        // A pass in state 5 raises the signal flag, so the check at the end of the loop shows that
        // it was really cleared. The second row also depends on the machine having recovered from
        // the first.
        pass();
        const int stops = enc.s32Stops;
        const size_t asked = enc.asked.size();
        log.clear();
        *f.flag = 1;
        pass();  // state 1 runs in the same pass: the session stops
        EXPECT_EQ(*f.flag, 0u);
        EXPECT_TRUE(has(log, f.line)) << log;
        EXPECT_EQ(enc.s32Stops, stops + 1);
        EXPECT_EQ(g_stMainServerAttr.stNetServer.stRtspSession.bStarted, 0u);
        EXPECT_EQ(state(), 2u);
        pass();
        EXPECT_EQ(enc.asked.size(), asked + 1);  // rediscovered
        EXPECT_EQ(g_bHaveSignal, 0);
    }
}

TEST_F(MainStreamTest, VideoDisabledStaysInStateOne)
{
    setMatrix("12");
    // The source is valid and only this switch is off, so nothing else can be holding the machine
    // in state 1.
    g_bEnIPLive[3] = 0;
    begin();
    const size_t sends = idleSends().size();
    for (int i = 0; i < 5; ++i) pass();
    EXPECT_EQ(state(), 1u);
    EXPECT_TRUE(enc.asked.empty());
    // While disabled, the machine does not send the idle picture again; the three frames from the
    // start are all there is.
    EXPECT_EQ(idleSends().size(), sends);
    g_bEnIPLive[3] = 1;
    pass();
    EXPECT_EQ(state(), 2u);
}

TEST_F(MainStreamTest, WhichEncoderIsAskedAndWhichAnswerCounts)
{
    MainServerAttr& m = g_stMainServerAttr;
    // An id of "0", an empty id or an invalid target is refused without a question. A short
    // numeric id must match the answer by value: "012" accepts 12, while "12" refuses 13. "All"
    // and ids longer than three characters accept whichever encoder answers.
    struct Case {
        const char* id;
        uint32_t valid;
        bool clientStarted;
        int getResult;
        int32_t answeredId;
        int result;
        bool asked;
        const char* line;
    } cases[] = {
        {"0", 1, true, 0, 0, -1, false, ""},
        {"", 1, true, 0, 0, -1, false, ""},
        {"12", 0, true, 0, 12, -1, false, ""},
        {"12", 1, true, 0, 12, 0, true, ""},
        {"12", 1, true, 0, 13, -1, true, "MAIN_Protocolclient_DiscoverStream: request id 12 return 13\n"},
        {"012", 1, true, 0, 12, 0, true, ""},
        {"12", 1, true, -1, 12, -1, true, ""},  // no answer
        {"All", 1, true, 0, 13, 0, true, ""},
        {"All_TX", 1, true, 0, 5, 0, true, ""},
        {"e0e1e2e3e4e5", 1, true, 0, 7, 0, true, ""},  // longer than 3: as it is
        {"12", 1, false, 0, 13, 0, false, ""},          // client not started: 0 at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " valid " + std::to_string(c.valid));
        enc.asked.clear();
        enc.s32GetResult = c.getResult;
        enc.stReply = encoder_reply(c.answeredId, "rtsp://h/x");
        // With the client not started, the call returns 0 without asking anyone, so a result of 0
        // alone does not prove that an encoder answered.
        m.stNetServer.stProtocolClient.bStarted = c.clientStarted ? 1 : 0;
        MainStreamTarget t{};
        t.bValid = c.valid;
        snprintf(t.azId, sizeof t.azId, "%s", c.id);
        ProtocolStreamInfo info{};
        StdoutCapture out;
        EXPECT_EQ(MAIN_Protocolclient_DiscoverStream(&m.stNetServer.stProtocolClient, &t, &info), c.result);
        EXPECT_EQ(out.text(), c.line);
        EXPECT_EQ(enc.asked.size(), c.asked ? 1u : 0u);
    }
    // An I-frame is asked of the target, when there is one.
    MainStreamTarget t{1, "12"};
    // The call returns 0 with the client stopped as well as started, but only the started one
    // reaches the encoder. That is why the list below holds a single "12" after three calls.
    m.stNetServer.stProtocolClient.bStarted = 0;
    EXPECT_EQ(MAIN_Protocolclient_Iframe_get(&m.stNetServer.stProtocolClient, &t), 0);
    m.stNetServer.stProtocolClient.bStarted = 1;
    EXPECT_EQ(MAIN_Protocolclient_Iframe_get(&m.stNetServer.stProtocolClient, &t), 0);
    t.bValid = 0;
    EXPECT_EQ(MAIN_Protocolclient_Iframe_get(&m.stNetServer.stProtocolClient, &t), -1);
    EXPECT_EQ(enc.iframes, (std::vector<std::string>{"12"}));

    // The machine never asks for "0".
    enc.asked.clear();
    setMatrix("0");
    begin();
    for (int i = 0; i < 4; ++i) pass();
    EXPECT_TRUE(enc.asked.empty());
    EXPECT_EQ(state(), 2u);
    // The first pass only takes up the source, and the other three each fail a discovery. With the
    // start, that makes 3 * (1 + 3) = 12 frames.
    EXPECT_EQ(idleSends().size(), 3u * 4);  // the start, then every discovery
}

TEST_F(MainStreamTest, NoAsyncFlagShowsTheIdlePictureAndRediscovers)
{
    setMatrix("12");
    enc.s32GetResult = 0;
    // Status 0 in the reply is the only difference from a playable stream. Discovery still accepts
    // it, and the sync state turns it away.
    enc.stReply = encoder_reply(12, "rtsp://10.0.0.5/live", 0);
    begin();
    ASSERT_TRUE(passUntil(3)) << log;
    const size_t sends = idleSends().size();
    const uint64_t t0 = box_now_ms();
    // The sync pass itself shows the idle picture, waits a second and goes back to discovery, so
    // the RTSP client is never started.
    pass();
    EXPECT_EQ(state(), 2u);
    EXPECT_EQ(box_now_ms() - t0, 1000u);
    EXPECT_EQ(idleSends().size(), sends + 3);
    EXPECT_TRUE(enc.starts.empty());
}

TEST_F(MainStreamTest, RtspStartFailureWaitsTwoSecondsAndRediscovers)
{
    setMatrix("12");
    enc.s32GetResult = 0;
    enc.stReply = encoder_reply(12, "rtsp://10.0.0.5/live");
    // Discovery and sync succeed, so the failure comes only in state 4, after the connected flag
    // has been set. The checks below show that the flag is taken back.
    enc.s32StartResult = -1;
    begin();
    ASSERT_TRUE(passUntil(4)) << log;
    const uint64_t t0 = box_now_ms();
    pass();
    EXPECT_EQ(state(), 2u);
    EXPECT_EQ(box_now_ms() - t0, 2000u);
    EXPECT_EQ(g_stMainServerAttr.u32Connected, 0u);
    EXPECT_EQ(g_stMainServerAttr.stNetServer.stRtspSession.bStarted, 0u);
    EXPECT_TRUE(has(log, "RTSPCLIENT_LiveStreamStart err!\n")) << log;
    // The idle decoder is destroyed only once the session has started. Removing it earlier would
    // leave the screen without a picture during the two-second wait.
    EXPECT_TRUE(standin_vdec(1).bExists);  // the idle picture stays
    pass();
    EXPECT_EQ(enc.asked.size(), 2u);
}

TEST_F(MainStreamTest, BadUrlLeavesNoRemoteHostAndTheStartFails)
{
    setMatrix("12");
    enc.s32GetResult = 0;
    // An old host is put in place to show that a URL that cannot be parsed empties the field
    // instead of leaving the last encoder's address.
    snprintf(g_stMainServerAttr.azRemoteHost, sizeof g_stMainServerAttr.azRemoteHost, "10.9.9.9");
    enc.stReply = encoder_reply(12, "http://10.0.0.5/live");
    enc.s32StartResult = -1;  // what the stream client says to such a URL
    begin();
    ASSERT_TRUE(passUntil(3)) << log;
    EXPECT_STREQ(g_stMainServerAttr.azRemoteHost, "");
    // A bad URL does not stop the machine at discovery: this pass runs the sync and the next the
    // start, which fails and sends it back to state 2.
    pass();
    pass();
    EXPECT_EQ(state(), 2u);
}

TEST_F(MainStreamTest, WallSettingIsCroppedOnScalerGroupZero)
{
    {
        // The wall fields are written under mtxStream, the same lock setMatrix takes, so the
        // settings are seen as a whole.
        std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
        VideoWallAttr& w = g_stConfigAttr.stVideoWall;
        w.bValid = 1;
        w.u32Row = 1;
        w.u32Column = 3;
        w.u32X = 2;
        w.u32Y = 1;
        w.u32ViewWidth = 900;
        w.u32OuterWidth = 1000;
        w.u32ViewHeight = 1000;
        w.u32OuterHeight = 1000;
        snprintf(w.azId, sizeof w.azId, "7");
    }
    begin();
    pass();
    MpiVpssCrop c = standin_vpss(0).stCrop;
    EXPECT_EQ(c.bEnable, 1u);
    // The second of three columns starts at 333. A visible width of 900 out of 1000 narrows the
    // tile from 333 to 300, and half of the lost 33, rounded down to 16, moves the start to 349.
    // One row without a vertical bezel keeps the full height of 1000.
    EXPECT_EQ(c.stRect.s32X, 349);
    EXPECT_EQ(c.stRect.u32Width, 300u);
    EXPECT_EQ(c.stRect.u32Height, 1000u);
    // No matrix id was set, so the target can only have come from the wall's own id.
    EXPECT_EQ(std::string(g_stMainServerAttr.stStreamTarget.azId), "7");
    EXPECT_TRUE(has(log, "pthread_stream_process: videowall id 7, old \n")) << log;
    EXPECT_TRUE(has(log, "pthread_stream_process: crop change\n")) << log;
    // A rotation change alone recomputes it.
    log.clear();
    g_stConfigAttr.stManual.u32RotateMode = 2;
    // The crop's place need not change for the rotation to be noticed: the printed line shows the
    // change was seen, and the unchanged x shows the result.
    pass();
    EXPECT_TRUE(has(log, "pthread_stream_process: rotate mode change to 2\n")) << log;
    EXPECT_EQ(standin_vpss(0).stCrop.stRect.s32X, 349);  // the middle tile stays in the middle
    // Leaving the wall switches the crop off.
    {
        std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
        g_stConfigAttr.stVideoWall.bValid = 0;
    }
    pass();
    EXPECT_EQ(standin_vpss(0).stCrop.bEnable, 0u);
}

TEST_F(MainStreamTest, ThreadStartsAsStreamProcAndStops)
{
    // Back to the real clock, since this test measures how quickly a real wait is cut short; on
    // the manual clock it would take no time.
    box_clock_test(false);
    setMatrix("12");
    StdoutCapture out;
    ASSERT_EQ(MAIN_Stream_Start(), 0);
    // Named, and past its first failed discovery (the idle picture twice).
    bool named = false;
    // Six sends mean three from the start and three from the first failed discovery, so the thread
    // has reached its retry wait. The loop gives up after 300 polls of 10 ms, about three seconds,
    // instead of hanging.
    for (int i = 0; i < 300 && !(named && standin_count("HI_MPI_VDEC_SendStream") >= 6); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::error_code ec;
        for (const auto& t : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            // A thread may end between the listing and the open. The read then fails and the entry
            // is skipped.
            std::ifstream comm(t.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == "StreamProc") named = true;
        }
    }
    EXPECT_TRUE(named);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(MAIN_Stream_Stop(), 0);  // mid-way through the 1 s retry wait
    // A stop that sat out the full second would fail this limit, so the wait has to be one that
    // the stop can interrupt.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_FALSE(enc.asked.empty());
    EXPECT_EQ(enc.asked[0], "12");
}
