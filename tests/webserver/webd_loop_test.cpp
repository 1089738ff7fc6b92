// The web server loop "webdmain" in the test process: option scan, the
// request and TLS tables against the real loop, listeners following the
// https switch, time-outs on the injected clock, slow and vanishing
// readers, throttles, the connection cap, EMFILE on accept, start and stop.
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>

#include "tls_test_peers.h"
#include "webd_server_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the wall clock during a test cannot bend the time
// limits checked with it.
long msSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::string bigText(size_t n)
{
    std::string s(n, '\0');
    // The i / 4096 term moves the letters on from one 4 KB block to the next: byte 0 is 'a', byte
    // 1 is 'h', byte 4096 is 'v'. A block that is lost, repeated or swapped with its neighbour
    // therefore shows up in a plain comparison.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return s;
}

// Sends a request on a new socket (optionally with a small receive buffer).
int rawRequest(int port, const std::string& req, int rcvbuf = 0)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect, because TCP settles its window scaling in the opening handshake. A small
    // buffer makes the server's sends stall early in a large reply.
    if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    // An empty request leaves the connection open and silent, which the no-delay and
    // stalled-handshake tests need. MSG_NOSIGNAL turns a write to a closed peer into an error
    // instead of a signal that would end the test process.
    if (!req.empty()) send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    return fd;
}

// Everything until the server closes (10 s at most), `pauseUs` after each read.
std::string readAll(int fd, int pauseUs = 0)
{
    timeval tv{10, 0};
    // The limit holds for each recv on its own, so a server that keeps sending may take longer
    // than 10 s in total.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[4096];
    ssize_t n;
    // A close, a reset and a time-out all end the loop alike and return what came before them, so
    // callers judge the text and not the way it ended.
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
        out.append(buf, static_cast<size_t>(n));
        if (pauseUs) usleep(static_cast<useconds_t>(pauseUs));
    }
    return out;
}

bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    // A closed or reset connection counts as readable too, not just one with data. A caller that
    // has to tell them apart must follow with recv.
    return poll(&p, 1, ms) > 0;
}

// The other end of a loopback client: this process's socket bound to `port`
// whose peer is the client's address; -1 when there is none (yet).
int serverEnd(int client, int port)
{
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    if (getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len) < 0) return -1;
    // The server runs in this same process, so its accepted sockets are in the same descriptor
    // table and can be found by trying each number.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in here{}, peer{};
        socklen_t l1 = sizeof here, l2 = sizeof peer;
        // Numbers that are closed or are no sockets fail getsockname, and a listener fails
        // getpeername because it has no peer. The client's own socket is left out by number.
        if (fd == client || getsockname(fd, reinterpret_cast<sockaddr*>(&here), &l1) < 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &l2) < 0)
            continue;
        // The local port is converted to host order to match `port`; the two peer ports are both
        // in network order and compared as they are.
        if (here.sin_family == AF_INET && ntohs(here.sin_port) == port && peer.sin_port == mine.sin_port &&
            peer.sin_addr.s_addr == mine.sin_addr.s_addr)
            return fd;
    }
    return -1;
}

