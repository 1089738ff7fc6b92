// The DHCP link: the lease file's rules, and the thread "DhcpThread" against
// a stand-in daemon on real named pipes, with the carrier file as the link.
#include "box_fixture.h"
#include "fake_daemon.h"
#include "quiet_output.h"

#include "app/app_up.h"
#include "modules/Dhcpclient.h"
#include "platform/box_cmd.h"
#include "platform/box_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A sound lease as the file holds it: the word "true", then the fields as NAME:value. The tests
// that expect 0x1401A8C0 get it from the address here.
const char* const kLease = "true\nIP:192.168.1.20\nNETMASK:255.255.255.0\nGATEWAY:192.168.1.1\nDNS0:8.8.8.8\n";
// The requests in the exact text the daemon receives. The tests count and compare them literally.
const char* const kStop = "ss udhcpc stop!";
const char* const kStart = "ss udhcpc start 000000000000!";  // lo's MAC

TEST(DhcpLeaseFile, OnlyWholeSoundLeasesAreTaken)
{
    const struct {
        const char* name;
        std::string text;
        int ret;
        DhcpLease want;
        // Text that must appear in the output. Null asks for no output at all, also for some of
        // the refused leases.
        const char* message;
    } cases[] = {
        {"accepted", kLease, 0, {0x1401A8C0, 0x00FFFFFF, 0x0101A8C0, 0x08080808, 0}, nullptr},
        {"both dns", std::string(kLease) + "DNS1:1.1.1.1\n", 0, {0x1401A8C0, 0x00FFFFFF, 0x0101A8C0, 0x08080808, 0x01010101},
         nullptr},
        {"no dns", "true IP:10.1.2.3 NETMASK:255.0.0.0 GATEWAY:10.0.0.1", 0, {0x0302010A, 0x000000FF, 0x0100000A, 0, 0},
         nullptr},
        {"gateway elsewhere", "true\nIP:192.168.1.20\nNETMASK:255.255.255.0\nGATEWAY:10.0.0.1\n", -1, {},
         "DHCPD: Get IP NetMask GateWay Error!"},
        {"no gateway", "true\nIP:192.168.1.20\nNETMASK:255.255.255.0\n", -1, {}, "DHCPD: Get IP NetMask GateWay Error!"},
        {"no true", "IP:192.168.1.20\nNETMASK:255.255.255.0\nGATEWAY:192.168.1.1\n", -1, {}, nullptr},
        {"no netmask", "true\nIP:192.168.1.20\nGATEWAY:192.168.1.1\n", -1, {}, nullptr},
        {"octet 300", "true\nIP:192.168.1.300\nNETMASK:255.255.255.0\nGATEWAY:192.168.1.1\n", -1, {}, "bad IP:"},
        {"short field", "true\nIP:192.168.1\nNETMASK:255.255.255.0\nGATEWAY:192.168.1.1\n", -1, {}, "bad IP:"},
        {"bad dns", std::string(kLease) + "DNS1:1.1.1.-1\n", -1, {}, "bad DNS1:"},
        {"600 bytes", std::string(kLease) + std::string(600 - strlen(kLease), '#'), -1, {}, "over 512 bytes"},
        {"no file", "", -1, {}, nullptr},
    };
    for (const auto& c : cases) {
        // mkdtemp writes the directory's name over the X's, so this must be a writable array and
        // new for each case.
        char root[] = "/tmp/boxlease.XXXXXX";
        ASSERT_NE(mkdtemp(root), nullptr);
        box_root_set(root);
        std::string etc = std::string(root) + "/etc";
        mkdir(etc.c_str(), 0700);
        // An empty text means that no file is made, which is the "no file" case.
        if (!c.text.empty()) {
            FILE* fp = fopen((etc + "/network.conf").c_str(), "w");
            fwrite(c.text.data(), 1, c.text.size(), fp);
            fclose(fp);
        }
        // The sevens show whether a refused lease leaves the caller's structure untouched.
        DhcpLease l{7, 7, 7, 7, 7};
        std::string printed;
        {
            StdoutCapture out;
            EXPECT_EQ(Dhcpclient_GetDhcpIp(&l), c.ret) << c.name;
            printed = out.text();
        }
        DhcpLease want = c.ret == 0 ? c.want : DhcpLease{7, 7, 7, 7, 7};
        EXPECT_EQ(std::vector<uint32_t>({l.ip, l.mask, l.gw, l.dns0, l.dns1}),
                  std::vector<uint32_t>({want.ip, want.mask, want.gw, want.dns0, want.dns1}))
            << c.name;
        if (c.message) {
            EXPECT_NE(printed.find(c.message), std::string::npos) << c.name << ": " << printed;
        } else {
            EXPECT_EQ(printed, "") << c.name;
        }
        std::filesystem::remove_all(root);
    }
    // The root is a global setting, so it is put back for the tests that follow.
    box_root_set("");
}

