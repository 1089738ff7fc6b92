// The HTTP client's four calls. Waits use poll (a descriptor above 1023 is
// fine), restarted on EINTR with the time left; sends never raise SIGPIPE.
// Runs on the caller's thread.
#include "modules/HttpClient.h"

#include "platform/box_clock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Bounds the wait in Http_Connect once connect() has answered EINPROGRESS; without it an
// unreachable address would hold the caller for the kernel's own, much longer limit.
constexpr int kConnectTimeoutMs = 1000;
// The budget belongs to one whole Http_Send call and is not refilled by progress: 10 retries of 5
// ms add at most about 50 ms of sleep.
constexpr int kSendRetries = 10;
constexpr uint32_t kSendRetryMs = 5;
constexpr const char* kRequestHead =
    "POST %s HTTP/1.1\r\n"
    "Host: %s\r\n"
    "Accept: */*\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Length: %d\r\n"
    "\r\n";

// Waits for `events` on fd: >0 ready, 0 time-out, -1 error (errno set).
int wait_fd(int fd, short events, int64_t s64Ms)
{
    using Clock = std::chrono::steady_clock;
    // A fixed point on the steady clock, so restarts after a signal do not lengthen the wait and a
    // change of the wall clock does not disturb it.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(s64Ms, 0));
    for (;;) {
        const int64_t left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, events, 0};
        // The clamp to 0 matters: poll takes a negative time as "wait for ever". With the time
        // used up, poll still looks once and returns 0 or a ready descriptor.
        const int r = poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX)));
        if (r >= 0 || errno != EINTR) return r;
    }
}

// Widened before the multiplication: 3,000,000 s gives 3,000,000,000 ms, which an int cannot hold.
// Negative seconds count as 0, a plain look without waiting.
int64_t seconds_ms(int s32Seconds) { return static_cast<int64_t>(std::max(s32Seconds, 0)) * 1000; }

// close() may overwrite errno, so the reason of the failure is kept across it for the caller.
int connect_failed(int fd)
{
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

}  // namespace

int Http_Connect(const char* pIp, int s32Port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printf("socket error:%d %s\n", errno, strerror(errno));
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (pIp == nullptr || inet_pton(AF_INET, pIp, &addr.sin_addr) != 1) {
        printf("ip:%s inet_pton error:%d %s\n", pIp ? pIp : "(null)", errno, strerror(errno));
        return connect_failed(fd);
    }
    // A port outside 1..65535 would silently name another one.
    if (s32Port < 1 || s32Port > 65535) {
        printf("connect error:%d %s\n", EINVAL, strerror(EINVAL));
        return connect_failed(fd);
    }
    addr.sin_port = htons(static_cast<uint16_t>(s32Port));
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        perror("Setting SO_REUSEADDR error");
        return connect_failed(fd);
    }
    // Non-blocking mode makes connect() return at once, so that wait_fd can bound the handshake.
    // The old flags are kept to be put back at the end.
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        printf("fcntl error:%d %s\n", errno, strerror(errno));
        return connect_failed(fd);
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) {
            printf("connect error:%d %s\n", errno, strerror(errno));
            return connect_failed(fd);
        }
        const int r = wait_fd(fd, POLLIN | POLLOUT, kConnectTimeoutMs);
        if (r < 0) {
            printf("select error:%d %s,Sockfd=%d\n", errno, strerror(errno), fd);
            return connect_failed(fd);
        }
        if (r == 0) {
            printf("connect timeout. error:%d %s\n", errno, strerror(errno));
            return connect_failed(fd);
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        // A ready descriptor says that the handshake has ended, not that it succeeded; a refused
        // connection also wakes poll. SO_ERROR holds the real outcome, 0 for connected.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) < 0 || soError != 0) {
            printf("getsockopt SO_ERROR=%d errno:%d %s\n", soError, errno, strerror(soError ? soError : errno));
            return connect_failed(fd);
        }
    }
    // Back to blocking mode, which Http_Send and Http_Recv then meet on this socket.
    if (fcntl(fd, F_SETFL, flags) < 0) {
        printf("fcntl error:%d %s\n", errno, strerror(errno));
        return connect_failed(fd);
    }
    return fd;
}

