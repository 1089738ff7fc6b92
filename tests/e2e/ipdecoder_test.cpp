// The real ipdecoder process on a temporary box root: it starts, writes its
// settings, records the commands it would run and ends cleanly on SIGTERM.
#include "box_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

std::string ipdecoder_path()
{
    return std::string(BOX_BINARY_DIR) + "/ipdecoder";
}

pid_t spawn(const std::string& root, const std::string& logPath)
{
    pid_t pid = fork();
    if (pid == 0) {
        FILE* log = fopen(logPath.c_str(), "w");
        if (log) {
            dup2(fileno(log), STDOUT_FILENO);
            dup2(fileno(log), STDERR_FILENO);
        }
        setenv("BOX_ROOT", root.c_str(), 1);
        setenv("BOX_IFACE", "lo", 1);
        std::string exe = ipdecoder_path();
        // A cross build runs the box's program through the same emulator as the tests.
        if (BOX_EMULATOR[0] != '\0')
            execl(BOX_EMULATOR, BOX_EMULATOR, exe.c_str(), static_cast<char*>(nullptr));
        else
            execl(exe.c_str(), "ipdecoder", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int wait_exit(pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace

class IpdecoderTest : public BoxRootTest {};

TEST_F(IpdecoderTest, StartsWritesDefaultsAndStopsOnSigterm)
{
    std::string logPath = m_root + "/ipdecoder.log";
    pid_t pid = spawn(m_root, logPath);
    ASSERT_GT(pid, 0);
    bool started = false;
    for (int i = 0; i < 200 && !started; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        started = readFile("/commands.log").find("avahi-daemon") != std::string::npos;
    }
    ASSERT_TRUE(started) << readFile("/ipdecoder.log");
    std::string ini = readFile("/etc/app.ini");
    EXPECT_NE(std::string::npos, ini.find("[miscattr]"));
    EXPECT_NE(std::string::npos, ini.find("devicename = KOL-T8100BUV"));
    EXPECT_EQ("killall -9 WebUpdate\n/mnt/mtd/avahi-daemon -D --file=/etc/avahi/avahi-daemon.conf\n",
              readFile("/commands.log"));
    kill(pid, SIGTERM);
    EXPECT_EQ(0, wait_exit(pid, 10)) << readFile("/ipdecoder.log");
}

TEST_F(IpdecoderTest, RefusesToRunWithoutABoxRoot)
{
    std::string logPath = m_root + "/ipdecoder.log";
    pid_t pid = spawn(m_root + "/missing", logPath);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(1, wait_exit(pid, 10));
    EXPECT_NE(std::string::npos, readFile("/ipdecoder.log").find("tools/run-box"));
}

TEST_F(IpdecoderTest, PendingUpgradeEndsStartUp)
{
    writeFile("/root/update/.keep", "");
    pid_t pid = spawn(m_root, m_root + "/ipdecoder.log");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(255, wait_exit(pid, 10));
    EXPECT_NE(std::string::npos, readFile("/ipdecoder.log").find("Update Fail!"));
}