// Tries the condition every 10 ms until it holds or the time is up. The condition is tested before
// the clock, so it gets at least one try however short the limit.
bool eventually(const std::function<bool()>& cond, int timeoutMs = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs the client's thread against a FakeDaemon on pipes below a temporary root, with a plain file
// as the carrier. SetUp creates the context without starting the thread, so a test can first
// arrange the daemon, the link and the recorded address. Reports arrive through onLease and are
// collected in `leases`; the tests wait for them with `eventually`.
class DhcpThreadTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        // Settings in the environment of whoever runs the tests must not change which interface or
        // network is used.
        unsetenv("BOX_NET_REAL");
        unsetenv("BOX_IFACE");
        g_bRun = 1;
        g_net_connect = 0;
        daemon.reset(new FakeDaemon(m_root));
        carrier(1);
        ctx = Dhcpclient_Init("eth0");
        ASSERT_NE(ctx, nullptr);
        Dhcpclient_Attach(ctx, &DhcpThreadTest::onLease, this);
    }
    void TearDown() override
    {
        // Null after a test that has already freed the context itself. Otherwise it goes first,
        // which stops the thread before the daemon, the root directory and this object, the
        // callback's user pointer, are gone.
        if (ctx) {
            EXPECT_EQ(Dhcpclient_Deinit(ctx), 0);
        }
        daemon.reset();
        BoxRootTest::TearDown();
    }
    void carrier(int up) { writeFile("/sys/class/net/eth0/carrier", up ? "1\n" : "0\n"); }
    void start(int enable)
    {
        ASSERT_EQ(Dhcpclient_Switch(ctx, enable), 0);
        ASSERT_EQ(Dhcpclient_Start(ctx), 0);
    }
    static int onLease(int event, DhcpLease* l, void* user)
    {
        auto* t = static_cast<DhcpThreadTest*>(user);
        std::lock_guard<std::mutex> lock(t->mutex);
        // Event 1 brings a lease and its address is kept. Other events are recorded as 0 without
        // touching `l`.
        t->leases.push_back(event == 1 ? l->ip : 0);
        return 0;
    }
    size_t leaseCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return leases.size();
    }
    // Replugs the cable and waits for the lease run that follows.
    void replug(size_t startsBefore)
    {
        carrier(0);
        // The client has to see the link down before it comes up again; two quick writes to the
        // file could pass unnoticed between its looks.
        ASSERT_TRUE(eventually([] { return g_net_connect == 0; }));
        carrier(1);
        ASSERT_TRUE(daemon->waitFor(kStart, startsBefore + 1, 5000));
        // State 3 stands while an answer is awaited and 4 once the lease run is over, so callers
        // can check the number of reports right after this.
        ASSERT_TRUE(eventually([this] { return ctx->state == 4; }));
    }

    QuietUnlessFailed quiet;
    std::unique_ptr<FakeDaemon> daemon;
    DhcpClientCtx* ctx = nullptr;
    std::mutex mutex;
    std::vector<uint32_t> leases;
};

}  // namespace

