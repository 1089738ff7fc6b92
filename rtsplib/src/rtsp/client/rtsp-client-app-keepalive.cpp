// Keep-alive of a playing stream: servers end a session that stays silent
// for the timeout their Session header announced (60 s is common), and during
// play the client sends nothing else. The thread "rtsp_keepalive" sends a
// request at half the timeout and reads the replies: over UDP from the RTSP
// connection, which nobody else reads during play; over TCP the sink's job
// meets them between its frames and hands them over. Started after PLAY and
// stopped before the sink and TEARDOWN, both by the stream connection thread.
#include "rtsplib/src/rtsp/client/rtsp-client-app-internal.h"

#include "platform/box_thread.h"
#include "rtsplib/src/rtsp/source/rtsp-framer.h"
#include "rtsplib/src/rtsp/source/rtsp-parser.h"
#include "rtsplib/src/socket/include/sockutil.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIntervalFloorMs = 500;
constexpr int kSendWaitMs = 1000;
constexpr size_t kReadChunk = 4096;
constexpr size_t kRepliesKept = 16; // handed over by the TCP sink, not yet looked at

// The CSeq and status of a reply, or false when it has no CSeq.
bool cseqOf(rtsp_parser_t* reply, unsigned* cseq, int* status)
{
    const char* v = rtsp_get_header_by_name(reply, "CSeq");
    if (!v) return false;
    char* end = nullptr;
    const unsigned long n = strtoul(v, &end, 10);
    if (end == v) return false;
    *cseq = static_cast<unsigned>(n);
    *status = rtsp_get_status_code(reply);
    return true;
}

} // namespace

struct RtspKeepAlive {
    RTSP_CLIENT_APP_S* app = nullptr;
    int wake = -1; // eventfd: the stop
    int intervalMs = 0;
    bool readsConnection = false; // UDP: this thread reads the RTSP connection
    std::thread thread;

    ~RtspKeepAlive()
    {
        if (wake >= 0) close(wake);
    }

    void takeReplies()
    {
        std::vector<std::pair<unsigned, int>> got;
        {
            std::lock_guard<std::mutex> lock(app->mtxReplies);
            got.swap(app->vecReplies);
        }
        for (const auto& r : got) rtsp_client_keepalive_reply(app->pRtspClient, r.first, r.second);
    }

    // UDP: what arrived on the connection. False once it closed or failed.
    bool readConnection()
    {
        RtspFramer* framer = rtsp_client_tcp_transport_framer(app->pTransport);
        uint8_t* room = framer ? framer->prepare(kReadChunk) : nullptr;
        if (!room) return false;
        const ssize_t n = recv(app->s32CtrlSock, room, kReadChunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        if (n <= 0) {
            printf("keep-alive: RTSP connection %s\n", n == 0 ? "closed" : "failed");
            return false;
        }
        framer->commit(static_cast<size_t>(n));
        RtspFrame frame;
        for (int item; (item = framer->next(&frame)) != RTSP_FRAMER_MORE;) {
            unsigned cseq;
            int status;
            if (item == RTSP_FRAMER_MESSAGE && cseqOf(framer->parser(), &cseq, &status))
                rtsp_client_keepalive_reply(app->pRtspClient, cseq, status);
        }
        return true;
    }

    void send()
    {
        std::string req;
        unsigned cseq = 0;
        if (rtsp_client_keepalive_request(app->pRtspClient, &req, &cseq) != 0) return;
        if (socket_send_all_by_time(app->s32CtrlSock, req.data(), req.size(), kSendWaitMs) !=
            static_cast<int>(req.size()))
            printf("keep-alive CSeq %u not sent (%d)\n", cseq, errno);
    }

    void run()
    {
        bool reading = readsConnection;
        auto due = Clock::now() + std::chrono::milliseconds(intervalMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
            pollfd fds[2] = {{wake, POLLIN, 0}, {app->s32CtrlSock, POLLIN, 0}};
            const int r = poll(fds, reading ? 2 : 1, left > 0 ? static_cast<int>(left) : 0);
            if (r < 0 && errno != EINTR) {
                printf("keep-alive wait failed (%d)\n", errno);
                return;
            }
            if (r > 0 && fds[0].revents) return;
            if (r > 0 && reading && fds[1].revents) reading = readConnection();
            takeReplies();
            if (Clock::now() < due) continue;
            send();
            due += std::chrono::milliseconds(intervalMs);
            // Held back for longer than an interval: count from now.
            if (due < Clock::now()) due = Clock::now() + std::chrono::milliseconds(intervalMs);
        }
    }
};

// Out of line: RtspKeepAlive is complete only here.
RTSP_CLIENT_APP_S::RTSP_CLIENT_APP_S() = default;
RTSP_CLIENT_APP_S::~RTSP_CLIENT_APP_S() = default;

void rtsp_app_keepalive_start(RTSP_CLIENT_APP_S* app)
{
    if (!app || app->pKeepAlive || !app->pRtspClient || app->s32CtrlSock < 0) return;
    const int timeout = rtsp_client_session_timeout(app->pRtspClient);
    if (timeout <= 0) return; // no timeout announced: nothing to keep
    std::unique_ptr<RtspKeepAlive> k(new (std::nothrow) RtspKeepAlive);
    if (!k) return;
    k->app = app;
    k->intervalMs = timeout * 500 > kIntervalFloorMs ? timeout * 500 : kIntervalFloorMs;
    k->readsConnection = app->enTransport != RTSP_CLIENT_TRANSPORT_TCP;
    k->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (k->wake < 0) {
        printf("keep-alive: eventfd err(%d)\n", errno);
        return;
    }
    RtspKeepAlive* self = k.get();
    if (box_thread_start(k->thread, "rtsp_keepalive", [self] { self->run(); }) != 0) {
        printf("keep-alive: pthread_create err!\n");
        return;
    }
    printf("keep-alive every %d ms (session timeout %d s)\n", k->intervalMs, timeout);
    app->pKeepAlive = std::move(k);
}

void rtsp_app_keepalive_stop(RTSP_CLIENT_APP_S* app)
{
    if (!app || !app->pKeepAlive) return;
    const uint64_t one = 1;
    if (write(app->pKeepAlive->wake, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
        printf("keep-alive: wake err(%d)\n", errno);
    box_thread_join(app->pKeepAlive->thread);
    app->pKeepAlive.reset();
}

int sink_onreply(void* param, rtsp_parser_t* reply)
{
    RTSP_CLIENT_APP_S* app = static_cast<RTSP_CLIENT_APP_S*>(param);
    unsigned cseq;
    int status;
    if (!app || !reply || !cseqOf(reply, &cseq, &status)) return 0;
    std::lock_guard<std::mutex> lock(app->mtxReplies);
    if (app->vecReplies.size() < kRepliesKept) app->vecReplies.emplace_back(cseq, status);
    return 0;
}
