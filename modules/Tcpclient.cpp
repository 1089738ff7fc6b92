// The bounded write of every TCP sender (and of the serial guest server's port
// writes). Any thread: it keeps no state.
#include "modules/Tcpclient.h"

#include "modules/tcp_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr int kWaitMs = 1000;
constexpr int kRetries = 5;

// 0 when the descriptor takes bytes within the wait, else -1.
int fd_wait_writeable(int s32Fd)
{
    for (int s32Eintr = 0;;) {
        pollfd p{s32Fd, POLLOUT, 0};
        int s32Ret = poll(&p, 1, kWaitMs);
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
    if (n < 0 && errno == ENOTSOCK) n = write(s32Fd, p, len);
    return n;
}

// Bytes written (above 0), or -1.
ssize_t write_timedwait(int s32Fd, const uint8_t* p, size_t len)
{
    for (int s32Retry = 0;;) {
        ssize_t n = write_once(s32Fd, p, len);
        if (n > 0) return n;
        if (n == 0 || (errno != EINTR && errno != EAGAIN) || ++s32Retry > kRetries) return -1;
        printf("%s: n %d errno %d EAGAIN %d EINTR %d\n", "write_timedwait", static_cast<int>(n), errno, EAGAIN,
               EINTR);
    }
}

}  // namespace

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

void tcp_set_opt(int s32Fd, int level, int name, int value, const char* pFunc, const char* pOpt)
{
    if (setsockopt(s32Fd, level, name, &value, sizeof value) < 0 && pFunc != nullptr)
        TCP_ERR(pFunc, "setsockopt %s\n", pOpt);
}

void tcp_link_options(int s32Fd)
{
    tcp_set_opt(s32Fd, IPPROTO_TCP, TCP_NODELAY, 1, "SetNodelay", "TCP_NODELAY");
    tcp_set_opt(s32Fd, SOL_SOCKET, SO_KEEPALIVE, 1, "SetKeepalive", "SO_KEEPALIVE");
    tcp_set_opt(s32Fd, IPPROTO_TCP, TCP_KEEPIDLE, 5);
    tcp_set_opt(s32Fd, IPPROTO_TCP, TCP_KEEPINTVL, 5);
    tcp_set_opt(s32Fd, IPPROTO_TCP, TCP_KEEPCNT, 1);
}
