// Socket helpers shared by the RTSP session and the RTP receivers: waiting for
// input, bounded reads, a connect with a time-out and a send of everything.
// Stateless; safe from any thread.
#include "rtsplib/src/socket/include/sockutil.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so 0.9 ms left gives 0 and poll() only looks without waiting.
// The result stays within 0 to INT_MAX because a negative time-out would make poll() wait for
// ever.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
}

// poll() for `events` until the deadline; EINTR restarts with the time left.
int pollUntil(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{};
        p.fd = fd;
        p.events = events;
        const int r = poll(&p, 1, msLeft(deadline));
        if (r > 0) {
            // poll() counts a descriptor that is not open as a ready one, so this case has to be
            // turned into an error here. POLLERR and POLLHUP still return 1; the caller's next
            // socket call then tells the reason.
            if (p.revents & POLLNVAL) {
                errno = EBADF;
                return -1;
            }
            return 1;
        }
        if (r == 0) {
            // Callers that turn a 0 into -1 rely on errno being set here.
            errno = ETIMEDOUT;
            return 0;
        }
        if (errno != EINTR) return -1;
    }
}

// A negative time-out counts as 0. Callers take the deadline once, before their loop, so that many
// short waits share one time budget.
Clock::time_point deadlineIn(int timeout_ms)
{
    return Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
}

int setBlocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
    const int want = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return want == flags ? 0 : fcntl(fd, F_SETFL, want);
}

} // namespace

int socket_select_read(int fd, int timeout_ms)
{
    const int r = pollUntil(fd, POLLIN, deadlineIn(timeout_ms));
    return r < 0 ? -1 : r;
}

int socket_recv_all_by_time(int fd, void* buf, size_t length, int flags, int timeout_ms)
{
    // The byte count is returned as an int, so a longer length could not be reported.
    if (length > INT_MAX || (!buf && length > 0)) {
        errno = EINVAL;
        return -1;
    }
    const auto deadline = deadlineIn(timeout_ms);
    char* p = static_cast<char*>(buf);
    size_t got = 0;
    while (got < length) {
        const int w = pollUntil(fd, POLLIN, deadline);
        if (w <= 0) return -1;
        // MSG_DONTWAIT keeps recv() from blocking past the deadline when poll() reported input
        // that is no longer there; the loop then waits again with the time left.
        const ssize_t n = recv(fd, p + got, length - got, flags | MSG_DONTWAIT);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<int>(length);
}

int socket_connect_by_time(int fd, const struct sockaddr* addr, socklen_t addrlen, int timeout_ms)
{
    if (setBlocking(fd, false) != 0) return -1;
    int r = connect(fd, addr, addrlen);
    if (r != 0 && errno == EINPROGRESS) {
        const int w = pollUntil(fd, POLLOUT, deadlineIn(timeout_ms));
        if (w > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            // Writable only means that the attempt has ended, and a refused connection ends it
            // too.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
                r = -1;
            } else if (err != 0) {
                errno = err;
                r = -1;
            } else {
                r = 0;
            }
        } else {
            r = -1;
        }
    }
    // Restoring the blocking mode can overwrite errno, so the connect error is put aside first. A
    // failed restore turns a successful connect into -1 and keeps the errno of fcntl().
    const int saved = errno;
    if (setBlocking(fd, true) != 0 && r == 0) return -1;
    errno = saved;
    return r == 0 ? 0 : -1;
}

int socket_send_all_by_time(int fd, const void* data, size_t length, int timeout_ms)
{
    if (length > INT_MAX || (!data && length > 0)) {
        errno = EINVAL;
        return -1;
    }
    const auto deadline = deadlineIn(timeout_ms);
    const char* p = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < length) {
        // Sending comes before waiting, so data that fits the socket buffer goes out even with a
        // time-out of 0. Only a full buffer leads to pollUntil().
        const ssize_t n = send(fd, p + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (pollUntil(fd, POLLOUT, deadline) <= 0) return -1;
            continue;
        }
        return -1;
    }
    return static_cast<int>(length);
}
