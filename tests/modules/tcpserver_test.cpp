// The framed TCP server on loopback with real client sockets: byte streams to
// delivered frames and the client's fate, slow and same-address clients,
// descriptors beyond the set, start and stop; and the frame reader alone.
// The server runs its own thread; the callback records there.
#include "box_fixture.h"
#include "descriptors_held.h"
#include "locked_records.h"
#include "tcp_peer.h"

#include "modules/Tcpclient.h"
#include "modules/Tcpserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Time bounds hold natively; under the emulator only outcomes are checked.
const bool kNative = std::string(BOX_EMULATOR).empty();

int ms_since(Clock::time_point t0)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// "cmd:payload" per delivered frame.
class FrameLog : public LockedRecords {
public:
    void add(uint8_t cmd, const uint8_t* p, uint32_t len)
    {
        underLock([&] { m_frames.push_back(std::to_string(cmd) + ":" + std::string(reinterpret_cast<const char*>(p), len)); });
        m_cv.notify_all();
    }
    std::vector<std::string> frames() { return locked(m_frames); }
    bool waitCount(size_t n, int ms) { return waitFor(ms, [&] { return m_frames.size() >= n; }); }
    void clear() { underLock([&] { m_frames.clear(); }); }

private:
    std::vector<std::string> m_frames;
};

FrameLog g_log;

int record(int, uint8_t cmd, const uint8_t* p, uint32_t len)
{
    g_log.add(cmd, p, len);
    return 0;
}

std::string F(uint8_t cmd, const std::string& payload) { return std::to_string(cmd) + ":" + payload; }

class TcpserverTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        g_log.clear();
        Tcpserver_init();
        Tcpserver_registerCallback(record);
        ASSERT_EQ(Tcpserver_start(0), 0);
        m_port = Tcpserver_boundPort();
        ASSERT_GT(m_port, 0);
    }
    void TearDown() override
    {
        Tcpserver_stop();
        Tcpserver_deInit();
        BoxRootTest::TearDown();
    }
    int m_port = 0;
};

// One piece of a client's stream: bytes sent after a pause.
struct Piece {
    int pauseMs;
    std::string bytes;
};

std::vector<Piece> byte_by_byte(const std::string& s, int pauseMs)
{
    std::vector<Piece> v;
    for (char c : s) v.push_back({pauseMs, std::string(1, c)});
    return v;
}

