// The real ipdecoder process run to the end of its start-up, inside
// tools/netns-run because it binds the control protocol's port 8002 and joins
// its group: it writes its settings, records the commands it would run, runs
// its thread "protocolServer" joined to the group on the box interface and
// the client's "MulticastRecv", and ends cleanly on SIGTERM or SIGINT.
#include "box_fixture.h"
#include "e2e/ipdecoder_process.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/box_net.h"

using e2e::spawn;
using e2e::wait_exit;

namespace {

// Every thread's name, one per line.
std::string thread_names(pid_t pid)
{
    std::string all;
    // Passing an error code makes a task folder that cannot be opened an empty list instead of an
    // exception, so polling a process that has already gone yields no names.
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(t.path() / "comm");
        std::string name;
        // The newline is put back after each name so that callers can search for
        // "protocolServer\n" and not match a longer name that only begins that way.
        if (std::getline(comm, name)) all += name + "\n";
    }
    return all;
}

// Whether /proc/net/igmp lists the group 239.255.255.250 on interface `dev`.
bool igmp_member(const std::string& dev)
{
    std::ifstream in("/proc/net/igmp");
    std::string line, current;
    while (std::getline(in, line)) {
        // A device line begins with its index, and the group lines below it are indented, so
        // `current` holds the device that the following groups belong to.
        if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) {
            std::istringstream ss(line);
            std::string idx;
            ss >> idx >> current;
        } else if (current == dev && line.find("FAFFFFEF") != std::string::npos) {
            return true;
        }
    }
    return false;
}

class IpdecoderNetTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        // The skip returns from here, so the base set-up does not run and gtest leaves out the
        // test body.
        if (!box_net_real()) GTEST_SKIP() << "runs inside tools/netns-run";
        BoxRootTest::SetUp();
    }
};

}  // namespace

TEST_F(IpdecoderNetTest, StartsWritesDefaultsAndStopsOnSigterm)
{
    std::string logPath = m_root + "/ipdecoder.log";
    pid_t pid = spawn(m_root, logPath);
    ASSERT_GT(pid, 0);
    bool started = false;
    // At most 200 polls of 50 ms, about 10 s. Both commands are awaited because they come from
    // different threads and may be logged in either order.
    for (int i = 0; i < 200 && !started; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string log = readFile("/commands.log");
        started = log.find("avahi-daemon") != std::string::npos && log.find("killall -9 telnetd") != std::string::npos;
    }
    ASSERT_TRUE(started) << readFile("/ipdecoder.log");
    std::string ini = readFile("/etc/app.ini");
    EXPECT_NE(std::string::npos, ini.find("[miscattr]"));
    EXPECT_NE(std::string::npos, ini.find("devicename = KOL-T8100BUV"));
    bool bMisc = false;
    // With the misc thread's line cut out, the rest must match exactly, so an extra, absent or
    // reordered start-up command fails here.
    EXPECT_EQ(e2e::kStartupCommandsOnLo, e2e::without_misc_commands(readFile("/commands.log"), &bMisc));
    EXPECT_TRUE(bMisc);
    // The newline in the search keeps a longer port such as 8080 from matching.
    EXPECT_NE(readFile("/mnt/mtd/config/lighttpd.conf").find("server.port = 80\n"), std::string::npos);
    kill(pid, SIGTERM);
    // A process that SIGTERM merely killed would give 128 + 15 = 143, so 0 shows that the box
    // handled the signal and exited by itself.
    EXPECT_EQ(0, wait_exit(pid, 10)) << readFile("/ipdecoder.log");
}

TEST_F(IpdecoderNetTest, ProtocolServerAndClientRunAndStopOnSigint)
{
    pid_t pid = spawn(m_root, m_root + "/ipdecoder.log");
    ASSERT_GT(pid, 0);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string names = thread_names(pid);
        // All three must hold in the same poll. The group is looked for on "lo" because that is
        // spawn's default interface.
        up = names.find("protocolServer\n") != std::string::npos &&
             names.find("MulticastRecv\n") != std::string::npos && igmp_member("lo");
    }
    // An EXPECT, so that the box is still signalled and reaped when it never came up.
    EXPECT_TRUE(up) << readFile("/ipdecoder.log");
    kill(pid, SIGINT);
    EXPECT_EQ(0, wait_exit(pid, 10)) << readFile("/ipdecoder.log");
    EXPECT_FALSE(igmp_member("lo"));
}

TEST_F(IpdecoderNetTest, BuildsTheMediaPipelineAtStartUp)
{
    pid_t pid = spawn(m_root, m_root + "/ipdecoder.log");
    ASSERT_GT(pid, 0);
    // The desk display's hot plug is handled on the stand-in's own thread.
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shown = readFile("/commands.log").find("avahi-daemon") != std::string::npos &&
                readFile("/ipdecoder.log").find("HDMI mode\n") != std::string::npos;
    }
    kill(pid, SIGTERM);
    EXPECT_EQ(0, wait_exit(pid, 10));
    // Read again after the exit, so the scan below also covers what was printed during shut-down.
    std::string log = readFile("/ipdecoder.log");
    EXPECT_TRUE(shown) << log;
    EXPECT_NE(std::string::npos, log.find("HDMI start success.\n")) << log;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(line.rfind("HI_", 0) == 0 && line.find("failed with") != std::string::npos) << line;
    std::string calls = readFile("/standin/calls.log");
    // Each text includes "= 0", so a call that was made but returned an error does not count. The
    // searches are independent: the order of the calls is not checked.
    for (const char* edge : {"HI_MPI_SYS_Bind(7/1/0 -> 8/0/0) = 0", "HI_MPI_SYS_Bind(7/0/0 -> 15/0/0) = 0",
                             "HI_MPI_SYS_Bind(5/0/0 -> 7/0/0) = 0", "HI_MPI_AO_Enable(dev=1) = 0",
                             "HI_MPI_AO_Enable(dev=0) = 0", "HI_MPI_HDMI_Start(dev=0) = 0"})
        EXPECT_NE(std::string::npos, calls.find(edge)) << edge;
}
