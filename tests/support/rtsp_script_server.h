// Scripted RTSP peer on loopback for the stream client's tests: answers each
// request from a script (replies cut into segments, '$' frames, delays,
// closes and resets) and records every request byte for byte. One
// connection; its own thread, stopped by the destructor.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RtspScriptServer {
public:
    struct Segment {
        std::string bytes; // "{cseq}" becomes the CSeq of the request answered
        int delayMs = 0;   // waited before this segment is sent
    };
    struct Step {
        std::vector<Segment> segments;
        enum { KEEP, CLOSE, RESET } end = KEEP; // what follows the segments
    };

    // Listens on 127.0.0.1 at `port` (0: one the system picks).
    explicit RtspScriptServer(uint16_t port = 0);
    ~RtspScriptServer();
    RtspScriptServer(const RtspScriptServer&) = delete;
    RtspScriptServer& operator=(const RtspScriptServer&) = delete;

    bool ok() const { return m_listen >= 0; }
    uint16_t port() const { return m_port; }
    // "rtsp://127.0.0.1[:port]<path>", the port left out when it is 554.
    std::string url(const std::string& path) const;

    // One step per request, in order; a request beyond the script is
    // recorded and left unanswered. Set before start().
    void script(std::vector<Step> steps) { m_steps = std::move(steps); }
    void start();
    void stop();
    std::vector<std::string> requests() const;
    // Waits until `n` requests are recorded (up to `timeoutMs`).
    bool waitRequests(size_t n, int timeoutMs) const;

    // A reply text: status line, CSeq placeholder, the given header lines
    // (each ending in CRLF) and a body with its Content-Length.
    static std::string reply(int code, const std::string& headers = "", const std::string& body = "");
    // An interleaved frame: '$', channel, big-endian length, then `length`
    // bytes of `fill` (or the given payload).
    static std::string frame(uint8_t channel, size_t length, char fill = 'x');

private:
    void run();
    bool sendAll(int fd, const std::string& bytes);

    int m_listen = -1;
    uint16_t m_port = 0;
    std::vector<Step> m_steps;
    std::thread m_thread;
    std::atomic<int> m_stop{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
};
