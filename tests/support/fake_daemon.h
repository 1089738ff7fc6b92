// A stand-in for the box's service daemon on the two named pipes under a box
// root ("/mnt/mtd/fifodeamon" carries requests to it, "/mnt/mtd/fifodeamonwr"
// its answers). It opens its ends in either order, logs every request, answers
// start requests as the test scripts and writes the lease file first. Its own
// thread; the methods are for the test's thread.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeDaemon {
public:
    enum class Answer {
        Return,    // "ss udhcpc return N"
        NoReturn,  // an answer without the word the box looks for
        Silence,   // no answer at all
    };
    // Makes the pipes under `root` when missing. Opens nothing yet.
    explicit FakeDaemon(const std::string& root);
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    // Opens the daemon's ends (the request pipe first, or the answer pipe
    // first) and serves until close().
    void open(bool bRequestFirst = true);
    // Closes both ends, as a daemon that ends.
    void close();
    void answer(Answer a, int s32Result = 0);
    // Written to "/etc/network.conf" on each start request; "" leaves the file.
    void lease(const std::string& text);

    std::vector<std::string> requests();
    size_t count(const std::string& request);
    // Waits until `request` arrived `n` times in all; false on time-out.
    bool waitFor(const std::string& request, size_t n, int timeoutMs);

private:
    void serve(bool bRequestFirst);
    bool openAnswer();
    void handle(const std::string& request);

    std::string m_root;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    Answer m_answer = Answer::Return;
    int m_result = 0;
    std::string m_lease;
    int m_reqFd = -1;
    int m_ansFd = -1;
};
