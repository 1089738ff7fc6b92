// The core's network services on this machine (interface changes recorded as
// "net: ..." lines): start-up apply, the lease handler and the network-apply
// pass on the test clock, host name, and the 802.1X, SSH and telnet starters.
#include "main_protocol_fixture.h"

#include "app/main_stream.h"
#include "fake_daemon.h"
#include "net_checks.h"
#include "modules/Dhcpclient.h"
#include "platform/box_clock.h"
#include "platform/box_cmd.h"
#include "quiet_output.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Puts values into the global server and settings blocks, runs a network call and compares the
// recorded command lines, flags and stored settings with the expected ones. A web request is
// modelled by g_WebSet_enDHCP and g_WebSetIP plus g_WebSetNetwork, the flag that sets off the
// apply pass. A hook on the test clock's sleeps lets a case look at or change state in the middle
// of a call. The DHCP switch and the apply thread both work under g_mutex_lock, which two cases
// hold on purpose to see them wait.
class MainNetTest : public MainProtocolTest {
protected:
    void SetUp() override
    {
        // Values left in the calling shell must not reach the code under test: the expected
        // command lines all name eth0.
        unsetenv("BOX_NET_REAL");
        unsetenv("BOX_IFACE");
        MainProtocolTest::SetUp();
        // These globals outlive a test case. Enables at 1 and change flags at 0 are the baseline
        // that the later {1, 1, 1, 1} and {0, 0, 0, 0} comparisons count from.
        for (auto& e : g_bEnIPLive) e = 1;
        for (auto& f : g_stMainServerAttr.au32NetChange) f = 0;
        g_WebSetNetwork = 0;
        g_WebSetIP = 0;
        g_WebSet_enDHCP = 0;
        box_cmd_clear();
    }
    void TearDown() override
    {
        // The client a case may have started is stopped before the base class takes the fixture
        // down around it. Cases that never started one come through here too.
        MAIN_Dhcpclient_Stop(&dhcp());
        MainProtocolTest::TearDown();
    }
    static MainNetConfig& cfg() { return g_stMainServerAttr.stNetServer.stConifg; }
    static MainDhcpAttr& dhcp() { return g_stMainServerAttr.stNetServer.stDhcpAttr; }
    // Fills the address block only. Nothing reaches the interface until MAIN_Net_Conifg or an
    // apply pass reads it.
    static void setBlock(const char* ip, const char* mask, const char* gw)
    {
        snprintf(cfg().azHostIP, sizeof cfg().azHostIP, "%s", ip);
        snprintf(cfg().azMask, sizeof cfg().azMask, "%s", mask);
        snprintf(cfg().azGateway, sizeof cfg().azGateway, "%s", gw);
    }
    // Copied into a vector so that one EXPECT_EQ compares and prints all the enables at once.
    static std::vector<int> live()
    {
        std::vector<int> v;
        for (auto& e : g_bEnIPLive) v.push_back(e);
        return v;
    }
    static std::vector<uint32_t> netChange()
    {
        std::vector<uint32_t> v;
        for (auto& f : g_stMainServerAttr.au32NetChange) v.push_back(f);
        return v;
    }
    QuietUnlessFailed quiet;
};

// Polls in real time, independent of the test clock, for about 5 s (500 x 10 ms). The condition is
// evaluated once more for the result, so it must have no side effects and must stay true once it
// is.
bool eventually(const std::function<bool()>& cond)
{
    for (int i = 0; i < 500 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
}

}  // namespace

