// The running web server in the test process: "webdmain" on 127.0.0.1 with
// any free ports over the fixture tree, started the way the bridge does
// ("-C" profile, "-p") with short time-outs. Real clients (curl, openssl,
// wrk) are child processes. After a row: a plain request still gets 200 and
// the descriptors are back where they were.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "box_fixture.h"
#include "httpd_cases.h"
#include "httpd_tree.h"
#include "platform/box_clock.h"
#include "platform/box_path.h"
#include "webserver/Webserver.h"
#include "webserver/ssl_session.h"

inline int webd_open_fds()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

class WebdServerTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        www = m_root + "/www/";
        token = httpd_make_tree(m_root, www);
        HI_WEBD_RegisterAuthCheck(httpd_accept_up);
        opts.dir = www;
        opts.sport = 0;
        opts.https_on = &httpsOn;
        opts.idle_ms = opts.header_ms = 3000;
        opts.handshake_ms = 2000;
        opts.body_stall_ms = 1000;
        opts.send_ms = 30000;
    }
    void TearDown() override
    {
        stop();
        HI_WEBD_RegisterAuthCheck(nullptr);
        box_clock_test(false);
        unsetenv("TZ");
        tzset();
        BoxRootTest::TearDown();
    }
    // The box's identity in its "/mnt/mtd" (cacert.pem, privkey.pem, other.pem).
    void makeCerts()
    {
        if (access(real("/mnt/mtd/other.pem").c_str(), F_OK) != 0)
            webd_run(std::string(BOX_SOURCE_DIR) + "/tests/webserver/make-certs " + real("/mnt/mtd"));
    }
    int start(int port = 0, const std::vector<std::string>& more = {})
    {
        std::vector<std::string> argv = {"webd", "-C", "webd.conf", "-p", std::to_string(port)};
        argv.insert(argv.end(), more.begin(), more.end());
        const int r = webd_server_start(argv, opts);
        if (r == 0) {
            port_ = webd_getport();
            baseline = webd_open_fds();
        }
        return r;
    }
    // Started through the bridge instead, as the box starts it.
    int startBridge()
    {
        const int r = Webserver_StartWith("webd.conf", 0, opts);
        if (r == 0) {
            port_ = webd_getport();
            baseline = webd_open_fds();
        }
        return r;
    }
    void stop() { webd_server_stop(); }
    void setHttps(bool on)
    {
        __atomic_store_n(&httpsOn, on ? 1u : 0u, __ATOMIC_RELAXED);
        webd_wake();
        for (int i = 0; i < 300 && webd_counts().https_listening != on; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        baseline = webd_open_fds();
    }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string surl(const std::string& path = "/") const
    {
        return "https://127.0.0.1:" + std::to_string(webd_getsport()) + path;
    }
    HttpdReply curl(const std::string& args, const std::string& u)
    {
        return httpd_split_reply(webd_run("timeout 20 curl -s -i --path-as-is --max-time 10 " + args + " '" + u + "'"));
    }
    // Descriptors back to what they were after start (closing may take a pass).
    bool fdsBack()
    {
        for (int i = 0; i < 300; ++i) {
            if (webd_open_fds() <= baseline) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // What every row ends with.
    void rowEnd(const std::string& row)
    {
        const bool tls = __atomic_load_n(&httpsOn, __ATOMIC_RELAXED) && webd_getsport() > 0;
        const HttpdReply r = tls ? curl("-k -m 2", surl("/a.txt")) : curl("-m 2", url("/a.txt"));
        EXPECT_EQ(r.status, 200) << row;
        EXPECT_TRUE(fdsBack()) << row << ": " << webd_open_fds() << " descriptors, " << baseline << " before";
        EXPECT_EQ(r.all.find(token), std::string::npos) << row;
    }
    // The request tables; over TLS only the rows curl sends.
    void runCases(const std::vector<HttpdCase>& cases, bool tls = false)
    {
        for (const HttpdCase& c : cases) {
            if (!tls) httpd_check_case(c, httpd_run_case(c, url(""), port_), token);
            else if (c.raw.empty()) httpd_check_case(c, curl("-k " + c.curlArgs, surl(c.path)), token);
        }
        rowEnd("cases");
    }
    std::string www, token;
    uint32_t httpsOn = 0;
    WebdOptions opts;
    int port_ = 0;
    int baseline = 0;
    WebdLogCapture log;
};
