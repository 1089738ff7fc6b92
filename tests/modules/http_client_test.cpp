// The HTTP client against a real HTTP server (tests/support/http_peer.py,
// Python's http.server) and loopback listeners of the test's own: request
// bytes, connect failures and time-outs, closed peers, descriptors above
// 1023. Time bounds are checked in the native run only. Test thread plus the
// peer process.
#include "support/box_fixture.h"
#include "support/http_peer.h"

#include "modules/HttpClient.h"

#include <cjson/cJSON.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// BOX_EMULATOR is a string, empty in the native build. The tests ask this before they judge
// elapsed time, since an emulated run may be too slow for the upper bounds.
bool native() { return BOX_EMULATOR[0] == '\0'; }

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The count takes in the two dot entries and the descriptor that opendir itself holds, so it is no
// exact number of open files. That surplus is the same at each call, so two results can be
// compared: equal counts mean that as many descriptors were closed as were opened in between.
int open_fds()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// Builds the header block the client must produce byte for byte, in this order of fields and
// without the body. For the path /x and a length of 0 it ends in Content-Length: 0 and an empty
// line, so its size is also the length of a whole request without a body.
std::string head(const std::string& path, int len)
{
    return "POST " + path + " HTTP/1.1\r\nHost: " + HTTP_CLIENT_HOST +
           "\r\nAccept: */*\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(len) +
           "\r\n\r\n";
}

// A loopback port that nobody listens on.
int closed_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the kernel picks a free one, which getsockname reads
    // back.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// A loopback listener with backlog 0 whose queue is full: a further
// connect gets no answer to its SYN. The descriptors stay open until the
// object goes.
struct FullListener {
    int listener = -1;
    std::vector<int> queued;
    int port = 0;
    FullListener()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 0) != 0) return;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Fill the queue until a connect stays unanswered.
        for (int i = 0; i < 8; ++i) {
            // Non-blocking, so that connect returns at once and the poll below decides whether the
            // handshake came through.
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            queued.push_back(c);
            // A finished connect makes the socket writable, so poll returns 1 and the loop goes
            // on; 200 ms with no event mean that the SYN got no answer.
            pollfd p{c, POLLOUT, 0};
            if (poll(&p, 1, 200) == 0) return;  // this one hangs: the queue is full
        }
        // Eight connects and not one hung: port 0 tells the caller that the queue could not be
        // filled.
        port = 0;
    }
    ~FullListener()
    {
        for (int c : queued) close(c);
        close(listener);
    }
};

class HttpClientTest : public BoxRootTest {};

TEST_F(HttpClientTest, PostRequestBytesAndTheServerReadsThem)
{
    HttpPeer peer({"--answer", "hello"});
    ASSERT_GT(peer.port(), 0);
    struct Case {
        const char* name;
        std::string path;
        std::string body;
        // The peer reports the body it read as hex digits: the bytes a, 0, b, 0xff, c come back as
        // 610062ff63. The explicit length 5 keeps the part after the zero, and the split literal
        // keeps c from being read as a further hex digit of the escape.
        std::string bodyHex;
    } cases[] = {
        {"empty body", "/cgi-bin/submit?cmd=hex(0102)", "", ""},
        {"five bytes with a zero", "/cgi-bin/edid_data?cmd=55", std::string("a\0b\xff" "c", 5), "610062ff63"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string want = head(c.path, static_cast<int>(c.body.size())) + c.body;
        std::vector<char> buf(want.size());  // exactly the request: no room for anything else
        ASSERT_EQ(Http_Post(buf.data(), buf.size(), c.path.c_str(), c.body.data(), static_cast<int>(c.body.size())),
                  static_cast<int>(want.size()));
        EXPECT_EQ(std::string(buf.begin(), buf.end()), want);
        std::vector<char> shortBuf(want.size() - 1);
        EXPECT_EQ(Http_Post(shortBuf.data(), shortBuf.size(), c.path.c_str(), c.body.data(),
                            static_cast<int>(c.body.size())),
                  -1);

        const int fd = Http_Connect("127.0.0.1", peer.port());
        ASSERT_GE(fd, 0);
        EXPECT_EQ(Http_Send(fd, buf.data(), static_cast<int>(buf.size()), 2), 0);
        std::string method, path, body;
        ASSERT_TRUE(peer.request(&method, &path, &body));
        EXPECT_EQ(method, "POST");
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(body, c.bodyHex);
        char answer[1024];
        const int n = Http_Recv(fd, answer, sizeof answer, 2);
        ASSERT_GT(n, 0);
        const std::string a(answer, static_cast<size_t>(n));
        EXPECT_EQ(a.rfind("HTTP/1.1 200", 0), 0u) << a;
        EXPECT_NE(a.find("\r\n\r\nhello"), std::string::npos) << a;
        close(fd);
    }
    // A body length below 1 sends no body; a buffer below the header block fits nothing.
    char small[400];
    // Length -3 is taken as 0: the header says Content-Length: 0, the text abc is left out, and
    // the result is the header's size alone.
    EXPECT_EQ(Http_Post(small, sizeof small, "/x", "abc", -3), static_cast<int>(head("/x", 0).size()));
    EXPECT_EQ(std::string(small, head("/x", 0).size()), head("/x", 0));
    EXPECT_EQ(Http_Post(small, 20, "/x", nullptr, 0), -1);
}

TEST_F(HttpClientTest, ConnectFailuresCloseTheirSocket)
{
    const int before = open_fds();
    {
        StdoutCapture out;
        EXPECT_EQ(Http_Connect("1.2.3", 80), -1);
        EXPECT_EQ(out.text().rfind("ip:1.2.3 inet_pton error:", 0), 0u);
    }
    EXPECT_EQ(open_fds(), before);

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Http_Connect("127.0.0.1", closed_port()), -1);
    if (native()) {
        EXPECT_LT(seconds_since(t0), 0.9) << "a refused connect fails at once, not after the time-out";
    }
    EXPECT_EQ(open_fds(), before);

    FullListener full;
    ASSERT_GT(full.port, 0) << "the listener's queue did not fill";
    // The full listener holds descriptors of its own, so the count needs a new base before the
    // connect that times out.
    const int withListener = open_fds();
    const auto t1 = std::chrono::steady_clock::now();
    double waited;
    {
        StdoutCapture out;
        EXPECT_EQ(Http_Connect("127.0.0.1", full.port), -1);
        waited = seconds_since(t1);
        EXPECT_EQ(out.text().rfind("connect timeout.", 0), 0u);
    }
    if (native()) {
        // At least 0.9 s shows that the client really waited for an answer, and 2.5 s leaves room
        // for a busy machine.
        EXPECT_GE(waited, 0.9);
        EXPECT_LE(waited, 2.5);
    }
    EXPECT_EQ(open_fds(), withListener);
}

