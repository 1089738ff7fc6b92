// Interface settings on this machine: names, address texts, the MAC command
// lines, the carrier file and "ip route" output, and the recorded requests
// that stand for the interface changes outside the namespace runner.
#include "box_fixture.h"
#include "quiet_output.h"

#include "modules/Net.h"
#include "platform/box_cmd.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Every test here starts with both switches unset, so the calls of Net.h append text lines to the
// list that box_cmd_log() returns and alter no interface. A test then judges a call by three
// things: its return value, the exact lines recorded in order, and the messages caught from
// stdout. Tests that make several calls empty the list with box_cmd_clear() in between, or count
// on one running list.
class NetTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        // The recorder, never the host's interfaces.
        unsetenv("BOX_NET_REAL");
        // With no interface named, "eth0" stands for the loopback: LoopbackMacIsTheZeroDeviceId
        // relies on this when it expects an all-zero id for "eth0".
        unsetenv("BOX_IFACE");
    }
};

// The host's own loopback address, read past the seam.
std::string real_lo_address()
{
    // The datagram socket is only a handle for the ioctl; no packet is sent.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    std::string text = "?";
    // If the request fails, the text stays "?", so a caller still gets a printable value.
    if (ioctl(fd, SIOCGIFADDR, &ifr) == 0) {
        sockaddr_in sin;
        // The copy reads the address as a sockaddr_in without casting a pointer to another struct
        // type.
        memcpy(&sin, &ifr.ifr_addr, sizeof sin);
        // inet_ntoa returns a static buffer that its next call overwrites, so the text goes into a
        // string at once.
        text = inet_ntoa(sin.sin_addr);
    }
    close(fd);
    return text;
}