TEST_F(MainNetTest, StartUpSetsMacAddressesAndTheMulticastRoute)
{
    setBlock("192.168.1.10", "255.255.255.0", "192.168.1.1");
    EXPECT_EQ(MAIN_Net_Conifg(&cfg()), 0);
    // The hardware address is set while the interface is down, so these three lines have to come
    // before the address lines.
    std::vector<std::string> want = {"ifconfig eth0 down", "ifconfig eth0 hw ether 00:11:22:33:44:55",
                                     "ifconfig eth0 up"};
    for (const std::string& l : net_apply_lines("192.168.1.10", "255.255.255.0", "192.168.1.0", "192.168.1.1"))
        want.push_back(l);
    EXPECT_EQ(net_cmd_log(), want);
    // Failures are printed, never fatal.
    box_cmd_clear();
    // Four bad values at once: each failure prints its own message, the steps after it still run,
    // and the return value stays 0.
    snprintf(cfg().azMac, sizeof cfg().azMac, "bad");
    setBlock("bad", "bad", "bad");
    StdoutCapture out;
    EXPECT_EQ(MAIN_Net_Conifg(&cfg()), 0);
    std::string text = out.text();
    for (const char* m : {"set mac failed!\n", "set ip failed!\n", "set mask failed!\n", "set gateway failed!\n"})
        EXPECT_NE(text.find(m), std::string::npos) << m;
    // With all four values refused, the multicast route is the one command left, since it depends
    // on none of them.
    EXPECT_EQ(box_cmd_log(), std::vector<std::string>{"route add -net 224.0.0.0 netmask 224.0.0.0 eth0"});
}

TEST_F(MainNetTest, AddressWordsPrintLowestByteFirst)
{
    char text[16];
    // 0x1401A8C0 read from its lowest byte is C0, A8, 01, 14, which is 192.168.1.20.
    EXPECT_EQ(MAIN_Net_TranCharAddress(0x1401A8C0, text, sizeof text), 0);
    EXPECT_STREQ(text, "192.168.1.20");
    EXPECT_EQ(MAIN_Net_TranCharAddress(0xFFFFFFFF, text, sizeof text), 0);
    EXPECT_STREQ(text, "255.255.255.255");
    // The text has 15 characters and needs 16 with its terminator, so a buffer of 15 is refused
    // instead of being given a cut address.
    EXPECT_EQ(MAIN_Net_TranCharAddress(0xFFFFFFFF, text, 15), -1);
}

