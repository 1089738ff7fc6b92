// Replies of the web server through the serial test server, against real
// clients (curl, openssl s_client, wrk) and raw sockets, over a fixture tree:
// dispatch, traversal, authentication, hostile input, TLS and CGI. A sentinel
// file outside the web root holds a random token no reply may carry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "box_fixture.h"
#include "platform/box_path.h"
#include "httpd_cases.h"
#include "httpd_tree.h"
#include "serial_http_server.h"

namespace {

// Replies of a running server are compared with expected ones, using curl, wrk, openssl or a raw
// socket as the client. SetUp builds the fixture tree and fills the settings `hs`; startServer
// passes their address to the server, so a test that changes a setting stops the server, edits
// `hs` and starts it again. Case tables go through runCases, which also hands the sentinel token
// to the check. The CGI fixture adds scripts and a pattern to the same set-up and watches child
// processes as well as replies. Captured log lines show which branch was taken where the reply
// alone cannot.
class HttpdServeTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        www = m_root + "/www/";
        token = httpd_make_tree(m_root, www);
        hs.cwd = www;
        hs.server_hostname = "box";
        hs.port = 80;
        // The accepted password holds a colon, so credentials that decode to `u:p:w` must be split
        // at the first colon only.
        HI_WEBD_RegisterAuthCheck(httpd_accept_up);
    }
    void TearDown() override
    {
        // The server stops before the callback, the TLS state and the tree it works with are taken
        // away. It is null if a test ended before startServer.
        if (server) server->stop();
        HI_WEBD_RegisterAuthCheck(nullptr);
        ssl_adpt_deinit();
        unsetenv("TZ");
        tzset();
        BoxRootTest::TearDown();
    }
    static void put(const std::string& path, const std::string& text) { httpd_put(path, text); }
    // A fatal assertion here ends only this function, not the calling test. On a restart the new
    // object is built before the old one is destroyed, so callers stop the old server first.
    void startServer(bool tls = false)
    {
        if (tls) {
            ASSERT_EQ(ssl_adpt_init(box_path("/mnt/mtd/cacert.pem").c_str(), box_path("/mnt/mtd/privkey.pem").c_str()),
                      0);
        }
        server = std::make_unique<SerialHttpServer>(&hs, tls);
        ASSERT_TRUE(server->start());
    }
    void runCases(const std::vector<HttpdCase>& cases)
    {
        for (const HttpdCase& c : cases)
            httpd_check_case(c, httpd_run_case(c, server->base(), server->port()), token);
    }
    std::string www, token;
    // Declared before `server`, which is given its address: members are destroyed in reverse
    // order, so the settings outlive the server.
    httpd_server hs;
    std::unique_ptr<SerialHttpServer> server;
    WebdLogCapture log;
};

TEST_F(HttpdServeTest, DispatchOfFilesAndDirectories)
{
    startServer();
    runCases(httpd_dispatch_cases());
    // If-Modified-Since: only the exact time gives 304.
    struct timeval tv[2] = {{1700000000, 0}, {1700000000, 0}};
    // The stamp is fixed so the dates below can be exact: the same second gives 304, one second
    // later gives 200.
    utimes((www + "file.txt").c_str(), tv);
    const std::string url = server->base() + "/file.txt";
    EXPECT_EQ(httpd_split_reply(webd_run("curl -s -i -H 'If-Modified-Since: " + httpd_date(1700000000) + "' " + url)).status, 304);
    EXPECT_EQ(httpd_split_reply(webd_run("curl -s -i -H 'If-Modified-Since: " + httpd_date(1700000001) + "' " + url)).status, 200);
    // With a file name, curl's -z sends that file's own modification time, here the stamp set
    // above.
    EXPECT_EQ(httpd_split_reply(webd_run("curl -s -i -z " + www + "file.txt " + url)).status, 304);
    // A listing's sizes and entries.
    const HttpdReply listing = httpd_split_reply(webd_run("curl -s -i " + server->base() + "/d3/"));
    EXPECT_NE(listing.body.find("       0KB"), std::string::npos);
    EXPECT_NE(listing.body.find("Total 5 Items."), std::string::npos) << listing.body;
    EXPECT_EQ(listing.head.find("Content-Length"), std::string::npos);
}