// compare() cuts the range at the end of s, so a string shorter than the prefix gives false and
// does not throw.
bool starts(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

TEST_F(NetTest, OnlyTheBoxInterfaceNamesAreAccepted)
{
    const struct {
        const char* name;
        // The number the name maps to, or -1 for a refused name; "eth0" and "lo" share 0. The last
        // row, with its trailing blank, shows that the whole name must match.
        int want;
    } cases[] = {{"eth0", 0}, {"lo", 0}, {"eth1", 1}, {"eth2", 2}, {"eth3", -1}, {"wlan0", -1}, {"", -1}, {"eth0 ", -1}};
    StdoutCapture out;
    for (const auto& c : cases) EXPECT_EQ(EthNameValid(c.name), c.want) << c.name;
    EXPECT_EQ(EthNameValid(nullptr), -1);
    char text[32];
    // 32 bytes hold any dotted IPv4 text, so this -1 comes from the name and not from the room.
    EXPECT_EQ(NetGetLocalIp("wlan0", text, sizeof text), -1);
    EXPECT_EQ(NetSetLocalIp("eth3", "10.0.0.1"), -1);
    std::string log = out.text();
    EXPECT_NE(log.find("Not Support Device eth3\n"), std::string::npos);
    EXPECT_NE(log.find("pEthName == NULL!\n"), std::string::npos);
    EXPECT_NE(log.find("pEthName(wlan0) failed!\n"), std::string::npos);
    // A refused name must stop the call before it records a request.
    EXPECT_TRUE(box_cmd_log().empty());
}

TEST_F(NetTest, SetHostMacRunsThreeLinesForAWellFormedMacOnly)
{
    StdoutCapture out;
    EXPECT_EQ(SetHostMac("eth0", "00:1a:2B:3c:4d:5e"), 0);
    // Comparing the whole list fixes both order and count: down, address, up. Many drivers refuse
    // a new MAC while the interface is up. The letters keep the case they were given in, as "2B"
    // shows.
    EXPECT_EQ(box_cmd_log(), (std::vector<std::string>{"ifconfig eth0 down", "ifconfig eth0 hw ether 00:1a:2B:3c:4d:5e",
                                                      "ifconfig eth0 up"}));
    // One fault per entry: text after a complete MAC, a last byte of one digit, a blank for a
    // colon, a digit outside hex, no colons, empty, null. The text becomes part of a command line,
    // so a match on its beginning alone is not enough.
    const char* bad[] = {"00:1a:2b:3c:4d:5e;reboot", "00:1a:2b:3c:4d:5", "00:1a:2b 3c:4d:5e", "00:1a:2b:3c:4d:5g",
                         "001a2b3c4d5e", "", nullptr};
    for (const char* mac : bad) {
        // Without this, a line recorded for one text would be blamed on the next.
        box_cmd_clear();
        EXPECT_EQ(SetHostMac("eth0", mac), -1) << (mac ? mac : "null");
        EXPECT_TRUE(box_cmd_log().empty()) << (mac ? mac : "null");
    }
    EXPECT_EQ(SetHostMac("eth0;reboot", "00:1a:2b:3c:4d:5e"), -1);
    EXPECT_TRUE(box_cmd_log().empty());
    // A line that cannot start ends the sequence.
    box_cmd_script("ifconfig eth0 hw ether", -1);
    EXPECT_EQ(SetHostMac("eth0", "00:1a:2b:3c:4d:5e"), -1);
    // The scripted text is only the beginning of the line it matches. The failed line is still
    // recorded, and "up" is missing because the sequence ended there.
    EXPECT_EQ(box_cmd_log(), (std::vector<std::string>{"ifconfig eth0 down", "ifconfig eth0 hw ether 00:1a:2b:3c:4d:5e"}));
    EXPECT_NE(out.text().find("popen error"), std::string::npos);
}

TEST_F(NetTest, BadAddressTextsAreRefusedBeforeAnyRequest)
{
    StdoutCapture out;
    // "1.2.3" and the text with a trailing blank are the telling ones: inet_aton accepts both, the
    // first as 1.2.0.3. Here four full parts and nothing after them are required.
    for (const char* text : {"1.2.3.999", "abc", "", "1.2.3", "1.2.3.4 "}) {
        EXPECT_EQ(NetSetLocalIp("eth0", text), -1) << text;
        EXPECT_EQ(NetSetLocalNetMask("eth0", text), -1) << text;
        EXPECT_EQ(NetSetGateWay("eth0", text), -1) << text;
    }
    EXPECT_EQ(NetSetLocalIp("eth0", nullptr), -1);
    // One check covers all sixteen calls above, as nothing clears the list between them.
    EXPECT_TRUE(box_cmd_log().empty());
}

TEST_F(NetTest, ChangesAreRecordedAndTheLoopbackStays)
{
    // Taken before the first change and compared after the last, to prove that the recorded calls
    // left the real interface alone.
    std::string before = real_lo_address();
    StdoutCapture out;
    ASSERT_EQ(NetSetLocalIp("eth0", "192.168.1.10"), 0);
    ASSERT_EQ(NetSetLocalNetMask("eth0", "255.255.255.0"), 0);
    ASSERT_EQ(NetSetGateWay("eth0", "192.168.1.1"), 0);
    std::vector<std::string> log = box_cmd_log();
    // Two lines for the address (address, flags), one for the mask and four for the gateway make
    // seven. It must be an ASSERT, since the lines below index up to log[6].
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0], "net: SIOCSIFADDR eth0 192.168.1.10");
    EXPECT_TRUE(starts(log[1], "net: SIOCSIFFLAGS eth0 0x")) << log[1];
    // The prefix up to the blank after "eth0" is 23 characters, so the text from there starts with
    // "0x", which stoul accepts in base 16. 0x43 is IFF_UP (0x1), IFF_BROADCAST (0x2) and
    // IFF_RUNNING (0x40); the mask lets other flags be set as well.
    EXPECT_EQ(std::stoul(log[1].substr(23), nullptr, 16) & 0x43u, 0x43u) << log[1];
    EXPECT_EQ(log[2], "net: SIOCSIFNETMASK eth0 255.255.255.0");
    // The subnet route of the address and mask just set, then the default.
    EXPECT_EQ(log[3], "net: SIOCDELRT eth0 dst 0.0.0.0 mask 0.0.0.0 gw 0.0.0.0 flags 0x23 metric 0");
    EXPECT_EQ(log[4], "net: SIOCDELRT eth0 dst 192.168.1.0 mask 255.255.255.0 gw 0.0.0.0 flags 0x21 metric 0");
    // The subnet route goes in before the default: the kernel accepts a gateway only if it can
    // already reach it.
    EXPECT_EQ(log[5], "net: SIOCADDRT eth0 dst 192.168.1.0 mask 255.255.255.0 gw 0.0.0.0 flags 0x21 metric 0");
    EXPECT_EQ(log[6], "net: SIOCADDRT eth0 dst 0.0.0.0 mask 0.0.0.0 gw 192.168.1.1 flags 0x23 metric 0");
    char ip[16], mask[16];
    // The getters return the recorded values although no interface has them, so the recorder also
    // keeps state.
    EXPECT_EQ(NetGetLocalIp("eth0", ip, sizeof ip), 0);
    EXPECT_STREQ(ip, "192.168.1.10");
    EXPECT_EQ(NetGetLocalNetMask("eth0", mask, sizeof mask), 0);
    EXPECT_STREQ(mask, "255.255.255.0");
    // The address has 12 characters and needs a 13th byte for the terminator.
    EXPECT_EQ(NetGetLocalIp("eth0", ip, 12), -1) << "no room: no cut address";
    EXPECT_EQ(real_lo_address(), before);

    // "0.0.0.0" keeps the routes.
    box_cmd_clear();
    // Success with nothing recorded: this text is a valid request to do nothing, unlike the bad
    // texts, which give -1.
    EXPECT_EQ(NetSetGateWay("eth0", "0.0.0.0"), 0);
    EXPECT_TRUE(box_cmd_log().empty());
    EXPECT_NE(out.text().find("gateway 0.0.0.0 return\n"), std::string::npos);
}

