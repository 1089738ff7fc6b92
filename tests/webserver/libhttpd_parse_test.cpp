// Request parsing without a socket: the parser table (every request also
// split at every byte boundary), path cleaning, and one golden header with a
// fixed clock. Runs on the box's processor too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "box_fixture.h"
#include "webd_test_support.h"
#include "webserver/libhttpd.h"

namespace {

// Requests are copied straight into a connection's read buffer, with no socket, and the verdicts
// are compared with tables. feed adds bytes and calls the scanner until it decides; status then
// runs the parser and folds both results into one number: -1 for incomplete, 400 for a request the
// scanner rejects, 0 for parsed, otherwise the status left on the connection. Connections point at
// the fixture's `hs`, which SetUp fills first. The remaining tests call path cleaning, base64
// decoding and header writing directly, the last under a fixed time that TearDown resets.
class ParseTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        hs.cwd = m_root + "/";
        hs.server_hostname = "box";
    }
    void TearDown() override
    {
        httpd_test_wallclock(0);
        BoxRootTest::TearDown();
    }
    // Feeds `bytes` in pieces of `piece` bytes (0: whole); returns the scanner's
    // verdict and, for a complete request, the parser's.
    int feed(httpd_conn* hc, const std::string& bytes, size_t piece = 0)
    {
        httpd_init_conn(hc, &hs, -1, nullptr, nullptr);
        int gr = GR_NO_REQUEST;
        size_t off = 0;
        while (gr == GR_NO_REQUEST && off < bytes.size()) {
            // With 10 bytes and a piece of 4 the rounds copy 4, 4 and 2; a piece of 0 offers
            // everything that is left.
            size_t n = piece ? std::min(piece, bytes.size() - off) : bytes.size() - off;
            // Never copies past the end of the read buffer; what does not fit is offered again in
            // the next round.
            n = std::min(n, hc->read_size - hc->read_idx);
            memcpy(&hc->read_buf[hc->read_idx], bytes.data() + off, n);
            hc->read_idx += n;
            off += n;
            gr = httpd_got_request(hc);
            // With the buffer full, n is 0 and `off` stands still. The scanner has had one last
            // look, and without this break the loop would not end.
            if (n == 0) break;
        }
        return gr;
    }
    // The status of the reply: 0 when parsing succeeded.
    int status(const std::string& bytes, httpd_conn* out = nullptr, size_t piece = 0)
    {
        httpd_conn local;
        httpd_conn* hc = out ? out : &local;
        const int gr = feed(hc, bytes, piece);
        if (gr == GR_NO_REQUEST) return -1;
        if (gr == GR_BAD_REQUEST) return 400;
        return httpd_parse_request(hc) == 0 ? 0 : hc->status;
    }
    httpd_server hs;
};

struct ParseRow {
    const char* name;
    std::string request;
    int status;  // 0: parsed, -1: incomplete
};

