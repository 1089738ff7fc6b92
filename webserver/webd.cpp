// The web server thread "webdmain": options, set-up, and the one poll loop
// over the listeners and every connection. A connection is waiting for a TLS
// session, handshaking (TLS), reading its request, reading a command's body,
// sending (a mapped file or the reply text), pausing (throttled) or
// lingering before close.
// Start and stop run in the caller's thread; the loop alone touches the
// connection table. Nothing here ends the process.
#include "webd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "fdwatch.h"
#include "match.h"
#include "mmc.h"
#include "platform/box_clock.h"
#include "platform/box_net.h"
#include "platform/box_path.h"
#include "platform/box_thread.h"
#include "ssl_adpt.h"
#include "webd_clock.h"
#include "xtimers.h"

// The caller's thread starts the server thread, which scans its options, sets up, reports the
// outcome through a promise and then loops until told to stop. A pass follows the HTTPS switch,
// waits for ready descriptors, accepts, runs the ready connections by their state, runs the timers
// and hands out free TLS sessions. However a connection ends, it goes back to the free list
// through really_clear_connection, which also returns its throttle shares and wakes a listener
// held back by a full table. Connections are passed around as raw pointers into one table, so that
// table is sized once in setup and must not move while the loop runs. Other threads reach the
// server through the atomics and the stop descriptor.
const uint32_t* g_pHttpsOn = nullptr;

namespace {

// The clear functions tell from the state whether the descriptor is in the watcher: CNST_PAUSING
// and CNST_TLS_WAITING are not, the other states in use are. A change of state and the matching
// change of the watch must therefore stay together.
enum {
    CNST_FREE = 0,
    CNST_READING,
    CNST_SENDING,
    CNST_PAUSING,
    CNST_LINGERING,
    CNST_HANDSHAKING,
    CNST_READING_BODY,
    CNST_SENDING_TEXT,
    // HTTPS, accepted while its peer already has its handshakes going: no
    // session yet, not watched.
    CNST_TLS_WAITING,
};

// Once a connection has matched this many throttles, further patterns are not tried and do not
// limit it.
constexpr int kMaxConnThrottles = 10;
// Milliseconds between two rate updates. update_throttles divides by this value in whole seconds,
// so below 1000 it would divide by zero.
constexpr long kThrottleTime = 2000;
constexpr long kOccasionalTime = 120000;
// The idle scan runs at a quarter of the shortest time limit, and this caps that limit: at most
// 5000 / 4 = 1250 ms pass between scans.
constexpr long kIdleCheckMax = 5000;
constexpr long kAcceptPauseMs = 200;
// Without this gap a listener that cannot be opened would be tried again on each pass of the loop.
constexpr long kHttpsRetryMs = 5000;
// The backlog is where clients wait while a listener is not watched, so it is part of the design
// for a full table and not just a burst buffer.
constexpr int kListenBacklog = 1024;
// Descriptors kept out of the connection table for listeners, files and the like. setup subtracts
// it from the watcher's range and watchable adds it back, so the two must use the same number.
constexpr int kSpareFds = 10;
// One address cannot take every TLS session by starting handshakes.
constexpr int kTlsHandshakesPerPeer = 2;

// One table entry, used again by later connections. Its address is held by the watcher, by timers
// and by the TLS lists, and its httpd_conn stays allocated after the connection ends.
struct Connect {
    int conn_state = CNST_FREE;
    // Index of the next free entry, -1 at the end of the list; it means something only while the
    // entry is free.
    int next_free_connect = -1;
    std::unique_ptr<httpd_conn> hc;
    // Indices into Webd::throttles, of which the first numtnums are valid. Each one stands for a
    // count held in that throttle's num_sending, to be given back when the connection is cleared.
    int tnums[kMaxConnThrottles] = {};
    int numtnums = 0;
    // Bytes per second, -1 for no limit: the smallest share of the matching maxima and the largest
    // of the matching minima.
    long max_limit = -1, min_limit = -1;
    // Milliseconds on the loop's clock. The accept time bounds handshake and header and ranks
    // connections for eviction, the start time is the base of the sending rate, and the active
    // time moves with each successful read or write.
    uint64_t accepted_at = 0, started_at = 0, active_at = 0, body_started_at = 0;
    // The loop pass that accepted it: that pass's ready list is not about it.
    long accepted_pass = -1;
    // Null unless armed. The callback clears the pointer first, so nobody cancels a timer that has
    // already fired.
    Timer* wakeup_timer = nullptr;
    Timer* linger_timer = nullptr;
    // Offsets into the mapped file; the end is exclusive, so equal values mean that no file bytes
    // are left.
    int64_t end_byte_index = 0, next_byte_index = 0;
    // How much of the reply text has been sent; the text goes out before the file bytes.
    size_t text_off = 0;
};

// One line of the throttle file. The limits and the rate are in bytes per second and are shared by
// the connections counted in num_sending.
struct Throttle {
    std::string pattern;
    long max_limit = 0, min_limit = 0;
    // A smoothed rate, renewed by update_throttles and not by the single writes.
    long rate = 0;
    long bytes_since_avg = 0;
    int num_sending = 0;
};

// The running server's state (one at a time).
struct Webd {
    WebdOptions o;
    httpd_server hs;
    // Filled once in setup and emptied in shut_down; a resize in between would leave dangling
    // pointers in the watcher, the timers and the two TLS lists.
    std::vector<Connect> connects;
    std::vector<Throttle> throttles;
    // Head of the free list as an index, -1 when no entry is free. Entries are taken from and
    // returned to the head.
    int first_free_connect = -1;
    int num_connects = 0;
    // The connections holding a TLS session (at most the sessions' number):
    // only they may hold bytes poll cannot see, and each pass looks through
    // them instead of the whole table.
    std::vector<Connect*> tls_bound;
    int max_connects = 0;
    // The loop reads and watches this descriptor but does not own it: the starting or stopping
    // thread closes it after the join.
    int stop_fd = -1;
    // The plain and the HTTPS address. Both are resolved at start, even with HTTPS off, so that
    // the switch can open the listener later.
    sockaddr_in sa4{}, ssa4{};
    // Accepted HTTPS connections waiting for a TLS session, in the order they
    // were accepted, and whether a session or a handshake ended since they
    // were last looked at.
    std::vector<Connect*> tls_waiting;
    bool tls_changed = false;
    // No room: the table is full (both listeners wait in their backlogs), or
    // no TLS session is free (HTTPS waits); until an entry or a session
    // frees, or room_timer finds a connection that may give its place.
    bool full_paused = false;
    bool tls_paused = false;
    Timer* room_timer = nullptr;
    // Logged once per episode, which ends when a backlog is drained with room left.
    bool full_logged = false;
    bool tls_logged = false;
    // Accepting failed for want of descriptors: both listeners wait a while.
    Timer* accept_timer = nullptr;
    // What the watcher holds at this moment; watchListener compares against it so that no
    // descriptor is added or removed twice.
    bool http_watched = false, https_watched = false;
    // False until the connection table exists. It keeps the HTTPS listener, which setup opens
    // earlier, from being watched too soon.
    bool table_ready = false;
    bool https_failed_logged = false;
    uint64_t https_retry_at = 0;
    // Number of the current loop pass, stored in an accepted connection so that this pass's older
    // ready list is not applied to it.
    long pass = 0;
    // Statistics.
    uint64_t start_time = 0, stats_time = 0;
    long stats_connections = 0;
    long long stats_bytes = 0;
    int stats_simultaneous = 0;
};

// How timer callbacks and the clear functions reach the server. It is set before setup and cleared
// after shut_down, both on the server thread.
Webd* s_webd = nullptr;
// Joinable from a successful start until webd_server_stop joins it, even if the loop has ended by
// itself; until then a new start is refused.
std::thread s_thread;
std::mutex s_startMutex;
// Ends the loop when set. The stop call sets it, and so does the loop's own side when the free
// list turns out to be damaged.
std::atomic<int> s_stop{0};
// Atomic because webd_wake reads it without taking the start mutex.
std::atomic<int> s_stopFd{-1};
// The ports really bound, 0 while nothing listens there.
std::atomic<int> s_port{0}, s_sport{0};
std::atomic<long> s_passes{0};
std::atomic<int> s_openConns{0};
std::atomic<bool> s_httpsListening{false};
std::atomic<int> s_ipcamStopFlag{0};
WebdDistribLink g_pfunDistribLink = nullptr;

uint64_t ms(const struct timeval* tv)
{
    // The seconds are widened before the multiplication, so a 32-bit time_t cannot overflow: 1 s
    // and 500000 us give 1500.
    return static_cast<uint64_t>(tv->tv_sec) * 1000u + static_cast<uint64_t>(tv->tv_usec) / 1000u;
}

// --- options ---

void applyProfile(WebdOptions* o)
{
    // Overwrites these fields whatever they held. Options for them placed before -C on the command
    // line are lost, those after it win.
    o->port = 80;
    o->no_symlink_check = true;
    o->do_global_passwd = true;
    o->debug = true;
    o->hostname.clear();
    o->cgi_limit = 30;
    o->user = "root";
    o->cgi_pattern = "cgi-bin/**";
}

// --- throttles ---

void readThrottlefile(Webd* w, const std::string& file)
{
    // A throttle file that cannot be opened is logged and start-up goes on without throttles.
    FILE* fp = fopen(box_path(file.c_str()).c_str(), "re");
    if (!fp) {
        webd_syslog(LOG_CRIT, "%.80s - %m", file.c_str());
        return;
    }
    char buf[5000];
    while (fgets(buf, sizeof buf, fp)) {
        // A # starts a comment anywhere in the line, so a pattern cannot contain one.
        char* cp = strchr(buf, '#');
        if (cp) *cp = '\0';
        size_t len = strlen(buf);
        while (len > 0 && strchr(" \t\r\n", buf[len - 1])) buf[--len] = '\0';
        if (len == 0) continue;
        // One byte more than the 4900 that the scan formats allow, for the terminator.
        char pattern[4901];
        long max_limit = 0, min_limit = 0;
        // The range form is tried first: "**.jpg 1000-5000" gives a minimum of 1000 and a maximum
        // of 5000.
        if (sscanf(buf, " %4900[^ \t] %ld-%ld", pattern, &min_limit, &max_limit) == 3) {
        } else if (sscanf(buf, " %4900[^ \t] %ld", pattern, &max_limit) == 2) {
            // The failed range scan has already stored the single number here: for "** 5000" the
            // minimum holds 5000 until this line resets it.
            min_limit = 0;
        } else {
            webd_syslog(LOG_CRIT, "unparsable line in %.80s - %.80s", file.c_str(), buf);
            fprintf(stderr, "%s: unparsable line in %.80s - %.80s\n", "webd", file.c_str(), buf);
            continue;
        }
        // Patterns are kept without leading slashes, also after each "|", so "/a|/b" becomes
        // "a|b".
        std::string p = pattern[0] == '/' ? pattern + 1 : pattern;
        for (size_t at; (at = p.find("|/")) != std::string::npos;) p.erase(at + 1, 1);
        Throttle t;
        t.pattern = p;
        t.max_limit = max_limit;
        t.min_limit = min_limit;
        w->throttles.push_back(t);
    }
    fclose(fp);
}

// Counts the connection into the matching throttles and works out its own limits. It refuses when
// a throttle runs above twice its maximum (limit 1000: above 2000) or below its minimum while
// others are sending. Counts taken before a refusal stay recorded in tnums, and clearing the
// connection gives them back.
bool checkThrottles(Webd* w, Connect* c)
{
    // Starting from zero is right only for a connection that holds no counts yet: counts already
    // taken would be forgotten and never returned.
    c->numtnums = 0;
    c->max_limit = c->min_limit = -1;
    for (size_t tnum = 0; tnum < w->throttles.size() && c->numtnums < kMaxConnThrottles; ++tnum) {
        Throttle& t = w->throttles[tnum];
        if (!match(t.pattern.c_str(), c->hc->expnfilename.c_str())) continue;
        // The rate starts at 0: a minimum is judged only once something is sending.
        if (t.rate > 2 * t.max_limit || (t.num_sending > 0 && t.rate < t.min_limit)) return false;
        if (t.num_sending < 0) {
            webd_syslog(LOG_ERR, "throttle sending count was negative - shouldn't happen!");
            t.num_sending = 0;
        }
        c->tnums[c->numtnums++] = static_cast<int>(tnum);
        ++t.num_sending;
        // The connection has just been counted, so the divisor is at least 1. With a maximum of
        // 9000 the third sender gets 3000; the others drop to their new share at the next update.
        const long l = t.max_limit / t.num_sending;
        if (c->max_limit == -1 || l < c->max_limit) c->max_limit = l;
        if (c->min_limit == -1 || t.min_limit > c->min_limit) c->min_limit = t.min_limit;
    }
    return true;
}

// The bytes count in full toward each throttle the connection is in, so overlapping patterns all
// see them.
void throttleBytes(Webd* w, Connect* c, int64_t n)
{
    for (int i = 0; i < c->numtnums; ++i) w->throttles[static_cast<size_t>(c->tnums[i])].bytes_since_avg += static_cast<long>(n);
}

void update_throttles(ClientData, struct timeval*)
{
    Webd* w = s_webd;
    for (size_t tnum = 0; tnum < w->throttles.size(); ++tnum) {
        Throttle& t = w->throttles[tnum];
        // The old rate weighs two thirds and the last period one third. With an old rate of 300
        // and 1200 bytes in 2 s, the result is (600 + 600) / 3 = 400.
        t.rate = (2 * t.rate + t.bytes_since_avg / (kThrottleTime / 1000)) / 3;
        t.bytes_since_avg = 0;
        if (t.num_sending > 0) {
            if (t.rate > t.max_limit * 2)
                webd_syslog(LOG_NOTICE, "throttle #%d '%.80s' rate %ld greatly exceeding limit %ld; %d sending",
                            static_cast<int>(tnum), t.pattern.c_str(), t.rate, t.max_limit, t.num_sending);
            else if (t.rate > t.max_limit)
                webd_syslog(LOG_INFO, "throttle #%d '%.80s' rate %ld exceeding limit %ld; %d sending",
                            static_cast<int>(tnum), t.pattern.c_str(), t.rate, t.max_limit, t.num_sending);
            if (t.rate < t.min_limit)
                webd_syslog(LOG_NOTICE, "throttle #%d '%.80s' rate %ld lower than minimum %ld; %d sending",
                            static_cast<int>(tnum), t.pattern.c_str(), t.rate, t.min_limit, t.num_sending);
        }
    }
    // Shares the maxima out again, because the number of senders has changed since the connections
    // were accepted: what a finished one leaves goes to the rest. Connections in other states do
    // not use the limit.
    for (Connect& c : w->connects) {
        if (c.conn_state != CNST_SENDING && c.conn_state != CNST_PAUSING) continue;
        c.max_limit = -1;
        for (int i = 0; i < c.numtnums; ++i) {
            const Throttle& t = w->throttles[static_cast<size_t>(c.tnums[i])];
            const long l = t.max_limit / (t.num_sending > 0 ? t.num_sending : 1);
            if (c.max_limit == -1 || l < c.max_limit) c.max_limit = l;
        }
    }
}

// --- listeners ---

int openListener(const sockaddr_in& sa)
{
    // Gives a listening descriptor or -1; once the socket exists, each failing return closes it
    // first.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    char addr[64];
    snprintf(addr, sizeof addr, "%s:%d", inet_ntoa(sa.sin_addr), ntohs(sa.sin_port));
    if (fd < 0) {
        webd_syslog(LOG_CRIT, "socket %.80s - %m", addr);
        return -1;
    }
    const int on = 1;
    // Lets a restarted server bind while old connections of the port are still in TIME_WAIT. A
    // failure is only logged, since the bind may work all the same.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        webd_syslog(LOG_CRIT, "setsockopt SO_REUSEADDR - %m");
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0) {
        webd_syslog(LOG_CRIT, "bind %.80s - %m", addr);
        close(fd);
        return -1;
    }
    // handle_newconnect accepts until it gets EAGAIN, which only a non-blocking listener returns;
    // a blocking one would hold up the whole loop.
    httpd_set_ndelay(fd);
    if (listen(fd, kListenBacklog) < 0) {
        webd_syslog(LOG_CRIT, "listen - %m");
        close(fd);
        return -1;
    }
    return fd;
}

