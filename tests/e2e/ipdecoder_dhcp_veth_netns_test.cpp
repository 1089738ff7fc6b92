// The box takes its network settings on a real link (tools/netns-run --veth):
// the test plays the service daemon on the box root's named pipes and hands
// out a lease, which the box puts on "eth0"; a controller in the peer
// namespace then finds the box on the group and gives it a static address.
// The test thread only; the box is a child process.
#include "box_fixture.h"
#include "net_checks.h"
#include "e2e/ipdecoder_process.h"
#include "e2e/veth_box_test.h"
#include "fake_daemon.h"

#include <cjson/cJSON.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/box_net.h"

using e2e::spawn;
using e2e::wait_exit;

namespace {

std::string run(const std::string& cmd) { return command_output(cmd); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool eventually(int seconds, const std::function<bool()>& cond)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return cond();
}

// tools/ctl in the peer namespace, its multicast on the peer's address.
std::string peer_ctl(const std::string& args)
{
    return run(std::string("nsenter --net=") + getenv("BOX_PEER_NETNS") + " " + BOX_SOURCE_DIR +
               "/tools/ctl --iface 169.254.100.2 --timeout 1.5 " + args + " 2>&1");
}

std::string text_member(const std::string& json, const char* object, const char* key)
{
    cJSON* root = cJSON_Parse(json.c_str());
    const cJSON* v = cJSON_GetObjectItem(cJSON_GetObjectItem(root, object), key);
    std::string r = cJSON_IsString(v) ? v->valuestring : "";
    cJSON_Delete(root);
    return r;
}

class IpdecoderDhcpTest : public e2e::VethBoxTest {
protected:
};

}  // namespace

TEST_F(IpdecoderDhcpTest, LeaseThenStaticAddressOnTheLink)
{
    run("ip link set dev eth0 address 02:1a:2b:3c:4d:5e");
    writeFile("/sys/class/net/eth0/carrier", "1\n");
    FakeDaemon daemon(m_root);
    daemon.lease("true\nIP:169.254.50.60\nNETMASK:255.255.0.0\nGATEWAY:169.254.100.2\nDNS0:169.254.100.2\n");
    daemon.open();

    m_box = spawn(m_root, m_root + "/ipdecoder.log", "eth0");
    ASSERT_GT(m_box, 0);
    ASSERT_TRUE(eventually(5, [&] {
        return has(run("ip -4 addr show dev eth0"), "inet 169.254.50.60/16") &&
               has(run("ip -4 route show"), "default via 169.254.100.2 dev eth0");
    })) << run("ip -4 addr show dev eth0") << run("ip -4 route show") << boxLog();
    EXPECT_EQ(daemon.count("ss udhcpc start 021a2b3c4d5e!"), 1u);
    EXPECT_GE(daemon.count("ss udhcpc stop!"), 1u);

    ASSERT_TRUE(eventually(10, [&] { return has(readFile("/commands.log"), "avahi-daemon"); })) << boxLog();
    const std::string commands = readFile("/commands.log");
    for (const char* line : {"ifconfig eth0 down\n", "ifconfig eth0 hw ether 02:0f:c4:1c:4d:5e\n", "ifconfig eth0 up\n",
                             "route add -net 224.0.0.0 netmask 224.0.0.0 eth0\n",
                             "hostname PAM-WQS4DH7-021A2B3C4D5E\n"})
        EXPECT_TRUE(has(commands, line)) << line << commands;
    EXPECT_FALSE(has(commands, "net: ")) << "on the veth the requests act";

    // The controller finds the box on the group: its id is the link's MAC.
    std::string got = peer_ctl("'config get device'");
    ASSERT_TRUE(has(got, "== group 8003")) << got << boxLog();
    const std::string json = got.substr(got.find('\n', got.find("== group 8003")) + 1);
    const std::string id = text_member(json, "device", "deviceid");
    EXPECT_EQ(id, "021a2b3c4d5e") << got;

    // A static address: on the link at once, the lease ended, saved with dhcp 0.
    std::string set = peer_ctl(
        "'config set net params' " + (id.empty() ? std::string("All") : id) +
        " --body '{\"netparams\": {\"hdcpserver\": \"0\", \"static\": \"1\", \"devaddr\": \"169.254.77.7\", "
        "\"devnetmask\": \"255.255.0.0\", \"devgateway\": \"169.254.100.2\", \"devmac\": \"x\"}}'");
    EXPECT_TRUE(eventually(5, [&] { return has(run("ip -4 addr show dev eth0"), "inet 169.254.77.7/16"); }))
        << set << run("ip -4 addr show dev eth0") << boxLog();
    EXPECT_TRUE(has(run("ip -4 route show"), "default via 169.254.100.2 dev eth0"));
    EXPECT_TRUE(daemon.waitFor("ss udhcpc stop!", 2, 5000));
    EXPECT_TRUE(eventually(5, [&] { return has(readFile("/etc/app.ini"), "\ndhcp = 0\n"); })) << readFile("/etc/app.ini");
    // The new address answers too.
    EXPECT_TRUE(has(peer_ctl("'config get device' --count 1"), "== ")) << boxLog();
}
