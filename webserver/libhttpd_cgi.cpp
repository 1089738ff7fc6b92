// Classic CGI: the program is spawned (posix_spawn, so nothing of this
// threaded process runs between fork and exec) with only its three standard
// descriptors; a POST body and the reply header pass through interposer
// processes that use nothing but read, write and _exit. Children are reaped
// by their recorded pid from the timers, never by a SIGCHLD handler (other
// threads' system() children would be taken). CGI is refused on TLS
// connections: the TLS state cannot be shared with other processes.
// Web server thread only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <list>
#include <new>

#include "libhttpd.h"
#include "webd_log.h"
#include "xtimers.h"

namespace {

// Runs a CGI program for one request and looks after the processes until they end. cgi() builds
// the environment and arguments, forks an input interposer for a POST body and an output
// interposer for a reply that needs a status line, then spawns the program between them. Data
// flows from the socket through the input pipe to the program, and through the output pipe back to
// the socket. A child enters s_children through track(), which arms its kill timer, and leaves
// through forget(). cgi_reap() has to run regularly: cgi_count falls when a program is forgotten,
// and at the limit new requests get a 503.
constexpr long kCgiTimelimitMs = 30000;
// Counted from the SIGINT: a child that ignores it gets SIGKILL about 35 s after its start (30000
// + 5000 ms).
constexpr long kCgiKill2Ms = 5000;
// The program's reply header is collected up to this; more is an error.
constexpr size_t kCgiHeaderMax = 16 * 1024;
constexpr size_t kCopyPiece = 1024;

// One child not yet reaped. A timer pointer is non-null only while that timer is pending, so
// forget() can cancel whatever is set. `counted` marks programs, which take a place in
// hs->cgi_count; interposers take none.
struct Child {
    pid_t pid;
    httpd_server* hs;
    Timer* kill1 = nullptr;
    Timer* kill2 = nullptr;
    bool counted;
};
// A list, because cgi_kill() holds a Child pointer and cgi_reap() an iterator while other entries
// come and go.
std::list<Child> s_children;
// Read by tests from another thread.
std::atomic<int> s_childCount{0};

Child* findChild(pid_t pid)
{
    for (Child& c : s_children)
        if (c.pid == pid) return &c;
    return nullptr;
}

// True when the child has ended (and is now reaped).
bool reapOne(Child& c)
{
    int status;
    const pid_t r = waitpid(c.pid, &status, WNOHANG);
    // 0 means still running. ECHILD means there is no such child left to wait for; it counts as
    // ended, or its entry would stay for good.
    return r == c.pid || (r < 0 && errno == ECHILD);
}

// Must follow the reaping, except in cgi_end_all(), which gives up on the rest. Invalidates the
// iterator and any Child pointer to the same entry.
void forget(std::list<Child>::iterator it)
{
    if (it->kill1) tmr_cancel(it->kill1);
    if (it->kill2) tmr_cancel(it->kill2);
    if (it->counted && it->hs->cgi_count > 0) --it->hs->cgi_count;
    s_children.erase(it);
    --s_childCount;
}

// A reaped pid may already be another process's: a child that has ended is
// reaped and forgotten here and gets no signal.
bool endedNow(pid_t pid)
{
    for (auto it = s_children.begin(); it != s_children.end(); ++it)
        if (it->pid == pid) {
            if (!reapOne(*it)) return false;
            forget(it);
            return true;
        }
    // An unknown pid was forgotten earlier, so it counts as ended and the caller sends no signal.
    return true;
}

// The timer carries the pid, not a Child pointer, since the entry may be gone by the time it
// fires; findChild() then gives nullptr.
void cgi_kill2(ClientData cd, struct timeval*)
{
    const pid_t pid = static_cast<pid_t>(cd.l);
    Child* c = findChild(pid);
    if (!c) return;
    // This timer has just fired. Cleared before endedNow(), whose forget() would otherwise cancel
    // it.
    c->kill2 = nullptr;
    if (endedNow(pid)) return;
    if (kill(pid, SIGKILL) == 0) webd_syslog(LOG_WARNING, "hard-killed CGI process %d", static_cast<int>(pid));
}

void cgi_kill(ClientData cd, struct timeval* nowP)
{
    const pid_t pid = static_cast<pid_t>(cd.l);
    Child* c = findChild(pid);
    if (!c) return;
    c->kill1 = nullptr;
    // When this returns true the entry has been erased and `c` dangles; only after false may `c`
    // be used below.
    if (endedNow(pid)) return;
    if (kill(pid, SIGINT) == 0) {
        webd_syslog(LOG_WARNING, "killed CGI process %d", static_cast<int>(pid));
        c->kill2 = tmr_create(nowP, cgi_kill2, cd, kCgiKill2Ms, 0);
        if (!c->kill2) webd_syslog(LOG_CRIT, "tmr_create(cgi_kill2) failed");
    }
}

// Called in the server process right after a fork or spawn. If the timer cannot be made the child
// is recorded all the same, so that it is still reaped, but it then has no time limit.
void track(httpd_server* hs, pid_t pid, bool counted)
{
    Child c{pid, hs, nullptr, nullptr, counted};
    ClientData cd;
    cd.l = pid;
    c.kill1 = tmr_create(nullptr, cgi_kill, cd, kCgiTimelimitMs, 0);
    if (!c.kill1) webd_syslog(LOG_CRIT, "tmr_create(cgi_kill child) failed");
    s_children.push_back(c);
    ++s_childCount;
}

// --- interposers: forked, async-signal-safe calls only ---

bool writeAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // EAGAIN ends up here as a failure too, so the descriptor must be in blocking mode.
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Feeds the program exactly `total` body bytes: first those the server read along with the header,
// then the rest from the socket. With total 3000 and alreadyLen 500 it writes 500, then reads at
// most 1024, 1024 and 452 bytes. A peer that closes early gives the program a short body. The exit
// closes the pipe, which the program sees as end of input.
[[noreturn]] void interposeInput(int sock, int pipeWr, const char* already, size_t alreadyLen, int64_t total)
{
    int64_t left = total;
    if (alreadyLen > 0) {
        // More than the body may have been read already; the surplus is not passed on.
        const size_t n = static_cast<int64_t>(alreadyLen) > left ? static_cast<size_t>(left) : alreadyLen;
        if (!writeAll(pipeWr, already, n)) _exit(1);
        left -= static_cast<int64_t>(n);
    }
    char buf[kCopyPiece];
    while (left > 0) {
        const ssize_t r = read(sock, buf, left < static_cast<int64_t>(sizeof buf) ? static_cast<size_t>(left) : sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if (!writeAll(pipeWr, buf, static_cast<size_t>(r))) break;
        left -= r;
    }
    // _exit, not exit: the forked copy must not flush stdio buffers or run exit handlers that
    // belong to the server.
    _exit(0);
}

const char* statusTitle(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Error";
    case 501: return "Not Implemented";
    case 503: return "Service Temporarily Overloaded";
    default: return "Something";
    }
}

// A header line beginning at `p` with `name` (case as written by programs).
const char* lineStarting(const char* hdr, size_t len, const char* name)
{
    const size_t n = strlen(name);
    // The bound i + n <= len keeps the comparison inside the buffer, which has no terminating NUL.
    // The result points just past the name: for "Status: 404" at " 404".
    for (size_t i = 0; i + n <= len; ++i)
        if ((i == 0 || hdr[i - 1] == '\n') && strncasecmp(hdr + i, name, n) == 0) return hdr + i + n;
    return nullptr;
}

// Reads at most four digits, so the value stays within 9999 and cannot overflow. " 404 Not Found"
// gives 0, 4, 40, 404; no digit at all gives 0.
int numberAt(const char* p, const char* end)
{
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    int v = 0;
    for (int digits = 0; p < end && *p >= '0' && *p <= '9' && digits < 4; ++p, ++digits) v = v * 10 + (*p - '0');
    return v;
}

// Collects output up to the blank line, puts a status line in front unless the program wrote one,
// then copies the rest through. The status comes from "Status:", else 302 for "Location:", else
// 200. The program's header lines themselves go out unchanged.
[[noreturn]] void interposeOutput(int pipeRd, int sock)
{
    static char hdr[kCgiHeaderMax];
    size_t len = 0;
    bool ended = false;
    for (;;) {
        // Reached only when the search below found no blank line, so a header that ends exactly at
        // the limit still passes.
        if (len == sizeof hdr) {
            static const char kTooLong[] = "HTTP/1.0 500 Internal Error\r\nContent-Type: text/plain\r\n\r\n"
                                           "The program's reply header is too long.\n";
            writeAll(sock, kTooLong, sizeof kTooLong - 1);
            _exit(1);
        }
        const ssize_t r = read(pipeRd, hdr + len, sizeof hdr - len);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            ended = true;
            break;
        }
        len += static_cast<size_t>(r);
        if (memmem(hdr, len, "\r\n\r\n", 4) || memmem(hdr, len, "\n\n", 2)) break;
    }
    // No output at all: nothing is sent. This is also the way out when the spawn failed and cgi()
    // closed the pipe, so its error reply is not mixed with one from here.
    if (len == 0) _exit(0);
    const char* end = hdr + len;
    // A program that writes its own status line is passed on unchanged.
    if (!(len >= 5 && memcmp(hdr, "HTTP/", 5) == 0)) {
        int status = 200;
        const char* st = lineStarting(hdr, len, "Status:");
        if (st) status = numberAt(st, end);
        else if (lineStarting(hdr, len, "Location:")) status = 302;
        // Large enough: 9 characters of "HTTP/1.0 ", at most 4 digits, a space, a longest title of
        // 30 and CR LF make 46.
        char line[64];
        const char* title = statusTitle(status);
        // "HTTP/1.0 %d %s\r\n" by hand: no stdio in a forked child.
        size_t n = 0;
        const char* head = "HTTP/1.0 ";
        for (const char* p = head; *p; ++p) line[n++] = *p;
        char digits[8];
        int dn = 0;
        int v = status;
        // Digits come out lowest first and are copied backwards: 302 is stored as "203". The do
        // loop gives status 0 its one digit.
        do digits[dn++] = static_cast<char>('0' + v % 10);
        while ((v /= 10) > 0 && dn < 7);
        while (dn > 0) line[n++] = digits[--dn];
        line[n++] = ' ';
        for (const char* p = title; *p && n < sizeof line - 3; ++p) line[n++] = *p;
        line[n++] = '\r';
        line[n++] = '\n';
        if (!writeAll(sock, line, n)) _exit(1);
    }
    // May hold the start of the body as well, read together with the end of the header.
    if (!writeAll(sock, hdr, len)) _exit(1);
    if (!ended) {
        char buf[kCopyPiece];
        for (;;) {
            const ssize_t r = read(pipeRd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0 || !writeAll(sock, buf, static_cast<size_t>(r))) break;
        }
    }
    // Ends the reply for the peer even while another process still holds this socket; closing this
    // copy alone would not.
    shutdown(sock, SHUT_WR);
    _exit(0);
}

