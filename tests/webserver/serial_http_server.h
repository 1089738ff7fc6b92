// A serial test server (tests only): one connection at a time on
// 127.0.0.1:0, plain or TLS, answered with the web server's request and reply
// code: read until the request is complete or bad, parse, dispatch, write
// the reply text and then the mapped bytes, close. It also runs the timers
// (CGI kill timers) and reaps CGI children. Runs on its own thread.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "webd_test_support.h"
#include "webserver/libhttpd.h"
#include "webserver/mmc.h"
#include "webserver/ssl_adpt.h"
#include "webserver/webd_clock.h"
#include "webserver/xtimers.h"

// Each pass of the loop waits at most 20 ms for a client, then runs due timers and reaps CGI
// children before trying to accept, so both go on while nobody connects but stand still while
// serve() is busy. serve() keeps a connection's state in a local httpd_conn and measures its waits
// against one deadline, 10 s from the start. A request that left a CGI process behind is only
// counted; otherwise the reply is written here.
class SerialHttpServer : public LoopbackServerThread {
public:
    SerialHttpServer(httpd_server* hs, bool tls) : m_hs(hs), m_tls(tls) {}
    // Stops here because, once the base destructor runs, this class's members are gone and a
    // virtual call no longer reaches this loop().
    ~SerialHttpServer() override { stop(); }
    std::string base() const { return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port); }
    int children() const { return m_children; }

private:
    void loop() override
    {
        tmr_init();
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            poll(&p, 1, 20);
            tmr_run(nullptr);
            cgi_reap();
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            const int fd = accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) serve(fd, peer);
        }
        // Children still running are left to the test; their timers end here.
        for (int i = 0; i < 100 && cgi_reap() >= 0 && m_children > 0; ++i) {
        }
        tmr_term();
        mmc_term();
    }

    // The end is a fixed moment, so repeated waits cannot add up to more than the limit. Less than
    // one millisecond left rounds down to 0 and counts as expired; a poll error also gives false.
    bool waitFor(int fd, short events, std::chrono::steady_clock::time_point end)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        return poll(&p, 1, static_cast<int>(left.count())) > 0;
    }

    void serve(int fd, const sockaddr_in& peer)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        SslSession* s = nullptr;
        if (m_tls) {
            s = ssl_adpt_bind(fd);
            if (!s) {
                close(fd);
                return;
            }
            int r;
            while ((r = ssl_adpt_handshake(s)) != 0) {
                if ((r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_WANT_WRITE) ||
                    !waitFor(fd, r == MBEDTLS_ERR_SSL_WANT_WRITE ? POLLOUT : POLLIN, end)) {
                    ssl_adpt_free(s);
                    close(fd);
                    return;
                }
            }
        }
        httpd_conn hc;
        httpd_init_conn(&hc, m_hs, fd, s, &peer);
        int gr = GR_NO_REQUEST;
        while (gr == GR_NO_REQUEST) {
            // Bytes the TLS library has already taken off the socket do not make it readable
            // again, so polling with some pending could wait for data that is already here.
            if (!(m_tls && ssl_adpt_pending(s)) && !waitFor(fd, POLLIN, end)) break;
            const ssize_t n = httpd_conn_read(&hc, &hc.read_buf[hc.read_idx], hc.read_size - hc.read_idx);
            if (n == HTTPD_IO_AGAIN) continue;
            if (n <= 0) break;
            hc.read_idx += static_cast<size_t>(n);
            gr = httpd_got_request(&hc);
        }
        struct timeval now;
        webd_now(&now);
        if (gr == GR_BAD_REQUEST) {
            httpd_send_err(&hc, 400, err400title, "", err400form, "");
        } else if (gr == GR_GOT_REQUEST && httpd_parse_request(&hc) == 0) {
            httpd_start_request(&hc, &now);
        }
        if (hc.cgi_pid == 0) {
            httpd_write_response(&hc);
            if (hc.file_address) {
                int64_t first = 0, count = static_cast<int64_t>(hc.sb.st_size);
                // Both range ends are inclusive: first 100 and last 199 give a count of 100,
                // starting 100 bytes into the map.
                if (hc.status == 206) {
                    first = hc.first_byte_index;
                    count = hc.last_byte_index - hc.first_byte_index + 1;
                }
                if (count > 0)
                    httpd_write_fully(&hc, static_cast<const char*>(hc.file_address) + first,
                                      static_cast<size_t>(count));
                // The map is given back only after the last write from it.
                mmc_unmap(hc.file_address, &hc.sb, nullptr);
            }
        } else {
            ++m_children;
        }
        if (s) {
            ssl_adpt_close_notify(s);
            ssl_adpt_free(s);
        }
        close(fd);
    }

    httpd_server* m_hs;
    bool m_tls;
    // Atomic because the test reads it through children() while the server thread counts.
    std::atomic<int> m_children{0};
};