TEST_F(HttpdServeTest, TraversalNeverLeavesTheRoot)
{
    startServer();
    runCases(httpd_traversal_cases());
    // Under the profile (no symlink check) a link out of the root is
    // followed: known behaviour. With the check on it is refused.
    EXPECT_EQ(httpd_split_reply(webd_run("curl -s -i " + server->base() + "/out/o.txt")).status, 200);
    server->stop();
    hs.no_symlink_check = false;
    startServer();
    const HttpdReply r = httpd_split_reply(webd_run("curl -s -i " + server->base() + "/out/o.txt"));
    EXPECT_EQ(r.status, 403);
    // The linked file contains the token, so finding it anywhere in the reply would show that the
    // file was read in spite of the 403.
    EXPECT_EQ(r.all.find(token), std::string::npos);
    EXPECT_TRUE(log.has("goes outside the web tree"));
}

TEST_F(HttpdServeTest, BasicAuthentication)
{
    startServer();
    runCases(httpd_auth_cases());
    // Patterns apply to the name as requested: under the profile a link
    // into the protected tree is served (known behaviour); with the symlink
    // check on the name resolves into it and is protected.
    EXPECT_EQ(httpd_split_reply(webd_run("curl -s -i " + server->base() + "/pub/a.txt")).status, 200);
    // With no check registered, even a request that brings credentials gets 401: a missing
    // callback refuses and does not admit.
    HI_WEBD_RegisterAuthCheck(nullptr);
    EXPECT_EQ(httpd_split_reply(webd_run("curl -s -i -u a:b " + server->base() + "/private/a.txt")).status, 401);
    server->stop();
    hs.no_symlink_check = false;
    startServer();
    EXPECT_EQ(httpd_split_reply(webd_run("curl -s -i " + server->base() + "/pub/a.txt")).status, 401);
}

TEST_F(HttpdServeTest, HostileInputAndASlowClient)
{
    startServer();
    runCases(httpd_hostile_cases());
    // The count is exact, so a message repeated for further header lines would fail here.
    EXPECT_EQ(log.count("way too much Accept: data"), 1u);
    const std::string req = "GET /a.txt HTTP/1.0\r\nUser-Agent: slow\r\n\r\n";
    const HttpdReply whole = httpd_split_reply(httpd_raw_exchange(server->port(), req));
    // Same bytes as before, differing only in the two extra arguments. The first reply serves as
    // the yardstick for the body.
    const HttpdReply slow = httpd_split_reply(httpd_raw_exchange(server->port(), req, 1, 10));
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(slow.body, whole.body);
}

TEST_F(HttpdServeTest, ListingOverTlsArrivesWhole)
{
    startServer(true);
    // With -quiet, s_client keeps reading after its input ends; otherwise it could quit when
    // printf closes the pipe, before the whole listing has arrived. The timeout bounds the wait.
    const std::string out = webd_run("printf 'GET /d3/ HTTP/1.0\\r\\n\\r\\n' | timeout 10 openssl s_client -quiet -connect 127.0.0.1:" +
                                     std::to_string(server->port()));
    EXPECT_NE(out.find("Total 5 Items."), std::string::npos) << out;
    EXPECT_NE(out.find("</HTML>"), std::string::npos) << out;
    EXPECT_EQ(httpd_split_reply(webd_run("curl -s -i -k " + server->base() + "/a.txt")).body, "hello a");
    EXPECT_EQ(httpd_split_reply(webd_run("curl -s -i -k " + server->base() + "/nope")).status, 404);
}

TEST_F(HttpdServeTest, BoundedWrk)
{
    WEBD_TIMED_NATIVE_ONLY();
    startServer();
    // Listings and error pages end where the connection ends (no length),
    // which wrk counts as a read error of its own; connects, writes and
    // time-outs must not fail, and each reply arrives whole.
    for (const char* path : {"/d3/", "/nope"}) {
        const std::string out = webd_run("timeout 30 wrk -t1 -c4 -d2s " + server->base() + path);
        EXPECT_NE(out.find("Requests/sec"), std::string::npos) << out;
        // wrk prints this line only when it counted an error, so its absence is a pass. The two
        // searches below step over the read count, which stands between connect and write.
        const size_t at = out.find("Socket errors");
        if (at != std::string::npos) {
            EXPECT_NE(out.find("connect 0,", at), std::string::npos) << out;
            EXPECT_NE(out.find("write 0, timeout 0", at), std::string::npos) << out;
        }
        const std::string page = httpd_split_reply(webd_run("curl -s -i " + server->base() + path)).body;
        // `</html>` and a newline make 8 characters. A shorter page is kept whole, since size() -
        // 8 would wrap around and substr would throw. Lower case lets `</HTML>` match too.
        std::string tail = page.size() >= 8 ? page.substr(page.size() - 8) : page;
        for (char& c : tail) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(tail, "</html>\n") << path;
    }
}

}  // namespace