TEST_F(NetTest, ScriptedRefusalsAreFailures)
{
    StdoutCapture out;
    box_cmd_script("net: SIOCSIFADDR", -1);
    EXPECT_EQ(NetSetLocalIp("eth0", "10.0.0.2"), -1);
    // A refused address ends the call, so the flags line that normally follows is absent.
    EXPECT_EQ(box_cmd_log(), std::vector<std::string>{"net: SIOCSIFADDR eth0 10.0.0.2"});
    box_cmd_clear();
    box_cmd_script("net: SIOCSIFNETMASK", -1);
    EXPECT_EQ(NetSetLocalNetMask("eth0", "255.0.0.0"), -1);
    box_cmd_clear();
    // The scripted text runs on into the destination, so it picks out the add of the default route
    // and leaves adds to other destinations alone.
    box_cmd_script("net: SIOCADDRT eth0 dst 0.0.0.0", -1);
    EXPECT_EQ(NetSetGateWay("eth0", "127.0.0.2"), -1);
    std::string log = out.text();
    EXPECT_NE(log.find("Not setup interface\n"), std::string::npos);
    EXPECT_NE(log.find("sock_netmask ioctl error\n"), std::string::npos);
    EXPECT_NE(log.find("SetGateWay SIOCADDRT Failed\n"), std::string::npos);
}

TEST_F(NetTest, LoopbackMacIsTheZeroDeviceId)
{
    StdoutCapture out;
    // Twelve hex digits, or seventeen characters with the colons, plus the terminator in each
    // case.
    char id[13], mac[18];
    EXPECT_EQ(GetHostID("eth0", id, sizeof id), 0);
    EXPECT_STREQ(id, "000000000000");
    EXPECT_EQ(GetHostMac("lo", mac, sizeof mac), 0);
    EXPECT_STREQ(mac, "00:00:00:00:00:00");
    // One byte short in both calls: the terminator must fit too, or the call fails.
    EXPECT_EQ(GetHostID("eth0", id, 12), -1);
    EXPECT_EQ(GetHostMac("eth0", mac, 17), -1);
    // A socket opens here: nothing to bring up.
    EXPECT_EQ(NetEnableDev("eth0"), 0);
    EXPECT_TRUE(box_cmd_log().empty());
}

