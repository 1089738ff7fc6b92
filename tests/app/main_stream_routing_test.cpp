// The stream machine following the routing setters: a matrix change stops
// the session and rediscovers (an alias change does not), tunnels that follow
// the video source are re-pointed after each discovery, and a video-wall
// placement ends up as the crop of scaler group 0. Test thread only.
#include "main_stream_fixture.h"

#include "app/main_matrix.h"
#include "app/main_protocol.h"
#include "app/main_tunnel.h"

namespace {

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Everything but the valid flag and the id stays zero, so a test changes nothing else in the
// routing.
ProtocolMatrixSource source(const char* id)
{
    ProtocolMatrixSource s{};
    s.valid = 1;
    snprintf(s.txid, sizeof s.txid, "%s", id);
    return s;
}

Soip2ClientCtx* const kTunnels[] = {&g_stUartTcpClient, &g_stIrTcpClient, &g_stKvmTcpClient};

// Sets the valid flag as well, because re-pointing a tunnel leaves it at 0. A flag still at 1
// after a discovery therefore means that the tunnel was left alone. The context's mutex guards
// both fields.
void set_peer(Soip2ClientCtx* c, const char* id)
{
    std::lock_guard<std::mutex> lock(c->mutex);
    snprintf(c->azId, sizeof c->azId, "%s", id);
    c->bValid = 1;
}

// The id is copied into the returned string before the lock is released, so the caller never holds
// a pointer into the shared buffer.
std::string peer(Soip2ClientCtx* c)
{
    std::lock_guard<std::mutex> lock(c->mutex);
    return c->azId;
}

}  // namespace

using MainStreamRoutingTest = MainStreamTest;

TEST_F(MainStreamRoutingTest, MatrixChangeRestartsAnAliasChangeDoesNot)
{
    setMatrix("12");
    enc.s32GetResult = 0;
    enc.stReply = encoder_reply(12, "rtsp://10.0.0.12/live");
    begin();
    ASSERT_TRUE(passUntil(5)) << log;
    // One pass more in state 5, so that the alias change below meets a session that is already
    // playing.
    pass();

    {
        StdoutCapture quiet;
        ASSERT_EQ(Main_Protocolserver_onsetAlias(nullptr, "lobby"), 0);
    }
    // Several passes give the machine time to react to the alias. The stop count and the single
    // question to the encoder show that it did not.
    for (int i = 0; i < 3; ++i) pass();
    EXPECT_EQ(state(), 5u);
    EXPECT_EQ(enc.s32Stops, 0);
    EXPECT_EQ(enc.asked.size(), 1u);

    ProtocolMatrixSource src = source("13");
    {
        StdoutCapture quiet;
        ASSERT_EQ(Main_Protocolserver_onsetMatrix(nullptr, &src), 0);
    }
    // The reply must change along with the source: discovery compares a numeric id with the one in
    // the answer, so a reply still carrying 12 would be refused and the machine would never reach
    // state 5.
    enc.stReply = encoder_reply(13, "rtsp://10.0.0.13/live");
    log.clear();
    // A single pass notices the new id, stops the old session and moves on to discovery. The
    // encoder is not asked until the next pass.
    pass();
    EXPECT_TRUE(has(log, "pthread_stream_process: matrix id 13, old 12\n")) << log;
    EXPECT_EQ(enc.s32Stops, 1);
    EXPECT_EQ(state(), 2u);
    EXPECT_STREQ(g_stMainServerAttr.stStreamTarget.azId, "13");
    ASSERT_TRUE(passUntil(5)) << log;
    EXPECT_EQ(enc.asked, (std::vector<std::string>{"12", "13"}));
    EXPECT_EQ(enc.starts.back(), "rtsp://10.0.0.13/live 3 1500");
    EXPECT_STREQ(g_stMainServerAttr.azRemoteHost, "10.0.0.13");

    // The same source again changes nothing.
    {
        StdoutCapture quiet;
        // The comparison is by value: setting 13 over 13 leaves the session running, so the stop
        // count stays at the 1 from the real change.
        ASSERT_EQ(Main_Protocolserver_onsetMatrix(nullptr, &src), 0);
    }
    for (int i = 0; i < 3; ++i) pass();
    EXPECT_EQ(state(), 5u);
    EXPECT_EQ(enc.s32Stops, 1);
}

