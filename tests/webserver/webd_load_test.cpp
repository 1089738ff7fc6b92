// Slow clients and load against the running server (header deadline 3 s,
// handshake deadline 2 s): slowhttptest's slow headers and bodies, a
// rate-limited upload, idle and half-open TLS connections, and wrk. A curl
// loop beside each attack must keep being answered.
#include <mbedtls/sha256.h>
#include <sys/socket.h>

#include <mutex>

#include "modules/image.h"
#include "tls_test_peers.h"
#include "webd_server_fixture.h"

namespace {

std::mutex s_mutex;
std::string s_lastUpload;
std::atomic<int> s_uploads{0};

int keepUploads(int kind, void* data, int, char* out)
{
    if (kind == 2) {
        const UpdatePacket_S* p = static_cast<const UpdatePacket_S*>(data);
        std::lock_guard<std::mutex> lock(s_mutex);
        s_lastUpload.assign(reinterpret_cast<const char*>(p->pu8Data), p->u32Length);
        ++s_uploads;
    }
    if (kind == 6) snprintf(out, 2048, "{}");
    return 0;
}

class WebdLoadTest : public WebdServerTest {
protected:
    void SetUp() override
    {
        WebdServerTest::SetUp();
        if (webd_emulated()) GTEST_SKIP() << "timed real-peer tests run natively only";
        Webserver_Init();
        Webserver_RegisterProc(keepUploads);
    }
    void TearDown() override
    {
        Webserver_stop();
        Webserver_RegisterProc(nullptr);
        WebdServerTest::TearDown();
    }
    // Runs `attack` while a curl loop asks for a.txt; the loop's failures.
    int curlLoopFailures(const std::string& attack, int* attempts)
    {
        std::atomic<bool> done{false};
        std::string out;
        std::thread t([&] {
            out = webd_run(attack);
            done = true;
        });
        int failures = 0;
        *attempts = 0;
        usleep(1500 * 1000);
        while (!done) {
            ++*attempts;
            if (curl("-m 2", url("/a.txt")).body != "hello a") ++failures;
            usleep(200 * 1000);
        }
        t.join();
        return failures;
    }
};

TEST_F(WebdLoadTest, SlowHeadersAndSlowBodies)
{
    ASSERT_EQ(startBridge(), 0);
    int attempts = 0;
    EXPECT_EQ(curlLoopFailures("timeout 40 slowhttptest -H -c 200 -i 2 -r 50 -l 8 -u " + url("/a.txt"), &attempts), 0);
    EXPECT_GT(attempts, 2);
    // The slow ones met the header deadline.
    EXPECT_GT(log.count("connection timed out reading"), 0u);
    EXPECT_EQ(curlLoopFailures("timeout 40 slowhttptest -B -c 50 -i 2 -r 20 -l 8 -s 4096 -u " + url("/cgi-bin/instr"),
                               &attempts),
              0);
    EXPECT_GT(attempts, 2);
    rowEnd("slowhttptest");
}

TEST_F(WebdLoadTest, RateLimitedUploadWhileOthersAreServed)
{
    ASSERT_EQ(startBridge(), 0);
    std::string body(512 * 1024, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 2654435761u >> 13);
    writeFile("/tmp/up.bin", body);
    int attempts = 0;
    // About 5 s of upload, so a loaded machine still fits several requests in.
    EXPECT_EQ(curlLoopFailures("timeout 30 curl -s --limit-rate 100k --data-binary @" + real("/tmp/up.bin") + " '" +
                                   url("/cgi-bin/update_soc?cmd=hex(fe,ef,0,0,0)") + "'",
                               &attempts),
              0);
    EXPECT_GT(attempts, 1);
    EXPECT_EQ(s_uploads.load(), 1);
    std::lock_guard<std::mutex> lock(s_mutex);
    EXPECT_TRUE(s_lastUpload == body);
    rowEnd("upload");
}

TEST_F(WebdLoadTest, IdleAndHalfOpenTlsConnectionsAreCut)
{
    makeCerts();
    httpsOn = 1;
    ASSERT_EQ(startBridge(), 0);
    const int sport = webd_getsport();
    std::vector<int> held;
    for (int i = 0; i < 20; ++i) held.push_back(webd_connect_loopback(sport));
    // Half a ClientHello: a record header promising more than comes.
    const unsigned char half[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
    for (int i = 0; i < 4; ++i) {
        const int fd = webd_connect_loopback(sport);
        send(fd, half, sizeof half, MSG_NOSIGNAL);
        held.push_back(fd);
    }
    // Plain requests are answered (sent on to HTTPS) meanwhile.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(curl("-m 2", url("/a.txt")).status, 302);
    // All of them are cut at the deadline and their sessions come back.
    for (int fd : held) {
        timeval tv{6, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char b[64];
        while (recv(fd, b, sizeof b, 0) > 0) {
        }
        close(fd);
    }
    bool free = false;
    for (int i = 0; i < 300 && !free; ++i) {
        free = HI_SSL_SessionFreeNum() == kSslSessionsUsed;
        usleep(10 * 1000);
    }
    EXPECT_TRUE(free);
    EXPECT_EQ(curl("-k -m 2", surl("/a.txt")).body, "hello a");
    rowEnd("tls");
}

// Eight idle connects hold all eight TLS sessions; a ninth client is served
// before the handshake deadline would have freed one, and wrk's 32 clients
// wait their turn instead of being dropped.
TEST_F(WebdLoadTest, ANinthTlsClientIsServedWhileEightIdleConnectsAreHeld)
{
    makeCerts();
    httpsOn = 1;
    opts.handshake_ms = 8000;
    opts.idle_ms = opts.header_ms = 20000;
    ASSERT_EQ(startBridge(), 0);
    const int sport = webd_getsport();
    struct Row {
        const char* name;
        int addresses;
        bool established;
        // Idle ones closed by the time the ninth is served: its place.
        int closed;
        bool starved;
    } rows[] = {
        // Each holds a session in its handshake: the longest waiting one gives its own.
        {"silent_from_eight_addresses", 8, false, 1, true},
        // Two in handshake, six waiting without a session: six are free.
        {"silent_from_one_address", 1, false, 0, false},
        // Done with the handshake, no request: the longest waiting one is closed with 408.
        {"established_and_idle", 2, true, 1, true},
    };
    for (const Row& r : rows) {
        log.clear();
        std::vector<int> fds;
        std::vector<std::unique_ptr<TlsClient>> tls;
        for (int i = 0; i < kSslSessionsUsed; ++i) {
            const std::string from = "127.0.0." + std::to_string(2 + i % r.addresses);
            if (r.established) {
                tls.push_back(std::make_unique<TlsClient>(sport, from.c_str()));
                ASSERT_EQ(tls.back()->handshake(), 0) << r.name << i;
                fds.push_back(tls.back()->fd());
            } else {
                fds.push_back(webd_connect_loopback(sport, from.c_str()));
                ASSERT_GE(fds.back(), 0) << r.name << i;
            }
        }
        for (int i = 0; i < 500 && webd_counts().connections < kSslSessionsUsed; ++i) usleep(2000);
        EXPECT_EQ(curl("-k -m 7", surl("/a.txt")).body, "hello a") << r.name;
        int closed = 0;
        for (int fd : fds) {
            pollfd p{fd, POLLIN, 0};
            closed += poll(&p, 1, 0) > 0;
        }
        EXPECT_EQ(closed, r.closed) << r.name;
        if (r.established) {
            EXPECT_NE(tls[0]->readAll().find("HTTP/1.0 408"), std::string::npos) << r.name;
        }
        EXPECT_EQ(log.count("no TLS session free"), r.starved ? 1u : 0u) << r.name;
        EXPECT_FALSE(log.has("ssl bind faild")) << r.name;
        tls.clear();
        if (!r.established) {
            for (int fd : fds) close(fd);
        }
        bool free = false;
        for (int i = 0; i < 500 && !free; ++i) {
            free = HI_SSL_SessionFreeNum() == kSslSessionsUsed;
            usleep(10 * 1000);
        }
        EXPECT_TRUE(free) << r.name;
    }
    if (system("command -v chromium >/dev/null 2>&1") == 0) {
        // A browser's page and script while eight silent connects are held.
        httpd_put(www + "t.html", "<html><body><pre id=\"out\"></pre><script src=\"t.js\"></script></body></html>");
        httpd_put(www + "t.js", "document.getElementById('out').textContent = 'SCRIPT' + 'RAN';\n");
        std::vector<int> fds;
        for (int i = 0; i < kSslSessionsUsed; ++i)
            fds.push_back(webd_connect_loopback(sport, ("127.0.0." + std::to_string(2 + i)).c_str()));
        const std::string dom =
            webd_run("timeout 60 chromium --headless --no-sandbox --disable-gpu --ignore-certificate-errors --user-data-dir=" +
                     real("/tmp/chromium") + " --dump-dom " + surl("/t.html"));
        EXPECT_NE(dom.find("SCRIPTRAN"), std::string::npos) << dom.substr(0, 3000);
        for (int fd : fds) close(fd);
    }
    const std::string out = webd_run("timeout 30 wrk -t2 -c32 -d3s " + surl("/a.txt"));
    EXPECT_NE(out.find("Requests/sec"), std::string::npos) << out;
    EXPECT_EQ(out.find("Socket errors"), std::string::npos) << out;
    EXPECT_FALSE(log.has("ssl bind faild"));
    rowEnd("ninth tls client");
}

TEST_F(WebdLoadTest, WrkWithoutErrors)
{
    httpd_put(www + "index.html", std::string(4096, 'i'));
    std::string ten(10 * 1024 * 1024, 'z');
    httpd_put(www + "ten.bin", ten);
    ASSERT_EQ(startBridge(), 0);
    auto errorsOf = [](const std::string& out) {
        const size_t at = out.find("Socket errors");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    std::string out = webd_run("timeout 30 wrk -t2 -c32 -d3s " + url("/index.html"));
    EXPECT_NE(out.find("Requests/sec"), std::string::npos) << out;
    EXPECT_EQ(errorsOf(out), "") << out;
    EXPECT_EQ(out.find("Non-2xx"), std::string::npos) << out;
    out = webd_run("timeout 30 wrk -t2 -c4 -d3s " + url("/ten.bin"));
    EXPECT_EQ(errorsOf(out), "") << out;
    rowEnd("wrk");
    Webserver_stop();
    opts.fd_cap = 64;
    ASSERT_EQ(startBridge(), 0);
    out = webd_run("timeout 30 wrk -t2 -c100 -d3s " + url("/index.html"));
    EXPECT_NE(out.find("Requests/sec"), std::string::npos) << out;
    EXPECT_EQ(errorsOf(out), "") << out;
    rowEnd("wrk cap 64");
}

}  // namespace