namespace {

class HttpdCgiTest : public HttpdServeTest {
protected:
    void SetUp() override
    {
        HttpdServeTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it is checked again before
        // scripts are written into a tree that may not exist.
        if (IsSkipped()) return;
        hs.cgi_pattern = "scripts/**";
        // Reports what the program received. exec replaces the shell, so the numbers tried are
        // those of the Python process itself; fstat fails on a closed descriptor, which leaves
        // only open ones in the FDS line.
        script("env.sh",
               "#!/bin/sh\nexec /usr/bin/python3 -c '\n"
               "import os, sys\n"
               "print(\"Content-Type: text/plain\")\nprint()\n"
               "for k in sorted(os.environ): print(\"ENV \" + k + \"=\" + os.environ[k])\n"
               "print(\"ARGV \" + \" \".join(sys.argv[1:]))\n"
               "fds = []\n"
               "for fd in range(0, 1024):\n"
               "    try:\n        os.fstat(fd); fds.append(str(fd))\n    except OSError: pass\n"
               "print(\"FDS \" + \",\".join(fds))\n' \"$@\"\n");
        // Reading exactly CONTENT_LENGTH bytes lets the script finish without waiting for end of
        // input.
        script("post.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nhead -c \"$CONTENT_LENGTH\"\n");
        script("nph-raw.sh", "#!/bin/sh\nprintf 'HTTP/1.0 299 Raw\\r\\nX-Nph: 1\\r\\n\\r\\nnph body'\n");
        script("own-status.sh", "#!/bin/sh\nprintf 'HTTP/1.0 203 Mine\\r\\n\\r\\nmine'\n");
        // SIGINT is ignored before `ready` is created, so the file proves that an interrupt will
        // no longer end the program. The long sleep leaves the ending to the server's signals.
        script("sleep.sh",
               "#!/bin/sh\nexec /usr/bin/python3 -c 'import signal, time\n"
               "signal.signal(signal.SIGINT, signal.SIG_IGN)\nopen(\"ready\", \"w\").close()\ntime.sleep(60)'\n");
    }
    // httpd_put leaves mode 0644, so the execute bits have to be set after the file is written.
    void script(const std::string& name, const std::string& text)
    {
        put(www + "scripts/" + name, text);
        chmod((www + "scripts/" + name).c_str(), 0755);
    }
    // Polls for up to 500 x 10 ms, 5 seconds: a client can have its whole reply before the server
    // has collected the child.
    bool waitReaped()
    {
        for (int i = 0; i < 500; ++i) {
            if (cgi_children() == 0) return true;
            usleep(10 * 1000);
        }
        return false;
    }
    // Counts direct children of the test process in state Z. The first four fields of a process's
    // stat file are pid, name, state and parent pid; entries without a readable stat fail the
    // extraction and are passed over.
    static int zombies()
    {
        int n = 0;
        const std::string me = std::to_string(getpid());
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            std::ifstream f(e.path() / "stat");
            std::string pid, comm, state, ppid;
            if (f >> pid >> comm >> state >> ppid && ppid == me && state == "Z") ++n;
        }
        return n;
    }
};