TEST_F(MainNetTest, ALeaseThatChangesNothingOrComesTooLateLeavesTheStreamsAlone)
{
    const struct {
        const char* name;
        int event;
        uint32_t enDhcp;
        uint32_t ip;
    } cases[] = {
        {"the current address", 1, 1, 0x1401A8C0},
        {"DHCP switched off meanwhile", 1, 0, 0x1501A8C0},
        {"not a lease event", 2, 1, 0x1501A8C0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set back to 1000 for every row, so the unchanged clock below proves that the handler's
        // 500 ms wait was not entered.
        box_clock_test(true, 1000);
        box_cmd_clear();
        setBlock("192.168.1.20", "255.255.255.0", "192.168.1.1");
        dhcp().enDHCP = c.enDhcp;
        DhcpLease l{c.ip, 0x00FFFFFF, 0x0101A8C0, 0x08080808, 0};
        EXPECT_EQ(MAIN_Dhcpclient_Proc(c.event, &l, &dhcp()), 0);
        EXPECT_TRUE(box_cmd_log().empty());
        EXPECT_EQ(live(), (std::vector<int>{1, 1, 1, 1}));
        EXPECT_EQ(netChange(), (std::vector<uint32_t>{0, 0, 0, 0}));
        EXPECT_EQ(box_now_ms(), 1000u);
        EXPECT_STREQ(cfg().azHostIP, "192.168.1.20");
    }
}

TEST_F(MainNetTest, ANewLeaseDropsTheStreamsAppliesItAndBringsThemBack)
{
    box_clock_test(true, 1000);
    dhcp().enDHCP = 1;
    setBlock("169.254.86.68", "255.255.0.0", "169.254.100.1");
    DhcpLease l{0x1401A8C0, 0x00FFFFFF, 0x0101A8C0, 0, 0};
    // What the handler holds while it waits: streams and tunnels dropped and
    // told, the interface not yet touched.
    struct Wait {
        uint32_t ms;
        std::vector<int> live;
        std::vector<uint32_t> change;
        size_t cmds;
        std::string ip;
    };
    std::vector<Wait> waits;
    box_clock_test_on_sleep([&waits](uint32_t ms) {
        // The hook runs on the handler's own thread. Taking the lock here works only if the
        // handler has released it for the wait; a handler sleeping with the lock held would hang
        // the test.
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        waits.push_back({ms, live(), netChange(), box_cmd_log().size(), cfg().azHostIP});
    });
    EXPECT_EQ(MAIN_Dhcpclient_Proc(1, &l, &dhcp()), 0);
    box_clock_test_on_sleep(nullptr);
    // Exactly one sleep, so the four enables are dropped together and not one wait after another.
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].ms, 500u);
    EXPECT_EQ(waits[0].live, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(waits[0].change, (std::vector<uint32_t>{1, 1, 1, 1}));
    EXPECT_EQ(waits[0].cmds, 0u);
    EXPECT_EQ(waits[0].ip, "169.254.86.68");
    // Then applied; the flags stay raised for their threads, the enables
    // come back.
    EXPECT_EQ(netChange(), (std::vector<uint32_t>{1, 1, 1, 1}));
    EXPECT_EQ(net_cmd_log(), net_apply_lines("192.168.1.20", "255.255.255.0", "192.168.1.0", "192.168.1.1"));
    EXPECT_STREQ(cfg().azHostIP, "192.168.1.20");
    EXPECT_STREQ(cfg().azMask, "255.255.255.0");
    EXPECT_STREQ(cfg().azGateway, "192.168.1.1");
    EXPECT_EQ(live(), (std::vector<int>{1, 1, 1, 1}));

    // Switched to a static address during the wait: that one stays, the
    // streams come back.
    ASSERT_EQ(MAIN_Dhcpclient_Start(&dhcp()), 0);
    box_cmd_clear();
    l.ip = 0x1501A8C0;
    // The switch to static happens inside the wait, so the handler has to look at enDHCP again
    // after it and not trust what it read before.
    box_clock_test_on_sleep([](uint32_t) { EXPECT_EQ(MAIN_Dhcpclient_Switch(&dhcp(), 0), 0); });
    EXPECT_EQ(MAIN_Dhcpclient_Proc(1, &l, &dhcp()), 0);
    box_clock_test_on_sleep(nullptr);
    EXPECT_EQ(dhcp().enDHCP, 0u);
    EXPECT_TRUE(box_cmd_log().empty());
    EXPECT_STREQ(cfg().azHostIP, "192.168.1.20");
    EXPECT_EQ(live(), (std::vector<int>{1, 1, 1, 1}));
}

TEST_F(MainNetTest, StaticToDhcpAppliesTheLinkLocalDefaultFirst)
{
    box_clock_test(true, 0);
    // The switch exists twice, in the stored settings and in the running DHCP block. Both start at
    // static so that the request below is a real change.
    g_stConfigAttr.stNetAttr.enDHCP = 0;
    dhcp().enDHCP = 0;
    ASSERT_EQ(MAIN_Dhcpclient_Switch(&dhcp(), 1), -1) << "not started yet";
    ASSERT_EQ(MAIN_Dhcpclient_Start(&dhcp()), 0);
    // The value is stored first and g_WebSetNetwork last with release order: a reader that
    // acquires the 1 in g_WebSetNetwork also sees the new DHCP value.
    g_WebSet_enDHCP.store(1, std::memory_order_release);
    g_WebSetNetwork.store(1, std::memory_order_release);
    SetNetWorkPass();
    EXPECT_EQ(g_WebSetNetwork, 0);
    // The clock started at 0, so this is the apply's own 200 ms wait and nothing else.
    EXPECT_EQ(box_now_ms(), 200u);
    EXPECT_EQ(net_cmd_log(), net_apply_lines("169.254.86.68", "255.255.0.0", "169.254.0.0", "169.254.100.1"));
    const NetAttr& a = g_stConfigAttr.stNetAttr;
    EXPECT_STREQ(a.azIP, "169.254.86.68");
    EXPECT_STREQ(a.azSubmask, "255.255.0.0");
    EXPECT_STREQ(a.azGateway, "169.254.100.1");
    EXPECT_EQ(a.enDHCP, 1u);
    EXPECT_EQ(dhcp().hDhcp->enabled, 1);
    EXPECT_TRUE(saveArmed());
    // Already on DHCP: only the switch, no default, no wait.
    box_cmd_clear();
    // The same request again. The clock must still read 200 afterwards.
    g_WebSetNetwork = 1;
    SetNetWorkPass();
    EXPECT_TRUE(box_cmd_log().empty());
    EXPECT_EQ(box_now_ms(), 200u);
}

