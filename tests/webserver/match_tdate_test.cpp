// Pattern match and HTTP date tables, and dates as real clients write them:
// curl's If-Modified-Since and Python's email.utils.formatdate.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "box_fixture.h"
#include "webd_test_support.h"
#include "webserver/match.h"
#include "webserver/tdate_parse.h"

namespace {

// Tables check the pattern matcher and the date parser, which returns seconds since 1970, or -1
// for text it refuses. The parser then reads dates written by other programs: Python's formatdate
// in a round trip from number to text and back, and the header curl sends to a one-connection
// server running in a thread of the test.
const char* const kMsie = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)";

TEST(Match, Table)
{
    struct Row {
        const char* pattern;
        const char* string;
        int result;
    } rows[] = {
        {"*.html|*.htm", "a/b.html", 0},
        {"**.html", "a/b.html", 1},
        {"*.html|*.htm", "b.htm", 1},
        {"cgi-bin/*", "cgi-bin/a/b", 0},
        {"cgi-bin/**", "cgi-bin/a/b", 1},
        {"cgi-bin/**", "cgi-bin/", 1},
        {"cgi-bin/**", "cgi-bin", 0},
        {"?", "", 0},
        {"?", "a", 1},
        {"??", "a", 0},
        {"**MSIE**", kMsie, 1},
        {"**MSIE**", "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0", 0},
        {"private/**", "private/a.txt", 1},
        {"private/**", "PRIVATE/a.txt", 0},
        {"private/**", "xprivate/a.txt", 0},
        {"a*c", "abbbc", 1},
        {"a*c", "ab/c", 0},
        {"a**c", "ab/c", 1},
        {"", "", 1},
        {"", "x", 0},
        {"x|", "", 1},
        {"*", "", 1},
        {"a*b*c", "aXbYbZc", 1},
    };
    for (const Row& r : rows) EXPECT_EQ(match(r.pattern, r.string), r.result) << r.pattern << " / " << r.string;
}