// Asks the socket for its port, because an option of 0 lets the kernel choose one. A failure gives
// 0.
int boundPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) < 0) return 0;
    return ntohs(a.sin_port);
}

// A descriptor beyond the watcher's range cannot be watched.
bool watchable(Webd* w, int fd) { return fd >= 0 && fd < w->max_connects + kSpareFds; }

// Brings the watcher in line with the wanted state; asking for the state it already has does
// nothing. A missing or unwatchable descriptor counts as off.
void watchListener(Webd* w, int fd, bool* watched, bool on)
{
    on = on && fd >= 0 && watchable(w, fd);
    if (on == *watched) return;
    if (on) fdwatch_add_fd(fd, nullptr, 0);
    else fdwatch_del_fd(fd);
    *watched = on;
}

// A listener that cannot be served now is not watched: readable, it would
// wake every pass. Its connections wait in its backlog.
void syncListeners(Webd* w)
{
    // A change to one of these flags or to accept_timer takes effect with the next call here. A
    // full table and a shortage of descriptors hold back both listeners, a shortage of TLS
    // sessions the HTTPS one alone.
    const bool on = w->table_ready && !w->full_paused && !w->accept_timer;
    watchListener(w, w->hs.listen4_fd, &w->http_watched, on);
    watchListener(w, w->hs.listen_ssl4_fd, &w->https_watched, on && !w->tls_paused);
}

