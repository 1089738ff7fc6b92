// TCP transport of the RTSP client: one connection with its framer. An
// exchange sends a request whole and reads through the framer until the
// reply with the request's CSeq; '$' frames are skipped, bytes after the
// reply stay in the framer. Used by the stream connection thread; between
// PLAY and the sink's stop only the TCP sink reads the framer.
#include "rtsplib/src/common/source/url.h"
#include "rtsplib/src/rtsp/client/rtsp-client-cancel.h"
#include "rtsplib/src/rtsp/client/rtsp-client.h"
#include "rtsplib/src/rtsp/source/rtsp-framer.h"
#include "rtsplib/src/rtsp/source/rtsp-parser.h"
#include "rtsplib/src/socket/include/sockutil.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Applies to each resolved address in turn, so a host name with three unreachable addresses can
// hold rtsp_client_connect for about 6 s.
constexpr int kConnectWaitMs = 2000;
constexpr int kReadWaitMs = 1000;     // per read
constexpr int kExchangeLimitMs = 10000; // in all, so steady '$' frames cannot hold a step forever
constexpr int kSendWaitMs = 5000;
constexpr size_t kReadChunk = 4096;

// Bounds how late a cancel is noticed: a full kReadWaitMs wait is cut into at most 200 slices with
// a check after each.
constexpr int kCancelStepMs = 5;

// One check per thread, so rtsp_client_set_cancel must be called on the thread that runs the
// exchange. Null turns the slicing off and leaves one plain wait.
thread_local rtsp_client_cancel t_cancel = nullptr;

// Waits up to `ms` for input, looking at the thread's cancel check every few
// milliseconds: 1 readable, 0 time-out, -1 failure, -2 cut short.
int waitReadable(int fd, int ms)
{
    if (!t_cancel) return socket_select_read(fd, ms);
    // The last slice is shortened to fit: ms = 12 waits 5, 5 and 2. Input or a failure ends the
    // wait at once; the cancel check is asked only after a slice that brought nothing.
    for (int left = ms; left > 0; left -= kCancelStepMs) {
        const int r = socket_select_read(fd, left < kCancelStepMs ? left : kCancelStepMs);
        if (r != 0) return r;
        if (t_cancel()) return -2;
    }
    return 0;
}

// The CSeq the request carries, or -1.
long requestCseq(const char* req, size_t bytes)
{
    // The request comes as a pointer and a length. The copy keeps the search inside it and gives
    // strtol a terminated text.
    const std::string text(req, bytes);
    // The leading CR LF ties the match to the start of a header line. The 7 skipped below is the
    // length of the search text, and strtol passes over the blank, so "CSeq: 12" gives 12.
    const size_t at = text.find("\r\nCSeq:");
    if (at == std::string::npos) return -1;
    return strtol(text.c_str() + at + 7, nullptr, 10);
}

} // namespace

// Socket, host, port and framer describe one connection: rtsp_client_connect sets them together
// once everything has succeeded, and rtsp_client_disconnect clears them together.
struct rtsp_client_tcp_transport_t {
    int sock = -1;
    std::string host;
    uint16_t port = 0;
    std::unique_ptr<RtspFramer> framer;
    rtsp_client_ondata ondata = nullptr;
    void* param = nullptr;
};

void rtsp_client_set_cancel(rtsp_client_cancel cancel) { t_cancel = cancel; }

rtsp_client_tcp_transport_t* rtsp_client_tcp_transport_create(rtsp_client_ondata ondata, void* param)
{
    rtsp_client_tcp_transport_t* t = new (std::nothrow) rtsp_client_tcp_transport_t;
    if (!t) return nullptr;
    t->ondata = ondata;
    t->param = param;
    return t;
}

int rtsp_client_tcp_transport_destroy(rtsp_client_tcp_transport_t* transport)
{
    if (!transport) return -1;
    // The socket is a plain descriptor that delete would not close, so the connection has to be
    // ended first.
    rtsp_client_disconnect(transport);
    delete transport;
    return 0;
}

// Puts the transport back in its freshly created state, ready for another connect, and does no
// harm when nothing is connected. Buffered bytes go with the framer, since they would break the
// framing of a new stream.
int rtsp_client_disconnect(rtsp_client_tcp_transport_t* transport)
{
    if (!transport) return -1;
    if (transport->sock >= 0) close(transport->sock);
    transport->sock = -1;
    transport->host.clear();
    transport->port = 0;
    transport->framer.reset();
    return 0;
}

// The framer stays owned by the transport: the pointer ends with a disconnect, or with a connect
// that moves to another host or port.
RtspFramer* rtsp_client_tcp_transport_framer(rtsp_client_tcp_transport_t* transport)
{
    return transport ? transport->framer.get() : nullptr;
}

