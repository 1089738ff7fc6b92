// The box's start of the control-protocol client: the network block's
// endpoint, the model as host description and the configured device id as
// host id, and the stop that the host shutdown runs. Inside tools/netns-run
// (port 8003).
#include "app/main_services.h"

#include <gtest/gtest.h>

#include <string>

#include "app/Config.h"
#include "app/main_net.h"
#include "app/main_server.h"
#include "platform/box_net.h"
#include "protocol/Protocolclient.h"
#include "support/box_fixture.h"

class MainProtocolClient : public BoxRootTest {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before the base fixture runs, and gtest then leaves the test
        // body out.
        if (!box_net_real()) GTEST_SKIP() << "runs inside tools/netns-run";
        BoxRootTest::SetUp();
    }
};

TEST_F(MainProtocolClient, InitTakesTheBoxIdentityAndShutdownStops)
{
    // A reference to the global block, not a copy: MAIN_Host_Shutdown takes no argument, so its
    // effect on the handle shows only here.
    ProtocolServerConfig& cfg = g_stMainServerAttr.stNetServer.stProtocolClient;
    {
        StdoutCapture out;
        // The test sets no endpoint itself; the interface, group and port checked below come from
        // these defaults.
        ASSERT_EQ(MAIN_Netserver_DefConifg(&g_stMainServerAttr.stNetServer), 0);
    }
    snprintf(g_stConfigAttr.azDeviceId, sizeof g_stConfigAttr.azDeviceId, "a0b1c2d3e4f5");
    snprintf(g_stMainServerAttr.stDeviceInfo.azModel, sizeof g_stMainServerAttr.stDeviceInfo.azModel, "KOP-T7300");
    ASSERT_EQ(MAIN_Protocolclient_Init(&cfg), 0);
    ASSERT_EQ(cfg.bStarted, 1u);
    auto* c = static_cast<ProtocolClient*>(cfg.hHandle);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->state, PROTOCOL_CLIENT_READY);
    EXPECT_STREQ(c->azEthName, "eth0");
    EXPECT_STREQ(c->azGroup, "239.255.255.250");
    EXPECT_EQ(c->port, 8002);
    EXPECT_STREQ(c->azHostId, "a0b1c2d3e4f5");
    EXPECT_STREQ(c->azHostDesc, "KOP-T7300");
    // A second Init returns 0 and must keep the first handle rather than replace it with a new
    // client.
    EXPECT_EQ(MAIN_Protocolclient_Init(&cfg), 0);  // started already
    EXPECT_EQ(cfg.hHandle, c);

    // The client pointer c is not read after this call, since the shutdown clears the handle it
    // came from.
    MAIN_Host_Shutdown();
    EXPECT_EQ(cfg.bStarted, 0u);
    EXPECT_EQ(cfg.hHandle, nullptr);
    EXPECT_EQ(MAIN_Protocolclient_deInit(&cfg), 0);
}

TEST_F(MainProtocolClient, FailedInitLeavesNothingStarted)
{
    ProtocolServerConfig cfg{};
    cfg.u32Port = 8002;
    // Port and group hold the same values as in the working case, so the interface name alone
    // makes Init fail.
    snprintf(cfg.azIfName, sizeof cfg.azIfName, "nosuchif0");
    snprintf(cfg.azGroup, sizeof cfg.azGroup, "239.255.255.250");
    StdoutCapture out;
    EXPECT_EQ(MAIN_Protocolclient_Init(&cfg), -1);
    // 0xffffffff is the result -1 printed as 32-bit hex.
    EXPECT_NE(out.text().find("Protocol_client_init failed with 0xffffffff!"), std::string::npos);
    EXPECT_EQ(cfg.bStarted, 0u);
    EXPECT_EQ(cfg.hHandle, nullptr);
}
