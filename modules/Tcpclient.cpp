// The bounded write of every TCP sender (and of the serial guest server's port
// writes), the options of the box's TCP sockets and the tunnels' connect to
// an encoder. Any thread: nothing here keeps state.
#include "modules/Tcpclient.h"

#include "modules/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kWaitMs = 1000;
// The count is raised before it is compared, so five interruptions or refusals are tolerated and
// the sixth ends the attempt.
constexpr int kRetries = 5;
constexpr int kConnectMs = 2000;

// 0 when the descriptor takes bytes within the wait, else -1.
int fd_wait_writeable(int s32Fd)
{
    // Each interrupted poll starts a fresh wait of kWaitMs, so signals can stretch the limit from
    // 1 s to nearly 6 s.
    for (int s32Eintr = 0;;) {
        pollfd p{s32Fd, POLLOUT, 0};
        int s32Ret = poll(&p, 1, kWaitMs);
        // A positive result also covers an error or hang-up on the descriptor; the write that
        // follows then meets the error itself.
        if (s32Ret > 0) return 0;
        if (s32Ret == 0 || errno != EINTR) return -1;
        printf("%s: ret %d errno %d EINTR %d\n", "fd_wait_writeable", s32Ret, errno, s32Eintr);
        if (++s32Eintr > kRetries) return -1;
    }
}

// MSG_DONTWAIT: a blocking socket must not hold the writer past the bounded
// wait either (the guest server's clients are blocking).
ssize_t write_once(int s32Fd, const uint8_t* p, size_t len)
{
    ssize_t n = send(s32Fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A serial port is not a socket, so send refuses it and plain write takes over. MSG_DONTWAIT
    // has no effect there: whether write blocks depends on the descriptor's own flags.
    if (n < 0 && errno == ENOTSOCK) n = write(s32Fd, p, len);
    return n;
}

// Bytes written (above 0), or -1.
ssize_t write_timedwait(int s32Fd, const uint8_t* p, size_t len)
{
    for (int s32Retry = 0;;) {
        ssize_t n = write_once(s32Fd, p, len);
        if (n > 0) return n;
        // Zero is tested first because errno means something only after a negative result. EAGAIN
        // is retried at once, without another poll.
        if (n == 0 || (errno != EINTR && errno != EAGAIN) || ++s32Retry > kRetries) return -1;
        printf("%s: n %d errno %d EAGAIN %d EINTR %d\n", "write_timedwait", static_cast<int>(n), errno, EAGAIN,
               EINTR);
    }
}

}  // namespace

// Sends the whole buffer or fails. With 1000 bytes of which the first send takes 600, p moves on
// by 600, left becomes 400 and a new wait begins; the result is still 1000. The wait limit
// therefore applies to each piece, not to the whole call, and -1 does not tell how much has
// already gone out.
int safe_write(int s32Fd, const void* pBuf, int s32Len)
{
    if (s32Len <= 0) return s32Len;
    const uint8_t* p = static_cast<const uint8_t*>(pBuf);
    size_t left = static_cast<size_t>(s32Len);
    while (left > 0) {
        if (fd_wait_writeable(s32Fd) != 0) return -1;
        ssize_t n = write_timedwait(s32Fd, p, left);
        if (n < 0) return -1;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return s32Len;
}

// A failed option is never returned to the caller, so the socket stays in use without it; a null
// pFunc also suppresses the message.
void tcp_set_opt(int s32Fd, int level, int name, int value, const char* pFunc, const char* pOpt)
{
    if (setsockopt(s32Fd, level, name, &value, sizeof value) < 0 && pFunc != nullptr)
        TCP_ERR(pFunc, "setsockopt %s\n", pOpt);
}

void tcp_link_options(int s32Fd)
{
    tcp_set_opt(s32Fd, IPPROTO_TCP, TCP_NODELAY, 1, "SetNodelay", "TCP_NODELAY");
    tcp_set_opt(s32Fd, SOL_SOCKET, SO_KEEPALIVE, 1, "SetKeepalive", "SO_KEEPALIVE");
    // An idle link whose peer has vanished is dropped after about 10 s: 5 s of silence, one probe,
    // then 5 s without an answer.
    tcp_set_opt(s32Fd, IPPROTO_TCP, TCP_KEEPIDLE, 5);
    tcp_set_opt(s32Fd, IPPROTO_TCP, TCP_KEEPINTVL, 5);
    tcp_set_opt(s32Fd, IPPROTO_TCP, TCP_KEEPCNT, 1);
}

// On success the caller owns the returned descriptor, which stays non-blocking. Any negative value
// is a failure with nothing left open: -2 for a timeout, a negated error number when the
// connection fails during the wait, otherwise -1.
int connect_to_host(const char* pazHost, int s32Port)
{
    printf("hostip %s port %d\n", pazHost ? pazHost : "", s32Port);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(s32Port));
    // The address comes from another box's answer: only dotted IPv4 text.
    if (pazHost == nullptr || inet_pton(AF_INET, pazHost, &peer.sin_addr) != 1) {
        TCP_ERR("connect_to_host", "not an IPv4 address: %s\n", pazHost ? pazHost : "(none)");
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        TCP_ERR("connect_to_host", "Error on create TCP socket %d\n", fd);
        return fd;
    }
    tcp_link_options(fd);
    tcp_set_opt(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    const int s32Flags = fcntl(fd, F_GETFL);
    if (s32Flags < 0) {
        TCP_ERR("_nonblock_fd", "fcntl GET failed (%s)\n", strerror(errno));
        close(fd);
        return -1;
    }
    // Must come before connect, which would otherwise block for the system's own timeout instead
    // of kConnectMs.
    if (fcntl(fd, F_SETFL, s32Flags | O_NONBLOCK) < 0) {
        TCP_ERR("_nonblock_fd", "fcntl SET failed (%s)\n", strerror(errno));
        close(fd);
        return -1;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) return fd;
    if (errno != EINPROGRESS) {
        TCP_ERR("connect_to_host", "error connecting %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    int s32Ret;
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        s32Ret = poll(&p, 1, kConnectMs);
        if (s32Ret >= 0 || errno != EINTR) break;
        TCP_ERR("connect_to_host", "EINTR?\n");
    }
    if (s32Ret == 0) {
        TCP_ERR("connect_to_host", "Timeout in select()\n");
        close(fd);
        return -2;
    }
    if (s32Ret < 0) {
        TCP_ERR("connect_to_host", "Error connecting %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    // Writable only means the attempt has ended, for better or worse; SO_ERROR holds its outcome,
    // and errno is not set by it.
    int s32Err = 0;
    socklen_t len = sizeof s32Err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &s32Err, &len) < 0) {
        TCP_ERR("connect_to_host", "Error in getsockopt() %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    if (s32Err == 0) return fd;
    TCP_ERR("connect_to_host", "Error in delayed connection() %s\n", strerror(s32Err));
    close(fd);
    return -s32Err;
}