TEST_F(MainNetTest, DhcpToStaticStopsTheLeaseAndAppliesTheNewAddress)
{
    box_clock_test(true, 0);
    FakeDaemon daemon(m_root);
    daemon.open();
    g_stConfigAttr.stNetAttr.enDHCP = 1;
    dhcp().enDHCP = 1;
    ASSERT_EQ(MAIN_Dhcpclient_Start(&dhcp()), 0);
    DhcpClientCtx* c = dhcp().hDhcp;
    // The client opens its connection on its own thread, so the descriptor is read under the
    // client's mutex. Waiting for it ensures there is a connection for the stop request to go out
    // on.
    ASSERT_TRUE(eventually([c] {
        std::lock_guard<std::mutex> lock(c->mutex);
        return c->s32ReqFd >= 0;
    }));
    setBlock("192.168.1.10", "255.255.255.0", "192.168.1.1");
    // Only the low 16 bits are a port: 0x10050 is stored as 0x50, which is 80.
    cfg().u32HttpPort = 0x10050;
    g_WebSet_enDHCP = 0;
    g_WebSetIP = 1;
    g_WebSetNetwork = 1;
    SetNetWorkPass();
    EXPECT_TRUE(daemon.waitFor("ss udhcpc stop!", 1, 5000));
    EXPECT_EQ(c->enabled, 0);
    EXPECT_EQ(c->state, 1);
    EXPECT_EQ(dhcp().enDHCP, 0u);
    EXPECT_EQ(g_WebSetIP, 0);
    EXPECT_EQ(box_now_ms(), 200u);
    EXPECT_EQ(net_cmd_log(), net_apply_lines("192.168.1.10", "255.255.255.0", "192.168.1.0", "192.168.1.1"));
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        EXPECT_EQ(c->stLease.ip, 0x0A01A8C0u);
        EXPECT_EQ(c->stLease.mask, 0x00FFFFFFu);
        EXPECT_EQ(c->stLease.gw, 0x0101A8C0u);
    }
    const NetAttr& a = g_stConfigAttr.stNetAttr;
    EXPECT_EQ(a.u32HttpPort, 0x50u);
    EXPECT_EQ(a.enDHCP, 0u);
    EXPECT_STREQ(a.azIP, "192.168.1.10");
    EXPECT_TRUE(saveArmed());

    // Static again without a new address: only the multicast route.
    box_cmd_clear();
    // The first pass cleared g_WebSetIP, so this request carries no new address.
    g_WebSetNetwork = 1;
    SetNetWorkPass();
    EXPECT_EQ(box_cmd_log(), std::vector<std::string>{"route add -net 224.0.0.0 netmask 224.0.0.0 eth0"});
}