int rtsp_client_connect(rtsp_client_tcp_transport_t* transport, const char* url)
{
    if (!transport || !url) return -1;
    int scheme;
    char host[RTSP_URL_HOST_MAX + 1];
    uint16_t port;
    if (rtsp_url_parse(url, &scheme, host, &port) != 0) return -1;
    if (transport->sock >= 0) {
        // Places are compared by the URL's host text and port, not by resolved address, so a name
        // and its own IP address count as two places and cause a reconnect.
        if (strcasecmp(transport->host.c_str(), host) == 0 && transport->port == port) return transport->sock;
        rtsp_client_disconnect(transport);
    }

    // Room for the longest port, "65535", and its terminator.
    char service[8];
    snprintf(service, sizeof service, "%hu", port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, service, &hints, &list) != 0) return -1;
    int sock = -1;
    // Addresses are tried in the resolver's order, IPv4 and IPv6 alike, until one connects; the
    // descriptor of a failed try is closed before the next.
    for (addrinfo* a = list; a && sock < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (socket_connect_by_time(fd, a->ai_addr, a->ai_addrlen, kConnectWaitMs) == 0)
            sock = fd;
        else
            close(fd);
    }
    freeaddrinfo(list);
    if (sock < 0) return -1;

    // Built before the transport is touched, so a failure here has just the local socket to close
    // and leaves the transport disconnected.
    std::unique_ptr<RtspFramer> framer(new (std::nothrow) RtspFramer);
    if (!framer || !framer->ok()) {
        close(sock);
        return -1;
    }
    transport->sock = sock;
    transport->host = host;
    transport->port = port;
    transport->framer = std::move(framer);
    return sock;
}

int rtsp_client_tcp_transport_request(void* ptr, const char* uri, const void* req, size_t bytes,
                                      rtsp_client_t* rtsp, rtsp_client_onreply onreply)
{
    rtsp_client_tcp_transport_t* transport = static_cast<rtsp_client_tcp_transport_t*>(ptr);
    // Each failure goes through here, so onreply hears of it once, with -1 and no reply. The comma
    // drops the callback's own result: a failed exchange returns -1 whatever onreply says.
    auto fail = [&]() { return onreply ? (onreply(rtsp, -1, nullptr), -1) : -1; };
    if (!transport || !uri || !req || transport->sock < 0 || !transport->framer) return fail();

    // A request goes only to the server this connection reaches.
    int scheme;
    char host[RTSP_URL_HOST_MAX + 1];
    uint16_t port;
    if (rtsp_url_parse(uri, &scheme, host, &port) != 0 || strcasecmp(host, transport->host.c_str()) != 0 ||
        port != transport->port) {
        printf("request uri(%s) is not on %s:%u\n", uri, transport->host.c_str(), unsigned(transport->port));
        return fail();
    }

    // A partial send counts as a failure, because the server cannot answer half a request.
    if (socket_send_all_by_time(transport->sock, req, bytes, kSendWaitMs) != static_cast<int>(bytes)) {
        printf("send request err(%d)\n", errno);
        return fail();
    }

    RtspFramer& framer = *transport->framer;
    const long cseq = requestCseq(static_cast<const char*>(req), bytes);
    // Taken after the send, so the up to 5 s allowed for sending come on top of this limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeLimitMs);
    for (;;) {
        RtspFrame frame;
        // The framer is asked before the socket, because an earlier read may have brought several
        // items at once, and waiting for new input would then stall on data already here.
        const int item = framer.next(&frame);
        if (item == RTSP_FRAMER_FRAME) {
            if (transport->ondata) transport->ondata(transport->param, frame.channel, frame.data, frame.length);
            continue;
        }
        if (item == RTSP_FRAMER_MESSAGE) {
            rtsp_parser_t* reply = framer.parser();
            const char* v = rtsp_get_header_by_name(reply, "CSeq");
            // A reply without a CSeq, or with one that has no digits, is taken as the answer; a
            // readable number that differs is what gets a reply skipped.
            if (v && cseq >= 0) {
                char* endp = nullptr;
                const long got = strtol(v, &endp, 10);
                if (endp != v && got != cseq) {
                    // A late reply to an earlier request.
                    printf("skip reply of CSeq %ld (want %ld)\n", got, cseq);
                    continue;
                }
            }
            // Result 0 means that a reply arrived, not that the server agreed: onreply judges the
            // status code, and its result becomes the result of the exchange.
            return onreply ? onreply(rtsp, 0, reply) : 0;
        }
        if (item != RTSP_FRAMER_MORE) {
            printf("malformed reply(%d)\n", item);
            break;
        }
        // Looked at only when the buffered items are used up. A wait begun just before the
        // deadline still runs its full second, so the reading can last about 11 s.
        if (std::chrono::steady_clock::now() >= deadline) {
            printf("reply wait over\n");
            break;
        }
        const int ready = waitReadable(transport->sock, kReadWaitMs);
        if (ready <= 0) {
            printf("reply wait %s\n", ready == 0 ? "timed out" : ready == -2 ? "cut short" : "failed");
            break;
        }
        uint8_t* room = framer.prepare(kReadChunk);
        if (!room) break;
        // Readiness can be reported with nothing left to read. Without MSG_DONTWAIT the call could
        // then block past both the deadline and the cancel check; this way it returns EAGAIN and
        // the loop goes round.
        const ssize_t n = recv(transport->sock, room, kReadChunk, MSG_DONTWAIT);
        if (n > 0) {
            framer.commit(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        printf("connection %s\n", n == 0 ? "closed" : "failed");
        break;
    }
    // A half-read reply is dropped; buffered bytes (a half-read '$' frame)
    // stay, so the framing holds for the next exchange.
    framer.drop_message();
    return fail();
}