// Used by setup and by the switch. The certificate and key come before the socket, so a port is
// not opened that could not complete a handshake.
bool openHttps(Webd* w)
{
    if (ssl_adpt_init(box_path(w->o.cert.c_str()).c_str(), box_path(w->o.key.c_str()).c_str()) != 0) {
        printf("[SSL_ERROR]:webserver initialize with ssl mode failed\n");
        webd_syslog(LOG_CRIT, "[SSL_ERROR]:webserver initialize with ssl mode failed");
        return false;
    }
    const int fd = openListener(w->ssa4);
    if (fd < 0) return false;
    if (!watchable(w, fd)) {
        close(fd);
        return false;
    }
    w->hs.listen_ssl4_fd = fd;
    w->hs.sport = static_cast<unsigned short>(boundPort(fd));
    s_sport = w->hs.sport;
    s_httpsListening = true;
    // During setup the table is not ready, so this leaves the listener unwatched; setup calls it
    // again later.
    syncListeners(w);
    webd_syslog(LOG_NOTICE, "%.80s starting on port %d (HTTPS)", SERVER_SOFTWARE, w->hs.sport);
    return true;
}

// Stops new HTTPS connections while those already accepted carry on. Calling it with no listener
// open does nothing, which shut_down relies on.
void closeHttps(Webd* w)
{
    if (w->hs.listen_ssl4_fd < 0) return;
    // Unwatched before it is closed: the kernel may hand the same descriptor number to something
    // else afterwards.
    watchListener(w, w->hs.listen_ssl4_fd, &w->https_watched, false);
    close(w->hs.listen_ssl4_fd);
    w->hs.listen_ssl4_fd = -1;
    // A listener opened later must start without the pause of this one.
    w->tls_paused = w->tls_logged = false;
    s_sport = 0;
    s_httpsListening = false;
    webd_syslog(LOG_NOTICE, "HTTPS listener closed");
}

// The HTTPS listener follows the switch, once per pass.
void followHttpsSwitch(Webd* w, uint64_t now)
{
    // A failed open is logged once and tried again after kHttpsRetryMs: failing at 10000 ms, the
    // next try comes at 15000 or later. A success arms the log line again.
    const bool on = webd_https_on() != 0;
    if (on && w->hs.listen_ssl4_fd < 0 && now >= w->https_retry_at) {
        if (!openHttps(w)) {
            if (!w->https_failed_logged) webd_syslog(LOG_ERR, "HTTPS listener could not be opened; plain requests still served");
            w->https_failed_logged = true;
            w->https_retry_at = now + kHttpsRetryMs;
        } else {
            w->https_failed_logged = false;
        }
    } else if (!on && w->hs.listen_ssl4_fd >= 0) {
        closeHttps(w);
    }
}

// --- connections ---

void clear_connection(Connect* c, struct timeval* tvP);
void finish_connection(Connect* c, struct timeval* tvP);

// Changes the direction of a connection that is already watched, 0 for reading and 1 for writing.
// A paused or waiting connection is added directly instead.
void watch(Connect* c, int rw)
{
    fdwatch_del_fd(c->hc->conn_fd);
    fdwatch_add_fd(c->hc->conn_fd, c, rw);
}

// Releases what the connection holds but not its table entry. The log line comes first, while the
// request's data are still whole, and the TLS close-notify goes out before the session is freed
// and the socket closed.
void httpd_close_conn(httpd_conn* hc, struct timeval* nowP)
{
    make_log_entry(hc, nowP);
    if (hc->file_address) {
        mmc_unmap(hc->file_address, &hc->sb, nowP);
        hc->file_address = nullptr;
    }
    if (hc->ssl) {
        ssl_adpt_close_notify(hc->ssl);
        ssl_adpt_free(hc->ssl);
        hc->ssl = nullptr;
        if (hc->conn_fd >= 0) shutdown(hc->conn_fd, SHUT_RDWR);
    }
    // When the hook has taken the request over, the descriptor is left open for it.
    if (hc->conn_fd >= 0 && !hc->processed_by_hook) close(hc->conn_fd);
    hc->conn_fd = -1;
    hc->body_dst = nullptr;
    hc->body_have = hc->body_need = 0;
}

// Removes a connection from a list and keeps the order of the others, which the waiting list
// depends on; an absent one is no error.
void forget(std::vector<Connect*>& list, const Connect* c)
{
    list.erase(std::remove(list.begin(), list.end(), c), list.end());
}

// The one way back to the free list. It does not touch the wake-up timer, so a caller whose
// connection may be paused cancels that first, as clear_connection and shut_down do.
void really_clear_connection(Connect* c, struct timeval* tvP)
{
    Webd* w = s_webd;
    w->stats_bytes += c->hc->bytes_sent > 0 ? c->hc->bytes_sent : 0;
    // Must come before httpd_close_conn, which sets conn_fd to -1.
    if (c->conn_state != CNST_PAUSING && c->conn_state != CNST_TLS_WAITING) fdwatch_del_fd(c->hc->conn_fd);
    if (c->conn_state == CNST_TLS_WAITING) forget(w->tls_waiting, c);
    if (c->hc->ssl) {
        // Tells followTlsSessions at the end of the pass that a session has come free for a
        // waiting connection.
        w->tls_changed = true;
        forget(w->tls_bound, c);
    }
    httpd_close_conn(c->hc.get(), tvP);
    // Gives back the counts that checkThrottles took; a missed one would shrink the others' share
    // for good.
    for (int i = 0; i < c->numtnums; ++i) --w->throttles[static_cast<size_t>(c->tnums[i])].num_sending;
    c->numtnums = 0;
    if (c->linger_timer) tmr_cancel(c->linger_timer);
    c->linger_timer = nullptr;
    c->conn_state = CNST_FREE;
    c->next_free_connect = w->first_free_connect;
    // The index comes from the entry's place in the table, so the pointer must point into
    // connects.
    w->first_free_connect = static_cast<int>(c - w->connects.data());
    --w->num_connects;
    s_openConns = w->num_connects;
    // An entry has just come free, so both listeners may be watched again.
    if (w->full_paused) {
        w->full_paused = false;
        syncListeners(w);
    }
}

void linger_clear_connection(ClientData cd, struct timeval* nowP)
{
    Connect* c = static_cast<Connect*>(cd.p);
    // The timer has fired; left in place, the pointer would make really_clear_connection cancel it
    // again.
    c->linger_timer = nullptr;
    really_clear_connection(c, nowP);
}

// Ends a connection either at once or by lingering, when its entry stays taken until the peer
// closes or the timer fires. A second call on a lingering connection finishes it.
void clear_connection(Connect* c, struct timeval* tvP)
{
    if (c->wakeup_timer) {
        tmr_cancel(c->wakeup_timer);
        c->wakeup_timer = nullptr;
    }
    if (c->conn_state == CNST_LINGERING) {
        if (c->linger_timer) tmr_cancel(c->linger_timer);
        c->linger_timer = nullptr;
        // Makes the test below fail, so that the call falls through to the real clear and does not
        // start another linger.
        c->hc->should_linger = false;
    }
    // A connection still in its handshake has had no reply that the peer could be reading, so it
    // is never lingered.
    if (c->hc->should_linger && c->conn_state != CNST_HANDSHAKING) {
        if (c->conn_state != CNST_PAUSING) fdwatch_del_fd(c->hc->conn_fd);
        c->conn_state = CNST_LINGERING;
        // Closing a socket with unread input can reset the connection and cost the peer the end of
        // its reply. So only the sending side is shut and the rest of the input is read away. With
        // TLS it stays open, since the close-notify has yet to be written.
        if (!c->hc->is_ssl && !c->hc->processed_by_hook) shutdown(c->hc->conn_fd, SHUT_WR);
        fdwatch_add_fd(c->hc->conn_fd, c, 0);
        ClientData cd;
        cd.p = c;
        c->linger_timer = tmr_create(tvP, linger_clear_connection, cd, s_webd->o.linger_ms, 0);
        if (!c->linger_timer) {
            webd_syslog(LOG_CRIT, "tmr_create(linger_clear_connection) failed");
            really_clear_connection(c, tvP);
        }
        return;
    }
    really_clear_connection(c, tvP);
}

void handle_send(Connect* c, struct timeval* tvP);

// The reply text alone is left: send it without blocking, then clear.
void finish_connection(Connect* c, struct timeval* tvP)
{
    // Drops any file part, so that handle_send finds the text alone. The connection may be cleared
    // by the time this returns, so callers must not go on using it.
    c->text_off = 0;
    c->next_byte_index = c->end_byte_index = 0;
    if (c->hc->response.empty()) {
        clear_connection(c, tvP);
        return;
    }
    c->conn_state = CNST_SENDING_TEXT;
    // Sending gets its own time limit from here, apart from the time spent reading.
    c->started_at = c->active_at = ms(tvP);
    watch(c, 1);
    handle_send(c, tvP);
}

// Only puts the connection back into the watcher; the sending goes on when the socket is reported
// writable.
void wakeup_connection(ClientData cd, struct timeval*)
{
    Connect* c = static_cast<Connect*>(cd.p);
    c->wakeup_timer = nullptr;
    if (c->conn_state == CNST_PAUSING) {
        c->conn_state = CNST_SENDING;
        fdwatch_add_fd(c->hc->conn_fd, c, 1);
    }
}