TEST_F(MainStreamRoutingTest, TunnelsFollowTheVideoSource)
{
    // A configured id of twelve zeros makes a tunnel follow the video source, while any other id,
    // such as "7", pins it. A following tunnel takes the device id from the reply. Without one it
    // takes the matrix id, except for All_TX, which leaves the peer as it was. An unchanged peer
    // keeps its valid flag at 1.
    struct Case {
        const char* what;
        const char* videoId;
        int getResult;
        const char* deviceId;      // in the reply
        const char* serialCfg;     // the serial tunnel's configured matrix id
        const char* currentPeer;   // every tunnel's peer before the discovery
        const char* wantFollowing; // the IR and USB tunnels' peer after it
        const char* wantSerial;
        uint32_t wantValid;        // of the IR and USB tunnels
    } cases[] = {
        {"device id re-points", "12", 0, "e0e1e2e3e4e5", "000000000000", "000000000000", "e0e1e2e3e4e5",
         "e0e1e2e3e4e5", 0},
        {"same device id stays", "12", 0, "e0e1e2e3e4e5", "000000000000", "e0e1e2e3e4e5", "e0e1e2e3e4e5",
         "e0e1e2e3e4e5", 1},
        {"no device id: the matrix id", "5", -1, "", "000000000000", "000000000000", "5", "5", 0},
        {"no device id, All_TX: left alone", "All_TX", -1, "", "000000000000", "000000000000", "000000000000",
         "000000000000", 1},
        {"own matrix id: not following", "12", 0, "e0e1e2e3e4e5", "7", "7", "e0e1e2e3e4e5", "7", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        snprintf(g_stConfigAttr.azSerialMatrixId, sizeof g_stConfigAttr.azSerialMatrixId, "%s", c.serialCfg);
        snprintf(g_stConfigAttr.azIrMatrixId, sizeof g_stConfigAttr.azIrMatrixId, "000000000000");
        snprintf(g_stConfigAttr.azUsbMatrixId, sizeof g_stConfigAttr.azUsbMatrixId, "000000000000");
        // All tunnels start from the same peer with the valid flag at 1, so no row depends on what
        // the row before it left behind.
        for (Soip2ClientCtx* t : kTunnels) set_peer(t, c.currentPeer);
        setMatrix(c.videoId);
        enc.s32GetResult = c.getResult;
        enc.stReply = encoder_reply(12, "rtsp://10.0.0.12/live", 1, 12, 48000, c.deviceId);
        // Puts the machine back in state 1, so every row goes through the same two passes whatever
        // state the last one ended in.
        begin();
        pass();  // the source: on to discovery
        pass();  // discovery, then the tunnels
        EXPECT_EQ(peer(&g_stUartTcpClient), c.wantSerial);
        EXPECT_EQ(peer(&g_stIrTcpClient), c.wantFollowing);
        EXPECT_EQ(peer(&g_stKvmTcpClient), c.wantFollowing);
        EXPECT_EQ(g_stIrTcpClient.bValid, c.wantValid);
        EXPECT_EQ(g_stKvmTcpClient.bValid, c.wantValid);
    }
    // Checked once after the loop, because the log gathers the output of all rows. The second text
    // spans two lines and so also fixes their order: the failed discovery is reported before the
    // USB tunnel moves.
    EXPECT_TRUE(has(log, "old ir matrix id 000000000000, new one e0e1e2e3e4e5\n")) << log;
    EXPECT_TRUE(has(log, "invalid stream!\nold usb matrix id 000000000000, new one 5\n")) << log;
    // The tunnel contexts are globals that outlive this test, so their peers are put back to the
    // neutral id.
    for (Soip2ClientCtx* t : kTunnels) set_peer(t, "000000000000");
}

TEST_F(MainStreamRoutingTest, VideoWallPlacementBecomesTheCrop)
{
    begin();
    pass();
    // A wall of two rows and three columns with this screen third across and first down. In
    // thousandths of the picture, a tile is 1000 / 3 = 333 wide and 1000 / 2 = 500 high, so it
    // starts at x = 2 * 333 = 666 and y = 0.
    ProtocolVideoWall wall{1920, 1080, 0, 0, 2, 3, 3, 1, "7", "e0e1e2e3e4e5"};
    {
        StdoutCapture quiet;
        ASSERT_EQ(Main_Protocolserver_onsetVideoWall(nullptr, &wall), 0);
    }
    pass();
    MpiVpssCrop c = standin_vpss(0).stCrop;
    EXPECT_EQ(c.bEnable, 1u);
    EXPECT_EQ(c.enCoordinate, MPI_CROP_RATIO);
    // The rectangle mixes signed offsets with unsigned sizes; int64_t holds both without
    // narrowing, so one comparison covers all four.
    EXPECT_EQ((std::vector<int64_t>{c.stRect.s32X, c.stRect.s32Y, c.stRect.u32Width, c.stRect.u32Height}),
              (std::vector<int64_t>{666, 0, 333, 500}));
    EXPECT_STREQ(g_stMainServerAttr.stStreamTarget.azId, "7");
    EXPECT_EQ(state(), 2u);

    // A visible width of 900 out of 1000 narrows the tile from 333 to 300. In the last column the
    // whole difference of 33 moves the left edge, 666 + 33 = 699, so the crop still ends at the
    // picture's right side. The height has no bezel and stays at 500.
    ProtocolVideoWallBezel bezel{900, 1000, 1000, 1000, "e0e1e2e3e4e5"};
    {
        StdoutCapture quiet;
        ASSERT_EQ(Main_Protocolserver_onsetVideoWallBezel(nullptr, &bezel), 0);
    }
    log.clear();
    pass();
    EXPECT_TRUE(has(log, "pthread_stream_process: crop change\n")) << log;
    // c is a copy, so it has to be fetched again after the pass to show the new crop.
    c = standin_vpss(0).stCrop;
    EXPECT_EQ((std::vector<int64_t>{c.stRect.s32X, c.stRect.s32Y, c.stRect.u32Width, c.stRect.u32Height}),
              (std::vector<int64_t>{699, 0, 300, 500}));

    {
        StdoutCapture quiet;
        ASSERT_EQ(Main_Protocolserver_onremoveVideoWall(nullptr), 0);
    }
    pass();
    EXPECT_EQ(standin_vpss(0).stCrop.bEnable, 0u);
    EXPECT_EQ(g_stMainServerAttr.stStreamTarget.bValid, 0u);  // "vw set" left no video matrix
}
