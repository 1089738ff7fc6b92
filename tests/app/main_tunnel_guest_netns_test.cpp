// The serial guest server on port 6752, inside tools/netns-run: a guest takes
// the user RS-232 port from the local reader, a look-up under way or a
// connected serial tunnel, before its first read, and gives it back when it
// leaves; its bytes and the port's bytes cross; a newer guest from the same
// address replaces the older one.
#include "main_tunnel_fixture.h"
#include "tcp_peer.h"

#include "platform/box_net.h"

#include <string>
#include <utility>

namespace {

class GuestServer : public TunnelTest {
protected:
    void SetUp() override
    {
        if (!box_net_real()) GTEST_SKIP() << "runs inside tools/netns-run";
        TunnelTest::SetUp();
        if (HasFatalFailure()) return;
        serialId("0");
    }
    // The serial tunnel, its local reader running unless a peer is due,
    // then the guest server.
    void start(bool bReader = true)
    {
        ASSERT_EQ(MAIN_UartTcpClient_start(&g_stMainServerAttr.stUartB.s32Fd), 0);
        if (bReader) {
            ASSERT_TRUE(waitFor([] { return g_bLocalUart.load() == 1; }, 3000));
        }
        ASSERT_EQ(MAIN_UartGuestTcpServer_Start(&g_stMainServerAttr.stUartB.s32Fd), 0);
    }
    void TearDown() override
    {
        if (!IsSkipped()) TunnelTest::TearDown();
    }
    // A guest, once connected; the test does not wait for the server's side.
    std::unique_ptr<TcpTestClient> guest()
    {
        std::unique_ptr<TcpTestClient> g;
        // The server's listener may still be on its way up.
        for (int i = 0; i < 100 && !(g && g->ok()); ++i) {
            g = std::make_unique<TcpTestClient>(MAIN_UART_GUEST_PORT);
            if (!g->ok()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(g->ok());
        return g;
    }
};

TEST_F(GuestServer, AGuestHoldsThePortUntilItLeaves)
{
    start();
    auto g = guest();
    EXPECT_TRUE(g->send("to port"));
    EXPECT_EQ(rs232->read(7, 3000), "to port");

    // The port's bytes reach the guest and the RS-232 handler, at most 2048
    // a delivery: a command at the head of a longer write is answered.
    const std::string big = "GET MAC\r" + std::string(4000, 'p');
    ASSERT_TRUE(rs232->write(big));
    EXPECT_EQ(g->recv(big.size(), 5000), big);
    EXPECT_EQ(nextReply().rfind("[SUCCESS]MAC is ", 0), 0u);

    g->close();
    EXPECT_TRUE(waitFor([] { return g_bGuestMode.load() == 0; }, 3000));
    EXPECT_TRUE(waitFor([] { return g_bLocalUart.load() == 1; }, 3000));
    EXPECT_TRUE(answered());
}

TEST_F(GuestServer, ANewerGuestFromTheSameAddressReplacesTheOlder)
{
    start();
    auto first = guest();
    auto second = guest();
    EXPECT_TRUE(first->closedWithin(3000));
    EXPECT_EQ(g_bGuestMode.load(), 1);
    rs232->write("second");
    EXPECT_EQ(second->recv(6, 3000), "second");
}

// A serial setting changed while the guest server waits for its first
// guest: the tunnel's thread reopens the port under it, and the guest that
// comes next has the new port both ways.
TEST_F(GuestServer, APortReopenedBeforeTheGuestCameIsTheOneItGets)
{
    start();
    const std::pair<int, speed_t> aSpeed[] = {{9600, B9600}, {19200, B19200}, {38400, B38400}};
    for (const auto& [baud, speed] : aSpeed) {
        // What the protocol's setter does, less the settings save: its timer
        // runs on a thread of the C library that ThreadSanitizer cannot see.
        ASSERT_EQ(MAIN_Serial_MergeAttr(static_cast<uint32_t>(baud), 8, 0, 1), 1);
        g_stUartTcpClient.bResetPending = 1;
        EXPECT_TRUE(waitFor([&, speed = speed] { return slaveSpeed(this->rs232->slave()) == speed; }, 5000)) << baud;
        EXPECT_TRUE(waitFor([] { return g_stUartTcpClient.bResetPending == 0u; }, 3000));
    }
    auto g = guest();
    ASSERT_TRUE(g->send("to port"));
    EXPECT_EQ(rs232->read(7, 3000), "to port");
    ASSERT_TRUE(rs232->write("to guest"));
    EXPECT_EQ(g->recv(8, 3000), "to guest");
}

// Whoever read the port before, the guest's first read already has it:
// bytes typed as soon as the guest's own bytes came out of the port all
// reach the guest, none the RS-232 handler's reader or the encoder.
struct HandOverRow {
    const char* name;
    const char* id;    // the serial matrix ID
    bool bLookUp;      // the look-up of that ID waits for an answer that never comes
    bool bEncoder;     // the look-up answers with a listening encoder
};

class GuestHandOver : public GuestServer, public ::testing::WithParamInterface<HandOverRow> {
protected:
    ProtocolClient m_client;
};

TEST_P(GuestHandOver, TheGuestReadsEveryByteTypedAtOnce)
{
    const HandOverRow& r = GetParam();
    EncoderPeer encoder;
    serialId(r.id);
    if (r.bEncoder) answer(r.id, {0, "127.0.0.1", 7, encoder.port()});
    if (r.bLookUp) {
        // "ip get" on a client whose answer never comes: only the tunnel
        // thread's cancel check ends the wait.
        m_client.state = PROTOCOL_CLIENT_READY;
        m_client.pfnSend = [](const char*, size_t) { return 0; };
        MainTunnelSeams s;
        s.getip = [this](const char* pId, int, char* pIp, size_t ipSize, int* ps32Id) {
            return Protocol_client_getip(&m_client, pId, 60000, pIp, ipSize, ps32Id);
        };
        MAIN_Tunnel_SetSeams(s);
    }
    start(!r.bEncoder);
    if (HasFatalFailure()) return;
    if (r.bEncoder) {
        ASSERT_TRUE(encoder.waitAccepted(1, 5000));
    }

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::string typed;
        {
            auto g = guest();
            ASSERT_TRUE(g->send("guest" + std::to_string(round)));
            ASSERT_EQ(rs232->read(6, 3000), "guest" + std::to_string(round));
            for (int i = 0; i < 10; ++i) {
                const std::string piece = "<" + std::to_string(round) + ":" + std::to_string(i) + ">";
                ASSERT_TRUE(rs232->write(piece));
                typed += piece;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            EXPECT_EQ(g->recv(typed.size(), 5000), typed);
            // The tunnel thread, a look-up cut short, stood its reader down.
            EXPECT_TRUE(waitFor([] { return g_bLocalUart.load() == 0; }, 3000));
        }
        EXPECT_TRUE(waitFor([] { return g_bGuestMode.load() == 0; }, 3000));
        // The port's earlier reader has it back before the next round.
        if (!r.bEncoder) {
            EXPECT_TRUE(waitFor([] { return g_bLocalUart.load() == 1; }, 3000));
        }
    }
    EXPECT_EQ(encoder.received(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, GuestHandOver,
                         ::testing::Values(HandOverRow{"FromTheLocalReader", "0", false, false},
                                           HandOverRow{"FromALookUpUnderWay", "7", true, false},
                                           HandOverRow{"FromAConnectedTunnel", "7", false, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