TEST_F(DhcpThreadTest, LinkUpAsksForOneLeaseAndReportsOnlyChanges)
{
    daemon->lease(kLease);
    daemon->open();
    start(1);
    ASSERT_TRUE(eventually([this] { return leaseCount() == 1; }));
    std::vector<std::string> req = daemon->requests();
    ASSERT_GE(req.size(), 2u);
    // The daemon is told to stop before it is told to start.
    EXPECT_EQ(req[0], kStop);
    EXPECT_EQ(req[1], kStart);
    EXPECT_EQ(leases[0], 0x1401A8C0u);
    EXPECT_EQ(g_net_connect, 1);
    ASSERT_TRUE(eventually([this] { return ctx->state == 4; }));
    EXPECT_EQ(ctx->s32LastResult, 0);

    // The cable again: a new request, the same lease, no report.
    replug(1);
    EXPECT_EQ(leaseCount(), 1u);
    // New name servers alone are no news either.
    daemon->lease("true\nIP:192.168.1.20\nNETMASK:255.255.255.0\nGATEWAY:192.168.1.1\nDNS0:9.9.9.9\n");
    replug(2);
    EXPECT_EQ(leaseCount(), 1u);
    // A new address is.
    daemon->lease("true\nIP:192.168.1.21\nNETMASK:255.255.255.0\nGATEWAY:192.168.1.1\n");
    replug(3);
    ASSERT_EQ(leaseCount(), 2u);
    // Only the last octet changed, 20 to 21, so the top byte goes from 0x14 to 0x15.
    EXPECT_EQ(leases[1], 0x1501A8C0u);
}

TEST_F(DhcpThreadTest, AnAddressTheCoreAppliedIsNotReportedAgain)
{
    daemon->lease(kLease);
    daemon->open(false);  // the other order of opening
    // Records the lease's values as if the address had already been set, before the thread starts
    // with DHCP off.
    Dhcpclient_setip(ctx, 0x1401A8C0);
    Dhcpclient_setmask(ctx, 0x00FFFFFF);
    Dhcpclient_setgw(ctx, 0x0101A8C0);
    start(0);
    ASSERT_TRUE(eventually([this] { return ctx->state == 2; }));
    // Switching on forgets what was recorded.
    start(1);
    ASSERT_TRUE(eventually([this] { return leaseCount() == 1; }));
    // The recorded address equals the one already reported, so the replug must stay silent.
    Dhcpclient_setip(ctx, 0x1401A8C0);
    replug(1);
    EXPECT_EQ(leaseCount(), 1u);
}

TEST_F(DhcpThreadTest, WithDhcpOffTheLinkIsFollowedAndNothingAsked)
{
    daemon->open();
    start(0);
    ASSERT_TRUE(eventually([] { return g_net_connect == 1; }));
    carrier(0);
    ASSERT_TRUE(eventually([] { return g_net_connect == 0; }));
    carrier(1);
    ASSERT_TRUE(eventually([] { return g_net_connect == 1; }));
    // With DHCP off not even the stop request is sent.
    EXPECT_TRUE(daemon->requests().empty());
    EXPECT_EQ(ctx->state, 2);
}

TEST_F(DhcpThreadTest, AnAnswerWithoutReturnIsRetriedWithPauses)
{
    daemon->lease(kLease);
    daemon->answer(FakeDaemon::Answer::NoReturn);
    daemon->open();
    start(1);
    // The third start shows that the client keeps retrying; the rate is measured from there on.
    ASSERT_TRUE(daemon->waitFor(kStart, 3, 5000));
    size_t before = daemon->count(kStart);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    size_t perSecond = daemon->count(kStart) - before;
    // About ten a second: a pause after each, never a busy loop.
    EXPECT_GE(perSecond, 2u);
    EXPECT_LE(perSecond, 40u);
    // A stop goes before each start: one snapshot of the requests, which may
    // fall between a stop and its start.
    const std::vector<std::string> seen = daemon->requests();
    const auto starts = std::count(seen.begin(), seen.end(), kStart);
    const auto stops = std::count(seen.begin(), seen.end(), kStop);
    // With 12 starts seen, 12 or 13 stops are right, the 13th being the one whose start has yet to
    // come.
    EXPECT_TRUE(stops == starts || stops == starts + 1) << starts << " starts, " << stops << " stops";
    EXPECT_EQ(leaseCount(), 0u);
    EXPECT_EQ(ctx->state, 3);
}

