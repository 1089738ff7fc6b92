// The box's registration of the control-protocol server: the network
// block's endpoint, the core's table attached slot by slot with the server as
// user argument, and the stop that the host shutdown runs. Inside
// tools/netns-run (port 8002).
#include "app/main_protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "app/Config.h"
#include "app/main_net.h"
#include "app/main_server.h"
#include "platform/box_net.h"
#include "protocol/Protocolserver.h"
#include "support/box_fixture.h"

class MainProtocolServer : public BoxRootTest {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp before the base class prepares anything, and googletest then does
        // not run the test body.
        if (!box_net_real()) GTEST_SKIP() << "runs inside tools/netns-run";
        BoxRootTest::SetUp();
    }
};

TEST_F(MainProtocolServer, StartAttachesTheTableAndShutdownStops)
{
    // Refers to the global server block, not a copy, because MAIN_Host_Shutdown takes no argument
    // and has to find the same configuration.
    ProtocolServerConfig& cfg = g_stMainServerAttr.stNetServer.stProtocolServer;
    {
        StdoutCapture out;
        ASSERT_EQ(MAIN_Netserver_DefConifg(&g_stMainServerAttr.stNetServer), 0);
    }
    ASSERT_EQ(MAIN_Protocolserver_start(&cfg), 0);
    ASSERT_EQ(cfg.bStarted, 1u);
    // The configuration keeps the server only as an untyped handle; the cast gives access to its
    // state.
    auto* srv = static_cast<ProtocolServer*>(cfg.hHandle);
    ASSERT_NE(srv, nullptr);
    EXPECT_EQ(srv->state, PROTOCOL_SERVER_RUNNING);
    EXPECT_STREQ(srv->azEthName, "eth0");
    EXPECT_STREQ(srv->azGroup, "239.255.255.250");
    EXPECT_EQ(srv->port, 8002);
    EXPECT_EQ(srv->pUser, srv);
    EXPECT_EQ(srv->stCallbacks.ongetDeviceid, &Main_Protocolserver_ongetDeviceid);
    const ProtocolServerCallbacks want = MAIN_Protocolserver_table();
    int set = 0;
// Expanded once for each slot in the list. It compares the attached pointer with the table's and
// counts the filled slots, so two equally empty tables would fail at the count.
#define SAME_SLOT(I, N, P, A)                                    \
    EXPECT_EQ(srv->stCallbacks.N, want.N) << "slot " << I; \
    set += srv->stCallbacks.N != nullptr;
    PROTOCOL_SERVER_SLOTS(SAME_SLOT)
#undef SAME_SLOT
    EXPECT_EQ(set, 76);
    EXPECT_EQ(srv->stCallbacks.reserved71, nullptr);
    EXPECT_EQ(srv->stCallbacks.reserved74, nullptr);
    // A second start reports success and keeps the handle, so no second server replaces the
    // running one.
    EXPECT_EQ(MAIN_Protocolserver_start(&cfg), 0);  // started already
    EXPECT_EQ(cfg.hHandle, srv);

    MAIN_Host_Shutdown();
    EXPECT_EQ(cfg.bStarted, 0u);
    EXPECT_EQ(cfg.hHandle, nullptr);
    // Stopping a server that is already stopped counts as success, so a cleanup path may call it
    // again.
    EXPECT_EQ(MAIN_Protocolserver_stop(&cfg), 0);
}

TEST_F(MainProtocolServer, FailedStartLeavesNothingStarted)
{
    // A local configuration keeps the failure away from the global server block. The interface
    // name is one that should not exist, so initialisation has to fail.
    ProtocolServerConfig cfg{};
    cfg.u32Port = 8002;
    snprintf(cfg.azIfName, sizeof cfg.azIfName, "nosuchif0");
    snprintf(cfg.azGroup, sizeof cfg.azGroup, "239.255.255.250");
    StdoutCapture out;
    EXPECT_NE(MAIN_Protocolserver_start(&cfg), 0);
    EXPECT_NE(out.text().find("protocol_server_init failed with 0xffffffff!"), std::string::npos);
    EXPECT_EQ(cfg.bStarted, 0u);
    // After the failure the handle is null, and a caller has nothing to release.
    EXPECT_EQ(cfg.hHandle, nullptr);
}