// A descriptor moved above standard error (the original closed): the
// children dup2 their descriptors onto 0-2, and one already there would be
// overwritten before its turn. -1 when no descriptor is left.
int aboveStd(int fd)
{
    if (fd > STDERR_FILENO || fd < 0) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    // If the copy failed the original is closed all the same, so the caller has nothing left to
    // release.
    return moved;
}

bool pipeAboveStd(int p[2])
{
    // Close-on-exec keeps the pipe ends out of children that other threads start; a write end left
    // open there would hold back the end of file.
    if (pipe2(p, O_CLOEXEC) < 0) return false;
    p[0] = aboveStd(p[0]);
    p[1] = aboveStd(p[1]);
    if (p[0] >= 0 && p[1] >= 0) return true;
    for (int i : {0, 1})
        if (p[i] >= 0) close(p[i]);
    return false;
}

// Returns in both processes. The child (0) must go straight into an interposer, which does not
// return; the server records the child as not counted.
pid_t forkInterposer(httpd_server* hs)
{
    const pid_t pid = fork();
    if (pid > 0) track(hs, pid, false);
    return pid;
}


std::string decoded(const std::string& s)
{
    std::string out;
    strdecode(&out, s);
    return out;
}

}  // namespace

// Puts `arg` in place of the first "%s" without printf, so a '%' in the value is plain text.
// "SERVER_PORT=%s" with "80" gives "SERVER_PORT=80".
std::string build_env(const char* fmt, const std::string& arg)
{
    const char* pct = strstr(fmt, "%s");
    if (!pct) return fmt;
    return std::string(fmt, static_cast<size_t>(pct - fmt)) + arg + (pct + 2);
}

