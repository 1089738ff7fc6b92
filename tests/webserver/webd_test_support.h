// Shared by the web server's tests: a capture of the web server's log lines,
// loopback sockets, and running a real client. Log lines may arrive from a
// test's server thread, so the capture locks.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "webserver/webd_log.h"

class WebdLogCapture {
public:
    WebdLogCapture()
    {
        webd_log_set_sink([this](int priority, const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.emplace_back(priority, line);
        });
    }
    ~WebdLogCapture() { webd_log_set_sink({}); }
    // Lines holding `text`.
    size_t count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const auto& l : m_lines)
            if (l.second.find(text) != std::string::npos) ++n;
        return n;
    }
    bool has(const std::string& text) const { return count(text) > 0; }
    std::vector<std::pair<int, std::string>> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_lines;
};

// A listening TCP socket on 127.0.0.1 and a free port; -1 on failure.
inline int webd_listen_loopback(int* pPort, int backlog = 128)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || listen(fd, backlog) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) < 0) {
        close(fd);
        return -1;
    }
    *pPort = ntohs(a.sin_port);
    return fd;
}

// A connected TCP client to 127.0.0.1:port, from another loopback address
// when `from` names one (a second peer as the server sees it); -1 on failure.
inline int webd_connect_loopback(int port, const char* from = nullptr)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (from && (inet_pton(AF_INET, from, &a.sin_addr) != 1 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)) {
        close(fd);
        return -1;
    }
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A test server's loop on its own thread over a non-blocking listening
// socket on 127.0.0.1:0; the loop runs until stop() (which joins it).
class LoopbackServerThread {
public:
    virtual ~LoopbackServerThread() = default;
    bool start()
    {
        m_stop = false;
        m_listen = webd_listen_loopback(&m_port, 256);
        if (m_listen < 0) return false;
        fcntl(m_listen, F_SETFL, O_NONBLOCK);
        m_thread = std::thread([this] { loop(); });
        return true;
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listen >= 0) close(m_listen);
        m_listen = -1;
    }
    int port() const { return m_port; }

protected:
    virtual void loop() = 0;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

// Runs a shell command line and returns what it printed (stdout and stderr).
inline std::string webd_run(const std::string& cmd, int* pStatus = nullptr)
{
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    if (pStatus) *pStatus = st;
    return out;
}

// Tests that time a real client run natively only: under qemu-arm every
// step takes several times as long, so a time bound would measure the
// emulator. Everything else runs there too.
inline bool webd_emulated() { return BOX_EMULATOR[0] != '\0'; }
#define WEBD_TIMED_NATIVE_ONLY() \
    if (webd_emulated()) GTEST_SKIP() << "timed real-peer tests run natively only"