int Http_Post(char* pBuf, size_t u32Size, const char* pPath, const void* pBody, int s32BodyLen)
{
    if (pBuf == nullptr || pPath == nullptr) return -1;
    const int bodyLen = (s32BodyLen < 1 || pBody == nullptr) ? 0 : s32BodyLen;
    // A measuring pass: snprintf with no buffer returns the header's length without the
    // terminating zero. The same arguments must go to the second call below, or the length would
    // be wrong.
    const int head = snprintf(nullptr, 0, kRequestHead, pPath, HTTP_CLIENT_HOST, bodyLen);
    // Summed in 64 bits so that the sum cannot wrap. The INT_MAX limit is there because the total
    // is returned as an int.
    if (head < 0 || static_cast<uint64_t>(head) + static_cast<uint64_t>(bodyLen) > u32Size ||
        static_cast<uint64_t>(head) + static_cast<uint64_t>(bodyLen) > INT_MAX) {
        printf("Http_Post: request of %d + %d bytes does not fit %zu\n", head, bodyLen, u32Size);
        return -1;
    }
    // Formatted aside: the terminating zero need not fit the caller's buffer.
    std::vector<char> text(static_cast<size_t>(head) + 1);
    snprintf(text.data(), text.size(), kRequestHead, pPath, HTTP_CLIENT_HOST, bodyLen);
    memcpy(pBuf, text.data(), static_cast<size_t>(head));
    if (bodyLen > 0) memcpy(pBuf + head, pBody, static_cast<size_t>(bodyLen));
    return head + bodyLen;
}

int Http_Send(int s32Sock, const void* pBuf, int s32Len, int s32TimeoutS)
{
    if (s32Len < 0 || (pBuf == nullptr && s32Len > 0)) return -1;
    // One wait before the first byte; the loop below does not apply the time-out again. A length
    // of 0 passes through here too and then returns 0 without sending.
    if (wait_fd(s32Sock, POLLOUT, seconds_ms(s32TimeoutS)) <= 0) {
        printf("select error:%d %s\n", errno, strerror(errno));
        return -1;
    }
    const char* p = static_cast<const char*>(pBuf);
    int sent = 0, retries = 0;
    while (sent < s32Len) {
        // Cleared so that a send() returning 0 is not judged by an EAGAIN left from an earlier
        // call.
        errno = 0;
        const ssize_t n = send(s32Sock, p + sent, static_cast<size_t>(s32Len - sent), MSG_NOSIGNAL);
        if (n > 0) {
            // send() may take part of the data; the next round continues behind the bytes already
            // accepted.
            sent += static_cast<int>(n);
            continue;
        }
        if ((errno == EAGAIN || errno == EINTR) && ++retries <= kSendRetries) {
            box_sleep_ms(kSendRetryMs);
            continue;
        }
        printf("send error:%d %s\n", errno, strerror(errno));
        return -1;
    }
    return 0;
}

int Http_Recv(int s32Sock, void* pBuf, int s32Size, int s32TimeoutS)
{
    if (pBuf == nullptr || s32Size < 1) {
        printf("recv error:%d %s\n", EINVAL, strerror(EINVAL));
        return -1;
    }
    // poll also reports a hang-up or socket error as ready, so those cases go on to recv(), which
    // names them.
    if (wait_fd(s32Sock, POLLIN, seconds_ms(s32TimeoutS)) <= 0) {
        printf("select error:%d %s\n", errno, strerror(errno));
        return -1;
    }
    const ssize_t n = recv(s32Sock, pBuf, static_cast<size_t>(s32Size), 0);
    // A result of 0 means the peer has closed its side. It is answered like an error, so a caller
    // reading until the end sees -1 there.
    if (n <= 0) {
        printf("recv error:%d %s\n", errno, strerror(errno));
        return -1;
    }
    return static_cast<int>(n);
}