TEST(TdateParse, Table)
{
    // A 4-byte time_t ends at 2147483647, so the rows beyond that second expect -1 there.
    const bool wide = sizeof(time_t) > 4;
    // Two-digit years turn at 70: `70` is 1970 and `69` is 2069. The day name must be a known one
    // but is not compared with the date, since 1 January 2069 is a Tuesday and the row says Thu.
    // Numbers too long for an integer must give -1 and not wrap into a valid date.
    struct Row {
        const char* text;
        long long result;
    } rows[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov 6 08:49:37 GMT 1994", 784111777},
        {"06 Nov 1994 08:49:37 GMT", 784111777},
        {"06-Nov-94 08:49:37 GMT", 784111777},
        {"08:49:37 GMT 06-Nov-94", 784111777},
        {"08:49:37 GMT 06 Nov 1994", 784111777},
        {" \t Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"sUN, 06 nOv 1994 08:49:37 GMT", 784111777},
        {"Sun, 06 NOVEMBER 1994 08:49:37 GMT", 784111777},
        {"Nov 6 1994", -1},
        {"", -1},
        {"Sun, 06 Nov 1994 08:49:37", -1},
        {"Sun, 06 Nov 1994 08:49:37 GMT junk", -1},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", -1},
        {"Sun, 06 Nox 1994 08:49:37 GMT", -1},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Thu, 01 Jan 70 00:00:00 GMT", 0},
        {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
        {"Wed, 01 Mar 2000 00:00:00 GMT", 951868800},
        {"Tue, 19 Jan 2038 03:14:07 GMT", 2147483647},
        {"Tue, 19 Jan 2038 03:14:08 GMT", wide ? 2147483648LL : -1},
        {"Thu, 01 Jan 69 00:00:00 GMT", wide ? 3124224000LL : -1},
        // Days counted by the Gregorian rules past 2100 (not a leap year).
        {"Mon, 01 Mar 2101 00:00:00 GMT", wide ? 4139078400LL : -1},
        {"Sun, 00 Nov 1994 08:49:37 GMT", -1},
        {"Sun, 32 Nov 1994 08:49:37 GMT", -1},
        {"Sun, 06 Nov 1994 24:00:00 GMT", -1},
        {"Sun, 06 Nov 1994 08:60:00 GMT", -1},
        {"Sun, 06 Nov 1994 08:49:62 GMT", -1},
        {"Sun, 06 Nov 1969 08:49:37 GMT", -1},
        {"Sun, 06 Nov 1994 99999999999999999999:49:37 GMT", -1},
        {"Sun, 99999999999999999999 Nov 1994 08:49:37 GMT", -1},
        {"Sun, 06 Nov 99999999999999999999 08:49:37 GMT", -1},
        {"Sun, -6 Nov 1994 08:49:37 GMT", -1},
    };
    for (const Row& r : rows) EXPECT_EQ(static_cast<long long>(tdate_parse(r.text)), r.result) << r.text;
    // Over-long words and digit runs must end in -1 as well.
    EXPECT_EQ(tdate_parse((std::string(401, 'a') + ", 06 Nov 1994 08:49:37 GMT").c_str()), -1);
    EXPECT_EQ(tdate_parse(std::string(50100, '9').c_str()), -1);
}

TEST(TdateParse, PythonFormatdate)
{
    for (long long t : {0LL, 784111777LL, 951782400LL, 1700000000LL, 2147483647LL}) {
        // usegmt makes the text end in `GMT`, which the parser requires, instead of a numeric
        // zone; the empty `end` keeps a newline off the date.
        const std::string out = webd_run("python3 -c 'import email.utils; print(email.utils.formatdate(" +
                                         std::to_string(t) + ", usegmt=True), end=\"\")'");
        EXPECT_EQ(static_cast<long long>(tdate_parse(out.c_str())), t) << out;
    }
}

// Needs only the fixture's root folder, as a place for the stamped file.
class TdateCurl : public BoxRootTest {};

TEST_F(TdateCurl, IfModifiedSinceOfCurl)
{
    const std::string file = m_root + "/stamp";
    std::ofstream(file) << "x";
    const time_t t = 1700000123;
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(file.c_str(), tv), 0);
    int port = 0;
    const int lfd = webd_listen_loopback(&port);
    ASSERT_GE(lfd, 0);
    std::string request;
    // Serves a single connection. The socket is already listening, so curl can connect even before
    // accept is reached.
    std::thread peer([&] {
        const int fd = accept(lfd, nullptr, nullptr);
        if (fd < 0) return;
        char buf[2048];
        ssize_t n;
        // The header may arrive in several reads, so they are collected until the blank line, the
        // end of the stream or an error.
        while (request.find("\r\n\r\n") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0)
            request.append(buf, static_cast<size_t>(n));
        const char reply[] = "HTTP/1.0 304 Not Modified\r\n\r\n";
        (void)!write(fd, reply, sizeof reply - 1);
        close(fd);
    });
    webd_run("timeout 10 curl -s -z " + file + " http://127.0.0.1:" + std::to_string(port) + "/");
    // Must come before `request` is read: the thread writes it without a lock.
    peer.join();
    close(lfd);
    const std::string name = "If-Modified-Since: ";
    const size_t at = request.find(name);
    ASSERT_NE(at, std::string::npos) << request;
    // The length is the line end minus the start of the value: with the name (19 characters) at 40
    // and the line end at 88, 29 characters remain, the size of a date such as `Sun, 06 Nov 1994
    // 08:49:37 GMT`.
    const std::string value = request.substr(at + name.size(), request.find("\r\n", at) - at - name.size());
    EXPECT_EQ(static_cast<long long>(tdate_parse(value.c_str())), static_cast<long long>(t)) << value;
}

}  // namespace