void pauseSending(Connect* c, struct timeval* tvP, long msecs)
{
    c->conn_state = CNST_PAUSING;
    // The socket is probably writable all through the pause and would wake the loop on each pass
    // if it stayed watched.
    fdwatch_del_fd(c->hc->conn_fd);
    if (c->wakeup_timer) webd_syslog(LOG_ERR, "replacing non-null wakeup_timer!");
    ClientData cd;
    cd.p = c;
    c->wakeup_timer = tmr_create(tvP, wakeup_connection, cd, msecs, 0);
    // With no timer nothing would end the pause, so the connection is given up.
    if (!c->wakeup_timer) {
        webd_syslog(LOG_CRIT, "tmr_create(wakeup_connection) failed");
        clear_connection(c, tvP);
    }
}

// Sends one piece and returns; the watcher calls it again for the rest. It serves both sending
// states, and the connection may be paused or cleared on return.
void handle_send(Connect* c, struct timeval* tvP)
{
    Webd* w = s_webd;
    httpd_conn* hc = c->hc.get();
    // A throttled connection sends at most a quarter of its limit per call, so 8000 bytes per
    // second go out in pieces of 2000. Limits below 4 still give 1 byte, or the transfer would
    // stand still.
    const size_t max_bytes = c->max_limit == -1 ? 1000000000u : static_cast<size_t>(c->max_limit / 4 > 0 ? c->max_limit / 4 : 1);
    struct iovec iv[2];
    int n = 0;
    // Text and file bytes go into one write where both are left, the text first, so the headers
    // share packets with the start of the file.
    const size_t textLeft = hc->response.size() - c->text_off;
    if (textLeft > 0) {
        iv[n].iov_base = &hc->response[c->text_off];
        iv[n++].iov_len = textLeft;
    }
    const int64_t fileLeft = c->end_byte_index - c->next_byte_index;
    if (fileLeft > 0 && hc->file_address) {
        iv[n].iov_base = static_cast<char*>(hc->file_address) + c->next_byte_index;
        iv[n++].iov_len = std::min(static_cast<size_t>(fileLeft), max_bytes);
    }
    if (n == 0) {
        clear_connection(c, tvP);
        return;
    }
    const ssize_t sz = n == 1 ? httpd_conn_write(hc, iv[0].iov_base, iv[0].iov_len) : httpd_conn_writev(hc, iv, n);
    if (sz == HTTPD_IO_AGAIN || sz == 0) return;  // still watched for writing
    if (sz < 0) {
        if (errno != EPIPE && errno != EINVAL && errno != ECONNRESET)
            webd_syslog(LOG_ERR, "write - %m sending %.80s", hc->encodedurl.c_str());
        clear_connection(c, tvP);
        return;
    }
    c->active_at = ms(tvP);
    size_t done = static_cast<size_t>(sz);
    // A short write may end in either part: with 1000 bytes of text left and 1500 written, 1000
    // are booked to the text and 500 to the file.
    const size_t fromText = std::min(done, textLeft);
    c->text_off += fromText;
    done -= fromText;
    c->next_byte_index += static_cast<int64_t>(done);
    // Only file bytes are counted here, and the rate below is worked out from them.
    hc->bytes_sent += static_cast<int64_t>(done);
    throttleBytes(w, c, static_cast<int64_t>(done));
    if (c->text_off >= hc->response.size() && c->next_byte_index >= c->end_byte_index) {
        // Both parts are out; the text is emptied so that nothing of it is left for sending again.
        hc->response.clear();
        clear_connection(c, tvP);
        return;
    }
    if (c->max_limit > 0 && c->conn_state == CNST_SENDING) {
        const uint64_t now = ms(tvP);
        // The first second counts as a whole one, so a quick first piece is not taken for a huge
        // rate.
        const int64_t elapsed = std::max<int64_t>(static_cast<int64_t>(now - c->started_at), 1000);
        // What this reply has sent: a range's start offset was never sent.
        const int64_t sent = hc->bytes_sent;
        if (sent * 1000 / elapsed > c->max_limit) {
            // The pause lasts until the average is back at the limit. With a limit of 1000 and
            // 5000 bytes sent in 2000 ms, the time needed is 5000 ms, so it pauses for 3000 ms.
            long coast = static_cast<long>(sent * 1000 / c->max_limit - static_cast<int64_t>(now - c->started_at));
            // Rounding can leave nothing to wait: 10002 bytes in 2000 ms at a limit of 5000 give
            // 2000 - 2000 = 0.
            if (coast <= 0) coast = 500;
            pauseSending(c, tvP, coast);
        }
    }
}

// Reads and throws away what the peer still sends. End of input or an error ends the linger early;
// otherwise the linger timer does.
void handle_linger(Connect* c, struct timeval* tvP)
{
    char buf[4096];
    const ssize_t r = httpd_conn_read(c->hc.get(), buf, sizeof buf);
    if (r == HTTPD_IO_AGAIN) return;
    if (r <= 0) really_clear_connection(c, tvP);
}

void startRequest(Connect* c, struct timeval* tvP);

// A command's body: into its buffer, then the dispatcher runs it.
void handle_read_body(Connect* c, struct timeval* tvP)
{
    httpd_conn* hc = c->hc.get();
    // Reads until the body is complete or no more is there, which also empties what the TLS layer
    // has already decrypted. The target buffer must have room for body_need bytes before this
    // state is entered.
    while (hc->body_have < hc->body_need) {
        const ssize_t r = httpd_conn_read(hc, hc->body_dst + hc->body_have, hc->body_need - hc->body_have);
        if (r == HTTPD_IO_AGAIN) return;
        if (r <= 0) {
            printf("network is not avaliable ret is :%d \n", static_cast<int>(r));
            hc->response.clear();
            clear_connection(c, tvP);
            return;
        }
        hc->body_have += static_cast<size_t>(r);
        c->active_at = ms(tvP);
    }
    // The state goes back so that startRequest takes the request up a second time, now with its
    // body in place.
    c->conn_state = CNST_READING;
    startRequest(c, tvP);
}

// Runs a parsed request and picks the next state: read a body, send the reply text alone, leave
// the socket to a program, or send a file. It is entered once more after a body has been read.
void startRequest(Connect* c, struct timeval* tvP)
{
    Webd* w = s_webd;
    httpd_conn* hc = c->hc.get();
    const int r = httpd_start_request(hc, tvP);
    if (r == HTTPD_NEED_BODY) {
        c->conn_state = CNST_READING_BODY;
        c->body_started_at = c->active_at = ms(tvP);
        watch(c, 0);
        // The body may have arrived in the same TLS record as the header. It is then decrypted
        // already and the socket would not report it.
        if (hc->is_ssl && ssl_adpt_pending(hc->ssl)) handle_read_body(c, tvP);
        return;
    }
    if (r < 0) {
        finish_connection(c, tvP);
        return;
    }
    if (hc->cgi_pid != 0) {
        // The program's side owns the socket now; ours only closes.
        hc->should_linger = false;
        hc->response.clear();
        really_clear_connection(c, tvP);
        return;
    }
    if (hc->got_range) {
        c->next_byte_index = hc->first_byte_index;
        // The range's last index is inclusive and the end offset exclusive: bytes 0 to 99 give an
        // end of 100.
        c->end_byte_index = hc->last_byte_index + 1;
    } else {
        c->next_byte_index = 0;
        // A negative length is treated as no file bytes.
        c->end_byte_index = hc->bytes_to_send < 0 ? 0 : hc->bytes_to_send;
    }
    if (!hc->file_address || c->end_byte_index <= c->next_byte_index) {
        // Text-only replies count toward the throttles here, once and in full; handle_send books
        // no text bytes.
        throttleBytes(w, c, static_cast<int64_t>(hc->response.size()));
        c->end_byte_index = c->next_byte_index = 0;
        finish_connection(c, tvP);
        return;
    }
    // Counting starts at zero for this reply, because the throttle compares it with the time since
    // started_at.
    hc->bytes_sent = 0;
    c->text_off = 0;
    c->conn_state = CNST_SENDING;
    c->started_at = c->active_at = ms(tvP);
    watch(c, 1);
    // The first piece is tried at once, without waiting a pass for the socket to be reported
    // writable.
    handle_send(c, tvP);
}

// Queues an error page and starts sending it; callers return straight after, since the connection
// may already be gone.
void replyErr(Connect* c, struct timeval* tvP, int status, const char* title, const char* form)
{
    httpd_send_err(c->hc.get(), status, title, "", form, c->hc->encodedurl);
    finish_connection(c, tvP);
}

