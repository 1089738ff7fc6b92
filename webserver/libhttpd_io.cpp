// One I/O layer for a connection: plain sockets (recv, send and sendmsg with
// MSG_NOSIGNAL) or the TLS adapter, by the connection's own HTTPS flag. Each
// call returns bytes, or would-block, closed or error. Web server thread only.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "libhttpd.h"
#include "ssl_adpt.h"
#include "webd_log.h"

namespace {

// Gives plain and TLS connections one result convention, so callers need not know which kind they
// hold. The single-call functions try once and turn errno or TLS codes into the HTTPD_IO values;
// the "fully" functions loop over them and poll the socket on would-block. The limit below, in
// milliseconds, covers a whole loop of either direction, not each wait.
constexpr int kWriteFullyMs = 2000;

// Either code can come from a read or a write, since TLS may have to send in order to receive and
// the reverse.
bool tlsWant(int r) { return r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE; }

// Waits for the socket to take more, within what is left of the deadline.
bool waitWritable(int fd, std::chrono::steady_clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without limit, so a spent deadline has to stop here.
    if (left.count() <= 0) return false;
    // POLLIN is included because a TLS write may be waiting for a record from the peer.
    pollfd p{fd, POLLOUT | POLLIN, 0};
    return poll(&p, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

// Pass a len above zero: recv also returns 0 for an empty buffer, which would be taken for a
// closed peer.
ssize_t httpd_conn_read(httpd_conn* hc, void* buf, size_t len)
{
    if (hc->is_ssl) {
        const int r = ssl_adpt_read(hc->ssl, buf, len);
        if (r > 0) return r;
        if (r == 0) return HTTPD_IO_CLOSED;
        return tlsWant(r) ? HTTPD_IO_AGAIN : HTTPD_IO_ERROR;
    }
    const ssize_t r = recv(hc->conn_fd, buf, len, 0);
    if (r > 0) return r;
    if (r == 0) return HTTPD_IO_CLOSED;
    // An interrupted call counts as would-block, so the caller simply tries again.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? HTTPD_IO_AGAIN : HTTPD_IO_ERROR;
}

ssize_t httpd_conn_write(httpd_conn* hc, const void* buf, size_t len)
{
    // Needed for TLS, where a result of 0 further down is reported as an error.
    if (len == 0) return 0;
    if (hc->is_ssl) {
        const int r = ssl_adpt_write(hc->ssl, buf, len);
        if (r > 0) return r;
        return tlsWant(r) ? HTTPD_IO_AGAIN : HTTPD_IO_ERROR;
    }
    // Without the flag, writing to a closed peer would raise SIGPIPE, which by default ends the
    // process.
    const ssize_t r = send(hc->conn_fd, buf, len, MSG_NOSIGNAL);
    if (r >= 0) return r;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? HTTPD_IO_AGAIN : HTTPD_IO_ERROR;
}

ssize_t httpd_conn_writev(httpd_conn* hc, const struct iovec* iov, int count)
{
    if (hc->is_ssl) {
        const int r = ssl_adpt_writev(hc->ssl, iov, count);
        if (r > 0) return r;
        if (r == 0) return 0;
        return tlsWant(r) ? HTTPD_IO_AGAIN : HTTPD_IO_ERROR;
    }
    msghdr m{};
    m.msg_iov = const_cast<struct iovec*>(iov);
    m.msg_iovlen = static_cast<size_t>(count);
    const ssize_t r = sendmsg(hc->conn_fd, &m, MSG_NOSIGNAL);
    if (r >= 0) return r;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? HTTPD_IO_AGAIN : HTTPD_IO_ERROR;
}

// Returns the bytes sent, and a count below len is the only sign of failure. If 600 of 1000 bytes
// are taken, the next round offers the other 400. The deadline is looked at only on would-block,
// so steady progress may run past it.
ssize_t httpd_write_fully(httpd_conn* hc, const void* buf, size_t len)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteFullyMs);
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < len) {
        const ssize_t r = httpd_conn_write(hc, p + done, len - done);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (r == HTTPD_IO_AGAIN && waitWritable(hc->conn_fd, end)) continue;
        if (hc->is_ssl) webd_syslog(LOG_ERR, "httpd_write_fully in ssl_adpt_write after %d:%d", static_cast<int>(done),
                                    static_cast<int>(len));
        break;
    }
    return static_cast<ssize_t>(done);
}

// A short count does not tell a closed peer from an error or a timeout. Reading comes before
// polling because poll cannot see bytes that the TLS layer has already taken from the socket.
ssize_t httpd_read_fully(httpd_conn* hc, void* buf, size_t len)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteFullyMs);
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    while (done < len) {
        const ssize_t r = httpd_conn_read(hc, p + done, len - done);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (r == HTTPD_IO_AGAIN) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd pf{hc->conn_fd, POLLIN, 0};
            if (left.count() > 0 && poll(&pf, 1, static_cast<int>(left.count())) > 0) continue;
        }
        break;
    }
    return static_cast<ssize_t>(done);
}

void httpd_set_ndelay(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    // The flags are written back with one bit added, which keeps the others; a failed F_GETFL
    // changes nothing.
    if (flags != -1 && !(flags & O_NDELAY)) fcntl(fd, F_SETFL, flags | O_NDELAY);
}

void httpd_clear_ndelay(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags != -1 && (flags & O_NDELAY)) fcntl(fd, F_SETFL, flags & ~O_NDELAY);
}