TEST_F(DhcpThreadTest, StopReturnsWhateverTheDaemonDoes)
{
    using Clock = std::chrono::steady_clock;
    // Pipes there, nobody at the other end.
    start(1);
    // Gives the thread time to get to the pipes, so that the stop meets it while it has no daemon
    // to talk to.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = Clock::now();
    EXPECT_EQ(Dhcpclient_Stop(ctx), 0);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));

    // A daemon that takes the request and never answers.
    daemon->answer(FakeDaemon::Answer::Silence);
    daemon->open();
    // The same context is started again after a stop, with DHCP still switched on.
    ASSERT_EQ(Dhcpclient_Start(ctx), 0);
    ASSERT_TRUE(daemon->waitFor(kStart, 1, 5000));
    t0 = Clock::now();
    EXPECT_EQ(Dhcpclient_Stop(ctx), 0);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(DhcpThreadTest, MissingPipesAreTriedAgainAndPrintedOnce)
{
    // The daemon made in SetUp has created both pipes; they are removed before the thread first
    // looks for them.
    unlink(real("/mnt/mtd/fifodeamon").c_str());
    unlink(real("/mnt/mtd/fifodeamonwr").c_str());
    std::string printed;
    {
        StdoutCapture out;
        start(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        printed = out.text();
    }
    size_t first = printed.find("open fifodeamonwr: No such file or directory");
    EXPECT_NE(first, std::string::npos) << printed;
    // Searches on from just behind the first message, so a second one fails the test.
    EXPECT_EQ(printed.find("open fifodeamonwr", first + 1), std::string::npos) << printed;
    // Pipes made later are taken.
    daemon.reset(new FakeDaemon(m_root));
    daemon->lease(kLease);
    daemon->open();
    EXPECT_TRUE(eventually([this] { return leaseCount() == 1; }));
}

TEST_F(DhcpThreadTest, ADaemonThatGoesAwayIsFoundAgain)
{
    daemon->lease(kLease);
    daemon->answer(FakeDaemon::Answer::Silence);
    daemon->open();
    start(1);
    ASSERT_TRUE(daemon->waitFor(kStart, 1, 5000));
    daemon->close();  // its ends closed: end of file for the box
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(leaseCount(), 0u);
    daemon.reset(new FakeDaemon(m_root));
    daemon->lease(kLease);
    daemon->open();
    // Allows more time than usual, since the client has to notice the closed pipes, open them
    // again and repeat its request.
    EXPECT_TRUE(eventually([this] { return leaseCount() == 1; }, 10000));
    // This is a new daemon with its own count, so the start must have been sent again to it.
    EXPECT_GE(daemon->count(kStart), 1u);
}

TEST_F(DhcpThreadTest, DeinitStopsARunningThreadFirst)
{
    daemon->lease(kLease);
    daemon->open();
    start(1);
    ASSERT_TRUE(eventually([this] { return leaseCount() == 1; }));
    EXPECT_EQ(Dhcpclient_Deinit(ctx), 0);
    // Keeps TearDown from freeing the context a second time.
    ctx = nullptr;
    // Without a context: printed, nothing sent, 0.
    EXPECT_EQ(Dhcpclient_Exit(nullptr), 0);
    EXPECT_EQ(Dhcpclient_Switch(nullptr, 1), -1);
    EXPECT_EQ(Dhcpclient_Deinit(nullptr), -1);
}

TEST_F(DhcpThreadTest, ALateAnswerIsNotTakenForTheNextRequest)
{
    daemon->lease(kLease);
    // The real answer carries 3 and the late one 7, so the result tells which of the two was
    // taken.
    daemon->answer(FakeDaemon::Answer::Return, 3);
    // With the link down no request goes out, which leaves time to put the late answer into the
    // pipe first.
    carrier(0);
    daemon->open(false);  // its answer end first: both are open once the box's request end is
    start(1);
    ASSERT_TRUE(eventually([this] {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        return ctx->s32ReqFd >= 0;
    }));
    // The answer to an earlier request that gave up waiting, still in the pipe.
    const std::string late = "ss udhcpc return 7";
    // Opening a pipe for writing with O_NONBLOCK fails at once when nobody has it open for
    // reading, so a valid descriptor also shows that the client's answer end is open.
    int fd = open(real("/mnt/mtd/fifodeamonwr").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, late.data(), late.size()), static_cast<ssize_t>(late.size()));
    close(fd);
    // With the lease file already in place, taking the late answer would end the run at once with
    // result 7.
    writeFile("/etc/network.conf", kLease);  // taken as soon as an answer is
    carrier(1);
    ASSERT_TRUE(eventually([this] { return ctx->state == 4; }));
    EXPECT_EQ(ctx->s32LastResult, 3);
    EXPECT_EQ(leaseCount(), 1u);
}
