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

int ms_left(std::chrono::steady_clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

TcpTestClient::TcpTestClient(int port, const char* fromAddr)
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (fromAddr != nullptr) {
        inet_pton(AF_INET, fromAddr, &a.sin_addr);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close();
            return;
        }
    }
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
}

TcpTestClient::~TcpTestClient() { close(); }

bool TcpTestClient::send(const std::string& bytes)
{
    size_t done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return m_fd >= 0;
}

std::string TcpTestClient::recv(size_t n, int ms) { return read_within(m_fd, n, ms); }

bool TcpTestClient::closedWithin(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_fd >= 0) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, ms_left(end)) <= 0) return false;
        char buf[4096];
        ssize_t r = ::recv(m_fd, buf, sizeof buf, 0);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return true;
}

void TcpTestClient::abort()
{
    if (m_fd < 0) return;
    linger l{1, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

void TcpTestClient::close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

std::string tcp_frame_head(uint8_t cmd, uint32_t len)
{
    return std::string{'$', static_cast<char>(cmd), static_cast<char>(len & 0xFF), static_cast<char>((len >> 8) & 0xFF)};
}

std::string tcp_frame(uint8_t cmd, const std::string& payload)
{
    return tcp_frame_head(cmd, static_cast<uint32_t>(payload.size())) + payload;
}
