// UDP sockets for RTP: binding one port the way every RTP socket is bound,
// and finding a free even/odd port pair for SETUP. Called from the stream
// connection thread; the port settings are guarded for any thread.
#include "rtsplib/src/rtsp/source/rtp-socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace {

constexpr int kRcvBuf = 0x500000;
// Drawn offsets run over the even numbers 0 to 29998, so a base of 30000 gives ports 30000 to
// 59998.
constexpr int kPortSpan = 30000;
constexpr int kMaxDraws = 200;

// Guards the three settings below and the generator in drawEven(). It is not recursive, so no
// caller of drawEven() or basePort() may hold it.
std::mutex s_mutex;
uint16_t s_base_port = 30000;
char s_multicast_ip[46] = "228.255.255.255";
int s_multicast_num = 250;

// One generator for the process, seeded once: draws must differ between
// calls and threads without reseeding anything global.
int drawEven()
{
    static std::mt19937 gen(static_cast<std::mt19937::result_type>(
        std::random_device{}() ^ std::chrono::steady_clock::now().time_since_epoch().count()));
    std::lock_guard<std::mutex> lock(s_mutex);
    // Clearing the lowest bit rounds down to even: 12345 becomes 12344. An even base therefore
    // stays even after the addition.
    return static_cast<int>(gen() % kPortSpan) & ~1;
}

uint16_t basePort()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_base_port;
}

} // namespace

int socket_udp_bind(const char* ip, uint16_t port)
{
    char service[8];
    snprintf(service, sizeof service, "%d", port);
    addrinfo hints{};
    hints.ai_family = AF_INET; // IPv6 results are not used
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    // With AI_PASSIVE, a null host gives the wildcard address; an empty string is treated the same
    // way.
    if (getaddrinfo(ip && ip[0] ? ip : nullptr, service, &hints, &res) != 0) return -1;

    int fd = -1;
    // Tries the addresses in turn until one binds. A failed socket() or bind() moves on to the
    // next address, a failed option ends the search. Each failure leaves fd at -1, which is then
    // the result.
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET) continue;
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        const int on = 1;
        // Both options are set ahead of bind(): address reuse is judged there, and datagrams can
        // queue from then on.
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            printf("Reusing ADDR failed\n");
            close(fd);
            fd = -1;
            break;
        }
        const int size = kRcvBuf;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
            printf("SO_RCVBUF failed\n");
            close(fd);
            fd = -1;
            break;
        }
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    return fd;
}

int rtp_socket_create(const char* ip, int rtp[2], uint16_t port[2])
{
    const uint16_t base = basePort();
    if (!rtp || !port || (base & 1)) return -1;
    for (int draw = 0; draw < kMaxDraws; draw++) {
        const int draw_port = base + drawEven();
        // The sum is kept as int so that it cannot wrap before this test. With a base of 40000, a
        // draw of 29998 gives 69998 and is passed over, which still uses up one of the draws.
        if (draw_port + 1 > 65535) continue;
        const uint16_t p = static_cast<uint16_t>(draw_port);
        const int a = socket_udp_bind(ip, p);
        if (a < 0) continue;
        const int b = socket_udp_bind(ip, static_cast<uint16_t>(p + 1));
        // Half a pair is of no use: the lower socket is closed before the next draw, and the
        // caller's arrays are written only once both are bound.
        if (b < 0) {
            close(a);
            continue;
        }
        rtp[0] = a;
        rtp[1] = b;
        port[0] = p;
        port[1] = static_cast<uint16_t>(p + 1);
        return 0;
    }
    return -1;
}

void rtp_socket_close(int rtp[2])
{
    if (!rtp) return;
    for (int i = 0; i < 2; i++) {
        if (rtp[i] >= 0) close(rtp[i]);
        rtp[i] = -1;
    }
}

int rtp_socket_create_one(const char* ip, uint16_t port)
{
    for (int i = 0; i < 3; i++) {
        const int fd = socket_udp_bind(ip, port);
        if (fd >= 0) return fd;
    }
    return -1;
}

int rtp_socket_create_m(int rtp[2], uint16_t port[2])
{
    if (!rtp || !port) return -1;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const uint16_t p = static_cast<uint16_t>(basePort() + drawEven());
    rtp[0] = rtp[1] = fd;
    port[0] = p;
    port[1] = static_cast<uint16_t>(p + 2);
    return 0;
}

int rtp_socket_set_port_range(uint16_t base)
{
    if (base & 1) return -1;
    std::lock_guard<std::mutex> lock(s_mutex);
    s_base_port = base;
    return 0;
}

void rtp_socket_get_port_range(uint16_t port[2])
{
    // Reading and advancing under one lock gives simultaneous callers different pairs, such as
    // 30000/30001 and then 30002/30003. The step of 2 keeps the base even, and later draws start
    // from the moved base.
    std::lock_guard<std::mutex> lock(s_mutex);
    port[0] = s_base_port;
    port[1] = static_cast<uint16_t>(s_base_port + 1);
    s_base_port = static_cast<uint16_t>(s_base_port + 2);
}

int rtp_socket_set_multicast_range(const char* ip, int num)
{
    // Text of up to 45 characters fits with its terminator; longer text is refused, not cut, and
    // the old range stays. The address format is not checked.
    if (!ip || strlen(ip) >= sizeof s_multicast_ip) return -1;
    std::lock_guard<std::mutex> lock(s_mutex);
    snprintf(s_multicast_ip, sizeof s_multicast_ip, "%s", ip);
    s_multicast_num = num;
    return 0;
}

void rtp_socket_get_multicast_range(char ip[46], int* num)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // Either output may be null when the caller wants only the other.
    if (ip) snprintf(ip, 46, "%s", s_multicast_ip);
    if (num) *num = s_multicast_num;
}
