// The real RTSP peer for tests: runs tools/rtsp-server (GStreamer's RTSP
// server) as a child process on 127.0.0.1, reads the port it prints and
// keeps its request lines. Ended (SIGTERM, then SIGKILL) by the destructor.
#include "rtsp_real_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#ifndef BOX_SOURCE_DIR
// The constructor forks the server with its output on a pipe, and a reader thread splits that
// output into m_lines while the constructor polls them for the "port N" line. The public
// constructor and vlc() differ only in the command line they build. m_mutex guards m_lines, the
// state shared with the reader; m_port and m_portLine are written only during construction. A
// failed start leaves m_port at 0, so check ok() first.
#define BOX_SOURCE_DIR "."
#endif

std::vector<std::string> RealRtspServer::h264AacMount(const std::string& path, const std::string& transports)
{
    // GStreamer's RTSP server finds the streams by the names pay0 and pay1. A key frame comes at
    // least every 25 frames, one second here, and config-interval=-1 repeats SPS and PPS with
    // each, so a client that joins late can start decoding.
    return {"--mount", path, transports,
            "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=25/1 ! "
            "x264enc tune=zerolatency key-int-max=25 bframes=0 ! h264parse ! "
            "rtph264pay name=pay0 pt=96 config-interval=-1 "
            "audiotestsrc is-live=true ! audio/x-raw,rate=48000,channels=2 ! avenc_aac ! aacparse ! "
            "rtpmp4gpay name=pay1 pt=97"};
}

namespace {

std::vector<std::string> gstreamerArgv(const std::vector<std::string>& args, const std::string& address)
{
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(BOX_SOURCE_DIR) + "/tools/rtsp-server",
                                     "--address", address};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace

RealRtspServer::RealRtspServer(const std::vector<std::string>& args, const std::string& netns,
                               const std::string& address)
    : RealRtspServer(gstreamerArgv(args, address), netns, address, true)
{
}

std::unique_ptr<RealRtspServer> RealRtspServer::vlc(const std::string& file, const std::vector<std::string>& vlcArgs,
                                                    const std::string& netns, const std::string& address)
{
    std::vector<std::string> argv = {"/bin/bash", std::string(BOX_SOURCE_DIR) + "/tools/vlc-serve", "--address",
                                     address};
    argv.insert(argv.end(), vlcArgs.begin(), vlcArgs.end());
    argv.push_back(file);
    // A plain new, because std::make_unique cannot reach the private constructor.
    return std::unique_ptr<RealRtspServer>(new RealRtspServer(argv, netns, address, true));
}

// The unnamed bool only tells this overload from the public one, which takes the same first three
// types.
RealRtspServer::RealRtspServer(const std::vector<std::string>& argvIn, const std::string& netns,
                               const std::string& address, bool)
    : m_address(address)
{
    int fds[2];
    // Close-on-exec drops the pipe's original ends in the child at execv(); the copies dup2()
    // makes there stay open.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = argvIn;
    const int ns = netns.empty() ? -1 : open(netns.c_str(), O_RDONLY | O_CLOEXEC);
    if (!netns.empty() && ns < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    std::vector<char*> cargv;
    // Built before fork(): in a child forked from a threaded process, another thread may have held
    // the allocator's lock.
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);

    m_pid = fork();
    if (m_pid == 0) {
        // Only the child changes its network namespace; the test process keeps its own.
        if (ns >= 0 && setns(ns, CLONE_NEWNET) != 0) _exit(126);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    // The parent must give up its write end, or the reader would never see end of file and the
    // destructor's join would hang.
    close(fds[1]);
    if (ns >= 0) close(ns);
    if (m_pid < 0) {
        close(fds[0]);
        return;
    }
    m_out = fds[0];
    m_reader = std::thread([this] {
        std::string pending;
        char buf[1024];
        for (;;) {
            const ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, static_cast<size_t>(n));
            // An unfinished line waits in `pending`: "port 85" then "54\nreq" records "port 8554"
            // and keeps "req".
            for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
        }
    });

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end && m_port == 0) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = 0; i < m_lines.size(); i++) {
                unsigned p = 0;
                if (sscanf(m_lines[i].c_str(), "port %u", &p) == 1 && p > 0 && p < 65536) {
                    m_port = static_cast<uint16_t>(p);
                    m_portLine = i;
                }
            }
        }
        if (m_port == 0) {
            int status;
            // A child that has already ended, for instance because execv() failed, cuts the wait
            // short. It is reaped here, so m_pid is cleared to keep the destructor from signalling
            // a pid that may be reused.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

RealRtspServer::~RealRtspServer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status;
        bool gone = false;
        // 300 rounds of 10 ms give the server about 3 seconds to end on SIGTERM.
        for (int i = 0; i < 300 && !gone; i++) {
            gone = waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!gone) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
    }
    // Joined only after the child has ended, since the reader sits in read() until the pipe's
    // write side is closed. m_out is closed last because that thread uses it.
    if (m_reader.joinable()) m_reader.join();
    if (m_out >= 0) close(m_out);
}

void RealRtspServer::kill9()
{
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status;
    waitpid(m_pid, &status, 0);
    // Already reaped, so the destructor has no process left to end.
    m_pid = -1;
}

std::string RealRtspServer::url(const std::string& path) const
{
    return "rtsp://" + m_address + ":" + std::to_string(m_port) + path;
}

std::vector<std::string> RealRtspServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    // Without a port, m_portLine means nothing, so the result is empty. rfind(..., 0) == 0 tests
    // for a prefix.
    for (size_t i = m_portLine + 1; m_port && i < m_lines.size(); i++)
        if (m_lines[i].rfind("request ", 0) == 0 || m_lines[i].rfind("refused ", 0) == 0) out.push_back(m_lines[i]);
    return out;
}

bool RealRtspServer::waitRequest(const std::string& what, int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // requests() locks only while it copies, so the reader can add lines between rounds. The
        // lines are searched before the clock is checked, so a timeout of 0 still looks once.
        for (const std::string& l : requests())
            if (l.find(what) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string RealRtspServer::output() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string all;
    for (const std::string& l : m_lines) all += l + "\n";
    return all;
}
