// The TLS adapter against real clients (openssl s_client, curl, wrk) and our
// own mbedTLS client, through the test TLS server: identities, hostile and
// slow clients, session return, retried writes and close-notify.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "box_fixture.h"
#include "platform/box_path.h"
#include "tls_test_peers.h"

// Sends on the descriptor a test names take at most 100 bytes, every other
// one none at all (a full socket), for as many calls as it says.
std::atomic<int> g_choppedFd{-1};
// Calls left to disturb, counted down by one per call. The value before the decrement decides:
// starting from 200, the first call sees 200, even, and fails with EAGAIN; the next sees 199 and
// sends up to 100 bytes.
std::atomic<int> g_choppedCalls{0};

// These names follow the linker's --wrap=send option: calls to send from other objects arrive at
// __wrap_send, and __real_send is the library's own function.
extern "C" ssize_t __real_send(int fd, const void* buf, size_t len, int flags);
extern "C" ssize_t __wrap_send(int fd, const void* buf, size_t len, int flags)
{
    // The test's client sends from the same process, so the descriptor must match; its own sends
    // pass through untouched.
    if (fd == g_choppedFd.load() && g_choppedCalls.load() > 0) {
        if (g_choppedCalls.fetch_sub(1) % 2 == 0) {
            errno = EAGAIN;
            return -1;
        }
        len = std::min<size_t>(len, 100);
    }
    return __real_send(fd, buf, len, flags);
}