// Collects the request over as many calls as it takes, then parses it, applies the throttles and
// starts it. The throttles match on the expanded file name, so they can only follow the parsing.
void handle_read(Connect* c, struct timeval* tvP)
{
    Webd* w = s_webd;
    httpd_conn* hc = c->hc.get();
    for (;;) {
        // The buffer is full and the request still incomplete: a longer header is refused with a
        // 400.
        if (hc->read_idx >= hc->read_size) {
            replyErr(c, tvP, 400, err400title, err400form);
            return;
        }
        const ssize_t r = httpd_conn_read(hc, &hc->read_buf[hc->read_idx], hc->read_size - hc->read_idx);
        if (r == HTTPD_IO_AGAIN) return;
        if (r <= 0) {
            // An end of input or an error before the request is complete: a plain client still
            // gets a 400, a TLS connection is just closed.
            if (hc->is_ssl) clear_connection(c, tvP);
            else replyErr(c, tvP, 400, err400title, err400form);
            return;
        }
        hc->read_idx += static_cast<size_t>(r);
        // The index can equal read_size here, so the buffer needs one more byte than read_size for
        // this terminator.
        hc->read_buf[hc->read_idx] = '\0';
        c->active_at = ms(tvP);
        if (g_pfunDistribLink) {
            // The hook is called after each successful read with everything received so far, not
            // just the new bytes. An answer other than 200 means that it keeps the connection, and
            // the entry is freed without closing the descriptor.
            if (g_pfunDistribLink(hc->conn_fd, hc->read_buf.data(), static_cast<int>(hc->read_idx)) != 200) {
                hc->processed_by_hook = true;
                hc->should_linger = false;
                really_clear_connection(c, tvP);
                return;
            }
        }
        const int gr = httpd_got_request(hc);
        if (gr == GR_NO_REQUEST) {
            // TLS may hold decrypted bytes poll cannot see.
            if (hc->is_ssl && ssl_adpt_pending(hc->ssl)) continue;
            return;
        }
        if (gr == GR_BAD_REQUEST) {
            replyErr(c, tvP, 400, err400title, err400form);
            return;
        }
        break;
    }
    if (httpd_parse_request(hc) < 0) {
        finish_connection(c, tvP);
        return;
    }
    if (!checkThrottles(w, c)) {
        replyErr(c, tvP, 503, err503title, err503form);
        return;
    }
    startRequest(c, tvP);
}

// Takes the handshake one step further. It runs again when the socket is ready in the direction
// the library asked for.
void handle_handshake(Connect* c, struct timeval* tvP)
{
    const int r = ssl_adpt_handshake(c->hc->ssl);
    if (r == 0) {
        c->conn_state = CNST_READING;
        // A finished handshake lowers its peer's count, so a waiting connection from the same
        // address may now start.
        s_webd->tls_changed = true;
        watch(c, 0);
        // The client may send its request right behind the handshake. Those bytes can be in the
        // TLS layer already, where the poll does not see them.
        if (ssl_adpt_pending(c->hc->ssl)) handle_read(c, tvP);
        return;
    }
    if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) {
        // A handshake changes between reading and writing, so the watch follows the library's want
        // code; the wrong direction would stall it or spin the loop.
        watch(c, r == MBEDTLS_ERR_SSL_WANT_WRITE ? 1 : 0);
        return;
    }
    webd_syslog(LOG_DEBUG, "%.80s TLS handshake failed (-0x%04x)", httpd_peer(c->hc.get()).c_str(), -r);
    clear_connection(c, tvP);
}

void resumeAccepting(ClientData, struct timeval*)
{
    Webd* w = s_webd;
    // Cleared before the call below, which keeps both listeners unwatched while this pointer is
    // set.
    w->accept_timer = nullptr;
    syncListeners(w);
}

// Time for the connection that has waited longest to give its place.
void lookForRoom(ClientData, struct timeval*)
{
    Webd* w = s_webd;
    w->room_timer = nullptr;
    // Nothing is evicted here. A listener with a client pending is reported ready again, and
    // makeRoom, called from there, picks the connection that has to go.
    w->full_paused = w->tls_paused = false;
    syncListeners(w);
}

// Only puts the reply into the connection's buffer; sending it is up to the caller.
void queue408(httpd_conn* hc)
{
    httpd_send_err(hc, 408, "Request Timeout", "", "No request appeared within a reasonable time period.\n", "");
}

// The connection that has waited longest since its accept without a
// complete request; with `session`, only one that holds a TLS session.
Connect* longestWaiting(Webd* w, bool session)
{
    Connect* best = nullptr;
    for (Connect& c : w->connects) {
        const int st = c.conn_state;
        // Connections reading a body or sending a reply are past their request and are never
        // chosen.
        if (st != CNST_READING && st != CNST_HANDSHAKING && st != CNST_TLS_WAITING) continue;
        if (session && !c.hc->ssl) continue;
        if (!best || c.accepted_at < best->accepted_at) best = &c;
    }
    return best;
}

// Closes a connection without a complete request so that a new one can
// have its place: one try at a 408 when it could read one.
void evict(Connect* c, struct timeval* tvP)
{
    httpd_conn* hc = c->hc.get();
    // Only a connection that is reading its request can take a reply; during a handshake there is
    // no way yet to send one.
    if (c->conn_state == CNST_READING) {
        queue408(hc);
        (void)httpd_conn_write(hc, hc->response.data(), hc->response.size());
        hc->response.clear();
    }
    // A linger would keep the entry and the session busy, yet makeRoom reports room as soon as
    // this returns.
    hc->should_linger = false;
    clear_connection(c, tvP);
}

// Accept one more, stop because nobody is pending, or stop because the listener has been taken out
// of the watcher to wait.
enum Room { kRoom, kNobodyWaits, kWait };