TEST_F(MainNetTest, GoingStaticSwitchesTheClientOffBeforeItsStop)
{
    box_clock_test(true, 0);
    writeFile("/sys/class/net/eth0/carrier", "1\n");
    FakeDaemon daemon(m_root);
    // Without an answer the client never settles and goes on retrying, which is what could send a
    // start after the stop.
    daemon.answer(FakeDaemon::Answer::NoReturn);
    daemon.open();
    g_stConfigAttr.stNetAttr.enDHCP = 1;
    dhcp().enDHCP = 1;
    ASSERT_EQ(MAIN_Dhcpclient_Start(&dhcp()), 0);
    // The DHCP thread retries on its own, a stop and a start about every
    // 110 ms of real time.
    const std::string start = "ss udhcpc start 000000000000!", stop = "ss udhcpc stop!";
    // A second start shows that the retry loop is running before the switch is made.
    ASSERT_TRUE(daemon.waitFor(start, 2, 5000));
    setBlock("192.168.1.10", "255.255.255.0", "192.168.1.1");
    g_WebSet_enDHCP = 0;
    g_WebSetIP = 1;
    g_WebSetNetwork = 1;
    // The apply's 200 ms wait, stretched so that the thread retries in it:
    // the client is off by then.
    std::vector<int> enabledInWait;
    box_clock_test_on_sleep([&enabledInWait](uint32_t ms) {
        // The hook is called for other sleeps too; 200 ms picks out the one of the apply.
        if (ms != 200) return;
        enabledInWait.push_back(dhcp().hDhcp->enabled);
        // 400 ms of real time covers about three retries of 110 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    });
    SetNetWorkPass();
    box_clock_test_on_sleep(nullptr);
    EXPECT_EQ(enabledInWait, std::vector<int>{0});
    // Whatever the thread sent meanwhile, the daemon's last word is the stop
    // and no start follows it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<std::string> seen = daemon.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), stop);
    // Counted, then compared after another 300 ms, room for about two more retries, so a late
    // start would be caught.
    const size_t starts = daemon.count(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(daemon.count(start), starts);
}

TEST_F(MainNetTest, TheDhcpSwitchWaitsForTheNetworkLock)
{
    dhcp().enDHCP = 1;
    ASSERT_EQ(MAIN_Dhcpclient_Start(&dhcp()), 0);
    std::thread front;
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        // Blocks in the switch as long as the lock is held here. 300 ms later both the setting and
        // the client must be untouched.
        front = std::thread([] { MAIN_Dhcpclient_Switch(&dhcp(), 0); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(dhcp().enDHCP, 1u);
        EXPECT_EQ(dhcp().hDhcp->enabled, 1);
    }
    // Joined after the scope has released the lock; inside it the thread could never finish.
    front.join();
    EXPECT_EQ(dhcp().enDHCP, 0u);
    EXPECT_EQ(dhcp().hDhcp->enabled, 0);
}

TEST_F(MainNetTest, TheApplyThreadWaitsForTheNetworkLock)
{
    ASSERT_EQ(MAIN_SetNetWork_start(), 0);
    setBlock("192.168.1.10", "255.255.255.0", "192.168.1.1");
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        g_WebSetIP = 1;
        g_WebSetNetwork.store(1, std::memory_order_release);
        // The request flag is cleared before the lock is taken, so 0 means that the thread has
        // accepted the request and is on its way to the lock.
        ASSERT_TRUE(eventually([] { return g_WebSetNetwork == 0; }));
        // Longer than the apply's 200 ms wait, so a pass that ignored the lock would have run its
        // commands by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_TRUE(box_cmd_log().empty());
        EXPECT_STREQ(g_stConfigAttr.stNetAttr.azIP, "169.254.86.68");
    }
    EXPECT_TRUE(eventually([] { return std::string(g_stConfigAttr.stNetAttr.azIP) == "192.168.1.10"; }));
    // Stopped before the log is compared, so that no later pass adds to it.
    EXPECT_EQ(MAIN_SetNetWork_Stop(), 0);
    EXPECT_EQ(net_cmd_log(), net_apply_lines("192.168.1.10", "255.255.255.0", "192.168.1.0", "192.168.1.1"));
}

TEST_F(MainNetTest, HostNameFromTheInterfaceMac)
{
    char name[256], domain[256];
    EXPECT_EQ(MAIN_Get_Hostname(name, sizeof name), 0);
    EXPECT_STREQ(name, "PAM-WQS4DH7-000000000000");
    EXPECT_EQ(MAIN_Get_Domain_Name(domain, sizeof domain), 0);
    EXPECT_STREQ(domain, "PAM-WQS4DH7-000000000000.local");
    // The name has 24 characters and needs 25 with its terminator, so 24 is refused and not cut.
    EXPECT_EQ(MAIN_Get_Hostname(name, 24), -1);
    EXPECT_EQ(MAIN_Set_Hostname(), 0);
    EXPECT_EQ(box_cmd_log(), std::vector<std::string>{"hostname PAM-WQS4DH7-000000000000"});
}

TEST_F(MainNetTest, SupplicantFileIsExactAndPrivate)
{
    ASSERT_EQ(MAIN_8021xClient_Start("alice", "s3cret pw"), 0);
    EXPECT_EQ(readFile("/tmp/wpa_supplicant.conf"),
              "ctrl_interface=/var/run/wpa_supplicant\nctrl_interface_group=root\nap_scan=0\nnetwork={\n"
              "key_mgmt=IEEE8021X\neap=MD5\nidentity=\"alice\"\npassword=\"s3cret pw\"\neapol_flags=0\n}");
    struct stat st;
    ASSERT_EQ(stat(real("/tmp/wpa_supplicant.conf").c_str(), &st), 0);
    // The file holds the password in clear text, so only its owner may read it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(box_cmd_log(), std::vector<std::string>{"/mnt/mtd/wpa_supplicant -f /tmp/wpa_supplicant.log -B -i eth0 "
                                                      "-c /tmp/wpa_supplicant.conf -D wired"});
    writeFile("/tmp/wpa_supplicant.log", "x");
    EXPECT_EQ(MAIN_8021xClient_Stop(), 0);
    EXPECT_FALSE(exists("/tmp/wpa_supplicant.log"));
    EXPECT_EQ(box_cmd_log().back(), "killall -9 wpa_supplicant\n");
}

TEST_F(MainNetTest, SupplicantRefusesTextsThatWouldEscapeTheirField)
{
    // Both texts end up between double quotes in the configuration. A quote, backslash or control
    // character could end the field early and start settings of its own, as in the second row,
    // which tries to open another network block.
    const struct {
        const char* user;
        const char* pw;
    } bad[] = {{"al\"ice", "pw"}, {"alice", "pw\"\nnetwork={"}, {"alice", "p\\w"}, {"al\nice", "pw"},
               {"alice", "p\tw"}, {"", "pw"}, {nullptr, "pw"}, {"alice", nullptr}};
    std::string printed;
    {
        StdoutCapture out;
        for (const auto& b : bad) {
            EXPECT_EQ(MAIN_8021xClient_Start(b.user, b.pw), -1);
            // The refusal has to come before the file is written or the supplicant started.
            EXPECT_FALSE(exists("/tmp/wpa_supplicant.conf"));
            EXPECT_TRUE(box_cmd_log().empty());
        }
        // The misc thread asks again every pass: said once.
        EXPECT_EQ(MAIN_8021xClient_Start("x\"", "y"), -1);
        EXPECT_EQ(MAIN_8021xClient_Start("x\"", "y"), -1);
        printed = out.text();
    }
    size_t n = 0;
    for (size_t p = 0; (p = printed.find("refused", p)) != std::string::npos; ++p) ++n;
    // Six lines match the five rows with a forbidden character plus one for the pair asked twice;
    // the rows with an empty or null text add none.
    EXPECT_EQ(n, 6u) << printed;
}

TEST_F(MainNetTest, SshAndTelnetLines)
{
    EXPECT_EQ(MAIN_SshServer_Start(), 0);
    EXPECT_EQ(MAIN_SshServer_Stop(), 0);
    MAIN_TelnetServer_Start(23);
    MAIN_TelnetServer_Stop();
    EXPECT_EQ(box_cmd_log(), (std::vector<std::string>{"/mnt/mtd/ssh/dropbear", "killall -9 dropbear\n",
                                                       "telnetd -p 23 &", "killall -9 telnetd\n"}));
    // Makes the command return 1, which the starter has to report as -1.
    box_cmd_script("/mnt/mtd/ssh/dropbear", 1);
    EXPECT_EQ(MAIN_SshServer_Start(), -1);
}
