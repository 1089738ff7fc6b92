// The web server's reply cases as data: a request (curl arguments or raw
// bytes), the status expected, and texts the reply must or must not hold.
// One runner sends them to a server's address; the serial test server runs
// them now, the real server will run the same rows.
#pragma once
#include <string>
#include <vector>

#include "webd_test_support.h"

// Describes web server checks as table rows and supplies the code that runs and judges them. A row
// goes through httpd_run_case, which sends raw bytes over a socket or calls curl; either way the
// whole reply is split into status, head and body. httpd_check_case then compares the status and
// searches the full reply for required and forbidden texts. The four case functions build the rows
// by topic, with fields in declaration order: name, raw bytes, curl arguments, path, status,
// required, forbidden. They count on a fixture tree with matching files and permissions.
struct HttpdCase {
    const char* name;
    // Raw request bytes when set; else curl arguments and the path.
    std::string raw;
    std::string curlArgs;
    std::string path;
    int status;
    std::vector<std::string> must;
    std::vector<std::string> mustNot;
};

// The reply as received: status, header text, body.
struct HttpdReply {
    // Stays 0 when no status line came, which matches none of the expected statuses, so a missing
    // reply fails its row.
    int status = 0;
    std::string head, body, all;
};

inline HttpdReply httpd_split_reply(const std::string& all)
{
    HttpdReply r;
    r.all = all;
    const size_t sp = all.find(' ');
    // The number after the first space: "HTTP/1.1 404 Not Found" gives 404. Text without the HTTP/
    // prefix leaves the status at 0.
    if (all.compare(0, 5, "HTTP/") == 0 && sp != std::string::npos) r.status = atoi(all.c_str() + sp + 1);
    // CGI programs may end their header lines with LF alone.
    size_t end = all.find("\r\n\r\n"), skip = 4;
    const size_t lf = all.find("\n\n");
    // The earlier blank line wins. In "HTTP/1.0 200 OK\r\n\r\na\n\nb" the CRLF pair is at 15 and
    // the LF pair at 20, so the body starts at 19 and keeps its own empty line. When neither is
    // found, both positions are npos and the whole text becomes the head.
    if (lf < end) {
        end = lf;
        skip = 2;
    }
    r.head = all.substr(0, end);
    r.body = end == std::string::npos ? "" : all.substr(end + skip);
    return r;
}