// Asks about the listener without waiting, as it may not have been checked since the last accept.
bool backlogged(int listen_fd)
{
    pollfd p{listen_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Room for one more connection on a listener: a table entry, and for HTTPS
// a TLS session. When there is none and a connection is pending, the one
// that has waited longest without a complete request gives its place once
// it has waited evict_after_ms; until then the listener waits.
Room makeRoom(Webd* w, struct timeval* tvP, int listen_fd, bool tls)
{
    const bool full = w->num_connects >= w->max_connects;
    const bool noSession = tls && HI_SSL_SessionFreeNum() == 0;
    if (!full && !noSession) return kRoom;
    // With nobody pending there is no reason to close a connection that is merely slow.
    if (!backlogged(listen_fd)) return kNobodyWaits;
    if (full && !w->full_logged) webd_syslog(LOG_WARNING, "too many connections!");
    if (noSession && !w->tls_logged)
        webd_syslog(LOG_WARNING, "no TLS session free: new HTTPS connections wait in the listen backlog");
    w->full_logged = w->full_logged || full;
    w->tls_logged = w->tls_logged || noSession;
    const uint64_t now = ms(tvP);
    // When sessions are short, only a session holder is considered. Closing it frees a session and
    // a table entry together, which also helps when the table is full.
    Connect* c = longestWaiting(w, noSession);
    // With evict_after_ms at 2000, a connection accepted at 10000 goes at 12000 or later; at 11500
    // the timer below is set for the 500 ms still missing.
    if (c && now - c->accepted_at >= static_cast<uint64_t>(w->o.evict_after_ms)) {
        evict(c, tvP);
        return kRoom;
    }
    if (noSession) w->tls_paused = true;
    else w->full_paused = true;
    syncListeners(w);
    // With no candidate no timer is needed: the pause ends when an entry or a session is freed.
    // One timer at a time is enough, as the oldest connection is due first.
    if (c && !w->room_timer) {
        w->room_timer = tmr_create(tvP, lookForRoom, JunkClientData,
                                   static_cast<long>(c->accepted_at + static_cast<uint64_t>(w->o.evict_after_ms) - now), 0);
        if (!w->room_timer) webd_syslog(LOG_CRIT, "tmr_create(lookForRoom) failed");
    }
    return kWait;
}

// The peers of the handshakes going (one entry each; at most a session's worth).
std::vector<in_addr_t> handshakePeers(Webd* w)
{
    // An address appears once for each of its handshakes, so counting its entries gives the number
    // that mayHandshake needs.
    std::vector<in_addr_t> peers;
    for (const Connect* c : w->tls_bound)
        if (c->conn_state == CNST_HANDSHAKING) peers.push_back(c->hc->client_addr.sin_addr.s_addr);
    return peers;
}

// True while the address has fewer than kTlsHandshakesPerPeer handshakes going. Finished
// connections do not count.
bool mayHandshake(const std::vector<in_addr_t>& peers, in_addr_t addr)
{
    return std::count(peers.begin(), peers.end(), addr) < kTlsHandshakesPerPeer;
}

// Binds a TLS session and starts the handshake; false (connection cleared)
// when none could be had.
bool startHandshake(Webd* w, Connect* c, struct timeval* tvP)
{
    // The connection must not be in the watcher yet, because it is added below. Without a session
    // it is cleared and the caller must not use it again.
    SslSession* s = ssl_adpt_bind(c->hc->conn_fd);
    if (!s) {
        webd_syslog(LOG_ERR, "ssl bind faild");
        clear_connection(c, tvP);
        return false;
    }
    if (c->conn_state == CNST_TLS_WAITING) forget(w->tls_waiting, c);
    c->hc->ssl = s;
    // Keeps tls_bound in step with hc->ssl: a session is entered here and taken out in
    // really_clear_connection.
    w->tls_bound.push_back(c);
    c->conn_state = CNST_HANDSHAKING;
    fdwatch_add_fd(c->hc->conn_fd, c, 0);
    return true;
}

// After a pass: free sessions go to the waiting connections first, oldest
// first, as far as their peers' handshake limit allows; a session still
// free lets the HTTPS listener accept again.
void followTlsSessions(Webd* w, struct timeval* tvP)
{
    // The list is looked at only after a session or a handshake has ended, since nothing else can
    // change the answer for those waiting.
    if (w->tls_changed && !w->tls_waiting.empty() && HI_SSL_SessionFreeNum() > 0) {
        // Oldest first; a start that fails clears its connection from the list.
        const std::vector<Connect*> waiting = w->tls_waiting;
        std::vector<in_addr_t> peers = handshakePeers(w);
        for (Connect* c : waiting) {
            if (HI_SSL_SessionFreeNum() == 0) break;
            const in_addr_t addr = c->hc->client_addr.sin_addr.s_addr;
            // A connection whose peer is at its limit keeps its place but does not block those
            // behind it. Each start is added to the count at once, so one round cannot exceed the
            // limit either.
            if (mayHandshake(peers, addr) && startHandshake(w, c, tvP)) peers.push_back(addr);
        }
    }
    w->tls_changed = false;
    // Tested after the waiting connections have had their turn, so newly accepted ones cannot
    // overtake them.
    if (w->tls_paused && HI_SSL_SessionFreeNum() > 0) {
        w->tls_paused = false;
        syncListeners(w);
    }
}

// Accepts what is pending on one listener: true when nothing more is
// pending, false when there is no room or accepting failed.
bool handle_newconnect(struct timeval* tvP, int listen_fd, bool tls)
{
    Webd* w = s_webd;
    for (;;) {
        // Room is checked before each accept, so a client that cannot be served stays in the
        // backlog and is not accepted just to be dropped.
        const Room room = makeRoom(w, tvP, listen_fd, tls);
        if (room != kRoom) return room == kNobodyWaits;
        // With room reported there must be a free entry. If not, the table cannot be relied on any
        // more and the loop is told to stop.
        if (w->first_free_connect < 0 ||
            w->connects[static_cast<size_t>(w->first_free_connect)].conn_state != CNST_FREE) {
            webd_syslog(LOG_CRIT, "the connects free list is messed up");
            s_stop = 1;
            return false;
        }
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The backlog is drained with room left: the episode is over.
                w->full_logged = false;
                if (tls) w->tls_logged = false;
                return true;
            }
            if (errno == EMFILE || errno == ENFILE) {
                // The listener stays readable: stop watching it a while.
                webd_syslog(LOG_ERR, "accept - %m; not accepting for %ld ms", kAcceptPauseMs);
                if (!w->accept_timer) {
                    w->accept_timer = tmr_create(tvP, resumeAccepting, JunkClientData, kAcceptPauseMs, 0);
                    syncListeners(w);
                }
                return false;
            }
            if (errno != ECONNABORTED && errno != EINTR) webd_syslog(LOG_ERR, "accept - %m");
            return false;
        }
        // Accepting works but the watcher has no place for this number, so the connection could
        // never be served.
        if (!watchable(w, fd)) {
            webd_syslog(LOG_WARNING, "descriptor %d beyond the cap; connection closed", fd);
            close(fd);
            continue;
        }
        if (peer.sin_family != AF_INET) {
            webd_syslog(LOG_ERR, "unknown sockaddr family");
            close(fd);
            continue;
        }
        // A reply (and a TLS flight) goes out in pieces: Nagle would hold the
        // last one back until the peer's delayed acknowledgement.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const int idx = w->first_free_connect;
        Connect* c = &w->connects[static_cast<size_t>(idx)];
        w->first_free_connect = c->next_free_connect;
        c->next_free_connect = -1;
        try {
            // Made on the first use of the entry and then kept, so the number of these objects
            // follows the highest entry use and not the number of connections.
            if (!c->hc) c->hc.reset(new httpd_conn);
            httpd_init_conn(c->hc.get(), &w->hs, fd, nullptr, &peer);
        } catch (const std::bad_alloc&) {
            webd_syslog(LOG_CRIT, "out of memory allocating an httpd_conn");
            close(fd);
            // Puts the entry back at the head of the free list. It has not been counted in
            // num_connects yet, so no counter needs undoing.
            c->next_free_connect = w->first_free_connect;
            w->first_free_connect = idx;
            continue;
        }
        ++w->num_connects;
        s_openConns = w->num_connects;
        c->accepted_at = c->active_at = ms(tvP);
        c->accepted_pass = w->pass;
        // The entry may still hold values of the connection before it, so everything the new one
        // depends on is set afresh.
        c->wakeup_timer = c->linger_timer = nullptr;
        c->numtnums = 0;
        c->max_limit = c->min_limit = -1;
        c->text_off = 0;
        ++w->stats_connections;
        if (w->num_connects > w->stats_simultaneous) w->stats_simultaneous = w->num_connects;
        if (!tls) {
            c->conn_state = CNST_READING;
            fdwatch_add_fd(fd, c, 0);
            continue;
        }
        c->hc->is_ssl = 1;
        // Each HTTPS connection joins the waiting list first, and startHandshake takes it out
        // again. One over its peer's limit stays there, unwatched, until followTlsSessions or the
        // handshake time limit gets to it.
        c->conn_state = CNST_TLS_WAITING;
        w->tls_waiting.push_back(c);
        if (mayHandshake(handshakePeers(w), peer.sin_addr.s_addr)) startHandshake(w, c, tvP);
    }
}

void idle(ClientData, struct timeval* nowP)
{
    Webd* w = s_webd;
    const uint64_t now = ms(nowP);
    for (Connect& c : w->connects) {
        if (c.conn_state == CNST_FREE) continue;
        // Quiet is the time since the last progress, age the time since the accept. Limits on age
        // cannot be stretched by sending one byte at a time.
        const uint64_t quiet = now - c.active_at, age = now - c.accepted_at;
        switch (c.conn_state) {
        case CNST_HANDSHAKING:
        case CNST_TLS_WAITING:
            if (age >= static_cast<uint64_t>(w->o.handshake_ms)) {
                webd_syslog(LOG_INFO, "%.80s connection timed out in the TLS handshake", httpd_peer(c.hc.get()).c_str());
                clear_connection(&c, nowP);
            }
            break;
        case CNST_READING:
            // Either limit ends it: silence for idle_ms, or a header still incomplete after
            // header_ms even though bytes keep coming.
            if (quiet >= static_cast<uint64_t>(w->o.idle_ms) || age >= static_cast<uint64_t>(w->o.header_ms)) {
                webd_syslog(LOG_INFO, "%.80s connection timed out reading", httpd_peer(c.hc.get()).c_str());
                queue408(c.hc.get());
                finish_connection(&c, nowP);
            }
            break;
        case CNST_READING_BODY:
            // A body may take longer than a header, so its total time runs from body_started_at
            // and not from the accept.
            if (quiet >= static_cast<uint64_t>(w->o.body_stall_ms) ||
                now - c.body_started_at >= static_cast<uint64_t>(w->o.send_ms)) {
                printf("network is not avaliable ret is :%d \n", 0);
                printf("ICGI [Error]the command is badrequest \n");
                c.hc->response.clear();
                c.hc->should_linger = false;
                clear_connection(&c, nowP);
            }
            break;
        case CNST_SENDING:
        case CNST_PAUSING:
        case CNST_SENDING_TEXT:
            if (quiet >= static_cast<uint64_t>(w->o.send_ms)) {
                webd_syslog(LOG_INFO, "%.80s connection timed out sending", httpd_peer(c.hc.get()).c_str());
                // The peer has stopped taking data, so waiting for it once more in a linger would
                // serve no purpose.
                c.hc->should_linger = false;
                clear_connection(&c, nowP);
            }
            break;
        // Lingering connections have a timer of their own.
        default:
            break;
        }
    }
    // No process-wide SIGCHLD handler: ended CGI children are reaped here.
    cgi_reap();
}

void occasional(ClientData, struct timeval* nowP)
{
    mmc_cleanup(nowP);
    tmr_cleanup();
}

int allocated(const Webd* w)
{
    // Counts free entries too, since an httpd_conn is kept after its connection ends.
    int n = 0;
    for (const Connect& c : w->connects) n += c.hc ? 1 : 0;
    return n;
}

void logstats(Webd* w)
{
    const uint64_t now = box_now_ms();
    long secs = static_cast<long>((now - w->stats_time) / 1000);
    // Less than a second counts as one, because the rates divide by it.
    if (secs == 0) secs = 1;
    webd_syslog(LOG_NOTICE, "up %ld seconds, stats for %ld seconds:", static_cast<long>((now - w->start_time) / 1000),
                secs);
    webd_syslog(LOG_NOTICE,
                "  webd - %ld connections (%g/sec), %d max simultaneous, %lld bytes (%g/sec), %d httpd_conns allocated",
                w->stats_connections, static_cast<double>(w->stats_connections) / secs, w->stats_simultaneous,
                w->stats_bytes, static_cast<double>(w->stats_bytes) / secs, allocated(w));
    // Each report starts a new period; only start_time goes on.
    w->stats_time = now;
    w->stats_connections = 0;
    w->stats_bytes = 0;
    w->stats_simultaneous = 0;
    mmc_logstats(secs);
    fdwatch_logstats(secs);
    tmr_logstats(secs);
}