TEST_F(NetTest, CarrierIsOneOnlyForTheNumberOne)
{
    const struct {
        const char* name;
        const char* content;  // nullptr: no file
        int ret;
        // What the call must store in its output, which is 0 in the failing rows as well.
        int up;
    } cases[] = {{"up", "1\n", 0, 1},   {"down", "0\n", 0, 0},       {"ten", "10", 0, 0},
                 {"empty", "", -1, 0},  {"no file", nullptr, -1, 0}, {"text", "up\n", 0, 0}};
    StdoutCapture out;
    for (const auto& c : cases) {
        // Removes the file of the row before, so that "no file" really finds none. On the first
        // pass there may be nothing to remove, and the result is ignored.
        unlink(real("/sys/class/net/eth0/carrier").c_str());
        if (c.content) writeFile("/sys/class/net/eth0/carrier", c.content);
        // 7 is neither answer, so a call that left the output unwritten would show.
        int up = 7;
        // The file is eth0's although eth2 is asked for: the box has one real link behind its
        // names. "10" must give 0, so the number is compared and not just its first character.
        EXPECT_EQ(NetDevCarrier("eth2", &up), c.ret) << c.name;
        EXPECT_EQ(up, c.up) << c.name;
    }
    EXPECT_TRUE(box_cmd_log().empty()) << "the file is read, no command runs";
}

TEST_F(NetTest, GatewayIsTheWordAfterViaOfTheFirstDefaultRoute)
{
    // "default" stands after 600 other characters here. A reader that took long lines in pieces
    // could mistake the tail for a line of its own and report 9.9.9.9.
    const std::string longLine = std::string(600, 'x') + " default via 9.9.9.9 dev eth0\n";
    const struct {
        const char* name;
        std::string output;
        const char* want;
    } cases[] = {
        {"via", "default via 192.168.1.1 dev eth0\n192.168.1.0/24 dev eth0 scope link\n", "192.168.1.1"},
        {"on-link", "default dev eth0 scope link\n", "0.0.0.0"},
        {"none", "192.168.1.0/24 dev eth0 proto kernel scope link src 192.168.1.10\n", "0.0.0.0"},
        {"first of two", "  default via 10.0.0.1 dev eth0 metric 100\ndefault via 10.0.0.2 dev eth0\n", "10.0.0.1"},
        {"later line", "10.0.0.0/8 dev eth0\ndefault via 10.0.0.3 dev eth0\n", "10.0.0.3"},
        {"inside a long line", longLine, "0.0.0.0"},
        {"nothing", "", "0.0.0.0"},
    };
    QuietUnlessFailed quiet;
    for (const auto& c : cases) {
        box_cmd_clear();
        box_cmd_script("ip route", 0, c.output);
        char gw[16] = "junk";
        // Having no default route is a success; only a failed command or a lack of room gives -1.
        EXPECT_EQ(NetGetGateWay("eth0", gw, sizeof gw), 0) << c.name;
        EXPECT_STREQ(gw, c.want) << c.name;
    }
    // One entry after seven passes, since each pass clears the list first.
    EXPECT_EQ(box_cmd_log(), std::vector<std::string>{"ip route"});
    char small[8];
    box_cmd_clear();
    box_cmd_script("ip route", 0, "default via 192.168.100.100 dev eth0\n");
    EXPECT_EQ(NetGetGateWay("eth0", small, sizeof small), -1);
    box_cmd_clear();
    box_cmd_script("ip route", -1);
    EXPECT_EQ(NetGetGateWay("eth0", small, sizeof small), -1);
}