TEST_F(HttpdCgiTest, ProgramsGetTheirEnvironmentArgumentsAndOnlyThreeDescriptors)
{
    startServer();
    const HttpdReply r =
        httpd_split_reply(webd_run("curl -s -i -A agent '" + server->base() + "/scripts/env.sh/extra?a+b%20c'"));
    EXPECT_EQ(r.status, 200) << r.all;
    // The query `a+b%20c` shows up decoded as `a+b c`, while in the arguments the plus has become
    // a separator. The newline after `FDS 0,1,2` ends the match there, so an inherited descriptor
    // 3 would fail it.
    for (const char* line : {"ENV GATEWAY_INTERFACE=CGI/1.1", "ENV REQUEST_METHOD=GET", "ENV QUERY_STRING=a+b c",
                             "ENV PATH_INFO=/extra", "ENV SCRIPT_NAME=/scripts/env.sh", "ENV HTTP_USER_AGENT=agent",
                             "ENV SERVER_SOFTWARE=webd/1.0", "ENV CGI_PATTERN=scripts/**", "ARGV a b c", "FDS 0,1,2\n"})
        EXPECT_NE(r.body.find(line), std::string::npos) << line << "\n" << r.body;
    EXPECT_TRUE(waitReaped());

    const HttpdReply post = httpd_split_reply(
        webd_run("curl -s -i --data-binary 'posted body' " + server->base() + "/scripts/post.sh"));
    EXPECT_EQ(post.status, 200);
    EXPECT_EQ(post.body, "posted body");
    const HttpdReply nph = httpd_split_reply(webd_run("curl -s -i " + server->base() + "/scripts/nph-raw.sh"));
    EXPECT_EQ(nph.status, 299);
    EXPECT_EQ(nph.body, "nph body");
    // A program's own status line is passed on, with no second one in front.
    const HttpdReply own = httpd_split_reply(webd_run("curl -s -i " + server->base() + "/scripts/own-status.sh"));
    EXPECT_EQ(own.status, 203);
    EXPECT_EQ(own.all.find("HTTP/1.0 200"), std::string::npos);
    EXPECT_TRUE(waitReaped());
    // Valid only after waitReaped: a child that has ended but is not yet collected would be
    // counted.
    EXPECT_EQ(zombies(), 0);
}

TEST_F(HttpdCgiTest, TimersInterruptThenKillAndSpareReapedChildren)
{
    box_clock_test(true, 1000000);
    startServer();
    // An ended program gets no signal when its timer fires.
    EXPECT_EQ(httpd_split_reply(webd_run("curl -s -i " + server->base() + "/scripts/post.sh")).status, 200);
    EXPECT_TRUE(waitReaped());
    // 40000 lies beyond both steps used further down, 30000 for the interrupt and 5000 more for
    // the kill, so a timer left over from the ended program would have fired.
    box_clock_advance(40000);
    // A real pause, because the absence of a log line cannot be polled for; the server needs time
    // to notice the moved clock.
    usleep(200 * 1000);
    EXPECT_FALSE(log.has("killed CGI process"));

    const int fd = webd_connect_loopback(server->port());
    const std::string req = "GET /scripts/sleep.sh HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    // Signals only once the program ignores SIGINT (it says so in its folder).
    const std::string ready = www + "scripts/ready";
    for (int i = 0; i < 1000 && access(ready.c_str(), F_OK) != 0; ++i) usleep(10 * 1000);
    ASSERT_EQ(access(ready.c_str(), F_OK), 0);
    box_clock_advance(30000);
    // This text is also contained in the hard-kill message, so it is awaited before the clock
    // moves on to that step.
    for (int i = 0; i < 500 && !log.has("killed CGI process"); ++i) usleep(10 * 1000);
    EXPECT_TRUE(log.has("killed CGI process"));
    box_clock_advance(5000);
    for (int i = 0; i < 500 && !log.has("hard-killed CGI process"); ++i) usleep(10 * 1000);
    EXPECT_TRUE(log.has("hard-killed CGI process"));
    EXPECT_TRUE(waitReaped());
    // The client stays connected until now, so the program's end comes from the timers and not
    // from a dropped connection.
    close(fd);
    EXPECT_EQ(zombies(), 0);
    box_clock_test(false);
}

TEST_F(HttpdCgiTest, RefusedOverTls)
{
    startServer(true);
    const HttpdReply r = httpd_split_reply(webd_run("curl -s -i -k " + server->base() + "/scripts/env.sh"));
    EXPECT_EQ(r.status, 403);
    EXPECT_TRUE(log.has("CGI refused on a TLS connection"));
    // The refusal leaves no child process behind.
    EXPECT_EQ(cgi_children(), 0);
}

}  // namespace