// --- set-up and the loop ---

bool resolve(const WebdOptions& o, sockaddr_in* sa, int port)
{
    *sa = sockaddr_in{};
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<uint16_t>(port));
    std::string host = o.hostname;
    // A development machine answers only loopback.
    if (host.empty() && !box_net_real()) host = "127.0.0.1";
    if (host.empty()) {
        sa->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    // A numeric address is taken as it stands, without asking the resolver.
    if (inet_pton(AF_INET, host.c_str(), &sa->sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
        webd_syslog(LOG_CRIT, "gethostbyname %.80s failed", host.c_str());
        fprintf(stderr, "%s: gethostbyname %s failed\n", "webd", host.c_str());
        return false;
    }
    sockaddr_in found;
    // Copied into a proper sockaddr_in because the result comes as a generic address. The first
    // one found is used, and only its address part, so the port set above stays.
    memcpy(&found, res->ai_addr, std::min(sizeof found, static_cast<size_t>(res->ai_addrlen)));
    sa->sin_addr = found.sin_addr;
    freeaddrinfo(res);
    return true;
}

// Opens everything in order and returns false at the first failure without undoing anything:
// webd_start_main then calls shut_down, which must cope with a half-built server.
bool setup(Webd* w)
{
    const WebdOptions& o = w->o;
    // Asking for the version counts as a start that did not happen, so the caller gets -1.
    if (o.version) {
        printf("%s\n", SERVER_SOFTWARE);
        return false;
    }
    tzset();
    if (!resolve(o, &w->sa4, o.port) || !resolve(o, &w->ssa4, o.sport)) return false;
    if (!o.throttlefile.empty()) readThrottlefile(w, o.throttlefile);
    if (getuid() == 0 && !getpwnam(o.user.c_str())) {
        webd_syslog(LOG_CRIT, "unknown user - '%.80s'", o.user.c_str());
        fprintf(stderr, "%s: unknown user - '%s'\n", "webd", o.user.c_str());
        return false;
    }
    httpd_server& hs = w->hs;
    if (!o.logfile.empty()) {
        if (o.logfile == "/dev/null") {
            hs.no_log = true;
        } else if (o.logfile == "-") {
            hs.logfp = stdout;
            hs.no_log = false;
        } else {
            hs.logfp = fopen(box_path(o.logfile.c_str()).c_str(), "ae");
            if (!hs.logfp) {
                webd_syslog(LOG_CRIT, "%.80s - %m", o.logfile.c_str());
                return false;
            }
            hs.no_log = false;
        }
    }
    hs.cwd = httpd_web_root(o.dir, o.data_dir);
    if (hs.cwd.empty()) return false;
    if (!o.pidfile.empty()) {
        FILE* pf = fopen(box_path(o.pidfile.c_str()).c_str(), "we");
        if (!pf) {
            webd_syslog(LOG_CRIT, "%.80s - %m", o.pidfile.c_str());
            return false;
        }
        fprintf(pf, "%d\n", static_cast<int>(getpid()));
        fclose(pf);
    }
    fdwatch_set_cap(o.fd_cap);
    const int nfiles = fdwatch_get_nfiles();
    if (nfiles < 0) {
        webd_syslog(LOG_CRIT, "fdwatch initialization failure");
        return false;
    }
    // The table gets what the watcher can hold less the spare ones: 64 descriptors leave 54
    // connections.
    w->max_connects = nfiles - kSpareFds;
    if (w->max_connects < 1) {
        webd_syslog(LOG_CRIT, "fdwatch initialization failure");
        return false;
    }
    hs.binding_hostname = o.hostname;
    char name[256] = "";
    // The last byte of the zeroed buffer is held back, so the name is terminated even if it was
    // cut.
    gethostname(name, sizeof name - 1);
    hs.server_hostname = o.hostname.empty() ? name : o.hostname;
    hs.cgi_pattern = o.cgi_pattern;
    if (!hs.cgi_pattern.empty() && hs.cgi_pattern[0] == '/') hs.cgi_pattern.erase(0, 1);
    for (size_t at; (at = hs.cgi_pattern.find("|/")) != std::string::npos;) hs.cgi_pattern.erase(at + 1, 1);
    hs.cgi_limit = o.cgi_limit;
    hs.charset = o.charset;
    hs.p3p = o.p3p;
    hs.max_age = o.max_age;
    hs.no_symlink_check = o.no_symlink_check;
    hs.vhost = o.do_vhost;
    hs.global_passwd = o.do_global_passwd;
    tmr_init();

    // At start a failing HTTPS listener fails the whole start; switched on later, it is retried
    // while plain requests go on.
    if (webd_https_on() && !openHttps(w)) return false;
    hs.listen4_fd = openListener(w->sa4);
    if (hs.listen4_fd < 0 || !watchable(w, hs.listen4_fd)) return false;
    hs.port = static_cast<unsigned short>(boundPort(hs.listen4_fd));
    s_port = hs.port;
    webd_syslog(LOG_NOTICE, "%.80s starting on port %d", SERVER_SOFTWARE, hs.port);

    struct timeval tv;
    webd_now(&tv);
    if (!tmr_create(&tv, occasional, JunkClientData, kOccasionalTime, 1)) return false;
    // A quarter of the shortest limit keeps a timeout from being noticed much too late, and the
    // floor of 20 ms keeps very short limits from scanning the table all the time: a limit of 40
    // ms gives 10, raised to 20.
    long idleEvery = std::min({kIdleCheckMax, o.idle_ms, o.header_ms, o.handshake_ms, o.body_stall_ms, o.send_ms}) / 4;
    if (idleEvery < 20) idleEvery = 20;
    if (!tmr_create(&tv, idle, JunkClientData, idleEvery, 1)) return false;
    if (!w->throttles.empty() && !tmr_create(&tv, update_throttles, JunkClientData, kThrottleTime, 1)) return false;

    w->connects.resize(static_cast<size_t>(w->max_connects));
    // Links each entry to the next one; the last is then cut off with -1, since its link would
    // point past the table.
    for (int i = 0; i < w->max_connects; ++i) w->connects[static_cast<size_t>(i)].next_free_connect = i + 1;
    w->connects.back().next_free_connect = -1;
    w->first_free_connect = 0;
    w->table_ready = true;
    syncListeners(w);
    w->stop_fd = s_stopFd;
    if (!watchable(w, w->stop_fd)) return false;
    // Added without client data, like the listeners, so the loop's walk over ready connections
    // passes over it.
    fdwatch_add_fd(w->stop_fd, nullptr, 0);
    w->start_time = w->stats_time = box_now_ms();
    return true;
}

// Also runs after a failed setup, so it has to accept an empty table and missing listeners.
// Connections go first, because closing them still uses the file cache, the timers, the watcher
// and the TLS adapter.
void shut_down(Webd* w)
{
    struct timeval tv;
    webd_now(&tv);
    logstats(w);
    for (Connect& c : w->connects) {
        if (c.conn_state == CNST_FREE) continue;
        // The loop is no longer running, so a linger would never be finished.
        c.hc->should_linger = false;
        if (c.wakeup_timer) tmr_cancel(c.wakeup_timer);
        c.wakeup_timer = nullptr;
        really_clear_connection(&c, &tv);
    }
    w->connects.clear();
    cgi_end_all();
    closeHttps(w);
    if (w->hs.listen4_fd >= 0) close(w->hs.listen4_fd);
    w->hs.listen4_fd = -1;
    // Standard output belongs to the process and stays open.
    if (w->hs.logfp && w->hs.logfp != stdout) fclose(w->hs.logfp);
    w->hs.logfp = nullptr;
    mmc_term();
    tmr_term();
    fdwatch_term();
    ssl_adpt_deinit();
    s_port = s_sport = 0;
    s_openConns = 0;
}

void loop(Webd* w)
{
    struct timeval tv;
    while (!s_stop) {
        webd_now(&tv);
        followHttpsSwitch(w, ms(&tv));
        // TLS connections may hold bytes poll cannot see: no wait then.
        bool pending = false;
        for (const Connect* c : w->tls_bound)
            if ((c->conn_state == CNST_READING || c->conn_state == CNST_READING_BODY) && ssl_adpt_pending(c->hc->ssl))
                pending = true;
        // Waits no longer than the next timer is due, and not at all while decrypted bytes are
        // ready.
        const int num_ready = fdwatch(pending ? 0 : tmr_mstimeout(&tv));
        ++s_passes;
        ++w->pass;
        if (num_ready < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            webd_syslog(LOG_ERR, "fdwatch - %m");
            break;
        }
        // The wait may have been long, so time is read again before it is used as activity or
        // compared with limits.
        webd_now(&tv);
        if (s_stop) break;
        if (fdwatch_check_fd(w->stop_fd)) {
            uint64_t v;
            // Reading resets the event counter; left set, the descriptor would stay readable and
            // wake each pass.
            if (read(w->stop_fd, &v, sizeof v) < 0) {
            }
        }
        // Accepting first: a listener's backlog is drained before the ready connections run.
        if (w->http_watched && fdwatch_check_fd(w->hs.listen4_fd)) handle_newconnect(&tv, w->hs.listen4_fd, false);
        if (w->https_watched && fdwatch_check_fd(w->hs.listen_ssl4_fd))
            handle_newconnect(&tv, w->hs.listen_ssl4_fd, true);
        void* cd;
        while ((cd = fdwatch_get_next_client_data()) != FDW_END) {
            // The listeners and the stop descriptor carry no client data and have been dealt with
            // above.
            if (!cd) continue;
            Connect* c = static_cast<Connect*>(cd);
            // Freed this pass, perhaps taken again by a new connection.
            if (c->conn_state == CNST_FREE || c->accepted_pass == w->pass) continue;
            const int fd = c->hc->conn_fd;
            if (!fdwatch_check_fd(fd)) {
                clear_connection(c, &tv);
                continue;
            }
            switch (c->conn_state) {
            case CNST_HANDSHAKING: handle_handshake(c, &tv); break;
            case CNST_READING: handle_read(c, &tv); break;
            case CNST_READING_BODY: handle_read_body(c, &tv); break;
            case CNST_SENDING:
            case CNST_SENDING_TEXT: handle_send(c, &tv); break;
            case CNST_LINGERING: handle_linger(c, &tv); break;
            default: break;
            }
        }
        if (pending) {
            // A handler may clear its connection (and with it the entry).
            const std::vector<Connect*> bound = w->tls_bound;
            for (Connect* c : bound) {
                // Checked afresh, since a handler earlier in this pass may have used up the bytes
                // or closed the connection. The entry itself stays valid, as the table does not
                // move.
                if (!c->hc || !c->hc->ssl || !ssl_adpt_pending(c->hc->ssl)) continue;
                if (c->conn_state == CNST_READING) handle_read(c, &tv);
                else if (c->conn_state == CNST_READING_BODY) handle_read_body(c, &tv);
            }
        }
        tmr_run(&tv);
        // Comes last so that sessions freed by the handlers and by the timers are handed out in
        // the same pass.
        followTlsSessions(w, &tv);
    }
}

// Lives on the starting thread's stack. That thread goes on once ready is set, so the server
// thread must not touch this afterwards and works from its own copy of the options.
struct StartArgs {
    std::vector<std::string> argv;
    WebdOptions base;
    std::promise<int> ready;
};

}  // namespace