TEST_F(HttpClientTest, ReceiveAnswersClosesAndSilence)
{
    struct Case {
        const char* name;
        std::vector<std::string> peerArgs;
        // Given to Http_Recv. In the silence row the peer holds its answer for 4 s and the client
        // waits 1 s, so the time-out comes first.
        int timeoutS;
        bool answered;
    } cases[] = {
        {"answer", {"--answer", "fine"}, 2, true},
        {"closed without an answer", {"--close"}, 2, false},
        {"silence", {"--delay", "4"}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpPeer peer(c.peerArgs);
        ASSERT_GT(peer.port(), 0);
        const int fd = Http_Connect("127.0.0.1", peer.port());
        ASSERT_GE(fd, 0);
        char req[512];
        const int len = Http_Post(req, sizeof req, "/q", "x", 1);
        ASSERT_EQ(Http_Send(fd, req, len, 2), 0);
        char answer[512];
        const auto t0 = std::chrono::steady_clock::now();
        const int n = Http_Recv(fd, answer, sizeof answer, c.timeoutS);
        if (c.answered) {
            ASSERT_GT(n, 0);
            EXPECT_NE(std::string(answer, static_cast<size_t>(n)).find("fine"), std::string::npos);
        } else {
            // A closed peer and a time-out give the same result; the caller cannot tell them apart
            // by the value.
            EXPECT_EQ(n, -1);
        }
        if (native() && std::string(c.name) == "silence") {
            EXPECT_GE(seconds_since(t0), 0.9);
            EXPECT_LE(seconds_since(t0), 2.5);
        }
        close(fd);
    }
    char b[4];
    EXPECT_EQ(Http_Recv(0, b, 0, 1), -1) << "a size of 0";
}

TEST_F(HttpClientTest, SendToAClosedPeerFailsAndTheProcessLives)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 4), 0);
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    // The kernel completes the handshake for a listening socket by itself, so this connect returns
    // although accept is called later in the same thread.
    const int fd = Http_Connect("127.0.0.1", ntohs(a.sin_port));
    ASSERT_GE(fd, 0);
    const int peer = accept(l, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    linger lg{1, 0};  // close with a reset
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(peer);
    close(l);
    const std::vector<char> data(65536, 'x');
    int r = 0;
    // The first sends may still land in the socket buffer before the reset is noticed, so up to 20
    // blocks of 64 KiB are tried until one fails. If the write raised SIGPIPE with its default
    // action, the whole test process would end here instead of getting -1.
    for (int i = 0; i < 20 && r == 0; ++i) r = Http_Send(fd, data.data(), static_cast<int>(data.size()), 1);
    EXPECT_EQ(r, -1);
    close(fd);
}

// An fd_set holds descriptors 0 to 1023, so a client that waited with select could not handle a
// higher one. This test runs a whole exchange on descriptor 1050.
TEST_F(HttpClientTest, SocketAboveDescriptor1023)
{
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    const rlimit saved = lim;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < 1100) GTEST_SKIP() << "descriptor limit " << lim.rlim_max;
    lim.rlim_cur = 1100;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    HttpPeer peer({"--answer", "high"});
    ASSERT_GT(peer.port(), 0);
    const int fd = Http_Connect("127.0.0.1", peer.port());
    ASSERT_GE(fd, 0);
    const int high = 1050;
    // dup2 puts the same connection at 1050; closing the first number leaves the connection open
    // through the second.
    ASSERT_EQ(dup2(fd, high), high);
    close(fd);
    char req[512];
    const int len = Http_Post(req, sizeof req, "/high", "", 0);
    EXPECT_EQ(Http_Send(high, req, len, 2), 0);
    char answer[512];
    const int n = Http_Recv(high, answer, sizeof answer, 2);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(answer, static_cast<size_t>(n)).find("high"), std::string::npos);
    close(high);
    // The limit belongs to the process, so later tests would inherit it.
    setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
