// The real RTSP peer for tests: runs tools/rtsp-server (GStreamer's RTSP
// server), or tools/vlc-serve (VLC), as a child process on 127.0.0.1, reads
// the port it prints and keeps its request lines. Ended (SIGTERM, then SIGKILL) by the destructor.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RealRtspServer {
public:
    // The H.264 + AAC mount of the stream tests: "/test", live encoders.
    static std::vector<std::string> h264AacMount(const std::string& path = "/test",
                                                 const std::string& transports = "udp,tcp,multicast");

    // `args` as for tools/rtsp-server; waits up to 60 s for its port. With
    // `netns` (a /proc/<pid>/ns/net path, such as $BOX_PEER_NETNS) the
    // server runs in that network namespace and serves on `address` there.
    explicit RealRtspServer(const std::vector<std::string>& args, const std::string& netns = "",
                            const std::string& address = "127.0.0.1");
    // VLC serving `file` at rtsp://address:port/vlc through tools/vlc-serve
    // (`vlcArgs` as for that tool, such as --multicast GROUP PORT). It
    // prints no request lines.
    static std::unique_ptr<RealRtspServer> vlc(const std::string& file, const std::vector<std::string>& vlcArgs = {},
                                               const std::string& netns = "", const std::string& address = "127.0.0.1");
    ~RealRtspServer();
    RealRtspServer(const RealRtspServer&) = delete;
    RealRtspServer& operator=(const RealRtspServer&) = delete;

    bool ok() const { return m_port != 0; }
    uint16_t port() const { return m_port; }
    std::string url(const std::string& path) const;
    // Request lines printed after the port line: "request METHOD URI", and
    // "refused METHOD URI (CHECK)" for credentials the server refused.
    std::vector<std::string> requests() const;
    // Waits up to `timeoutMs` for a request line holding `what` (its output
    // reaches us a little after its reply reaches the client).
    bool waitRequest(const std::string& what, int timeoutMs) const;
    // Everything it printed (for failure messages).
    std::string output() const;
    // Ends the server at once (SIGKILL), as a crash or a power cut would.
    void kill9();

private:
    RealRtspServer(const std::vector<std::string>& argv, const std::string& netns, const std::string& address,
                   bool);
    pid_t m_pid = -1;
    int m_out = -1;
    uint16_t m_port = 0;
    std::string m_address;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    size_t m_portLine = 0;
};
