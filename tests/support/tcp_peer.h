// Loopback TCP ends for tests that talk to the box's TCP code: a client that
// connects to a box server, optionally from another loopback address. Every
// wait goes through poll, so descriptors above 1023 work. Used from one thread.
#pragma once
#include <cstdint>
#include <string>

class TcpTestClient {
public:
    // Connects to 127.0.0.1:port, from `fromAddr` when given (bound first).
    explicit TcpTestClient(int port, const char* fromAddr = nullptr);
    ~TcpTestClient();
    TcpTestClient(const TcpTestClient&) = delete;
    TcpTestClient& operator=(const TcpTestClient&) = delete;

    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    bool send(const std::string& bytes);
    // What arrives until `n` bytes came, the peer closed or `ms` passed.
    std::string recv(size_t n, int ms);
    // True when the peer closes (end of stream or reset) within `ms`; bytes
    // that come first are skipped.
    bool closedWithin(int ms);
    // Resets the connection at once (as a killed process would leave it).
    void abort();
    void close();

private:
    int m_fd = -1;
};

// A frame of the box's framed TCP server: '$', command, little-endian length.
std::string tcp_frame(uint8_t cmd, const std::string& payload);
std::string tcp_frame_head(uint8_t cmd, uint32_t len);
