// The HTTPS tests' peers in this process, so the sanitizers see both ends:
// a small poll loop over the TLS adapter (the test TLS server), and a
// blocking mbedTLS client that can hold a session, read slowly or reset.
// The server runs on its own thread; the client on the test's thread.
#pragma once
#include <fcntl.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "webd_test_support.h"
#include "webserver/ssl_adpt.h"

// The body of "/big": 8 MB of a pattern the client can check byte by byte.
constexpr size_t kBigSize = 8 * 1024 * 1024;
inline char bigByte(size_t i) { return static_cast<char>('a' + (i * 7) % 26); }
const char kSmallBody[] = "hello over TLS\n";

// The adapter must be set up (ssl_adpt_init) before start.
class TlsTestServer : public LoopbackServerThread {
public:
    ~TlsTestServer() override { stop(); }
    std::string url(const std::string& path = "/") const
    {
        return "https://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int handshakeErrors() const { return m_hsErrors; }
    int served() const { return m_served; }
    int open() const { return m_open; }
    // Times the server has worked on a connection, and times a write had to wait.
    int drives() const { return m_drives; }
    int writeWaits() const { return m_writeWaits; }

private:
    enum class St { Handshake, Read, Write };
    struct Conn {
        int fd = -1;
        SslSession* s = nullptr;
        St st = St::Handshake;
        std::string in, out;
        size_t off = 0;
        short events = POLLIN;
    };

    void loop() override
    {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            for (Conn& c : m_conns) fds.push_back({c.fd, c.events, 0});
            poll(fds.data(), fds.size(), 20);
            if (fds[0].revents) acceptAll();
            size_t i = 1;
            for (auto it = m_conns.begin(); it != m_conns.end(); ++i) {
                const bool ready = i < fds.size() && fds[i].revents;
                if (ready) ++m_drives;
                if (ready && !drive(*it)) {
                    drop(*it);
                    it = m_conns.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (Conn& c : m_conns) drop(c);
        m_conns.clear();
    }

    void acceptAll()
    {
        for (;;) {
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            SslSession* s = ssl_adpt_bind(fd);
            if (!s) {
                close(fd);
                continue;
            }
            Conn c;
            c.fd = fd;
            c.s = s;
            m_conns.push_back(std::move(c));
            ++m_open;
        }
    }

    static short eventsFor(int want) { return want == MBEDTLS_ERR_SSL_WANT_WRITE ? POLLOUT : POLLIN; }

    // False when the connection is over.
    bool drive(Conn& c)
    {
        if (c.st == St::Handshake) {
            const int r = ssl_adpt_handshake(c.s);
            if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) {
                c.events = eventsFor(r);
                return true;
            }
            if (r != 0) {
                ++m_hsErrors;
                return false;
            }
            c.st = St::Read;
        }
        if (c.st == St::Read) {
            char buf[4096];
            for (;;) {
                const int r = ssl_adpt_read(c.s, buf, sizeof buf);
                if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) {
                    c.events = eventsFor(r);
                    return true;
                }
                if (r <= 0) return false;
                c.in.append(buf, static_cast<size_t>(r));
                if (c.in.find("\r\n\r\n") != std::string::npos) break;
            }
            std::string body = kSmallBody;
            if (c.in.compare(0, 9, "GET /big ") == 0) {
                body.resize(kBigSize);
                for (size_t i = 0; i < kBigSize; ++i) body[i] = bigByte(i);
            }
            c.out = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            c.st = St::Write;
        }
        while (c.off < c.out.size()) {
            const int r = ssl_adpt_write(c.s, c.out.data() + c.off, c.out.size() - c.off);
            if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) {
                ++m_writeWaits;
                c.events = eventsFor(r);
                return true;
            }
            if (r <= 0) return false;
            c.off += static_cast<size_t>(r);
        }
        ++m_served;
        return false;
    }

    void drop(Conn& c)
    {
        ssl_adpt_close_notify(c.s);
        ssl_adpt_free(c.s);
        close(c.fd);
        --m_open;
    }

    std::list<Conn> m_conns;
    std::atomic<int> m_hsErrors{0};
    std::atomic<int> m_served{0};
    std::atomic<int> m_open{0};
    std::atomic<int> m_drives{0};
    std::atomic<int> m_writeWaits{0};
};

