// Interface settings on a real link: "eth0" is one end of the veth pair of
// tools/netns-run --veth, so address, mask, routes and MAC really change and
// are read back with the getters and with ip(8). The same calls on "lo", or
// without $BOX_NET_REAL, only add "net: ..." lines.
#include "box_fixture.h"
#include "net_checks.h"
#include "quiet_output.h"

#include "app/main_net.h"
#include "app/main_server.h"
#include "modules/Net.h"
#include "platform/box_cmd.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string run(const std::string& cmd) { return command_output(cmd); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

short real_flags(const char* name)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
    // A failed query gives 0, so the checks for a set flag fail and do not pass by accident.
    short f = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 ? ifr.ifr_flags : 0;
    close(fd);
    return f;
}

class NetVethTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        const char* iface = getenv("BOX_IFACE");
        // The skip returns from SetUp before the base class has set anything up.
        if (!getenv("BOX_NET_REAL") || !iface || std::string(iface) != "eth0")
            GTEST_SKIP() << "needs tools/netns-run --veth";
        BoxRootTest::SetUp();
    }
    void TearDown() override
    {
        setenv("BOX_NET_REAL", "1", 1);
        setenv("BOX_IFACE", "eth0", 1);
        // TearDown also runs after a skip. An empty m_root tells that the base SetUp did not run,
        // so there is nothing of its own to undo.
        if (!m_root.empty()) BoxRootTest::TearDown();
    }
    QuietUnlessFailed quiet;
};

}  // namespace

TEST_F(NetVethTest, AddressMaskAndGatewayReallyChange)
{
    // The order matters on a real link: the gateway can be routed to only once address and mask
    // put it on the link's subnet.
    ASSERT_EQ(NetSetLocalIp("eth0", "10.20.30.40"), 0);
    ASSERT_EQ(NetSetLocalNetMask("eth0", "255.255.255.0"), 0);
    ASSERT_EQ(NetSetGateWay("eth0", "10.20.30.1"), 0);
    char ip[16], mask[16];
    ASSERT_EQ(NetGetLocalIp("eth0", ip, sizeof ip), 0);
    EXPECT_STREQ(ip, "10.20.30.40");
    ASSERT_EQ(NetGetLocalNetMask("eth0", mask, sizeof mask), 0);
    EXPECT_STREQ(mask, "255.255.255.0");
    std::string addr = run("ip -4 addr show dev eth0");
    // /24 is the prefix length of 255.255.255.0. ip(8) reports the result here, independently of
    // the getters above.
    EXPECT_TRUE(has(addr, "inet 10.20.30.40/24")) << addr;
    EXPECT_FALSE(has(addr, "169.254.100.1")) << addr;
    std::string routes = run("ip -4 route show");
    EXPECT_TRUE(has(routes, "default via 10.20.30.1 dev eth0")) << routes;
    EXPECT_TRUE(has(routes, "10.20.30.0/24 dev eth0")) << routes;
    short f = real_flags("eth0");
    EXPECT_TRUE(f & IFF_UP);
    EXPECT_TRUE(f & IFF_MULTICAST) << "the control protocol needs multicast";
    EXPECT_TRUE(box_cmd_log().empty()) << "acted, not recorded";

    // A new gateway replaces the default route; "0.0.0.0" keeps the routes.
    ASSERT_EQ(NetSetGateWay("eth0", "10.20.30.2"), 0);
    routes = run("ip -4 route show");
    EXPECT_TRUE(has(routes, "default via 10.20.30.2 dev eth0")) << routes;
    EXPECT_FALSE(has(routes, "10.20.30.1")) << routes;
    ASSERT_EQ(NetSetGateWay("eth0", "0.0.0.0"), 0);
    // The whole listing is compared, so a route added, dropped or changed would show.
    EXPECT_EQ(run("ip -4 route show"), routes);
}

TEST_F(NetVethTest, DeviceIdAndHostNameFollowTheMac)
{
    // The MAC is set with ip(8) and not with SetHostMac, so the getters are checked against a
    // value they had no part in.
    run("ip link set dev eth0 address 00:1a:2b:3c:4d:5e");
    char id[13], mac[18], host[256];
    ASSERT_EQ(GetHostID("eth0", id, sizeof id), 0);
    EXPECT_STREQ(id, "001a2b3c4d5e");
    ASSERT_EQ(GetHostMac("eth0", mac, sizeof mac), 0);
    EXPECT_STREQ(mac, "00:1a:2b:3c:4d:5e");
    // MAIN_Get_Hostname has no interface parameter, so the name is put into the global settings
    // before the call.
    snprintf(g_stMainServerAttr.stNetServer.stConifg.azIfName, 32, "eth0");
    ASSERT_EQ(MAIN_Get_Hostname(host, sizeof host), 0);
    // The name ends in the device id in capitals: 001a2b3c4d5e becomes 001A2B3C4D5E.
    EXPECT_STREQ(host, "PAM-WQS4DH7-001A2B3C4D5E");
}

TEST_F(NetVethTest, LoopbackAndTheUnsetSwitchOnlyRecord)
{
    // Full listings taken before any call, so that any change of an address shows as a difference
    // in the text.
    std::string eth0 = run("ip -4 addr show dev eth0"), lo = run("ip -4 addr show dev lo");
    // The box on "lo" inside the namespace: its tests' peers live on 127.0.0.1.
    setenv("BOX_IFACE", "lo", 1);
    EXPECT_EQ(NetSetLocalIp("eth0", "10.9.9.9"), 0);
    EXPECT_EQ(NetSetLocalNetMask("eth0", "255.255.0.0"), 0);
    EXPECT_EQ(NetSetGateWay("eth0", "10.9.0.1"), 0);
    EXPECT_EQ(run("ip -4 addr show dev lo"), lo);
    // The veth with the switch unset.
    setenv("BOX_IFACE", "eth0", 1);
    unsetenv("BOX_NET_REAL");
    EXPECT_EQ(NetSetLocalIp("eth0", "10.8.8.8"), 0);
    EXPECT_EQ(NetSetGateWay("eth0", "10.8.0.1"), 0);
    EXPECT_EQ(run("ip -4 addr show dev eth0"), eth0);
    std::vector<std::string> log = box_cmd_log();
    // The first round gives seven lines: two for the address, one for the mask and four for the
    // gateway. The second sets no mask and gives six. It therefore starts at log[7], and the
    // ASSERT guards the indexes below.
    ASSERT_EQ(log.size(), 13u);
    EXPECT_EQ(log[0], "net: SIOCSIFADDR eth0 10.9.9.9");
    EXPECT_EQ(log[6], "net: SIOCADDRT eth0 dst 0.0.0.0 mask 0.0.0.0 gw 10.9.0.1 flags 0x23 metric 0");
    EXPECT_EQ(log[7], "net: SIOCSIFADDR eth0 10.8.8.8");
    // rfind from position 0 can match only at the start of the line, so a command line among the
    // records would fail here.
    for (const std::string& l : log) EXPECT_EQ(l.rfind("net: ", 0), 0u) << l;
}