// The switch is a word owned by someone else who may change it at any time, hence the atomic read.
// Without a pointer HTTPS counts as off.
int webd_https_on() { return g_pHttpsOn ? static_cast<int>(__atomic_load_n(g_pHttpsOn, __ATOMIC_RELAXED)) : 0; }

bool webd_https_listening() { return s_httpsListening; }

int webd_https_port() { return s_sport; }

// Options apply from left to right and later ones win. The scan ends without an error at the first
// word that is no option, is unknown or lacks its value, and the rest is not looked at.
void webd_scan_options(int argc, const char* const* argv, WebdOptions* o)
{
    for (int i = 1; i < argc && argv[i] && argv[i][0] == '-'; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc && argv[i + 1];
        // Takes the next word as the value and steps over it, so the loop does not read it as an
        // option.
        auto value = [&](std::string* out) {
            if (!hasValue) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-V") o->version = true;
        else if (a == "-C" && hasValue) {
            // The word after -C is stepped over unread; the built-in profile is applied in its
            // place.
            ++i;
            applyProfile(o);
        } else if (a == "-p" && value(&v)) o->port = atoi(v.c_str());
        else if (a == "-d" && value(&v)) o->dir = v;
        else if (a == "-r") {
            o->do_chroot = true;
            o->no_symlink_check = false;
        } else if (a == "-nor") {
            o->do_chroot = false;
            o->no_symlink_check = true;
        } else if (a == "-dd" && value(&v)) o->data_dir = v;
        else if (a == "-s") o->no_symlink_check = false;
        else if (a == "-nos") o->no_symlink_check = true;
        else if (a == "-u" && value(&v)) o->user = v;
        else if (a == "-c" && value(&v)) o->cgi_pattern = v;
        else if (a == "-t" && value(&v)) o->throttlefile = v;
        else if (a == "-h" && value(&v)) o->hostname = v;
        else if (a == "-l" && value(&v)) o->logfile = v;
        else if (a == "-v") o->do_vhost = true;
        else if (a == "-nov") o->do_vhost = false;
        else if (a == "-g") o->do_global_passwd = true;
        else if (a == "-nog") o->do_global_passwd = false;
        else if (a == "-i" && value(&v)) o->pidfile = v;
        else if (a == "-T" && value(&v)) o->charset = v;
        else if (a == "-P" && value(&v)) o->p3p = v;
        else if (a == "-M" && value(&v)) o->max_age = atoi(v.c_str());
        else if (a == "-D") o->debug = true;
        else break;
    }
    // The tree boundary without chroot: the symlink check keeps names inside.
    if (o->do_chroot) o->no_symlink_check = false;
}

namespace {

int webd_start_main(StartArgs* a)
{
    std::unique_ptr<Webd> w(new Webd);
    w->o = a->base;
    std::vector<const char*> argv;
    // These pointers refer to the strings in the start arguments, which live until ready is set;
    // the scan below copies what it keeps.
    for (const std::string& s : a->argv) argv.push_back(s.c_str());
    webd_scan_options(static_cast<int>(argv.size()), argv.data(), &w->o);
    if (w->o.log) webd_log_set_sink(w->o.log);
    g_pHttpsOn = w->o.https_on;
    printf("%s: HttpsOn %d\n", "webd_start_main", webd_https_on());
    // Has to be set before setup, since timer callbacks and the clearing in shut_down go through
    // it.
    s_webd = w.get();
    if (!setup(w.get())) {
        // Cleans up before the failure is reported, so by then the ports and files are released.
        shut_down(w.get());
        s_webd = nullptr;
        a->ready.set_value(-1);
        return -1;
    }
    // The listeners are open and the ports published by now, so a caller that gets 0 can ask for
    // the port at once.
    a->ready.set_value(0);
    loop(w.get());
    shut_down(w.get());
    webd_syslog(LOG_NOTICE, "exiting");
    s_webd = nullptr;
    return 0;
}

}  // namespace

// Returns 0 once the server is listening and -1 on failure or while an earlier thread has not been
// joined by a stop. It blocks until setup is done.
int webd_server_start(const std::vector<std::string>& argv, const WebdOptions& base)
{
    std::lock_guard<std::mutex> lock(s_startMutex);
    if (s_thread.joinable()) return -1;
    // Made before the thread starts, so that setup can watch it. Non-blocking, so neither a
    // wake-up nor the loop's read can hang on it.
    const int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (efd < 0) return -1;
    s_stopFd = efd;
    // Clears the flag of an earlier stop, which would end the new loop at once.
    s_stop = 0;
    StartArgs args;
    args.argv = argv;
    args.base = base;
    std::future<int> ready = args.ready.get_future();
    if (box_thread_start(s_thread, "webdmain", [&args] { webd_start_main(&args); }) != 0) {
        close(efd);
        s_stopFd = -1;
        return -1;
    }
    const int r = ready.get();
    if (r != 0) {
        // Setup failed and the thread is ending. Joining it makes a later start possible, and the
        // descriptor is closed only when nobody uses it any more.
        box_thread_join(s_thread);
        close(efd);
        s_stopFd = -1;
    }
    return r;
}

// Stopping a server that is not running is no error. The call returns after the connections have
// been closed and the thread has ended.
int webd_server_stop()
{
    std::lock_guard<std::mutex> lock(s_startMutex);
    if (!s_thread.joinable()) return 0;
    // Set before the wake-up, because the loop looks at the flag right after it wakes.
    s_stop = 1;
    webd_wake();
    box_thread_join(s_thread);
    // Only after the join, since the loop watches and reads this descriptor to the end.
    close(s_stopFd);
    s_stopFd = -1;
    return 0;
}

// Makes the loop start a new pass at once, for example to notice a changed HTTPS switch. Several
// calls before the loop wakes add up to one wake-up, and without a running server it does nothing.
void webd_wake()
{
    const int fd = s_stopFd;
    const uint64_t one = 1;
    if (fd >= 0 && write(fd, &one, sizeof one) < 0) {
    }
}

int webd_getport() { return s_port; }
int webd_getsport() { return s_sport; }
int webd_setStopFlag()
{
    s_ipcamStopFlag = 1;
    return 0;
}
int webd_clearStopFlag()
{
    s_ipcamStopFlag = 0;
    return 0;
}

// Three separate reads, so while the loop runs the values may come from slightly different
// moments.
WebdCounts webd_counts() { return WebdCounts{s_passes.load(), s_openConns.load(), s_httpsListening.load()}; }

int HI_WEBD_RegisterDistribLink(WebdDistribLink hook)
{
    // Replaces any earlier hook; null turns it off, as handle_read tests the pointer before each
    // call.
    g_pfunDistribLink = hook;
    return 0;
}
