// Loopback TCP ends for the tests (see tcp_peer.h).
#include "tcp_peer.h"

#include "fd_read.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

// Gives tests both ends of a loopback TCP connection: a blocking client driven by the calling
// thread, and a listening peer with a thread of its own. The client holds one descriptor, with -1
// meaning closed, and its timed waits turn a fixed deadline into a poll timeout that never goes
// below zero. The peer's thread accepts, reads and closes, while the test sends and waits through
// state shared under one lock. Only that thread closes or replaces the connection while it runs,
// which keeps its copy of the descriptor valid between locks.
int ms_left(std::chrono::steady_clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// Any failure leaves m_fd at -1, which ok() reports; nothing is thrown.
TcpTestClient::TcpTestClient(int port, const char* fromAddr)
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (fromAddr != nullptr) {
        inet_pton(AF_INET, fromAddr, &a.sin_addr);
        // The port is still 0 here, so the system picks the source port and only the address is
        // fixed.
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close();
            return;
        }
    }
    // The same structure now becomes the destination.
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
}

TcpTestClient::~TcpTestClient() { close(); }

// Goes on after partial sends until all bytes are out. An empty string succeeds if the socket is
// open.
bool TcpTestClient::send(const std::string& bytes)
{
    size_t done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error result instead of a SIGPIPE
        // that would end the test program.
        ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return m_fd >= 0;
}

std::string TcpTestClient::recv(size_t n, int ms) { return read_within(m_fd, n, ms); }

bool TcpTestClient::closedWithin(int ms)
{
    // The deadline is set once, so a peer that keeps sending cannot stretch the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_fd >= 0) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, ms_left(end)) <= 0) return false;
        char buf[4096];
        ssize_t r = ::recv(m_fd, buf, sizeof buf, 0);
        // A reset shows up as an error from recv and counts as closed, like end of stream.
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    // Reached only when this client has no open descriptor.
    return true;
}

void TcpTestClient::abort()
{
    if (m_fd < 0) return;
    // Lingering with a zero timeout makes close send a reset and drop unsent data, instead of the
    // normal orderly end.
    linger l{1, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

void TcpTestClient::close()
{
    if (m_fd >= 0) ::close(m_fd);
    // Makes a second close harmless, so the destructor may follow abort() or close().
    m_fd = -1;
}

// Only the low 16 bits of the length fit: 300 (0x012C) becomes the bytes 2C 01, and 65536 becomes
// 00 00. The length need not match what is sent afterwards, so a test can announce more than it
// delivers.
std::string tcp_frame_head(uint8_t cmd, uint32_t len)
{
    return std::string{'$', static_cast<char>(cmd), static_cast<char>(len & 0xFF), static_cast<char>((len >> 8) & 0xFF)};
}

std::string tcp_frame(uint8_t cmd, const std::string& payload)
{
    return tcp_frame_head(cmd, static_cast<uint32_t>(payload.size())) + payload;
}

EncoderPeer::EncoderPeer()
{
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the system choose; getsockname then reports which port it was.
    socklen_t len = sizeof a;
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 4) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    m_port = ntohs(a.sin_port);
    // Started last, once the listening socket is ready. After a failed setup there is no thread
    // and port() stays 0.
    m_thread = std::thread([this] { run(); });
}

EncoderPeer::~EncoderPeer()
{
    m_stop = true;
    // The thread sees m_stop after at most one 20 ms poll. Joining before the closes means nobody
    // else still uses the descriptors.
    if (m_thread.joinable()) m_thread.join();
    if (m_conn >= 0) ::close(m_conn);
    if (m_listen >= 0) ::close(m_listen);
}

void EncoderPeer::run()
{
    while (!m_stop) {
        const int conn = underLock([&] { return m_conn; });
        pollfd p[2] = {{m_listen, POLLIN, 0}, {conn, POLLIN, 0}};
        // The short timeout also bounds how long a stop request goes unnoticed.
        if (poll(p, conn >= 0 ? 2 : 1, 20) <= 0) continue;
        if (p[0].revents & POLLIN) {
            int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                underLock([&] {
                    if (m_conn >= 0) ::close(m_conn);  // the newer connection wins, as on an encoder
                    m_conn = fd;
                    m_accepted++;
                });
                m_cv.notify_all();
            }
            // The polled connection may just have been closed and replaced, so its result is
            // dropped and the loop starts afresh.
            continue;
        }
        if (conn < 0 || !(p[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        // Reads without blocking, so the loop always gets back to checking m_stop.
        ssize_t n = ::recv(conn, buf, sizeof buf, MSG_DONTWAIT);
        underLock([&] {
            if (n > 0) m_received.append(buf, static_cast<size_t>(n));
            else if (n <= 0 && errno != EAGAIN && m_conn == conn) {
                ::close(m_conn);
                m_conn = -1;
            }
        });
        m_cv.notify_all();
    }
}

int EncoderPeer::accepted() { return underLock([&] { return m_accepted; }); }

bool EncoderPeer::waitAccepted(int count, int ms)
{
    // The count never goes down: to wait for a reconnect after the first connection, ask for 2.
    return waitFor(ms, [&] { return m_accepted >= count; });
}

bool EncoderPeer::send(const std::string& bytes)
{
    // Holding the lock keeps run() from closing the connection in the middle of the send. A
    // partial send counts as failure.
    return underLock([&] {
        return m_conn >= 0 &&
               ::send(m_conn, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    });
}

std::string EncoderPeer::received() { return locked(m_received); }

bool EncoderPeer::waitReceived(size_t n, int ms)
{
    // Counts bytes since the last clearReceived(), across reconnects, because a new connection
    // does not empty the buffer.
    return waitFor(ms, [&] { return m_received.size() >= n; });
}

void EncoderPeer::clearReceived()
{
    underLock([&] { m_received.clear(); });
}

void EncoderPeer::closeConnection()
{
    // Only the peer's thread closes the descriptor (it then reads end of
    // stream), so its number is never reused under that thread's feet.
    underLock([&] {
        if (m_conn >= 0) shutdown(m_conn, SHUT_RDWR);
    });
}
