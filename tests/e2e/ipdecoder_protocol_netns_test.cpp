// The built ipdecoder inside tools/netns-run: its thread "protocolServer"
// joins the control group on the box interface, and SIGINT stops the server
// and ends the box with status 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/box_net.h"
#include "support/box_fixture.h"

extern char** environ;

namespace {

// Every thread's name, one per line.
std::string thread_names(pid_t pid)
{
    std::string all;
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(t.path() / "comm");
        std::string name;
        // A thread can end between the listing and this read; the read then fails and the thread
        // is left out.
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
        // Only device lines start with a digit; `idx` is read just to step over the index to the
        // name behind it.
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

class IpdecoderProtocol : public BoxRootTest {
protected:
    void SetUp() override
    {
        if (!box_net_real()) GTEST_SKIP() << "runs inside tools/netns-run";
        BoxRootTest::SetUp();
    }
};

}  // namespace

TEST_F(IpdecoderProtocol, JoinsTheGroupAndStopsOnSigint)
{
    // The folder comes from the environment at run time, so the test fails here when the runner
    // has not set it.
    const char* bin = getenv("BOX_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    std::string exe = std::string(bin) + "/ipdecoder";
    std::string log = real("/tmp/ipdecoder.log");
    // The child is given this process's `environ`, so BOX_ROOT must be set before the spawn; it is
    // removed afterwards so that it does not carry over into later tests.
    setenv("BOX_ROOT", m_root.c_str(), 1);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in this order in the child: the log becomes stdout first, then stderr is
    // made a copy of it. The other way round, stderr would go to the test's own output.
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    unsetenv("BOX_ROOT");

    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        up = thread_names(pid).find("protocolServer\n") != std::string::npos && igmp_member("lo");
    }
    EXPECT_TRUE(up) << readFile("/tmp/ipdecoder.log");

    kill(pid, SIGINT);
    // -1 stands for "still running". It is set again after each pass because only a successful
    // waitpid gives a status worth reading.
    int status = -1;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = -1;
    }
    // The child is killed and reaped before FAIL, which returns from the test at once.
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "ipdecoder did not end on SIGINT";
    }
    // Both checks are needed: death by SIGINT gives the raw status 2, whose WEXITSTATUS is also 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile("/tmp/ipdecoder.log");
    EXPECT_FALSE(igmp_member("lo"));
}
