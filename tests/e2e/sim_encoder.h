// tools/sim-encoder in end-to-end tests: one simulated encoder (control
// protocol and stream) on the peer end of tools/netns-run --veth, ended with
// its stream by stop(). The test thread only; the encoder is a child process.
#pragma once
#include "box_fixture.h"
#include "e2e/ipdecoder_process.h"
#include "platform/box_net.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

inline const char* peer_netns() { return getenv("BOX_PEER_NETNS"); }

// tools/sim-encoder on the peer end, ended with its stream by stop().
class SimEncoder {
public:
    SimEncoder(const std::string& root, int id, const std::vector<std::string>& options)
    {
        m_ready = root + "/sim" + std::to_string(id) + ".ready";
        m_out = root + "/sim" + std::to_string(id) + ".out";
        std::vector<std::string> argv = {"nsenter", std::string("--net=") + peer_netns(), "python3",
                                         std::string(BOX_SOURCE_DIR) + "/tools/sim-encoder", "--id",
                                         std::to_string(id), "--ready", m_ready};
        argv.insert(argv.end(), options.begin(), options.end());
        m_pid = fork();
        if (m_pid == 0) {
            FILE* f = fopen(m_out.c_str(), "w");
            if (f != nullptr) {
                dup2(fileno(f), STDOUT_FILENO);
                dup2(fileno(f), STDERR_FILENO);
            }
            std::vector<char*> args;
            for (std::string& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~SimEncoder() { stop(); }
    bool waitReady(int seconds) const
    {
        for (int i = 0; i < seconds * 10; ++i) {
            if (access(m_ready.c_str(), F_OK) == 0) return true;
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void stop()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        if (wait_exit(m_pid, 10) < 0) ADD_FAILURE() << "tools/sim-encoder had to be killed";
        m_pid = -1;
    }
    std::string output() const
    {
        std::ifstream in(m_out);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    pid_t m_pid = -1;
    std::string m_ready, m_out;
};

}  // namespace e2e
