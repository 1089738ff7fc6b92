// The service daemon stand-in: non-blocking opens and a 50 ms poll, so that
// close() and the destructor end it whatever the box does.
#include "fake_daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

// Plays the daemon on one thread: serve() opens both pipes, cuts the incoming bytes into requests
// and passes each to handle(), which logs it and answers start requests. The mutex guards the log
// and the scripted answer, result and lease, which the test may change while the thread runs. The
// two descriptors have no lock: the thread owns them until close() has joined it. The stop flag is
// what ends the thread's loops.
FakeDaemon::FakeDaemon(const std::string& root) : m_root(root)
{
    // A box that went away must not end the test program.
    signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directories(root + "/mnt/mtd");
    // An existing pipe makes mkfifo fail, which is ignored, so a second daemon can reuse the same
    // root.
    for (const char* f : {"/mnt/mtd/fifodeamon", "/mnt/mtd/fifodeamonwr"}) mkfifo((root + f).c_str(), 0600);
}

FakeDaemon::~FakeDaemon() { close(); }

void FakeDaemon::open(bool bRequestFirst)
{
    // Assigning to a thread that is still joinable would terminate the program, so an earlier run
    // is ended first. The flag is cleared before the new thread starts, as serve() would otherwise
    // return at once.
    close();
    m_stop = false;
    m_thread = std::thread([this, bRequestFirst] { serve(bRequestFirst); });
}

void FakeDaemon::close()
{
    // Flag, join, then close: closing earlier could pull a descriptor from under the thread's poll
    // or write. A second call finds no thread and both descriptors at -1, and does nothing.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_reqFd >= 0) ::close(m_reqFd);
    if (m_ansFd >= 0) ::close(m_ansFd);
    m_reqFd = m_ansFd = -1;
}

void FakeDaemon::answer(Answer a, int s32Result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = a;
    m_result = s32Result;
}

void FakeDaemon::lease(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lease = text;
}

std::vector<std::string> FakeDaemon::requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t FakeDaemon::count(const std::string& request)
{
    size_t n = 0;
    // Logged requests keep their closing '!', so the text compared must have it too.
    for (const std::string& r : requests()) n += r == request ? 1 : 0;
    return n;
}

bool FakeDaemon::waitFor(const std::string& request, size_t n, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The log is not cleared by open(), so waiting for a second identical request needs n = 2.
    while (count(request) < n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The answer pipe opens once the box reads it.
bool FakeDaemon::openAnswer()
{
    std::string path = m_root + "/mnt/mtd/fifodeamonwr";
    while (!m_stop) {
        // A non-blocking open for writing fails while the pipe has no reader, hence the retries. A
        // blocking one would hang the join in close().
        m_ansFd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_ansFd >= 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void FakeDaemon::handle(const std::string& request)
{
    Answer a;
    int s32Result;
    std::string lease;
    {
        // The script is copied and the lock released before any file or pipe work, because
        // openAnswer() may retry for long and the test's calls need the lock meanwhile.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        a = m_answer;
        s32Result = m_result;
        lease = m_lease;
    }
    if (request.rfind("ss udhcpc start ", 0) != 0) return;
    if (!lease.empty()) std::ofstream(m_root + "/etc/network.conf", std::ios::binary | std::ios::trunc) << lease;
    std::string text;
    if (a == Answer::Return) text = "ss udhcpc return " + std::to_string(s32Result);
    if (a == Answer::NoReturn) text = "ss udhcpc busy";
    if (text.empty()) return;
    // With SIGPIPE ignored, a reader that has gone shows up as a failed write.
    if (m_ansFd < 0 || write(m_ansFd, text.data(), text.size()) < 0) {
        // The box closed its end: take the pipe again for its next run.
        if (m_ansFd >= 0) ::close(m_ansFd);
        m_ansFd = -1;
        if (openAnswer() && write(m_ansFd, text.data(), text.size()) < 0) perror("fake daemon: answer");
    }
}

void FakeDaemon::serve(bool bRequestFirst)
{
    std::string reqPath = m_root + "/mnt/mtd/fifodeamon";
    if (!bRequestFirst && !openAnswer()) return;
    m_reqFd = ::open(reqPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_reqFd < 0) {
        perror("fake daemon: fifodeamon");
        return;
    }
    if (bRequestFirst && !openAnswer()) return;
    // A read may end in mid-request or carry several: "a!b" handles "a!" and keeps "b" for the
    // next read.
    std::string pending;
    while (!m_stop) {
        pollfd p{m_reqFd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[512];
        ssize_t n = read(m_reqFd, buf, sizeof buf);
        if (n <= 0) {
            // No writer for now (the box reopens its ends).
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        pending.append(buf, static_cast<size_t>(n));
        // Every request ends with '!'.
        for (size_t end; (end = pending.find('!')) != std::string::npos; pending.erase(0, end + 1))
            handle(pending.substr(0, end + 1));
    }
}