// A blocking TLS client of the test's own (verification off): holds a
// session, reads slowly, resets, resumes a session, or gathers what it
// writes so that records leave together. Every wait is bounded by 10 s.
class TlsClient {
public:
    explicit TlsClient(int port, const char* from = nullptr)
    {
        mbedtls_ssl_init(&m_ssl);
        mbedtls_ssl_config_init(&m_conf);
        mbedtls_ctr_drbg_init(&m_drbg);
        mbedtls_entropy_init(&m_entropy);
        m_fd = webd_connect_loopback(port, from);
        if (m_fd < 0) return;
        timeval tv{10, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (mbedtls_ctr_drbg_seed(&m_drbg, mbedtls_entropy_func, &m_entropy, nullptr, 0) != 0 ||
            mbedtls_ssl_config_defaults(&m_conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                        MBEDTLS_SSL_PRESET_DEFAULT) != 0)
            return;
        mbedtls_ssl_conf_authmode(&m_conf, MBEDTLS_SSL_VERIFY_NONE);
        mbedtls_ssl_conf_rng(&m_conf, mbedtls_ctr_drbg_random, &m_drbg);
        if (mbedtls_ssl_setup(&m_ssl, &m_conf) != 0) return;
        mbedtls_ssl_set_bio(&m_ssl, this, sendRaw, recvRaw, nullptr);
        m_ready = true;
    }
    ~TlsClient()
    {
        if (m_fd >= 0) close(m_fd);
        mbedtls_ssl_free(&m_ssl);
        mbedtls_ssl_config_free(&m_conf);
        mbedtls_ctr_drbg_free(&m_drbg);
        mbedtls_entropy_free(&m_entropy);
    }
    int fd() const { return m_fd; }
    // 0 when the handshake completed.
    int handshake() { return m_ready ? mbedtls_ssl_handshake(&m_ssl) : -1; }
    bool send(const std::string& text)
    {
        size_t off = 0;
        while (off < text.size()) {
            const int r = mbedtls_ssl_write(&m_ssl, reinterpret_cast<const unsigned char*>(text.data()) + off,
                                            text.size() - off);
            if (r <= 0) return false;
            off += static_cast<size_t>(r);
        }
        return true;
    }
    // Bytes read (at most len), 0 at the end of the stream, or the library's error.
    int read(char* buf, size_t len) { return mbedtls_ssl_read(&m_ssl, reinterpret_cast<unsigned char*>(buf), len); }
    // Everything until the peer ends the stream; `last` holds how it ended.
    std::string readAll(int* last = nullptr)
    {
        std::string out;
        char buf[16384];
        int r;
        while ((r = read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(r));
        if (last) *last = r;
        return out;
    }
    // From now on writes are held until flush() or the next read: a flight
    // and the request after it leave in one send.
    void gather() { m_gather = true; }
    bool flush()
    {
        const bool ok = m_held.empty() || ::send(m_fd, m_held.data(), m_held.size(), MSG_NOSIGNAL) ==
                                              static_cast<ssize_t>(m_held.size());
        m_held.clear();
        return ok;
    }
    // The session of a finished handshake; offered by another client before
    // its handshake, the server may resume it.
    bool saveSession(mbedtls_ssl_session* s) { return mbedtls_ssl_get_session(&m_ssl, s) == 0; }
    bool offerSession(const mbedtls_ssl_session* s) { return mbedtls_ssl_set_session(&m_ssl, s) == 0; }
    // After the handshake: whether it went on with that session.
    bool resumed(const mbedtls_ssl_session& s)
    {
        const mbedtls_ssl_session* now = mbedtls_ssl_get_session_pointer(&m_ssl);
        return now && now->id_len == s.id_len && now->id_len > 0 && memcmp(now->id, s.id, s.id_len) == 0;
    }
    // Ends the connection with a reset instead of a close.
    void reset()
    {
        linger l{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(m_fd);
        m_fd = -1;
    }

private:
    static int sendRaw(void* ctx, const unsigned char* buf, size_t len)
    {
        TlsClient* c = static_cast<TlsClient*>(ctx);
        if (c->m_gather) {
            c->m_held.append(reinterpret_cast<const char*>(buf), len);
            return static_cast<int>(len);
        }
        const ssize_t n = ::send(c->m_fd, buf, len, MSG_NOSIGNAL);
        return n < 0 ? MBEDTLS_ERR_SSL_INTERNAL_ERROR : static_cast<int>(n);
    }
    static int recvRaw(void* ctx, unsigned char* buf, size_t len)
    {
        TlsClient* c = static_cast<TlsClient*>(ctx);
        if (!c->flush()) return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
        const ssize_t n = ::recv(c->m_fd, buf, len, 0);
        return n < 0 ? MBEDTLS_ERR_SSL_INTERNAL_ERROR : static_cast<int>(n);
    }
    int m_fd = -1;
    bool m_ready = false;
    bool m_gather = false;
    std::string m_held;
    mbedtls_ssl_context m_ssl;
    mbedtls_ssl_config m_conf;
    mbedtls_ctr_drbg_context m_drbg;
    mbedtls_entropy_context m_entropy;
};