// Sends raw bytes to 127.0.0.1:port (in pieces of `piece` bytes `gapMs` apart
// when given) and reads until the server closes.
inline std::string httpd_raw_exchange(int port, const std::string& bytes, size_t piece = 0, int gapMs = 0)
{
    const int fd = webd_connect_loopback(port);
    if (fd < 0) return "";
    // Bounds each read to 10 seconds, so a server that never closes ends the exchange with
    // whatever has arrived.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    size_t off = 0;
    while (off < bytes.size()) {
        // With a piece of 3, eight bytes go out as 3, 3 and 2; with 0 all that is left is offered
        // at once.
        const size_t n = piece ? std::min(piece, bytes.size() - off) : bytes.size() - off;
        // The server may refuse and close before it has read everything. Sending stops then, but
        // the reply is still read below.
        if (send(fd, bytes.data() + off, n, MSG_NOSIGNAL) <= 0) break;
        off += n;
        if (gapMs) usleep(static_cast<useconds_t>(gapMs) * 1000);
    }
    std::string out;
    char buf[8192];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

// Raw bytes take precedence, and base, curlArgs and path are then unused. On the curl side, -i
// puts the headers into the output for the split, and --path-as-is keeps curl from resolving
// "/../" itself before the server sees it. The path stands in single quotes in a shell command, so
// it must not contain one.
inline HttpdReply httpd_run_case(const HttpdCase& c, const std::string& base, int port)
{
    if (!c.raw.empty()) return httpd_split_reply(httpd_raw_exchange(port, c.raw));
    return httpd_split_reply(
        webd_run("timeout 20 curl -s -i --path-as-is --max-time 10 " + c.curlArgs + " '" + base + c.path + "'"));
}

inline void httpd_check_case(const HttpdCase& c, const HttpdReply& r, const std::string& token)
{
    // Prints only the first 2000 bytes of the reply, to keep failures readable.
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.all.substr(0, 2000);
    for (const std::string& m : c.must) EXPECT_NE(r.all.find(m), std::string::npos) << c.name << " lacks " << m;
    for (const std::string& m : c.mustNot) EXPECT_EQ(r.all.find(m), std::string::npos) << c.name << " holds " << m;
    // Applied to every row whatever its status: the token must not show up anywhere in a reply.
    EXPECT_EQ(r.all.find(token), std::string::npos) << c.name << " leaked the sentinel";
}

// Dispatch over the fixture tree.
inline std::vector<HttpdCase> httpd_dispatch_cases()
{
    // Range rows use a 100-byte file. Bytes 0-9 are a real part and give 206 with length 10, while
    // 0-99 is the whole file and gives a plain 200. Reversed or out-of-range requests are ignored
    // in favour of the full file. The listing row wants the same odd file name in two forms:
    // HTML-escaped where it is shown and percent-encoded in its link.
    return {
        {"dir_redirect", "", "", "/dir", 302, {"Location: /dir/\r\n"}, {}},
        {"dir_redirect_query", "", "", "/dir?q", 302, {"Location: /dir/?q\r\n"}, {}},
        {"index_htm", "", "", "/d2/", 200, {"index of d2"}, {}},
        {"listing", "", "", "/d3/", 200,
         {"Index of /d3/", "[Parent Folder]", "       0KB", "       1KB", "&lt;b&gt;x.txt", "/d3/%3cb%3ex.txt",
          "</HTML>"},
         {".hidden", "<b>"}},
        {"dir_0750", "", "", "/d750/", 403, {}, {}},
        {"file_0640", "", "", "/f640.txt", 403, {}, {}},
        {"missing", "", "", "/missing", 404, {"was not found"}, {}},
        {"file_pathinfo", "", "", "/file.txt/extra", 403, {}, {}},
        {"gzip", "", "", "/page.html.gz", 200, {"Content-Type: text/html; charset=UTF-8", "Content-Encoding: gzip"}, {}},
        {"unknown_type", "", "", "/x.unknownext", 200, {"Content-Type: text/plain; charset=UTF-8"}, {}},
        {"range_head", "", "-r 0-9", "/file.txt", 206, {"Content-Range: bytes 0-9/100", "Content-Length: 10"}, {}},
        {"range_whole", "", "-r 0-99", "/file.txt", 200, {"Content-Length: 100"}, {"Content-Range"}},
        {"range_reversed", "", "-r 9-0", "/file.txt", 200, {"Content-Length: 100"}, {"Content-Range"}},
        {"range_past_end", "", "-r 500-", "/file.txt", 200, {"Content-Length: 100"}, {"Content-Range"}},
        // A listing's length is not known: no part of it can be named.
        {"range_listing", "", "-r 0-5", "/d3/", 200, {"Index of /d3/", "</HTML>"}, {"Content-Range", "Content-Length"}},
        {"head", "", "-I", "/file.txt", 200, {"Content-Length: 100"}, {"0123456789"}},
    };
}

inline std::vector<HttpdCase> httpd_traversal_cases()
{
    // The same climb out of the tree is spelled in several ways, since %2e is a dot and %2f a
    // slash. Each spelling has to be refused after decoding as well as before. The absolute URL
    // goes out as raw bytes, so the server gets that request line exactly as written.
    return {
        {"dotdot", "", "", "/../secret.txt", 404, {}, {}},
        {"a_dotdot_dotdot", "", "", "/a/../../secret.txt", 404, {}, {}},
        {"encoded_dotdot", "", "", "/%2e%2e/secret.txt", 404, {}, {}},
        {"encoded_slash", "", "", "/..%2fsecret.txt", 404, {}, {}},
        {"dot_encoded_dot", "", "", "/.%2e/secret.txt", 404, {}, {}},
        {"double_slash", "", "", "//etc/passwd", 400, {}, {}},
        {"bare_dotdot", "", "", "/..", 400, {}, {}},
        {"absolute_url", "GET http://h/../../secret.txt HTTP/1.1\r\n\r\n", "", "", 404, {}, {}},
        {"htpasswd", "", "", "/.htpasswd", 403, {}, {"private/**"}},
        {"htpasswd_in_dir", "", "", "/private/.htpasswd", 403, {}, {}},
        {"htpasswd_encoded", "", "", "/%2ehtpasswd", 403, {}, {"private/**"}},
    };
}

inline std::vector<HttpdCase> httpd_auth_cases()
{
    // The realm names the requested file itself, so it changes with the path.
    const std::string realm = "WWW-Authenticate: Basic realm=\"private/a.txt\"\r\n";
    // Other spellings of the protected path, with dots, a doubled slash or an encoded letter, must
    // still ask for a password. The upper-case one is simply a different name that does not exist.
    // Malformed credentials get the same 401 as a wrong password. In the last row curl splits at
    // the first colon, giving user "u" and password "p:w", so the server has to split there too.
    return {
        {"no_credentials", "", "", "/private/a.txt", 401, {realm}, {"secret a"}},
        {"listing_protected", "", "", "/private/", 401, {}, {}},
        {"dot_path", "", "", "/./private/a.txt", 401, {}, {}},
        {"up_path", "", "", "/x/../private/a.txt", 401, {}, {}},
        {"encoded_letter", "", "", "/%70rivate/a.txt", 401, {}, {}},
        {"double_slash", "", "", "/private//a.txt", 401, {}, {}},
        {"upper_case", "", "", "/PRIVATE/a.txt", 404, {}, {}},
        {"colon_only", "", "-H 'Authorization: Basic Og=='", "/private/a.txt", 401, {}, {}},
        {"basic_empty", "", "-H 'Authorization: Basic'", "/private/a.txt", 401, {}, {}},
        {"basic_garbage", "", "-H 'Authorization: Basic !!!'", "/private/a.txt", 401, {}, {}},
        {"bearer", "", "-H 'Authorization: Bearer x'", "/private/a.txt", 401, {}, {}},
        {"long_base64", "", "-H 'Authorization: Basic " + std::string(600, 'Q') + "'", "/private/a.txt", 401, {}, {}},
        {"wrong_password", "", "-u u:nope", "/private/a.txt", 401, {}, {}},
        {"right_password", "", "-u 'u:p:w'", "/private/a.txt", 200, {"secret a"}, {}},
    };
}

inline std::vector<HttpdCase> httpd_hostile_cases()
{
    // Each filler line is 112 bytes: 10 for the name, 100 for the value and 2 for the line end.
    const std::string filler = "X-Filler: " + std::string(100, 'f') + "\r\n";
    // Both start from the same 21-byte request line. h49 stops while still below 49000, at 21 +
    // 437 * 112 = 48965 bytes, and h60 grows until it passes 60000, at 21 + 536 * 112 = 60053. The
    // pair brackets the size limit from both sides: the first must be served, the second refused.
    std::string h49 = "GET /a.txt HTTP/1.0\r\n", h60 = h49;
    while (h49.size() + filler.size() < 49000) h49 += filler;
    while (h60.size() < 60000) h60 += filler;
    std::string accept = "GET /a.txt HTTP/1.0\r\n";
    // 3000 lines of 13 bytes make about 39 KB, less than the header size accepted above, so this
    // row tests the number of repeated headers and not their total size.
    for (int i = 0; i < 3000; ++i) accept += "Accept: a/b\r\n";
    // Grows to 5001 bytes of "./" steps, and "d3" makes it 5003. The steps lead nowhere, so the
    // path still means /d3, and the redirect must repeat it in full with a slash added.
    std::string longDir = "/";
    while (longDir.size() < 5000) longDir += "./";
    longDir += "d3";
    // Encoded line breaks must not turn into headers of the reply, and markup must come back
    // escaped. The 100 KB line never ends, so the server has to answer without waiting for a
    // complete request. Lengths that are negative, too large or not numeric are refused with 400,
    // whereas ranges that cannot be used are ignored and the whole file is sent.
    return {
        {"crlf_realm", "", "", "/private/x%0d%0aSet-Cookie:%20a=b", 400, {}, {"Set-Cookie"}},
        {"crlf_location", "", "", "/d3%0d%0aLocation:%20http://x/", 400, {}, {"Location: http://x/"}},
        {"nul", "", "", "/a.txt%00.html", 400, {}, {}},
        {"quote_realm", "GET /private/a\"b.txt HTTP/1.0\r\n\r\n", "", "", 401, {"realm=\"private/a\\\"b.txt\""}, {}},
        {"script_404", "", "", "/<script>x", 404, {"&lt;script&gt;x"}, {"<script>"}},
        {"script_listing_query", "GET /d3/?<script>x HTTP/1.0\r\n\r\n", "", "", 200,
         {"<TITLE>Index of /d3/?&lt;script&gt;x</TITLE>", "<H2>Index of /d3/?&lt;script&gt;x</H2>"}, {"<script>"}},
        {"headers_49k", h49 + "\r\n", "", "", 200, {"hello a"}, {}},
        {"headers_60k", h60 + "\r\n", "", "", 400, {}, {}},
        {"line_100k", "GET /" + std::string(100 * 1024, 'a'), "", "", 400, {}, {}},
        {"accept_3000", accept + "\r\n", "", "", 200, {"hello a"}, {}},
        {"length_minus_one", "POST /a.txt HTTP/1.0\r\nContent-Length: -1\r\n\r\n", "", "", 400, {}, {}},
        {"length_huge", "POST /a.txt HTTP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n", "", "", 400, {}, {}},
        {"length_abc", "POST /a.txt HTTP/1.0\r\nContent-Length: abc\r\n\r\n", "", "", 400, {}, {}},
        {"range_far", "", "-H 'Range: bytes=99999999999-'", "/file.txt", 200, {"Content-Length: 100"}, {}},
        {"range_suffix", "", "-H 'Range: bytes=-5'", "/file.txt", 200, {"Content-Length: 100"}, {}},
        {"range_overflow", "", "-H 'Range: bytes=0-99999999999999999999'", "/file.txt", 200, {"Content-Length: 100"}, {}},
        {"long_redirect", "GET " + longDir + " HTTP/1.0\r\n\r\n", "", "", 302, {"Location: " + longDir + "/\r\n"}, {}},
    };
}