TEST(WebdOptionScan, VectorTable)
{
    struct Row {
        const char* name;
        std::vector<const char*> argv;
        int port;
        bool noSymlinkCheck, globalPasswd;
        std::string cgi, dir, dataDir, user;
        bool chrootBoundary, version;
    };
    // The rows fix that options apply from left to right. "-C" sets a group of values including
    // port 80, so "-C webd.conf -p 8080" ends at 8080 while "-p 81 -C c" ends at 80. A scan that
    // stops early keeps what it has read: "-p 81 -Z -p 82" stays at 81.
    const Row rows[] = {
        {"profile_then_port", {"webd", "-C", "webd.conf", "-p", "8080"}, 8080, true, true, "cgi-bin/**", "", "", "root", false, false},
        {"defaults", {"webd"}, 80, false, false, "", "", "", "nobody", false, false},
        {"unknown_ends_scan", {"webd", "-p", "81", "-Z", "-p", "82"}, 81, false, false, "", "", "", "nobody", false, false},
        {"missing_value_ends_scan", {"webd", "-p", "81", "-u"}, 81, false, false, "", "", "", "nobody", false, false},
        {"non_option_ends_scan", {"webd", "x", "-p", "81"}, 80, false, false, "", "", "", "nobody", false, false},
        {"root_boundary", {"webd", "-d", "/w", "-r", "-dd", "data"}, 80, false, false, "", "/w", "data", "nobody", true, false},
        {"nos_then_s", {"webd", "-nos", "-s", "-g", "-c", "x/**", "-u", "me"}, 80, false, true, "x/**", "", "", "me", false, false},
        {"profile_after_port", {"webd", "-p", "81", "-C", "c"}, 80, true, true, "cgi-bin/**", "", "", "root", false, false},
        {"version", {"webd", "-V"}, 80, false, false, "", "", "", "nobody", false, true},
    };
    for (const Row& r : rows) {
        WebdOptions o;
        o.sport = 4443;  // ours: kept through the scan
        webd_scan_options(static_cast<int>(r.argv.size()), r.argv.data(), &o);
        EXPECT_EQ(o.port, r.port) << r.name;
        EXPECT_EQ(o.no_symlink_check, r.noSymlinkCheck) << r.name;
        EXPECT_EQ(o.do_global_passwd, r.globalPasswd) << r.name;
        EXPECT_EQ(o.cgi_pattern, r.cgi) << r.name;
        EXPECT_EQ(o.dir, r.dir) << r.name;
        EXPECT_EQ(o.data_dir, r.dataDir) << r.name;
        EXPECT_EQ(o.user, r.user) << r.name;
        EXPECT_EQ(o.do_chroot, r.chrootBoundary) << r.name;
        EXPECT_EQ(o.version, r.version) << r.name;
        EXPECT_EQ(o.sport, 4443) << r.name;
    }
    WebdOptions o;
    const char* t[] = {"webd", "-T", "latin1", "-M", "60", "-P", "CP", "-v", "-l", "/tmp/log", "-t", "/tmp/thr", "-h", "127.0.0.2"};
    // The count must match the array, which has no closing null: the program name, six options
    // with a value and "-v" alone make 1 + 12 + 1 = 14.
    webd_scan_options(14, t, &o);
    EXPECT_EQ(o.charset, "latin1");
    EXPECT_EQ(o.max_age, 60);
    EXPECT_EQ(o.p3p, "CP");
    EXPECT_TRUE(o.do_vhost);
    EXPECT_EQ(o.logfile, "/tmp/log");
    EXPECT_EQ(o.throttlefile, "/tmp/thr");
    EXPECT_EQ(o.hostname, "127.0.0.2");
}

// Adds nothing to the fixture; it gives these tests their own suite name and is the base of the
// CGI tests below.
class WebdLoopTest : public WebdServerTest {};

TEST_F(WebdLoopTest, RequestTablesOverHttpThenHttpsSwitchedOnLater)
{
    makeCerts();
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(webd_getsport(), 0);
    runCases(httpd_dispatch_cases());
    runCases(httpd_traversal_cases());
    runCases(httpd_auth_cases());
    runCases(httpd_hostile_cases());
    // Switched on while the server is running, so the TLS listener has to appear without a
    // restart. The dispatch and auth tables then run a second time over it.
    setHttps(true);
    ASSERT_GT(webd_getsport(), 0);
    runCases(httpd_dispatch_cases(), true);
    runCases(httpd_auth_cases(), true);
    // A second TLS client besides curl. The "-quiet" option keeps session details out of the
    // output and keeps the client reading after its input has ended; timeout bounds it if the
    // server never closes.
    const std::string out = webd_run("printf 'GET /d3/ HTTP/1.0\\r\\n\\r\\n' | timeout 10 openssl s_client -quiet -connect 127.0.0.1:" +
                                     std::to_string(webd_getsport()));
    EXPECT_NE(out.find("Total 5 Items."), std::string::npos) << out;
    EXPECT_NE(out.find("</HTML>"), std::string::npos) << out;
    // Plain requests now go to the HTTPS site, whose port is named.
    const HttpdReply r = curl("", url("/a?x=1"));
    // Only the query survives the redirect: "/a?x=1" becomes "/?x=1" on the TLS port.
    EXPECT_EQ(r.status, 302);
    EXPECT_NE(r.head.find("Location: https://127.0.0.1:" + std::to_string(webd_getsport()) + "/?x=1"), std::string::npos)
        << r.head;
    setHttps(false);
    EXPECT_EQ(webd_getsport(), 0);
    rowEnd("https off again");
}