std::vector<std::string> make_envp(httpd_conn* hc)
{
    const httpd_server* hs = hc->hs;
    std::vector<std::string> env;
    auto add = [&](const char* fmt, const std::string& v) {
        // An empty value leaves the variable out instead of setting it empty.
        if (!v.empty()) env.push_back(build_env(fmt, v));
    };
    add("PATH=%s", "/usr/local/bin:/usr/ucb:/bin:/usr/bin");
    add("SERVER_SOFTWARE=%s", SERVER_SOFTWARE);
    const std::string& name = !hc->hostdir.empty()   ? hc->hostdir
                              : !hc->hdrhost.empty() ? hc->hdrhost
                              : !hc->reqhost.empty() ? hc->reqhost
                                                     : hs->server_hostname;
    add("SERVER_NAME=%s", name);
    env.push_back("GATEWAY_INTERFACE=CGI/1.1");
    add("SERVER_PROTOCOL=%s", hc->protocol);
    add("SERVER_PORT=%s", std::to_string(hs->port));
    add("REQUEST_METHOD=%s", httpd_method_str(hc->method));
    if (!hc->pathinfo.empty()) {
        env.push_back("PATH_INFO=/" + hc->pathinfo);
        // cwd ends in '/' and pathinfo has no leading one, so they join directly.
        env.push_back("PATH_TRANSLATED=" + hs->cwd + hc->pathinfo);
    }
    env.push_back("SCRIPT_NAME=/" + (hc->origfilename == "." ? std::string() : hc->origfilename));
    add("QUERY_STRING=%s", decoded(hc->query));
    add("REMOTE_ADDR=%s", httpd_peer(hc));
    add("HTTP_REFERER=%s", hc->referrer);
    add("HTTP_REFERRER=%s", hc->referrer);
    add("HTTP_USER_AGENT=%s", hc->useragent);
    add("HTTP_ACCEPT=%s", hc->accept);
    add("HTTP_ACCEPT_ENCODING=%s", hc->accepte);
    add("HTTP_ACCEPT_LANGUAGE=%s", hc->acceptl);
    add("HTTP_COOKIE=%s", hc->cookie);
    add("CONTENT_TYPE=%s", hc->contenttype);
    add("HTTP_HOST=%s", hc->hdrhost);
    if (hc->contentlength != -1) add("CONTENT_LENGTH=%s", std::to_string(hc->contentlength));
    add("REMOTE_USER=%s", hc->remoteuser);
    if (!hc->authorization.empty()) env.push_back("AUTH_TYPE=Basic");
    if (const char* tz = getenv("TZ")) add("TZ=%s", tz);
    add("CGI_PATTERN=%s", hs->cgi_pattern);
    return env;
}

