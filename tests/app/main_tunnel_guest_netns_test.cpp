// The serial guest server on port 6752, inside tools/netns-run: a guest takes
// the user RS-232 port from the local reader and gives it back when it
// leaves; its bytes and the port's bytes cross; a newer guest from the same
// address replaces the older one.
#include "main_tunnel_fixture.h"
#include "tcp_peer.h"

#include "platform/box_net.h"

#include <string>

namespace {

class GuestServer : public TunnelTest {
protected:
    void SetUp() override
    {
        if (!box_net_real()) GTEST_SKIP() << "runs inside tools/netns-run";
        TunnelTest::SetUp();
        if (HasFatalFailure()) return;
        serialId("0");
        ASSERT_EQ(MAIN_UartTcpClient_start(&g_stMainServerAttr.stUartB.s32Fd), 0);
        ASSERT_EQ(MAIN_UartGuestTcpServer_Start(&g_stMainServerAttr.stUartB.s32Fd), 0);
        ASSERT_TRUE(waitFor([] { return g_bLocalUart.load() == 1; }, 3000));
    }
    void TearDown() override
    {
        if (!IsSkipped()) TunnelTest::TearDown();
    }
    // A guest, once the server has taken it and the local reader stepped aside.
    std::unique_ptr<TcpTestClient> guest()
    {
        std::unique_ptr<TcpTestClient> g;
        // The server's listener may still be on its way up.
        for (int i = 0; i < 100 && !(g && g->ok()); ++i) {
            g = std::make_unique<TcpTestClient>(MAIN_UART_GUEST_PORT);
            if (!g->ok()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(g->ok());
        EXPECT_TRUE(waitFor([] { return g_bGuestMode.load() == 1 && g_bLocalUart.load() == 0; }, 3000));
        return g;
    }
};

TEST_F(GuestServer, AGuestHoldsThePortUntilItLeaves)
{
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
    auto first = guest();
    auto second = guest();
    EXPECT_TRUE(first->closedWithin(3000));
    EXPECT_EQ(g_bGuestMode.load(), 1);
    rs232->write("second");
    EXPECT_EQ(second->recv(6, 3000), "second");
}

}  // namespace