TEST_F(TcpserverTest, ByteStreamsToFramesAndTheClientsFate)
{
    enum Fate { STAYS, CLOSED, GONE };
    struct Row {
        const char* name;
        std::vector<Piece> stream;
        std::vector<std::string> frames;
        Fate fate;  // STAYS: a last frame still arrives; GONE: the client ends itself
    };
    const std::string full(4096, 'F');
    // An oversize payload holding what looks like a frame: never delivered.
    const std::string oversize = tcp_frame(0x84, "fake last chunk") + std::string(4097 - 19, 'o');
    const std::vector<Row> rows = {
        {"4096 bytes", {{0, tcp_frame(0x41, full)}}, {F(0x41, full)}, STAYS},
        {"4097 thrown away", {{0, tcp_frame_head(0x40, 4097) + oversize + tcp_frame(0x44, "good")}},
         {F(0x44, "good")}, STAYS},
        {"length 0", {{0, tcp_frame(0x80, "")}}, {F(0x80, "")}, STAYS},
        {"header in two halves", {{0, "$\x41"}, {50, std::string("\x03\x00", 2) + "abc"}}, {F(0x41, "abc")}, STAYS},
        {"one byte per 100 ms", byte_by_byte(tcp_frame(0x42, "slow"), 100), {F(0x42, "slow")}, STAYS},
        {"three in one write", {{0, tcp_frame(1, "a") + tcp_frame(2, "bb") + tcp_frame(3, "ccc")}},
         {F(1, "a"), F(2, "bb"), F(3, "ccc")}, STAYS},
        {"no '$'", {{0, tcp_frame(1, "ok") + "#" + tcp_frame(2, "x").substr(1)}}, {F(1, "ok")}, CLOSED},
        {"payload stalls 1.2 s", {{0, tcp_frame_head(5, 10) + "12345"}, {1200, "67890"}}, {}, CLOSED},
        {"killed in mid-frame", {{0, tcp_frame_head(6, 100) + "partial"}}, {}, GONE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_log.clear();
        TcpTestClient c(m_port);
        ASSERT_TRUE(c.ok());
        for (const Piece& p : r.stream) {
            if (p.pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(p.pauseMs));
            c.send(p.bytes);  // may fail once the server has closed
        }
        if (r.fate == GONE) {
            c.close();
            // Another client is still served.
            TcpTestClient other(m_port, "127.0.0.3");
            ASSERT_TRUE(other.send(tcp_frame(7, "other")));
            ASSERT_TRUE(g_log.waitCount(1, 3000));
            EXPECT_EQ(g_log.frames(), std::vector<std::string>{F(7, "other")});
            continue;
        }
        if (r.fate == CLOSED) {
            EXPECT_TRUE(c.closedWithin(3000));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(g_log.frames(), r.frames);
            continue;
        }
        ASSERT_TRUE(c.send(tcp_frame(9, "last")));
        std::vector<std::string> want = r.frames;
        want.push_back(F(9, "last"));
        EXPECT_TRUE(g_log.waitCount(want.size(), 3000));
        EXPECT_EQ(g_log.frames(), want);
    }
}

TEST_F(TcpserverTest, ASlowClientDelaysNobody)
{
    TcpTestClient slow(m_port, "127.0.0.1");
    TcpTestClient quick(m_port, "127.0.0.2");
    ASSERT_TRUE(slow.ok() && quick.ok());
    const std::string frame = tcp_frame(0x11, "slowly");
    for (size_t i = 0; i < frame.size(); ++i) {
        ASSERT_TRUE(slow.send(frame.substr(i, 1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (i == 2 || i == 6) {
            const size_t before = g_log.frames().size();
            const auto t0 = Clock::now();
            ASSERT_TRUE(quick.send(tcp_frame(0x22, "quick")));
            ASSERT_TRUE(g_log.waitCount(before + 1, 3000));
            if (kNative) {
                EXPECT_LT(ms_since(t0), 100);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    ASSERT_TRUE(g_log.waitCount(3, 3000));
    EXPECT_EQ(g_log.frames(), (std::vector<std::string>{F(0x22, "quick"), F(0x22, "quick"), F(0x11, "slowly")}));
}

TEST_F(TcpserverTest, OneConnectionPerAddress)
{
    TcpTestClient first(m_port);
    ASSERT_TRUE(first.send(tcp_frame(1, "first")));
    ASSERT_TRUE(g_log.waitCount(1, 3000));
    TcpTestClient second(m_port);
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(first.closedWithin(3000));
    TcpTestClient other(m_port, "127.0.0.2");
    ASSERT_TRUE(other.send(tcp_frame(3, "other")));
    ASSERT_TRUE(g_log.waitCount(2, 3000));
    ASSERT_TRUE(second.send(tcp_frame(2, "second")));
    ASSERT_TRUE(g_log.waitCount(3, 3000));
    EXPECT_FALSE(second.closedWithin(0));
    EXPECT_EQ(g_log.frames(), (std::vector<std::string>{F(1, "first"), F(3, "other"), F(2, "second")}));
}

TEST_F(TcpserverTest, DescriptorsBeyondTheSetAreRefused)
{
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    const rlimit saved = lim;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < 1100) GTEST_SKIP() << "descriptor limit below 1100";
    lim.rlim_cur = 1100;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    // Every descriptor up to 1023 taken.
    std::vector<int> held;
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (int fd = dup(null); fd >= 0; fd = dup(null)) {
        held.push_back(fd);
        if (fd >= 1023) break;
    }
    ASSERT_FALSE(held.empty());
    ASSERT_EQ(held.back(), 1023);

    std::string text;
    {
        StdoutCapture out;
        TcpTestClient refused(m_port);
        ASSERT_TRUE(refused.ok());
        EXPECT_TRUE(refused.closedWithin(3000));
        text = out.text();
    }
    EXPECT_NE(text.find("is beyond the 1024 descriptors of the set, closed"), std::string::npos) << text;

    // Two free: one for this client's socket, one for the server's.
    for (int i = 0; i < 2; ++i) {
        close(held.back());
        held.pop_back();
    }
    TcpTestClient again(m_port);
    for (int fd : held) close(fd);
    close(null);
    ASSERT_TRUE(again.send(tcp_frame(4, "served")));
    EXPECT_TRUE(g_log.waitCount(1, 3000));
    EXPECT_EQ(g_log.frames(), std::vector<std::string>{F(4, "served")});
    setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(TcpserverTest, StartAndStop)
{
    EXPECT_EQ(Tcpserver_start(m_port), 0);  // already running: nothing new
    TcpTestClient a(m_port, "127.0.0.1");
    TcpTestClient b(m_port, "127.0.0.2");
    ASSERT_TRUE(a.send(tcp_frame(1, "a")) && b.send(tcp_frame(2, "b")));
    ASSERT_TRUE(g_log.waitCount(2, 3000));
    const auto t0 = Clock::now();
    EXPECT_EQ(Tcpserver_stop(), 0);
    if (kNative) {
        EXPECT_LT(ms_since(t0), 1300);
    }
    EXPECT_TRUE(a.closedWithin(1000));
    EXPECT_TRUE(b.closedWithin(1000));
    EXPECT_EQ(Tcpserver_boundPort(), 0);

    // A port someone else listens on: -1 and nothing started; once freed, a
    // new start works.
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    EXPECT_EQ(Tcpserver_start(port), -1);
    EXPECT_EQ(Tcpserver_boundPort(), 0);
    close(taken);
    ASSERT_EQ(Tcpserver_start(port), 0);
    EXPECT_EQ(Tcpserver_boundPort(), port);
    TcpTestClient c(port);
    ASSERT_TRUE(c.send(tcp_frame(3, "again")));
    EXPECT_TRUE(g_log.waitCount(3, 3000));
}

// Idle and surplus clients cannot hold the box's descriptors: one that sends
// nothing is closed, and past the limit a new client is refused at once.
TEST_F(TcpserverTest, IdleAndSurplusClientsAreClosed)
{
    TcpTestClient silent(m_port, "127.0.1.1");
    TcpTestClient talker(m_port, "127.0.1.2");
    ASSERT_TRUE(silent.ok() && talker.send(tcp_frame(1, "hello")));
    ASSERT_TRUE(g_log.waitCount(1, 3000));
    EXPECT_TRUE(silent.closedWithin(10000));
    EXPECT_FALSE(talker.closedWithin(0));

    // The talker and the rest up to the limit, each from its own address.
    std::vector<std::unique_ptr<TcpTestClient>> held;
    for (int i = 1; i < TCP_CLIENTS_HELD; ++i) {
        const std::string from = "127.0.2." + std::to_string(i);
        held.push_back(std::make_unique<TcpTestClient>(m_port, from.c_str()));
        ASSERT_TRUE(held.back()->send(tcp_frame(2, from)));
    }
    ASSERT_TRUE(g_log.waitCount(TCP_CLIENTS_HELD, 3000));
    TcpTestClient surplus(m_port, "127.0.3.1");
    EXPECT_TRUE(surplus.closedWithin(3000));
    // A client already held comes back from its own address: it takes its
    // old place.
    TcpTestClient again(m_port, "127.0.2.1");
    ASSERT_TRUE(again.send(tcp_frame(3, "again")));
    EXPECT_TRUE(held.front()->closedWithin(3000));
    ASSERT_TRUE(g_log.waitCount(TCP_CLIENTS_HELD + 1, 3000));
    // A place freed is taken by the next newcomer.
    talker.close();
    bool served = false;
    for (int i = 0; i < 50 && !served; ++i) {
        TcpTestClient next(m_port, "127.0.3.2");
        served = next.send(tcp_frame(4, "next")) && g_log.waitCount(TCP_CLIENTS_HELD + 2, 100);
    }
    EXPECT_TRUE(served);
    EXPECT_EQ(g_log.frames().back(), F(4, "next"));
}

// The listening socket of this process on `port`, or -1.
int listener_on(int port)
{
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        int listening = 0;
        socklen_t optLen = sizeof listening;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
            ntohs(a.sin_port) == port && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) == 0 &&
            listening)
            return fd;
    }
    return -1;
}

// A client served on the port within `ms`, each try with a new connection.
bool served_within(int port, uint8_t cmd, int ms)
{
    const size_t before = g_log.frames().size();
    for (const auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;) {
        TcpTestClient c(port);
        if (c.send(tcp_frame(cmd, "back")) && g_log.waitCount(before + 1, 200)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// What the capture has so far, read through standard output itself: no new
// descriptor.
std::string captured_so_far()
{
    fflush(stdout);
    std::string text(1 << 16, '\0');
    const ssize_t n = pread(STDOUT_FILENO, &text[0], text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

TEST_F(TcpserverTest, ASelectErrorBringsThePortBack)
{
    StdoutCapture out;
    // The listener vanishes under the server (a descriptor closed by
    // mistake): its select fails. Until it has, no descriptor is opened
    // here, so that its number stays closed.
    const int fd = listener_on(m_port);
    ASSERT_GE(fd, 0);
    close(fd);
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {
        failed = captured_so_far().find("Client-select() error") != std::string::npos;
        if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(failed) << out.text();
    EXPECT_TRUE(served_within(m_port, 5, 10000)) << out.text();
    EXPECT_EQ(Tcpserver_boundPort(), m_port);
}

TEST_F(TcpserverTest, AFailingAcceptIsLoggedOncePerEpisode)
{
    std::string text;
    {
        StdoutCapture out;
        // Every descriptor taken but the one of the client's socket.
        DescriptorsHeld held(1);
        ASSERT_TRUE(held.ok());
        TcpTestClient c(m_port);
        ASSERT_TRUE(c.ok());
        // The server's accepts fail with EMFILE for a while.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        held.release();
        ASSERT_TRUE(c.send(tcp_frame(6, "late")));
        EXPECT_TRUE(g_log.waitCount(1, 5000));
        text = out.text();
    }
    size_t n = 0;
    for (size_t at = text.find("client-accept() error"); at != std::string::npos;
         at = text.find("client-accept() error", at + 1))
        n++;
    EXPECT_EQ(n, 1u) << text.substr(0, 2000);
    EXPECT_EQ(g_log.frames(), std::vector<std::string>{F(6, "late")});
}

TEST_F(TcpserverTest, AnswersGoBackAndAFailedAnswerDropsTheClient)
{
    Tcpserver_registerCallback([](int fd, uint8_t cmd, const uint8_t* p, uint32_t len) {
        g_log.add(cmd, p, len);
        return Tcpserver_send(fd, p, static_cast<int>(len));
    });
    TcpTestClient c(m_port);
    ASSERT_TRUE(c.send(tcp_frame(1, "echo me")));
    EXPECT_EQ(c.recv(7, 3000), "echo me");
}

// The peer port of each client the server reported gone, read from its
// descriptor while the report runs (so it is still open).
class GoneLog : public LockedRecords {
public:
    void add(int fd)
    {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int port = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 ? ntohs(peer.sin_port) : -1;
        underLock([&] { m_ports.push_back(port); });
        m_cv.notify_all();
    }
    std::vector<int> ports() { return locked(m_ports); }
    bool waitCount(size_t n, int ms) { return waitFor(ms, [&] { return m_ports.size() >= n; }); }
    void clear() { underLock([&] { m_ports.clear(); }); }

private:
    std::vector<int> m_ports;
};
GoneLog g_gone;

int local_port(const TcpTestClient& c)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(c.fd(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Each way a client goes is reported once, before its descriptor closes: it
// ends itself, it is closed for a stream out of step, a newer connection of
// its address replaces it, the server stops.
TEST_F(TcpserverTest, EveryClientThatGoesIsReportedOnce)
{
    g_gone.clear();
    Tcpserver_registerGoneCallback([](int fd) { g_gone.add(fd); });
    TcpTestClient ends(m_port, "127.0.0.1"), garbled(m_port, "127.0.0.2"), older(m_port, "127.0.0.3");
    ASSERT_TRUE(ends.send(tcp_frame(1, "a")) && garbled.send(tcp_frame(2, "b")) && older.send(tcp_frame(3, "c")));
    ASSERT_TRUE(g_log.waitCount(3, 3000));
    std::vector<int> want = {local_port(ends), local_port(garbled), local_port(older)};
    ends.close();
    ASSERT_TRUE(g_gone.waitCount(1, 3000));
    ASSERT_TRUE(garbled.send("#"));
    ASSERT_TRUE(g_gone.waitCount(2, 3000));
    TcpTestClient newer(m_port, "127.0.0.3"), stays(m_port, "127.0.0.4");
    ASSERT_TRUE(newer.send(tcp_frame(4, "d")) && stays.send(tcp_frame(5, "e")));
    ASSERT_TRUE(g_log.waitCount(5, 3000));
    ASSERT_TRUE(g_gone.waitCount(3, 3000));
    EXPECT_EQ(g_gone.ports(), want);
    Tcpserver_stop();
    std::vector<int> all = g_gone.ports();
    ASSERT_EQ(all.size(), 5u);
    std::sort(all.begin() + 3, all.end());
    want.push_back(local_port(newer));
    want.push_back(local_port(stays));
    std::sort(want.begin() + 3, want.end());
    EXPECT_EQ(all, want);
}

// ---- safe_write

// A connected loopback pair with small buffers; [0] writes, [1] reads.
void small_pair(int fds[2])
{
    const int lst = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    // Fixed sizes: no buffer grows while the test fills them.
    setsockopt(lst, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(lst, 1);
    getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len);
    fds[0] = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    connect(fds[0], reinterpret_cast<sockaddr*>(&a), sizeof a);
    fds[1] = accept(lst, nullptr, nullptr);
    close(lst);
}

TEST(SafeWrite, APeerThatStopsReadingFailsAfterAboutOneSecond)
{
    int fds[2];
    small_pair(fds);
    std::vector<uint8_t> big(4 << 20, 'w');
    const auto t0 = Clock::now();
    EXPECT_EQ(safe_write(fds[0], big.data(), static_cast<int>(big.size())), -1);
    if (kNative) {
        EXPECT_GE(ms_since(t0), 900);
        EXPECT_LT(ms_since(t0), 2500);
    }
    close(fds[0]);
    close(fds[1]);
}

TEST(SafeWrite, AClosedPeerFailsWithoutSigpipe)
{
    signal(SIGPIPE, SIG_DFL);  // as a program that does not ignore it
    int fds[2];
    small_pair(fds);
    EXPECT_EQ(safe_write(fds[0], "x", 1), 1);
    close(fds[1]);
    std::vector<uint8_t> buf(256 * 1024, 'c');
    EXPECT_EQ(safe_write(fds[0], buf.data(), static_cast<int>(buf.size())), -1);
    EXPECT_EQ(safe_write(fds[0], "y", 1), -1);
    close(fds[0]);
}

TEST(SafeWrite, NotASocketIsWrittenAsAFile)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(safe_write(p[1], "pipe", 4), 4);
    EXPECT_EQ(safe_write(p[1], "", 0), 0);
    char buf[8] = {};
    EXPECT_EQ(read(p[0], buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "pipe");
    close(p[0]);
    close(p[1]);
}

// ---- The frame reader alone: the same results for any cut of the stream.

std::vector<std::string> read_frames(const std::string& stream, size_t piece)
{
    TcpFrameReader r;
    tcp_frame_reset(&r);
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < stream.size()) {
        uint32_t want = 0;
        uint8_t* room = tcp_frame_prepare(&r, &want);
        const size_t n = std::min({static_cast<size_t>(want), piece, stream.size() - pos});
        memcpy(room, stream.data() + pos, n);
        pos += n;
        const TcpFrameResult res = tcp_frame_commit(&r, static_cast<uint32_t>(n));
        if (res == TCP_FRAME_CLOSE) {
            out.push_back("close");
            return out;
        }
        if (res == TCP_FRAME_READY) {
            const TcpFrame f = tcp_frame_get(&r);
            out.push_back(F(f.u8Cmd, std::string(reinterpret_cast<const char*>(f.pu8Data), f.u32Len)));
        }
    }
    if (tcp_frame_open(&r)) out.push_back("open");
    return out;
}

TEST(TcpFrameReader, AnyCutGivesTheSameFrames)
{
    struct Row {
        const char* name;
        std::string stream;
        std::vector<std::string> out;
    };
    const std::string max(4096, 'm');
    const Row rows[] = {
        {"frames back to back", tcp_frame(1, "one") + tcp_frame(2, "") + tcp_frame(3, max),
         {F(1, "one"), F(2, ""), F(3, max)}},
        {"oversize skipped whole", tcp_frame_head(4, 65535) + std::string(65535, '$') + tcp_frame(5, "after"),
         {F(5, "after")}},
        {"oversize cut short", tcp_frame_head(4, 5000) + std::string(100, '$'), {"open"}},
        {"bad marker", tcp_frame(1, "ok") + "x$", {F(1, "ok"), "close"}},
        {"half a header", "$\x07", {"open"}},
    };
    for (const Row& r : rows) {
        for (size_t piece : {static_cast<size_t>(1), static_cast<size_t>(3), r.stream.size()}) {
            SCOPED_TRACE(std::string(r.name) + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(read_frames(r.stream, piece), r.out);
        }
    }
}

}  // namespace
