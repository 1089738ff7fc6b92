// Loopback TCP ends for tests that talk to the box's TCP code: a client that
// connects to a box server, optionally from another loopback address, and a
// peer playing the encoder that the box's tunnels connect to. Every wait goes
// through poll, so descriptors above 1023 work.
#pragma once
#include "locked_records.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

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

// A loopback TCP peer playing the encoder of a tunnel: listens on an
// ephemeral port of 127.0.0.1, accepts one connection at a time on its own
// thread, records every byte it receives, sends what the test gives it and
// can close the connection. The test's thread calls it; its thread only
// accepts and reads.
class EncoderPeer : public LockedRecords {
public:
    EncoderPeer();
    ~EncoderPeer();
    EncoderPeer(const EncoderPeer&) = delete;
    EncoderPeer& operator=(const EncoderPeer&) = delete;

    int port() const { return m_port; }
    // Connections accepted so far.
    int accepted();
    bool waitAccepted(int count, int ms);
    // To the current connection; false without one.
    bool send(const std::string& bytes);
    std::string received();
    bool waitReceived(size_t n, int ms);
    void clearReceived();
    // Closes the current connection (the box reads end of stream).
    void closeConnection();

private:
    void run();
    int m_listen = -1;
    int m_port = 0;
    int m_conn = -1;
    int m_accepted = 0;
    std::string m_received;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