const std::vector<ParseRow>& parseRows()
{
    // Several rows belong in pairs. An absolute URL is refused in HTTP/1.0 but accepted in 1.1,
    // where it also stands in for the Host header. Two equal Content-Length lines pass, two
    // different ones do not. An encoded control byte is refused in the path, yet `%0d` passes in
    // the query, which stays encoded. 18446744073709551616 is one more than an unsigned 64-bit
    // number can hold, so it must be refused and not wrap to 0.
    static const std::vector<ParseRow> rows = {
        {"get", "GET / HTTP/1.0\r\n\r\n", 0},
        {"head_lower", "head /x HTTP/1.0\r\n\r\n", 0},
        {"post", "POST /x HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", 0},
        {"put", "PUT /x HTTP/1.0\r\n\r\n", 501},
        {"http09", "GET /x\r\n", 0},
        {"lf_only", "GET / HTTP/1.0\n\n", 0},
        {"absolute_10", "GET http://h/x HTTP/1.0\r\n\r\n", 400},
        {"absolute_11", "GET http://h/x HTTP/1.1\r\n\r\n", 0},
        {"absolute_dot_host", "GET http://.h/x HTTP/1.1\r\n\r\n", 400},
        {"no_host_11", "GET / HTTP/1.1\r\n\r\n", 400},
        {"host_slash", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
        {"host_dot", "GET / HTTP/1.1\r\nHost: .x\r\n\r\n", 400},
        {"host_ok", "GET / HTTP/1.1\r\nHost: box:80\r\n\r\n", 0},
        {"relative", "GET x HTTP/1.0\r\n\r\n", 400},
        {"cr_in_first_word", "GE\rT / HTTP/1.0\r\n\r\n", 400},
        {"length_negative", "POST / HTTP/1.0\r\nContent-Length: -5\r\n\r\n", 400},
        {"length_exponent", "POST / HTTP/1.0\r\nContent-Length: 1e3\r\n\r\n", 400},
        {"length_2_64", "POST / HTTP/1.0\r\nContent-Length: 18446744073709551616\r\n\r\n", 400},
        {"length_twice", "POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"length_same_twice", "POST / HTTP/1.0\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n", 0},
        {"chunked", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"control_byte", "GET /a%0d%0aX: y HTTP/1.0\r\n\r\n", 400},
        {"nul", "GET /a.txt%00.html HTTP/1.0\r\n\r\n", 400},
        {"query_keeps_encoding", "GET /a?x=%0d HTTP/1.0\r\n\r\n", 0},
        {"double_slash", "GET //x HTTP/1.0\r\n\r\n", 400},
        {"dotdot", "GET /.. HTTP/1.0\r\n\r\n", 400},
        {"incomplete", "GET / HTTP/1.0\r\nHost: x\r\n", -1},
    };
    return rows;
}

TEST_F(ParseTest, RequestTableWholeAndSplitAtEveryByte)
{
    for (const ParseRow& r : parseRows()) {
        EXPECT_EQ(status(r.request), r.status) << r.name;
        // Starts at 1 and stops before the full size, so neither part is empty: the 8 bytes of the
        // `http09` row are cut at 7 places.
        for (size_t piece = 1; piece < r.request.size(); ++piece) {
            // Cut in two at every boundary: the first piece, then the rest.
            httpd_conn hc;
            // A new connection for each cut, because the read position and the scanner's progress
            // are kept in it.
            httpd_init_conn(&hc, &hs, -1, nullptr, nullptr);
            int gr = GR_NO_REQUEST;
            for (const std::string& part : {r.request.substr(0, piece), r.request.substr(piece)}) {
                // Once the scanner has decided, the second part is left out and the scanner is not
                // called again.
                if (gr != GR_NO_REQUEST) break;
                memcpy(&hc.read_buf[hc.read_idx], part.data(), part.size());
                hc.read_idx += part.size();
                gr = httpd_got_request(&hc);
            }
            // The same folding as in status(), so one expected value serves the whole, cut and
            // byte-by-byte runs.
            const int st = gr == GR_NO_REQUEST ? -1 : gr == GR_BAD_REQUEST ? 400
                                                 : httpd_parse_request(&hc) == 0 ? 0 : hc.status;
            EXPECT_EQ(st, r.status) << r.name << " cut at " << piece;
        }
        EXPECT_EQ(status(r.request, nullptr, 1), r.status) << r.name << " byte by byte";
    }
}

TEST_F(ParseTest, FieldsOfAParsedRequest)
{
    httpd_conn hc;
    // The path loses its leading slash and is decoded (`%20` becomes a space), the query keeps
    // `%41` as sent, and the two Accept-Encoding lines are joined with a comma.
    ASSERT_EQ(status("GET /d/f%20g.txt?q=%41 HTTP/1.1\r\nHost: box\r\nAccept-Encoding: A\r\nAccept-Encoding: B\r\n"
                     "Range: bytes=100-\r\nUser-Agent: t\r\nConnection: keep-alive\r\n\r\n",
                     &hc),
              0);
    EXPECT_EQ(hc.method, METHOD_GET);
    EXPECT_EQ(hc.origfilename, "d/f g.txt");
    EXPECT_EQ(hc.query, "q=%41");
    EXPECT_EQ(hc.accepte, "A, B");
    EXPECT_TRUE(hc.one_one);
    EXPECT_TRUE(hc.should_linger);
    EXPECT_TRUE(hc.got_range);
    EXPECT_EQ(hc.first_byte_index, 100);
    EXPECT_EQ(hc.last_byte_index, -1);
    EXPECT_EQ(hc.hdrhost, "box");

    // A range that is not taken does not fail the request; it only leaves got_range false, and
    // then the positions are not compared. That covers suffix ranges, lists and numbers too large
    // for 64 bits. 99999999999 does not fit in 32 bits and must come through intact. A last value
    // of -1 means an open end.
    struct RangeRow {
        const char* value;
        bool got;
        long long first, last;
    } ranges[] = {
        {"bytes=100-", true, 100, -1},       {"bytes=0-9", true, 0, 9},         {"bytes=-100", false, 0, -1},
        {"bytes=0-1,5-6", false, 0, -1},     {"bytes=99999999999-", true, 99999999999LL, -1},
        {"bytes=0-99999999999999999999", false, 0, -1}, {"bytes", false, 0, -1},
    };
    for (const RangeRow& r : ranges) {
        httpd_conn c;
        ASSERT_EQ(status(std::string("GET / HTTP/1.0\r\nRange: ") + r.value + "\r\n\r\n", &c), 0) << r.value;
        EXPECT_EQ(c.got_range, r.got) << r.value;
        if (r.got) {
            EXPECT_EQ(c.first_byte_index, r.first) << r.value;
            EXPECT_EQ(c.last_byte_index, r.last) << r.value;
        }
    }
    // HTTP/0.9: no header lines are read.
    httpd_conn old;
    ASSERT_EQ(status("GET /x\r\n", &old), 0);
    EXPECT_FALSE(old.mime_flag);
    EXPECT_EQ(old.protocol, "HTTP/0.9");
}

TEST_F(ParseTest, OversizeRequests)
{
    WebdLogCapture log;
    std::string many = "GET / HTTP/1.0\r\n";
    // 3000 lines of 13 bytes make 39000 bytes, which still parse. The values alone would come to
    // 9000 characters, so the limit on the collected Accept text is certain to be reached.
    for (int i = 0; i < 3000; ++i) many += "Accept: a/b\r\n";
    many += "\r\n";
    httpd_conn hc;
    ASSERT_EQ(status(many, &hc), 0);
    EXPECT_LT(hc.accept.size(), 5100u);
    EXPECT_EQ(log.count("way too much Accept: data"), 1u);
    // Each filler line is 112 bytes. The request passes while just under 49000 bytes and is
    // refused from 61440 on; the exact limit in between is not pinned down.
    const std::string filler = "X-Filler: " + std::string(100, 'f') + "\r\n";
    std::string big = "GET / HTTP/1.0\r\n";
    while (big.size() + filler.size() < 49000) big += filler;
    EXPECT_EQ(status(big + "\r\n"), 0);
    while (big.size() < 60 * 1024) big += filler;
    EXPECT_EQ(status(big + "\r\n"), 400);
    // A line that never ends would count as incomplete if it were short; at this length the answer
    // has to be 400.
    EXPECT_EQ(status("GET /" + std::string(100 * 1024, 'a')), 400);
}

TEST(CleanPath, Examples)
{
    // A `..` removes the name before it, and at the top it is dropped: in `a/../../etc/x` the
    // first cancels `a`, the second has nothing to remove, and `etc/x` remains. A path that climbs
    // above the top with no name after it is refused, while `x/..` ends exactly at the top and
    // gives `.`. Three dots are an ordinary name.
    struct Row {
        const char* in;
        const char* out;  // nullptr: refused
    } rows[] = {
        {"a/../../etc/x", "etc/x"}, {"/x", nullptr},      {"..", nullptr},         {"../../x", "x"},
        {"./a//b/./c/..", "a/b"},   {"a/b", "a/b"},       {"x/..", "."},           {"a/./../b", "b"},
        {"a/b/../../../x", "x"},    {"../..", nullptr},   {"...", "..."},          {"a/.../b", "a/.../b"},
    };
    for (const Row& r : rows) {
        std::string f = r.in;
        const bool ok = httpd_clean_path(&f);
        if (!r.out) {
            EXPECT_FALSE(ok) << r.in << " -> " << f;
        } else {
            EXPECT_TRUE(ok) << r.in;
            EXPECT_EQ(f, r.out) << r.in;
        }
    }
}

TEST_F(ParseTest, GoldenHeaderWithAFixedClock)
{
    httpd_test_wallclock(784111777);
    httpd_conn hc;
    ASSERT_EQ(status("GET /a.txt HTTP/1.0\r\n\r\n", &hc), 0);
    // The modification time lies 111777 seconds before the fixed clock, that is 1 day, 7:02:57,
    // which takes 08:49:37 on Sunday back to 01:46:40 on Saturday. The `%s` in the type is filled
    // with the character set.
    send_mime(&hc, 200, ok200title, "gzip", "X-Extra: 1\r\n", "text/plain; charset=%s", 42, 784000000);
    EXPECT_EQ(hc.response,
              "HTTP/1.0 200 OK\r\n"
              "Server: webd/1.0\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n"
              "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
              "Last-Modified: Sat, 05 Nov 1994 01:46:40 GMT\r\n"
              "Accept-Ranges: bytes\r\n"
              "Connection: close\r\n"
              "Cache-Control: no-cache,no-store\r\n"
              "Content-Encoding: gzip\r\n"
              "Content-Length: 42\r\n"
              "X-Extra: 1\r\n"
              "\r\n");
}

TEST(B64Decode, Lenient)
{
    unsigned char out[600];
    // Characters outside the base64 alphabet are skipped, so the third row decodes like the first,
    // and input made only of such characters gives no bytes.
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {{"dTpwOnc=", "u:p:w"}, {"Og==", ":"}, {"d T!p*w\nOnc=", "u:p:w"}, {"", ""}, {"!!!", ""}};
    for (const Row& r : rows) {
        const size_t n = b64_decode(r.in, out, 499);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), r.out) << r.in;
    }
    // 800 characters stand for 600 bytes, so the limit of 499 has to cut the output.
    const std::string big(800, 'A');
    EXPECT_EQ(b64_decode(big.c_str(), out, 499), 499u);
}

}  // namespace