TEST_F(WebdLoopTest, AcceptedSocketsSendWithoutNagleDelay)
{
    makeCerts();
    // Set before start, so both listeners exist at once and the loop below can cover the plain and
    // the TLS port.
    httpsOn = 1;
    ASSERT_EQ(start(), 0);
    for (const int port : {port_, webd_getsport()}) {
        const int client = rawRequest(port, "");
        ASSERT_GE(client, 0);
        int server = -1;
        // connect returns as soon as the kernel has queued the connection, which may be before the
        // loop accepts it. The search is therefore repeated, for about one second at most (500
        // times 2 ms).
        for (int i = 0; i < 500 && (server = serverEnd(client, port)) < 0; ++i) usleep(2000);
        ASSERT_GE(server, 0) << port;
        // Starts at 0 so that a 1 can only have come from getsockopt.
        int on = 0;
        socklen_t len = sizeof on;
        ASSERT_EQ(getsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
        EXPECT_EQ(on, 1) << port;
        close(client);
    }
    rowEnd("nodelay");
}

// A resumed client sends its Finished and the request in one segment: the
// request comes in with the handshake's last record and is answered without
// the client sending anything more.
TEST_F(WebdLoopTest, ARequestThatCameWithTheHandshakesLastRecordIsAnswered)
{
    makeCerts();
    httpsOn = 1;
    ASSERT_EQ(start(), 0);
    const int sport = webd_getsport();
    const std::string request = "GET /a.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // Ties the mbedtls init and free calls to the scope. Being derived from the library's struct,
    // its address can be passed straight to the clients, and it outlives both of them.
    struct Session : mbedtls_ssl_session {
        Session() { mbedtls_ssl_session_init(this); }
        ~Session() { mbedtls_ssl_session_free(this); }
    } session;
    {
        // A full handshake first, only to obtain a session that the second client can offer.
        TlsClient first(sport);
        ASSERT_EQ(first.handshake(), 0);
        ASSERT_TRUE(first.saveSession(&session));
        ASSERT_TRUE(first.send(request));
        EXPECT_NE(first.readAll().find("hello a"), std::string::npos);
    }
    {
        TlsClient second(sport);
        ASSERT_TRUE(second.offerSession(&session));
        // Gathering starts before the handshake and flush comes after the request, so the last
        // handshake bytes and the request travel together. Flushing any earlier would split them
        // and miss the case under test.
        second.gather();
        ASSERT_EQ(second.handshake(), 0);
        // Without this check, a server that ignored the offered session would fall back to a full
        // handshake and the test could pass without reaching its case.
        EXPECT_TRUE(second.resumed(session));
        ASSERT_TRUE(second.send(request));
        ASSERT_TRUE(second.flush());
        int last = 0;
        const std::string reply = second.readAll(&last);
        EXPECT_NE(reply.find("hello a"), std::string::npos) << reply << " (" << last << ")";
    }
    rowEnd("request with the last record");
}

TEST_F(WebdLoopTest, IdleAndHeaderDeadlineOnTheInjectedClock)
{
    box_clock_test(true, 1000000);
    // The idle limit is shorter than the header limit, so each can be reached alone: silence hits
    // 2000 ms first, while a client that keeps sending only meets 3000 ms.
    opts.idle_ms = 2000;
    opts.header_ms = 3000;
    ASSERT_EQ(start(), 0);
    // The clock moves once the loop has seen everything sent so far.
    auto settle = [] {
        const long before = webd_counts().passes;
        webd_wake();
        // Two more passes are awaited, not one: the pass under way when the wake-up comes may
        // already have looked at its sockets, but the one after it starts later. The wait gives up
        // after about a second.
        for (int i = 0; i < 500 && webd_counts().passes < before + 2; ++i) usleep(2000);
    };
    auto advance = [&](uint64_t ms) {
        box_clock_advance(ms);
        settle();
    };
    auto accepted = [](int n) {
        for (int i = 0; i < 500 && webd_counts().connections != n; ++i) usleep(2000);
        return webd_counts().connections == n;
    };
    // Silent after the first line: 408 once idle.
    const int idle = rawRequest(port_, "GET /a.txt HTTP/1.0\r\n");
    ASSERT_TRUE(accepted(1));
    settle();
    // 1900 ms of silence is still inside the idle limit of 2000, so nothing may arrive. The next
    // 400 make 2300 and bring the 408.
    advance(1900);
    EXPECT_FALSE(readable(idle, 100));
    advance(400);
    EXPECT_EQ(httpd_split_reply(readAll(idle)).status, 408);
    close(idle);
    // A byte now and then does not hold the slot past the header deadline.
    const int drip = rawRequest(port_, "GET /a.txt HTTP/1.0\r\n");
    ASSERT_TRUE(accepted(1));
    settle();
    // Each gap is 1000 ms, below the idle limit, and after two rounds the header is 2000 ms old.
    // The advance after the loop takes it to 3000, the header limit, although the client was never
    // idle for long.
    for (int i = 0; i < 2; ++i) {
        advance(1000);
        send(drip, "X: y\r\n", 6, MSG_NOSIGNAL);
        // The line just sent must be read before the clock moves again, or the client would look
        // idle for longer than it was.
        settle();
        EXPECT_FALSE(readable(drip, 50)) << i;
    }
    advance(1000);
    EXPECT_EQ(httpd_split_reply(readAll(drip)).status, 408);
    close(drip);
    EXPECT_GE(log.count("connection timed out reading"), 2u);
    box_clock_test(false);
    rowEnd("time-outs");
}

TEST_F(WebdLoopTest, SlowReaderGetsTenMegabytesWhileOthersAreServed)
{
    const std::string big = bigText(10 * 1024 * 1024);
    httpd_put(www + "big.bin", big);
    ASSERT_EQ(start(), 0);
    const int fd = rawRequest(port_, "GET /big.bin HTTP/1.0\r\n\r\n", 4096);
    ASSERT_GE(fd, 0);
    std::string got;
    // `got` belongs to the reader thread until join; the test looks at it only afterwards.
    std::thread reader([&] { got = readAll(fd, 100); });
    // Each small request gets 2 s. A loop that blocked in a send to the slow reader would let them
    // run out.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(curl("-m 2", url("/a.txt")).body, "hello a");
    reader.join();
    close(fd);
    const HttpdReply r = httpd_split_reply(got);
    EXPECT_EQ(r.status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not ten megabytes of
    // text.
    EXPECT_TRUE(r.body == big) << r.body.size();
    rowEnd("slow reader");
}

TEST_F(WebdLoopTest, ThrottledFilesOverHttpAndHttps)
{
    WEBD_TIMED_NATIVE_ONLY();
    makeCerts();
    const std::string mb = bigText(1024 * 1024);
    httpd_put(www + "one.bin", mb);
    // Holds a comment, a rule and a line that cannot be parsed. The bad line has to be logged once
    // while the rule beside it still takes effect.
    writeFile("/tmp/throttle.conf", "# files\n**.bin 500000\nnot-a-line\n");
    opts.throttlefile = "/tmp/throttle.conf";
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(log.count("unparsable line in /tmp/throttle.conf - not-a-line"), 1u);
    for (bool tls : {false, true}) {
        if (tls) setHttps(true);
        const std::string out = real("/tmp/got.bin");
        // Removed before each round, so that a failed HTTPS download cannot pass on the file left
        // by the HTTP one.
        unlink(out.c_str());
        const auto t0 = Clock::now();
        webd_run("timeout 20 curl -s -k -o " + out + " '" + (tls ? surl("/one.bin") : url("/one.bin")) + "'");
        const long took = msSince(t0);
        EXPECT_TRUE(readFile("/tmp/got.bin") == mb) << tls;
        // 1048576 bytes at 500000 a second take about 2.1 s; the bounds leave room on both sides.
        // An unthrottled loopback copy would finish far below 1500 ms.
        EXPECT_GE(took, 1500) << tls;
        EXPECT_LE(took, 3000) << tls;
    }
    rowEnd("throttles");
}

TEST_F(WebdLoopTest, ThrottledRangeCountsOnlyTheBytesSent)
{
    // The clock stands still: a reply the throttle pauses never goes on.
    box_clock_test(true, 1000000);
    const std::string file = bigText(3 * 1024 * 1024);
    httpd_put(www + "big.bin", file);
    writeFile("/tmp/throttle.conf", "**.bin 500000\n");
    opts.throttlefile = "/tmp/throttle.conf";
    ASSERT_EQ(start(), 0);
    // 200 KB from 2.8 MB is below the limit's first second.
    const HttpdReply r = curl("-m 5 -r 2800000-2999999", url("/big.bin"));
    // The range is 2999999 - 2800000 + 1 = 200000 bytes, under the 500000 allowed. If the skipped
    // 2800000 were counted as sent, the reply would be paused on the frozen clock and curl would
    // give up after 5 s.
    EXPECT_EQ(r.status, 206);
    EXPECT_TRUE(r.body == file.substr(2800000, 200000)) << r.body.size();
    box_clock_test(false);
    rowEnd("throttled range");
}

class WebdCgiTest : public WebdLoopTest {
protected:
    void SetUp() override
    {
        WebdLoopTest::SetUp();
        mkdir((www + "scripts").c_str(), 0755);
        script("hello.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nhello cgi'\n");
        // Sends its header at once and "late" two seconds on, so a test can tell whether the
        // program was still alive and connected by then.
        script("nap.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nsleep 2\necho late\n");
    }
    void script(const std::string& name, const std::string& text)
    {
        httpd_put(www + "scripts/" + name, text);
        chmod((www + "scripts/" + name).c_str(), 0755);
    }
    int startCgi() { return start(0, {"-c", "scripts/**"}); }
};

TEST_F(WebdCgiTest, SocketOnDescriptorZeroStillCarriesTheReply)
{
    ASSERT_EQ(startCgi(), 0);
    // Made before descriptor 0 is closed, since a new socket takes the lowest free number. For the
    // same reason rawRequest cannot be used here: its own socket would land on 0.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // With 0 free the server's accept gets it.
    const int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
    close(0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    const int connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const std::string req = "GET /scripts/hello.sh HTTP/1.0\r\n\r\n";
    if (connected == 0) send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    // Every copy of the server's socket is closed once the reply has ended.
    const HttpdReply r = httpd_split_reply(readAll(fd));
    close(fd);
    // Waits up to 5 s for the program to be reaped before descriptor 0 is put back in place.
    for (int i = 0; i < 500 && cgi_children() > 0; ++i) usleep(10 * 1000);
    if (saved >= 0) {
        // Restored ahead of the assertions, because a failing ASSERT returns at once and would
        // leave the process without its standard input. The copy made by dup2 does not carry the
        // close-on-exec flag.
        dup2(saved, 0);
        close(saved);
    }
    ASSERT_EQ(connected, 0);
    EXPECT_EQ(r.status, 200) << r.all;
    EXPECT_EQ(r.body, "hello cgi");
    rowEnd("descriptor 0");
}

TEST_F(WebdCgiTest, StopEndsItsChildrenSoAStartAgainOutlivesThem)
{
    ASSERT_EQ(startCgi(), 0);
    const int fd = rawRequest(port_, "GET /scripts/nap.sh HTTP/1.0\r\n\r\n");
    ASSERT_GE(fd, 0);
    // Both processes must be running before stop is called; otherwise it would have nothing to end
    // and the test would prove little.
    for (int i = 0; i < 500 && cgi_children() < 2; ++i) usleep(10 * 1000);
    ASSERT_EQ(cgi_children(), 2) << "the program and its output interposer";
    stop();
    EXPECT_EQ(cgi_children(), 0);
    ASSERT_EQ(startCgi(), 0);
    // Past the program's own end and the idle checks that reap.
    usleep(3000 * 1000);
    // The wait of 3 s is longer than the script's sleep of 2, so a program that had survived the
    // stop would have written "late" to this socket by now.
    EXPECT_EQ(readAll(fd).find("late"), std::string::npos);
    close(fd);
    EXPECT_EQ(cgi_children(), 0);
    rowEnd("restart with a child");
}

TEST_F(WebdLoopTest, ResetMidDownloadWithSigpipeAtDefault)
{
    httpd_put(www + "big.bin", bigText(10 * 1024 * 1024));
    ASSERT_EQ(start(), 0);
    struct sigaction dfl {}, old {};
    // At the default action, one unguarded write to a reset connection would kill the whole test
    // process, which makes such a write impossible to miss.
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    for (int i = 0; i < 3; ++i) {
        const int fd = rawRequest(port_, "GET /big.bin HTTP/1.0\r\n\r\n", 8192);
        char buf[65536];
        // Reading 64 KB first proves that the reply is under way; with 10 MB in all and a small
        // receive buffer, the server still has most of it to send.
        ASSERT_GT(recv(fd, buf, sizeof buf, MSG_WAITALL), 0);
        // Lingering on with zero seconds makes close send a reset instead of an orderly end.
        linger lg{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        close(fd);
    }
    rowEnd("reset");
    sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(WebdLoopTest, StalledHandshakeDoesNotDelayPlainRequests)
{
    WEBD_TIMED_NATIVE_ONLY();
    makeCerts();
    ASSERT_EQ(start(), 0);
    setHttps(true);
    const int sport = webd_getsport();
    ASSERT_GT(sport, 0);
    // While https is on a plain request is answered with a redirect, so it goes off to get the 200
    // below. The value is stored atomically because the server is running.
    __atomic_store_n(&httpsOn, 0u, __ATOMIC_RELAXED);  // plain answered, the listener kept for a moment
    const int stalled = rawRequest(sport, "");
    ASSERT_GE(stalled, 0);
    const auto t0 = Clock::now();
    EXPECT_EQ(curl("-m 2", url("/a.txt")).status, 200);
    EXPECT_LT(msSince(t0), 1000);
    // Cut at the handshake deadline.
    EXPECT_TRUE(readable(stalled, 5000));
    char c;
    // readable would also be true for data, so this shows that the server ended the connection (0
    // or an error) without sending a byte.
    EXPECT_LE(recv(stalled, &c, 1, 0), 0);
    close(stalled);
    rowEnd("stalled handshake");
}

TEST_F(WebdLoopTest, FullTableLeavesClientsWaitingThenServesThemAll)
{
    // This cap leaves 22 connection slots, as the next test shows, so 8 of the 30 clients have to
    // wait in the kernel's queue. Their connect still succeeds there.
    opts.fd_cap = 32;
    ASSERT_EQ(start(), 0);
    // 30 clients at once, each holding its slot a second before its request ends.
    const std::string out = webd_run(
        "timeout 30 python3 -c '\n"
        "import socket, time\n"
        "cs = [socket.create_connection((\"127.0.0.1\", " + std::to_string(port_) + ")) for i in range(30)]\n"
        "for c in cs: c.sendall(b\"GET /a.txt HTTP/1.0\\r\\n\")\n"
        "time.sleep(1)\n"
        "for c in cs: c.sendall(b\"\\r\\n\")\n"
        "ok = 0\n"
        "for c in cs:\n"
        "    d = b\"\"\n"
        "    while True:\n"
        "        b = c.recv(65536)\n"
        "        if not b: break\n"
        "        d += b\n"
        "    ok += d.startswith(b\"HTTP/1.0 200\") and d.endswith(b\"hello a\")\n"
        "print(\"served\", ok)\n'");
    EXPECT_NE(out.find("served 30"), std::string::npos) << out;
    EXPECT_TRUE(log.has("too many connections!"));
    rowEnd("cap");
}

TEST_F(WebdLoopTest, FullTableGivesTheLongestWaitingHeaderlessSlotToANewClient)
{
    opts.fd_cap = 32;
    // Far longer than the test needs, so a 408 can only come from the full table and not from a
    // time-out.
    opts.idle_ms = opts.header_ms = 20000;
    ASSERT_EQ(start(), 0);
    // 22 clients fill the table, in order, each with half a header; once the
    // test has asked for a.txt, what each has received.
    const std::string go = real("/tmp/go");
    std::string held;
    std::thread slow([&] {
        held = webd_run(
            "timeout 30 python3 -c '\n"
            "import os, socket, time\n"
            "cs = []\n"
            "for i in range(22):\n"
            "    cs.append(socket.create_connection((\"127.0.0.1\", " + std::to_string(port_) + ")))\n"
            "    cs[-1].sendall(b\"GET /a.txt HTTP/1.0\\r\\n\")\n"
            "    time.sleep(0.01)\n"
            "while not os.path.exists(\"" + go + "\"): time.sleep(0.05)\n"
            "for i, c in enumerate(cs):\n"
            "    c.setblocking(False)\n"
            "    try: print(i, c.recv(12).decode())\n"
            "    except BlockingIOError: print(i, \"-\")\n'");
    });
    // The table must be full before curl connects, or curl would simply take a free slot and
    // nobody would be dropped.
    for (int i = 0; i < 1000 && webd_counts().connections < 22; ++i) usleep(10000);
    EXPECT_EQ(webd_counts().connections, 22);
    EXPECT_EQ(curl("-m 10", url("/a.txt")).body, "hello a");
    // Lets the Python clients go on to read what they were sent; they hold their connections open
    // until this file exists.
    writeFile("/tmp/go", "");
    slow.join();
    // The script reads 12 bytes, exactly the length of "HTTP/1.0 408". Client 0 connected first
    // and is the one given up; the other 21 have received nothing and print "-".
    std::string expect = "0 HTTP/1.0 408\n";
    for (int i = 1; i < 22; ++i) expect += std::to_string(i) + " -\n";
    EXPECT_EQ(held, expect);
    EXPECT_EQ(log.count("too many connections!"), 1u);
    rowEnd("full table");
}

TEST_F(WebdLoopTest, EmfileOnAcceptPausesTheListenerThenServes)
{
    WEBD_TIMED_NATIVE_ONLY();
    ASSERT_EQ(start(), 0);
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    // Sockets made now, connected once no descriptor is left for the server.
    std::vector<int> clients;
    // Created while descriptors are still to be had, because connect needs no new one later.
    for (int i = 0; i < 3; ++i) clients.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd)
        if (fcntl(fd, F_GETFD) != -1) highest = fd;
    rlimit low = old;
    // The limit is one above the highest number allowed, so with highest + 1 nothing beyond the
    // descriptors now open can be handed out.
    low.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Holes below the limit are filled, so accept finds none.
    std::vector<int> fillers;
    // Opens until the call fails, which means that every number below the limit is taken.
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    const std::string req = "GET /a.txt HTTP/1.0\r\n\r\n";
    for (int fd : clients) {
        // Succeeds without an accept: the kernel completes the connection and holds it, with its
        // request, in the listener's queue.
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    }
    const long before = webd_counts().passes;
    usleep(2000 * 1000);
    const long passes = webd_counts().passes - before;
    // Descriptors are freed and the limit is raised before the replies are read, since the server
    // can accept the waiting clients only then.
    for (int fd : fillers) close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    // Wake-ups stand for the CPU spent: a spinning loop makes hundreds of thousands.
    EXPECT_LT(passes, 100);
    EXPECT_GE(log.count("not accepting for"), 1u);
    for (int fd : clients) {
        EXPECT_EQ(httpd_split_reply(readAll(fd)).body, "hello a");
        close(fd);
    }
    rowEnd("emfile");
}

TEST_F(WebdLoopTest, StartStopStartOnOnePortAndAQuickStop)
{
    WEBD_TIMED_NATIVE_ONLY();
    ASSERT_EQ(start(), 0);
    const int port = port_;
    // Half a header keeps a connection open across the stop, which must not wait for that client
    // or its deadline.
    const int stalled = rawRequest(port, "GET /a.txt HTTP/1.0\r\n");
    usleep(50 * 1000);
    const auto t0 = Clock::now();
    stop();
    EXPECT_LT(msSince(t0), 1000);
    EXPECT_EQ(webd_getport(), 0);
    close(stalled);
    // Asks for the same port right after the stop, so the listener has to bind although a
    // connection of the first run was closed a moment ago.
    ASSERT_EQ(start(port), 0);
    EXPECT_EQ(webd_getport(), port);
    rowEnd("restart");
}

TEST_F(WebdLoopTest, TheBoxsWebRootWhereverItRunsAndNeverOneHoldingItsSettings)
{
    writeFile("/etc/app.ini", "[miscattr]\nwebpsw = secret\n");
    mkdir(real("/mnt/mtd/web").c_str(), 0755);
    httpd_put(real("/mnt/mtd/web/page.txt"), "box page");
    // No "-d": the box's web root, even for a process started from "/".
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir("/"), 0);
    // An empty directory together with a working directory of "/" shows that the root comes from
    // the box's path and not from where the process was started. The previous directory is
    // restored before the result is asserted.
    opts.dir.clear();
    const int started = start();
    if (chdir(cwd) != 0) ADD_FAILURE() << "chdir back";
    ASSERT_EQ(started, 0);
    EXPECT_EQ(curl("", url("/page.txt")).body, "box page");
    // Would be found if the root had become "/".
    EXPECT_EQ(curl("", url("/etc/passwd")).status, 404);
    stop();
    // Roots that would serve the settings and their passwords.
    const struct {
        const char* name;
        std::string dir, dataDir;
        std::vector<std::string> more;
    } refused[] = {
        {"system_root", "/", "", {}},
        {"box_root", m_root, "", {}},
        {"box_root_by_dotdot", real("/mnt/.."), "", {}},
        {"etc_itself_below", m_root, "etc", {}},
        {"option_d", www, "", {"-d", "/"}},
    };
    // Each root must be refused however it is given: directly, through "..", by a data directory
    // below it, or by a "-d" option that overrides a good opts.dir. After a refusal no port may be
    // reported.
    for (const auto& r : refused) {
        opts.dir = r.dir;
        opts.data_dir = r.dataDir;
        EXPECT_EQ(start(0, r.more), -1) << r.name;
        EXPECT_EQ(webd_getport(), 0) << r.name;
    }
    EXPECT_GE(log.count("holds the box's etc - refused"), 5u);
    opts.dir = www;
    opts.data_dir.clear();
    ASSERT_EQ(start(), 0);
    rowEnd("web root");
}

TEST_F(WebdLoopTest, SetUpFailuresReturnMinusOne)
{
    int taken = 0;
    // Holds a port open, so that the start on it has to fail at bind.
    const int fd = webd_listen_loopback(&taken);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(start(taken), -1);
    close(fd);
    EXPECT_TRUE(log.has("bind 127.0.0.1:" + std::to_string(taken)));

    makeCerts();
    // Replaces the private key by another file. With https on the start must fail as a whole and
    // not carry on with plain HTTP alone.
    webd_run("cp " + real("/mnt/mtd/other.pem") + " " + real("/mnt/mtd/privkey.pem"));
    httpsOn = 1;
    EXPECT_EQ(start(), -1);
    httpsOn = 0;
    EXPECT_EQ(webd_server_start({"webd", "-V"}, opts), -1);
    // Nothing of the failed starts is left behind.
    EXPECT_EQ(start(), 0);
    rowEnd("after failures");
}

}  // namespace