namespace {

class TlsTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
    }
    void TearDown() override
    {
        // The server goes first: its thread must not be using the adapter when the identity and
        // sessions are torn down.
        server.stop();
        ssl_adpt_deinit();
        BoxRootTest::TearDown();
    }
    // The test identities, made once per test in its own root.
    std::string certDir()
    {
        const std::string d = m_root + "/certs";
        // The presence of other.pem stands for the whole set, so later calls in the same test only
        // return the path.
        if (access((d + "/other.pem").c_str(), F_OK) != 0)
            webd_run(std::string(BOX_SOURCE_DIR) + "/tests/webserver/make-certs " + d);
        return d;
    }
    // The identity is loaded before the server starts, as connections need it from the first
    // handshake. False means that either step failed.
    bool startWith(const std::string& cert, const std::string& key)
    {
        if (ssl_adpt_init(cert.c_str(), key.c_str()) != 0) return false;
        return server.start();
    }
    bool startBoxIdentity() { return startWith(certDir() + "/cacert.pem", certDir() + "/privkey.pem"); }
    // The input is the format string of the shell's printf inside single quotes, so backslash
    // escapes are turned into bytes there, and a percent sign or a single quote would not pass
    // through literally. Options ending in </dev/null replace the pipe as standard input, and the
    // input is then unused.
    std::string sClient(const std::string& opts, const std::string& input = "")
    {
        return webd_run("printf '" + input + "' | timeout 10 openssl s_client -connect 127.0.0.1:" +
                        std::to_string(server.port()) + " " + opts);
    }
    std::string curl(const std::string& opts, const std::string& path = "/")
    {
        // curl gives up on a transfer after 5 s by itself; the outer 20 s limit ends the command
        // if curl itself hangs.
        return webd_run("timeout 20 curl -s --max-time 5 " + opts + " " + server.url(path));
    }
    // The sessions come back once the server has dropped every connection.
    bool allSessionsFree()
    {
        // Polls for up to 500 times 10 ms, about 5 s, because the server notices a closed client
        // on its own thread, some time after the client has gone. Both numbers must agree: every
        // session on the free list and none counted as connected.
        for (int i = 0; i < 500; ++i) {
            if (HI_SSL_SessionFreeNum() == kSslSessionsUsed && HI_SSL_SessionGetConnNum() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Sends `bytes` in clear on a fresh connection and waits for the server to end it.
    void rawExchange(const std::string& bytes)
    {
        const int fd = webd_connect_loopback(server.port());
        if (fd < 0) return;
        // If the server never closes, recv fails after 5 s without data and the drain loop below
        // ends, so the test cannot hang here.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // The server may already have closed, and MSG_NOSIGNAL turns the SIGPIPE of such a send
        // into an error that is ignored. With nothing to send, the sending half is shut instead,
        // so the server sees an end of stream at once.
        if (!bytes.empty()) (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        else shutdown(fd, SHUT_WR);
        char buf[512];
        while (recv(fd, buf, sizeof buf, 0) > 0) {
        }
        close(fd);
    }
    // Declared before the server and so destroyed after it: the capture is still there while the
    // server is being destroyed.
    WebdLogCapture log;
    TlsTestServer server;
};

TEST_F(TlsTest, BoxIdentityVerifiesWithTls12ForPlainAndEncryptedKeys)
{
    // Each key gets a full start and stop, since the identity is read by ssl_adpt_init and the
    // second key needs a fresh one.
    for (const char* key : {"privkey.pem", "privkey-enc.pem"}) {
        ASSERT_TRUE(startWith(certDir() + "/cacert.pem", certDir() + "/" + key)) << key;
        const std::string out = sClient("-CAfile " + certDir() + "/ca.pem -verify_return_error -brief </dev/null");
        EXPECT_NE(out.find("Protocol version: TLSv1.2"), std::string::npos) << out;
        EXPECT_NE(out.find("Verification: OK"), std::string::npos) << out;
        EXPECT_EQ(curl("--cacert " + certDir() + "/ca.pem"), kSmallBody);
        EXPECT_TRUE(log.has("  . Loading the server cert file. and key..."));
        server.stop();
        ssl_adpt_deinit();
    }
    // Both runs had their files, so the built-in identity must not have been used.
    EXPECT_FALSE(log.has("test certificate"));
}

TEST_F(TlsTest, WrongPassPhraseMismatchedKeyOrCorruptFileRefuseToStart)
{
    struct Row {
        const char* cert;
        const char* key;
        const char* line;
    } rows[] = {
        {"cacert.pem", "privkey-wrong.pem", "pk_parse_key returned -"},
        {"cacert.pem", "other.pem", "pk_parse_key returned -"},
        {"srv.csr", "privkey.pem", "x509_crt_parse returned -"},
        {"cacert.pem", "srv.ext", "pk_parse_key returned -"},
    };
    // The log is emptied for each row, because several rows expect the same text and a line left
    // from an earlier one would satisfy the check.
    for (const Row& r : rows) {
        log.clear();
        EXPECT_EQ(ssl_adpt_init((certDir() + "/" + r.cert).c_str(), (certDir() + "/" + r.key).c_str()), -1)
            << r.key;
        EXPECT_TRUE(log.has(r.line)) << r.key;
        EXPECT_FALSE(log.has("test certificate")) << r.key;
    }
    // Still able to start afterwards.
    ASSERT_TRUE(startBoxIdentity());
}

TEST_F(TlsTest, MissingFilesFallBackToTheBuiltInIdentityWithAWarning)
{
    // certDir() is not called here, so this test makes no certificates of its own and both names
    // lead to missing files.
    const std::string cert = box_path("/mnt/mtd/cacert.pem");
    ASSERT_TRUE(startWith(cert, box_path("/mnt/mtd/privkey.pem")));
    // Two files are missing, but the warning must come once, not once per file.
    EXPECT_EQ(log.count("anyone can impersonate this box"), 1u);
    EXPECT_TRUE(log.has(cert + " is missing"));
    const std::string out = sClient("-brief </dev/null");
    EXPECT_NE(out.find("CN = localhost"), std::string::npos) << out;
    EXPECT_EQ(curl("-k"), kSmallBody);
}

TEST_F(TlsTest, StalledClientsNeverHoldUpOthers)
{
    WEBD_TIMED_NATIVE_ONLY();  // each request within curl's 1 s
    ASSERT_TRUE(startBoxIdentity());
    // One client connects and says nothing, the other sends ten bytes and stops. Both stay open
    // while the fifty requests run, so a server that waited for either would push those requests
    // past curl's limit.
    const int silent = webd_connect_loopback(server.port());
    const int partial = webd_connect_loopback(server.port());
    const unsigned char hello10[] = {0x16, 0x03, 0x01, 0x00, 0xc8, 0x01, 0x00, 0x00, 0xc4, 0x03};
    ASSERT_EQ(send(partial, hello10, sizeof hello10, 0), 10);
    std::string urls;
    // One curl command fetches all fifty URLs and prints the bodies one after another, so a single
    // comparison shows a missing, cut or repeated reply.
    for (int i = 0; i < 50; ++i) urls += " " + server.url();
    std::string expected;
    for (int i = 0; i < 50; ++i) expected += kSmallBody;
    EXPECT_EQ(webd_run("timeout 60 curl -s -k --max-time 1" + urls), expected);
    close(silent);
    close(partial);
    EXPECT_TRUE(allSessionsFree());
}

TEST_F(TlsTest, FailedHandshakesReturnTheirSessions)
{
    ASSERT_TRUE(startBoxIdentity());
    const std::string port = std::to_string(server.port());
    // Security level 0 lets the OpenSSL client offer the old protocol, and below the cipher
    // without encryption, which its usual level may hold back. The refusal then comes from the
    // server and not from the client's own settings.
    const std::string tls11 = "timeout 10 openssl s_client -connect 127.0.0.1:" + port +
                              " -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0' </dev/null";
    const std::string noCipher = "timeout 10 openssl s_client -connect 127.0.0.1:" + port +
                                 " -tls1_2 -cipher 'NULL-SHA:@SECLEVEL=0' </dev/null";
    // A fixed seed gives the same 300 bytes on every run, so a failure can be repeated.
    std::mt19937 rng(3);
    std::string garbage(300, '\0');
    for (char& c : garbage) c = static_cast<char>(rng());
    // TLS 1.1 is refused with a protocol version alert.
    EXPECT_NE(webd_run(tls11).find("protocol version"), std::string::npos);
    // Twenty rounds are far more connections than there are sessions, so a failure path that kept
    // its session would soon use them all up.
    for (int round = 0; round < 20; ++round) {
        rawExchange(garbage);
        rawExchange("GET / HTTP/1.0\r\n\r\n");
        webd_run(tls11);
        webd_run(noCipher);
        rawExchange("");
    }
    EXPECT_TRUE(allSessionsFree());
    // Each round makes five connections, but only four errors per round are required, 80 in all.
    EXPECT_GE(server.handshakeErrors(), 20 * 4);
    // Then all eight sessions can be held at once.
    std::vector<std::unique_ptr<TlsClient>> held;
    for (int i = 0; i < kSslSessionsUsed; ++i) {
        held.push_back(std::make_unique<TlsClient>(server.port()));
        EXPECT_EQ(held.back()->handshake(), 0) << i;
    }
    // A ninth is dropped; once one ends, a new one succeeds.
    TlsClient ninth(server.port());
    EXPECT_NE(ninth.handshake(), 0);
    EXPECT_TRUE(log.has("ssl_adpt_bind malloc failed"));
    // Destroying the client closes its end, but the server frees the session only when it notices.
    // The loop below therefore retries with new connections, up to 100 times with 20 ms between
    // them.
    held.pop_back();
    std::unique_ptr<TlsClient> again;
    for (int i = 0; i < 100; ++i) {
        again = std::make_unique<TlsClient>(server.port());
        if (again->handshake() == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(again->send("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_NE(again->readAll().find(kSmallBody), std::string::npos);
}

TEST_F(TlsTest, SixtyFourClientsInTurnEachResumeTheirSession)
{
    // A page's connections and a few browsers take turns: each client's
    // session must still be there when it comes back, or every request pays
    // a full handshake.
    ASSERT_TRUE(startBoxIdentity());
    const std::string dir = m_root + "/sessions";
    const std::string client = "timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(server.port()) +
                               " -tls1_2 ";
    // The 64 clients run one after another, each saving its session to a file named by its number.
    // Coming back only after all of them have been served is what tests how many sessions the
    // server can still resume.
    webd_run("mkdir -p " + dir + " && for i in $(seq 0 63); do " + client + "-sess_out " + dir +
             "/$i </dev/null >/dev/null 2>&1; done");
    // Client 0 is the oldest and would be the first to lose its session if older ones were dropped
    // to make room; client 63 is the newest.
    for (const char* first : {"0", "1", "63"}) {
        const std::string out = webd_run(client + "-sess_in " + dir + "/" + first + " </dev/null");
        EXPECT_NE(out.find("Reused, TLSv1.2"), std::string::npos) << first << "\n" << out;
    }
}

TEST_F(TlsTest, ForwardSecretAeadSuitesOnlyAndOurCurvesFirst)
{
    ASSERT_TRUE(startBoxIdentity());
    // What s_client reports when the handshake completes; none: refused.
    struct Row {
        const char* name;
        const char* opts;
        const char* expect;
    } rows[] = {
        {"static_rsa_cbc", "-tls1_2 -cipher AES128-SHA256", nullptr},
        {"static_rsa_gcm", "-tls1_2 -cipher AES256-GCM-SHA384", nullptr},
        {"ecdhe_cbc", "-tls1_2 -cipher ECDHE-RSA-AES128-SHA256", nullptr},
        {"ecdhe_cbc_sha1", "-tls1_2 -cipher ECDHE-RSA-AES256-SHA", nullptr},
        {"dhe_cbc", "-tls1_2 -cipher DHE-RSA-AES256-SHA256", nullptr},
        {"dhe_ccm", "-tls1_2 -cipher 'DHE-RSA-AES128-CCM:DHE-RSA-AES128-CCM8'", nullptr},
        {"only_p521", "-groups P-521 -cipher ECDHE-RSA-AES128-GCM-SHA256", nullptr},
        {"ecdhe_aes128_gcm", "-cipher ECDHE-RSA-AES128-GCM-SHA256", "Ciphersuite: ECDHE-RSA-AES128-GCM-SHA256"},
        {"ecdhe_aes256_gcm", "-cipher ECDHE-RSA-AES256-GCM-SHA384", "Ciphersuite: ECDHE-RSA-AES256-GCM-SHA384"},
        {"ecdhe_chacha20", "-cipher ECDHE-RSA-CHACHA20-POLY1305", "Ciphersuite: ECDHE-RSA-CHACHA20-POLY1305"},
        {"dhe_aes128_gcm", "-cipher DHE-RSA-AES128-GCM-SHA256", "Ciphersuite: DHE-RSA-AES128-GCM-SHA256"},
        {"dhe_chacha20", "-cipher DHE-RSA-CHACHA20-POLY1305", "Ciphersuite: DHE-RSA-CHACHA20-POLY1305"},
        {"client_default", "", "Server Temp Key: X25519"},
        {"p256", "-groups P-256", "Server Temp Key: ECDH, prime256v1"},
        {"p384", "-groups P-384", "Server Temp Key: ECDH, secp384r1"},
        {"p384_before_p256", "-groups P-384:P-256", "Server Temp Key: ECDH, prime256v1"},
        {"p521_before_p384", "-groups P-521:P-384", "Server Temp Key: ECDH, secp384r1"},
    };
    // A refused row is recognised by the absence of the cipher line in the brief summary. The last
    // two rows show whose order counts: the client lists P-384 before P-256, yet prime256v1 is
    // expected, so the server's preference wins.
    for (const Row& r : rows) {
        const std::string out = sClient(std::string(r.opts) + " -brief </dev/null");
        if (r.expect) EXPECT_NE(out.find(r.expect), std::string::npos) << r.name << ": " << out;
        else EXPECT_EQ(out.find("Ciphersuite:"), std::string::npos) << r.name << ": " << out;
    }
    EXPECT_EQ(curl("--cacert " + certDir() + "/ca.pem"), kSmallBody);
    EXPECT_TRUE(allSessionsFree());
}

TEST_F(TlsTest, RenegotiationIsRefusedAndTheServerLivesOn)
{
    ASSERT_TRUE(startBoxIdentity());
    // A line with only R tells s_client to renegotiate. The first sleep leaves time for the
    // handshake, and the second keeps the input open so that the server's answer arrives before
    // the client sees the end of its input.
    const std::string out = webd_run("(sleep 1; echo R; sleep 1) | timeout 10 openssl s_client -connect 127.0.0.1:" +
                                     std::to_string(server.port()) + " -tls1_2");
    // Shows that the client really asked; without this the checks below would pass even if nothing
    // had been tried.
    EXPECT_NE(out.find("RENEGOTIATING"), std::string::npos) << out;
    EXPECT_EQ(curl("-k"), kSmallBody);
    EXPECT_TRUE(allSessionsFree());
}

TEST_F(TlsTest, ASlowReaderCostsNoCpuAndGetsEveryByte)
{
    ASSERT_TRUE(startBoxIdentity());
    TlsClient slow(server.port());
    ASSERT_EQ(slow.handshake(), 0);
    ASSERT_TRUE(slow.send("GET /big HTTP/1.0\r\n\r\n"));
    // Once the server's write has had to wait, 3 s of a reader that reads
    // nothing must not wake it: it waits in poll instead of spinning.
    for (int i = 0; i < 1000 && server.writeWaits() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The measurement below means nothing unless a write has really been held up by the full
    // socket, so the test stops here if none was.
    ASSERT_GT(server.writeWaits(), 0);
    // The counter is compared over the 3 s only, leaving out the work done before the write
    // stalled. Two further runs are tolerated; a loop that retried without waiting would add a
    // great many.
    const int drives0 = server.drives();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_LE(server.drives() - drives0, 2);
    // Others are served meanwhile.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(curl("-k"), kSmallBody);
    int last = 0;
    const std::string reply = slow.readAll(&last);
    // Ending with close-notify shows that the server finished the reply on purpose, as opposed to
    // a connection that was merely cut.
    EXPECT_EQ(last, MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY);
    const size_t body = reply.find("\r\n\r\n") + 4;
    ASSERT_EQ(reply.size() - body, kBigSize);
    size_t bad = 0;
    // Differences are summed first and checked once, so a damaged body gives one number and not a
    // failure line for each byte.
    for (size_t i = 0; i < kBigSize; ++i) bad += reply[body + i] != bigByte(i);
    EXPECT_EQ(bad, 0u);
}

TEST_F(TlsTest, AResetDuringAWriteEndsOnlyThatConnection)
{
    ASSERT_TRUE(startBoxIdentity());
    // With the default action, a write to a connection the peer has reset would raise SIGPIPE and
    // kill the whole test process, unless the sender suppresses it. Any handler set elsewhere
    // would hide that, so it is put aside here and restored at the end.
    struct sigaction old{}, dfl{};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    {
        TlsClient c(server.port());
        ASSERT_EQ(c.handshake(), 0);
        ASSERT_TRUE(c.send("GET /big HTTP/1.0\r\n\r\n"));
        char buf[16384];
        // Reading a first piece of the big reply makes sure the server has begun to write before
        // the connection is reset.
        EXPECT_GT(c.read(buf, sizeof buf), 0);
        c.reset();
    }
    EXPECT_TRUE(allSessionsFree());
    EXPECT_EQ(curl("-k"), kSmallBody);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(TlsTest, CloseNotifyOnlyAfterSomethingWasWritten)
{
    ASSERT_TRUE(startBoxIdentity());
    // The doubled backslashes reach the shell's printf as escapes and become the line ends of the
    // request. With -ign_eof the client stays after its input ends, until the server closes, and
    // -msg prints each protocol message.
    const std::string out = sClient("-msg -ign_eof", "GET / HTTP/1.0\\r\\n\\r\\n");
    EXPECT_NE(out.find(kSmallBody), std::string::npos) << out;
    bool notified = false;
    // s_client marks received messages with <<< and sent ones with >>>, so the client's own
    // close_notify is not mistaken for the server's.
    for (size_t at = 0; (at = out.find("<<< ", at)) != std::string::npos; ++at) {
        const std::string line = out.substr(at, out.find('\n', at) - at);
        if (line.find("Alert") != std::string::npos && line.find("close_notify") != std::string::npos) notified = true;
    }
    EXPECT_TRUE(notified) << out;

    // A client that ends its half before asking anything gets no alert back.
    TlsClient quiet(server.port());
    ASSERT_EQ(quiet.handshake(), 0);
    shutdown(quiet.fd(), SHUT_WR);
    char raw[64];
    // Reads the socket directly, past the TLS library, so that an alert would show up as bytes.
    // Zero means the server closed without sending anything after the handshake.
    EXPECT_EQ(recv(quiet.fd(), raw, sizeof raw, 0), 0);
}

// Drives the adapter directly, without the fixture's server. After a write that has to wait, the
// next attempt starts at the same byte but usually with another length, and the reader's copy must
// still match the data exactly, which shows up both lost and repeated bytes.
TEST_F(TlsTest, RetriedWritesWithOtherLengthsSendEveryByteOnce)
{
    ASSERT_EQ(ssl_adpt_init((certDir() + "/cacert.pem").c_str(), (certDir() + "/privkey.pem").c_str()), 0);
    int port = 0;
    const int lfd = webd_listen_loopback(&port);
    ASSERT_GE(lfd, 0);
    constexpr size_t kTotal = 1024 * 1024;
    std::string data(kTotal, '\0');
    for (size_t i = 0; i < kTotal; ++i) data[i] = bigByte(i * 3 + 1);
    std::string got;
    std::thread reader([&] {
        TlsClient c(port);
        if (c.handshake() != 0) return;
        char buf[3000];
        int r;
        while ((r = c.read(buf, sizeof buf)) > 0) {
            got.append(buf, static_cast<size_t>(r));
            // Small reads with pauses keep the reader behind the writer: 1,048,576 bytes need at
            // least 350 reads of 3000, so some 70 ms of pauses. The socket fills and writes have
            // to wait.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A small send buffer fills quickly, so waiting writes come up often instead of the kernel
    // taking most of the data at once.
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    SslSession* s = ssl_adpt_bind(fd);
    ASSERT_NE(s, nullptr);
    auto waitFor = [&](int want) {
        pollfd p{fd, static_cast<short>(want == MBEDTLS_ERR_SSL_WANT_WRITE ? POLLOUT : POLLIN), 0};
        poll(&p, 1, 1000);
    };
    int r;
    while ((r = ssl_adpt_handshake(s)) != 0) {
        ASSERT_TRUE(r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) << r;
        waitFor(r);
    }
    std::mt19937 rng(7);
    size_t pos = 0, lastOffer = 0;
    int wants = 0;
    while (pos < kTotal) {
        size_t offer;
        // Draws a length from 1 to the smaller of 40000 and what is left, and draws again if it
        // equals the last one. With a single byte left, 1 is the only possible length, so the
        // repeat is allowed there or the loop would never end.
        do offer = 1 + rng() % std::min<size_t>(kTotal - pos, 40000);
        while (offer == lastOffer && kTotal - pos > 1);
        lastOffer = offer;
        if (rng() % 2) {
            // The same bytes as two parts: a record held from a longer offer
            // must not make the second part go out twice.
            const size_t first = 1 + rng() % offer;
            // The first part takes 1 to offer bytes. With an offer of 10 and a first part of 10,
            // the second is empty, so empty parts are covered too.
            const iovec parts[2] = {{data.data() + pos, first}, {data.data() + pos + first, offer - first}};
            r = ssl_adpt_writev(s, parts, 2);
        } else {
            r = ssl_adpt_write(s, data.data() + pos, offer);
        }
        if (r == MBEDTLS_ERR_SSL_WANT_WRITE || r == MBEDTLS_ERR_SSL_WANT_READ) {
            ++wants;
            waitFor(r);
            continue;
        }
        ASSERT_GT(r, 0);
        // Moves on only by what was accepted, which may be less than was offered; the rest is
        // offered again in the next round.
        pos += static_cast<size_t>(r);
    }
    // Without at least one wait, no write was ever retried and the test would have proved nothing.
    EXPECT_GT(wants, 0);
    ssl_adpt_close_notify(s);
    ssl_adpt_free(s);
    close(fd);
    // The reader stops when the close-notify or the end of the stream arrives. Its buffer belongs
    // to that thread until join returns, so the comparison has to come after it.
    reader.join();
    close(lfd);
    EXPECT_EQ(got.size(), kTotal);
    EXPECT_TRUE(got == data);
}

// The socket takes the server's flights a little at a time: each handshake
// step's records wait for room and leave whole and in order.
TEST_F(TlsTest, AHandshakeFlightTheSocketTakesInPartsArrivesWhole)
{
    ASSERT_EQ(ssl_adpt_init((certDir() + "/cacert.pem").c_str(), (certDir() + "/privkey.pem").c_str()), 0);
    int port = 0;
    const int lfd = webd_listen_loopback(&port);
    ASSERT_GE(lfd, 0);
    std::string got;
    std::thread client([&] {
        TlsClient c(port);
        if (c.handshake() != 0 || !c.send("GET / HTTP/1.0\r\n\r\n")) return;
        got = c.readAll();
    });
    const int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The count is set before the descriptor, since the wrapper acts only when both fit. Both are
    // in place before the session is bound, so the first record of the handshake is already
    // affected.
    g_choppedCalls = 200;
    g_choppedFd = fd;
    SslSession* s = ssl_adpt_bind(fd);
    ASSERT_NE(s, nullptr);
    int r, writeWaits = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((r = ssl_adpt_handshake(s)) != 0 && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) << r;
        writeWaits += r == MBEDTLS_ERR_SSL_WANT_WRITE;
        pollfd p{fd, static_cast<short>(r == MBEDTLS_ERR_SSL_WANT_WRITE ? POLLOUT : POLLIN), 0};
        poll(&p, 1, 100);
    }
    // Ends the disturbance before the reply, because the write below is expected to take all its
    // bytes in a single call.
    g_choppedFd = -1;
    EXPECT_EQ(r, 0);
    // Shows that the refused sends really came back as waits for room, so the flight was in fact
    // delivered in parts.
    EXPECT_GT(writeWaits, 0);
    char req[256];
    int n = MBEDTLS_ERR_SSL_WANT_READ;
    // A readable socket may hold only part of a record, so the read is repeated while it asks for
    // more, within the same 5 s as the handshake. If the handshake failed, the loop is skipped.
    while (r == 0 && n == MBEDTLS_ERR_SSL_WANT_READ && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 100);
        n = ssl_adpt_read(s, req, sizeof req);
    }
    EXPECT_GT(n, 0);
    const std::string reply = std::string("HTTP/1.0 200 OK\r\n\r\n") + kSmallBody;
    EXPECT_EQ(ssl_adpt_write(s, reply.data(), reply.size()), static_cast<int>(reply.size()));
    ssl_adpt_close_notify(s);
    ssl_adpt_free(s);
    close(fd);
    client.join();
    close(lfd);
    EXPECT_EQ(got, reply);
}

TEST_F(TlsTest, BoundedWrk)
{
    WEBD_TIMED_NATIVE_ONLY();
    ASSERT_TRUE(startBoxIdentity());
    const std::string url = server.url();
    // Seven, not eight: wrk first opens and closes a probe connection, which
    // can still hold a session when the seven arrive.
    std::string out = webd_run("timeout 30 wrk -t1 -c7 -d3s " + url);
    EXPECT_NE(out.find("Requests/sec"), std::string::npos) << out;
    EXPECT_EQ(out.find("Socket errors"), std::string::npos) << out;
    // Sixteen connections are more than the eight sessions, so some may be turned away and socket
    // errors are not checked here. What counts is that requests are still answered and that all
    // sessions are free afterwards.
    out = webd_run("timeout 30 wrk -t1 -c16 -d3s " + url);
    EXPECT_NE(out.find("Requests/sec"), std::string::npos) << out;
    EXPECT_TRUE(allSessionsFree());
    EXPECT_EQ(curl("-k"), kSmallBody);
}

TEST(SslSessionList, CountsAndBounds)
{
    WebdLogCapture log;
    // Sizes outside the accepted range must be refused with a log line, here one that is too large
    // and then zero.
    EXPECT_EQ(HI_SSL_SessionListInit(13), -1);
    EXPECT_TRUE(log.has("ssl session list init: max supported connect num 13 illegale."));
    EXPECT_EQ(HI_SSL_SessionListInit(0), -1);
    EXPECT_TRUE(log.has("max supported connect num 0 illegale."));
    ASSERT_EQ(HI_SSL_SessionListInit(2), 0);
    SslSession *a = nullptr, *b = nullptr, *c = nullptr;
    EXPECT_EQ(HI_SSL_SessionCreat(&a), 0);
    EXPECT_EQ(HI_SSL_SessionCreat(&b), 0);
    // The list was set up for two, so a third request fails while both are out and leaves the
    // count at 2.
    EXPECT_EQ(HI_SSL_SessionCreat(&c), -1);
    EXPECT_EQ(HI_SSL_SessionGetConnNum(), 2);
    HI_SSL_SessionClose(a);
    HI_SSL_SessionClose(a);  // not busy: nothing changes
    EXPECT_EQ(HI_SSL_SessionFreeNum(), 1);
    HI_SSL_SessionClose(b);
    HI_SSL_SessionAllDestroy();
    EXPECT_EQ(HI_SSL_SessionGetConnNum(), 0);
    // Returned at the tail: the first taken again is the one returned first.
    EXPECT_EQ(HI_SSL_SessionCreat(&c), 0);
    EXPECT_EQ(c, a);
    // A write of nothing never reaches the library.
    EXPECT_EQ(ssl_adpt_write(c, "", 0), 0);
    EXPECT_EQ(ssl_adpt_write(nullptr, "x", 1), -1);
    EXPECT_EQ(ssl_adpt_read(nullptr, nullptr, 1), -1);
    HI_SSL_SessionClose(c);
}

}  // namespace