int cgi_children() { return s_childCount; }

int cgi_reap()
{
    int n = 0;
    for (auto it = s_children.begin(); it != s_children.end();) {
        if (reapOne(*it)) {
            // Step on before forget() erases the entry.
            auto gone = it++;
            forget(gone);
            ++n;
        } else {
            ++it;
        }
    }
    return n;
}

void cgi_end_all()
{
    for (const Child& c : s_children) kill(c.pid, SIGKILL);
    // At most 100 rounds of 10 ms, so server stop is held up for about a second.
    for (int i = 0; i < 100 && !s_children.empty(); ++i) {
        cgi_reap();
        if (!s_children.empty()) usleep(10 * 1000);
    }
    while (!s_children.empty()) forget(s_children.begin());
}

// Returns 0 once the program runs; the children then write the reply to the socket themselves.
// Returns -1 after an error reply, with the pipe ends opened here closed again. An interposer
// already forked stays in s_children and is reaped later.
int cgi(httpd_conn* hc)
{
    httpd_server* hs = hc->hs;
    if (hc->method != METHOD_GET && hc->method != METHOD_POST) {
        httpd_send_err(hc, 501, err501title, "", err501form, httpd_method_str(hc->method));
        return -1;
    }
    if (hc->is_ssl) {
        webd_syslog(LOG_NOTICE, "%.80s URL \"%.80s\" CGI refused on a TLS connection", httpd_peer(hc).c_str(),
                    hc->encodedurl.c_str());
        httpd_send_err(hc, 403, err403title, "", "The requested URL '%.80s' is a CGI program, which is not run over HTTPS.\n",
                       hc->encodedurl);
        return -1;
    }
    if (hs->cgi_limit != 0 && hs->cgi_count >= hs->cgi_limit) {
        httpd_send_err(hc, 503, err503title, "", err503form, hc->encodedurl);
        return -1;
    }
    std::vector<std::string> env, args;
    try {
        env = make_envp(hc);
        const std::string& f = hc->expnfilename;
        args.push_back(f.substr(f.rfind('/') == std::string::npos ? 0 : f.rfind('/') + 1));
        // A query without '=' becomes command arguments, split at '+' before decoding so that an
        // encoded plus does not split a word: "a+b%20c" gives "a" and "b c".
        if (hc->query.find('=') == std::string::npos && !hc->query.empty()) {
            size_t start = 0;
            for (;;) {
                const size_t plus = hc->query.find('+', start);
                args.push_back(decoded(hc->query.substr(start, plus == std::string::npos ? plus : plus - start)));
                if (plus == std::string::npos) break;
                start = plus + 1;
            }
        }
    } catch (const std::bad_alloc&) {
        httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
        return -1;
    }
    std::vector<char*> envp, argv;
    // These point into the strings of `env` and `args`, which must stay unchanged until
    // posix_spawn has returned.
    for (std::string& s : env) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    for (std::string& s : args) argv.push_back(&s[0]);
    argv.push_back(nullptr);

    const std::string program = httpd_real_path(hs, hc->expnfilename);
    const std::string dir = program.substr(0, program.rfind('/') + 1);
    // Blocking mode belongs to the open socket, which the children share, and the interposers take
    // EAGAIN for an end or an error.
    httpd_clear_ndelay(hc->conn_fd);
    // The children get the socket above 0-2: a copy when it is one of them
    // (the loop goes on watching the original).
    const int sock =
        hc->conn_fd > STDERR_FILENO ? hc->conn_fd : fcntl(hc->conn_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (sock < 0) {
        webd_syslog(LOG_ERR, "fcntl - %m");
        httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
        return -1;
    }
    // Closes the copy on every return from here on; conn_fd itself stays open for the connection.
    struct CloseCopy {
        int fd;
        bool copy;
        ~CloseCopy()
        {
            if (copy) close(fd);
        }
    } sockCopy{sock, sock != hc->conn_fd};

    // The program's standard input: the socket, or a pipe from the input interposer.
    int in = sock, out = sock;
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    // Body bytes that came in with the header: read_idx 700 and checked_idx 600 give 100. The
    // program could not get them from the socket any more, hence the interposer.
    const size_t already = hc->read_idx > hc->checked_idx ? hc->read_idx - hc->checked_idx : 0;
    if (hc->method == METHOD_POST && hc->contentlength > 0) {
        if (!pipeAboveStd(inPipe)) {
            webd_syslog(LOG_ERR, "pipe - %m");
            httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
            return -1;
        }
        const pid_t p = forkInterposer(hs);
        if (p == 0) {
            // Only the socket and the pipe stay open: 0 and 1.
            dup2(sock, 0);
            dup2(inPipe[1], 1);
            // Also drops the pipe's read end; holding it, this process would not notice that the
            // program has gone.
            close_range(3, ~0U, 0);
            interposeInput(0, 1, &hc->read_buf[hc->checked_idx], already, hc->contentlength);
        }
        // With the write end open here, the program would wait for an end of input that does not
        // come.
        close(inPipe[1]);
        if (p < 0) {
            webd_syslog(LOG_ERR, "fork - %m");
            close(inPipe[0]);
            httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
            return -1;
        }
        in = inPipe[0];
    }
    // A program named "nph-..." writes its whole reply, status line included, straight to the
    // socket.
    const bool nph = args[0].compare(0, 4, "nph-") == 0;
    if (!nph && hc->mime_flag) {
        if (!pipeAboveStd(outPipe)) {
            webd_syslog(LOG_ERR, "pipe - %m");
            // Leaves the input interposer's pipe without a reader, so its next write fails and it
            // ends.
            if (in != sock) close(in);
            httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
            return -1;
        }
        const pid_t p = forkInterposer(hs);
        if (p == 0) {
            dup2(outPipe[0], 0);
            dup2(sock, 1);
            // Drops the inherited write end, without which the read loop would not see the end of
            // the program's output.
            close_range(3, ~0U, 0);
            interposeOutput(0, 1);
        }
        close(outPipe[0]);
        if (p < 0) {
            webd_syslog(LOG_ERR, "fork - %m");
            close(outPipe[1]);
            if (in != sock) close(in);
            httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
            return -1;
        }
        out = outPipe[1];
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in, 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    // Standard error goes where the output goes, so the program's messages become part of the
    // reply.
    posix_spawn_file_actions_adddup2(&fa, out, 2);
    // Only the three standard descriptors reach the program.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, dflt;
    sigemptyset(&none);
    sigemptyset(&dflt);
    // An ignored SIGPIPE and a blocked signal mask both survive exec. With the defaults back, a
    // program whose reader has gone ends at its next write, and the SIGINT from cgi_kill() is not
    // held back.
    sigaddset(&dflt, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &dflt);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (in != sock) close(in);
    // Needed on success and failure alike: the output interposer sees the end only when no write
    // end is left.
    if (out != sock) close(out);
    if (err != 0) {
        // posix_spawn returns its error instead of setting errno, which %m prints.
        errno = err;
        webd_syslog(LOG_ERR, "execve %.80s - %m", hc->expnfilename.c_str());
        httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
        return -1;
    }
    // Paired with counted = true below: forget() takes this one off again.
    ++hs->cgi_count;
    track(hs, pid, true);
    hc->cgi_pid = pid;
    // Set before the program has answered; a different status sent by the program does not come
    // back to this record.
    hc->status = 200;
    hc->bytes_sent = 25000;
    hc->should_linger = false;
    return 0;
}
