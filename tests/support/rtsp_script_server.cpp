// Scripted RTSP peer on loopback for the stream client's tests: answers each
// request from a script (replies cut into segments, '$' frames, delays,
// closes and resets) and records every request byte for byte. One
// connection; its own thread, stopped by the destructor.
#include "rtsp_script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

// The constructor already listens, so port() is known and a client can connect before start(); if
// it fails, ok() is false. The thread in run() accepts one connection, collects bytes up to a
// blank line, records that request and plays the next step of the script. m_steps is read there
// without a lock, hence script() before start(), while m_requests is shared under m_mutex. m_stop
// is polled about every millisecond, so stop() need not wait out a delay or a silent client.
RtspScriptServer::RtspScriptServer(uint16_t port)
{
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return;
    const int one = 1;
    // Lets a fixed port be bound again while connections of an earlier test are still in
    // TIME_WAIT.
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // getsockname() gives the port the system picked when 0 was asked for.
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 4) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(m_listen);
        m_listen = -1;
        return;
    }
    m_port = ntohs(a.sin_port);
}

RtspScriptServer::~RtspScriptServer()
{
    // The thread must be done first, as it polls m_listen.
    stop();
    if (m_listen >= 0) close(m_listen);
}

std::string RtspScriptServer::url(const std::string& path) const
{
    return "rtsp://127.0.0.1" + (m_port == 554 ? std::string() : ":" + std::to_string(m_port)) + path;
}

void RtspScriptServer::start()
{
    m_stop = 0;
    // The previous thread must have been joined by stop(): assigning over a running std::thread
    // ends the program.
    m_thread = std::thread([this] { run(); });
}

void RtspScriptServer::stop()
{
    m_stop = 1;
    // The joinable() test lets stop() be called twice, or without start().
    if (m_thread.joinable()) m_thread.join();
}

std::vector<std::string> RtspScriptServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool RtspScriptServer::waitRequests(size_t n, int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (requests().size() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, so a request that came during the final sleep still counts.
    return requests().size() >= n;
}

std::string RtspScriptServer::reply(int code, const std::string& headers, const std::string& body)
{
    // The {cseq} mark stays in the text until run() puts in the number of the request being
    // answered.
    std::string r = "RTSP/1.0 " + std::to_string(code) + (code == 200 ? " OK" : " Status") + "\r\nCSeq: {cseq}\r\n" +
                    headers;
    if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

std::string RtspScriptServer::frame(uint8_t channel, size_t length, char fill)
{
    std::string f;
    f.push_back('$');
    f.push_back(static_cast<char>(channel));
    // High byte first: a length of 300 is sent as 0x01 0x2C.
    f.push_back(static_cast<char>((length >> 8) & 0xFF));
    f.push_back(static_cast<char>(length & 0xFF));
    return f + std::string(length, fill);
}

bool RtspScriptServer::sendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer
        // an error here instead of a SIGPIPE that would end the test process.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void RtspScriptServer::run()
{
    if (m_listen < 0) return;
    int conn = -1;
    while (!m_stop && conn < 0) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 1) > 0) conn = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (conn < 0) return;
    const int one = 1;
    // Turns off Nagle's delay, so that small segments are not held back and merged before sending.
    setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::string in;
    size_t step = 0;
    bool open = true;
    while (!m_stop && open) {
        // The buffer is searched before more is read, so two requests that arrive together are
        // each answered in turn.
        const size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) {
            pollfd p{conn, POLLIN, 0};
            if (poll(&p, 1, 1) <= 0) continue;
            char buf[4096];
            const ssize_t n = recv(conn, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
            continue;
        }
        const std::string request = in.substr(0, end + 4);
        in.erase(0, end + 4);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
        }
        std::string cseq;
        const size_t at = request.find("\r\nCSeq: ");
        // The 8 skips "\r\nCSeq: ", so "CSeq: 3" yields "3". The closing CRLF is there because the
        // request ends in a blank line.
        if (at != std::string::npos) cseq = request.substr(at + 8, request.find("\r\n", at + 8) - at - 8);
        if (step >= m_steps.size()) continue;
        const Step& s = m_steps[step++];
        for (const Segment& seg : s.segments) {
            const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(seg.delayMs);
            while (!m_stop && std::chrono::steady_clock::now() < due)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::string bytes = seg.bytes;
            // Works on a copy, so the script keeps its marks.
            for (size_t p = bytes.find("{cseq}"); p != std::string::npos; p = bytes.find("{cseq}"))
                bytes.replace(p, 6, cseq);
            if (!sendAll(conn, bytes)) break;
        }
        if (s.end == Step::RESET) {
            // Lingering for zero seconds makes close() send a reset instead of an orderly end.
            const linger l{1, 0};
            setsockopt(conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        if (s.end != Step::KEEP) open = false;
    }
    // Without a scripted close the connection stays until the test stops us.
    while (!m_stop && open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    close(conn);
}
