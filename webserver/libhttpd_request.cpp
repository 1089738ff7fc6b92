// Request parsing: finding the end of a request across reads, the request
// line, %-decoding and cleaning of the path, and the header lines. Web
// server thread only.
#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <new>

#include "libhttpd.h"
#include "tdate_parse.h"
#include "webd_log.h"

namespace {

// Scanner states of httpd_got_request.
enum {
    // Up to CHST_THIRDWS the states walk the three words of the request line. CHST_LINE is the
    // inside of a header line, and CHST_LF to CHST_CRLFCR remember which line-end bytes have just
    // passed. The state is kept in hc->checked_state between calls, so a blank line is found even
    // when its bytes arrive in separate reads.
    CHST_FIRSTWORD,
    CHST_FIRSTWS,
    CHST_SECONDWORD,
    CHST_SECONDWS,
    CHST_THIRDWORD,
    CHST_THIRDWS,
    CHST_LINE,
    CHST_LF,
    CHST_CR,
    CHST_CRLF,
    CHST_CRLFCR,
    CHST_BOGUS
};

// Accumulated header values longer than this take no further lines.
constexpr size_t kAcceptMax = 5000;

constexpr size_t kHostMax = 255;
// The longest body a 32-bit size holds.
constexpr int64_t kMaxContentLength = 0xFFFFFFFFLL;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isEol(char c) { return c == '\n' || c == '\r'; }

// The header line `line` starts with `name` (without case): its value after blanks.
bool headerValue(const char* line, const char* name, const char** value)
{
    // The name is passed with its colon, so "Accept:" does not match an "Accept-Encoding:" line.
    // The value points into the line itself, and a header without a value gives an empty text, not
    // null.
    const size_t n = strlen(name);
    if (strncasecmp(line, name, n) != 0) return false;
    const char* v = line + n;
    while (isBlank(*v)) ++v;
    *value = v;
    return true;
}

// Content-Length: digits only, no overflow; -1 when refused.
int64_t parseLength(const char* v)
{
    // An empty value is refused here; the code below would let it pass as 0.
    if (!*v) return -1;
    int64_t n = 0;
    const char* p = v;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // INT64_MAX is 9223372036854775807, so the limit is 922337203685477579, and up to there n
        // * 10 + 9 still fits. The test must come before the multiplication, since signed overflow
        // is undefined.
        if (n > (INT64_MAX - 9) / 10) return -1;
        n = n * 10 + (*p - '0');
    }
    while (isBlank(*p)) ++p;
    // Blanks may follow the digits, but nothing else: "12 " gives 12, while "12a", "1 2" and "+12"
    // give -1.
    return *p ? -1 : n;
}

// A decimal number of at most 18 digits at *pp (sign allowed); false when absent or too long.
bool parseIndex(const char** pp, int64_t* out)
{
    // Works on a copy, so *pp and *out keep their values on failure.
    const char* p = *pp;
    bool neg = false;
    if (*p == '-' || *p == '+') neg = *p++ == '-';
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    int64_t n = 0;
    // Eighteen digits reach at most 10^18 - 1, which an int64_t holds, so the loop needs no
    // overflow test. Leading zeros count too.
    int digits = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p)
        if (++digits > 18) return false;
        else n = n * 10 + (*p - '0');
    *out = neg ? -n : n;
    *pp = p;
    return true;
}

// Takes a single range with a start, as in "bytes=0-499" (0 and 499) or "bytes=500-" (500, and -1
// for the open end). A list with a comma, a suffix such as "bytes=-500" or a malformed start
// returns before a field is set, so the line has no effect.
void parseRange(httpd_conn* hc, const char* v)
{
    const char* eq = strchr(v, '=');
    if (!eq || strchr(v, ',')) return;
    const char* dash = strchr(eq + 1, '-');
    if (!dash || dash == eq + 1) return;
    const char* p = eq + 1;
    int64_t first;
    // Numbers beyond what a file can hold mean no range.
    if (!parseIndex(&p, &first) || p != dash) return;
    int64_t last = -1;
    p = dash + 1;
    if (isdigit(static_cast<unsigned char>(*p))) {
        if (!parseIndex(&p, &last)) return;
    }
    // Set once both ends are settled. This records what the client asked for; send_mime decides
    // whether the reply becomes partial.
    hc->got_range = true;
    hc->first_byte_index = first < 0 ? 0 : first;
    hc->last_byte_index = last < 0 ? -1 : last;
}

// Joins repeated lines with ", " up to the cap; one log line per request for the rest.
void appendCapped(const httpd_conn* hc, std::string* value, const char* v, const char* name, bool* capped)
{
    // The size is tested before the new line is added, so a value may pass the cap by one line,
    // whose length the read buffer bounds.
    if (value->size() > kAcceptMax) {
        if (!*capped) webd_syslog(LOG_ERR, "%.80s way too much %s: data", httpd_peer(hc).c_str(), name);
        *capped = true;
        return;
    }
    if (!value->empty()) *value += ", ";
    *value += v;
}


// Queues the 400 reply in hc->response and hands back -1, so the parser can stop with "return
// bad(hc)". Nothing is sent here.
int bad(httpd_conn* hc)
{
    httpd_send_err(hc, 400, err400title, "", err400form, "");
    return -1;
}

// Reads the header lines; -1 after an error reply.
int parseHeaders(httpd_conn* hc)
{
    // One flag serves Accept and Accept-Encoding together, so a request with both too long still
    // logs once.
    bool acceptCapped = false;
    // Needed beside contentlength, because a first length of 0 must also count when a second line
    // is compared with it.
    bool sawLength = false;
    char* line;
    // Each bufgets call moves checked_idx past the line it returns. When the empty line ends the
    // loop, checked_idx therefore stands on the first byte after the headers, where a body begins.
    while ((line = bufgets(hc)) != nullptr) {
        if (line[0] == '\0') break;
        const char* v;
        if (headerValue(line, "Referer:", &v) || headerValue(line, "Referrer:", &v)) {
            hc->referrer = v;
        } else if (headerValue(line, "User-Agent:", &v)) {
            hc->useragent = v;
        } else if (headerValue(line, "Host:", &v)) {
            // The port goes first, so "box:8080" is stored and measured as "box". A slash or a
            // leading dot is refused because, with vhost on, the name becomes a directory below
            // the web root.
            hc->hdrhost = v;
            const size_t colon = hc->hdrhost.find(':');
            if (colon != std::string::npos) hc->hdrhost.erase(colon);
            // A host name has at most 255 characters; the reply may carry it.
            if (hc->hdrhost.find('/') != std::string::npos || (!hc->hdrhost.empty() && hc->hdrhost[0] == '.') ||
                hc->hdrhost.size() > kHostMax)
                return bad(hc);
        } else if (headerValue(line, "Accept-Encoding:", &v)) {
            appendCapped(hc, &hc->accepte, v, "Accept-Encoding", &acceptCapped);
        } else if (headerValue(line, "Accept-Language:", &v)) {
            hc->acceptl = v;
        } else if (headerValue(line, "Accept:", &v)) {
            appendCapped(hc, &hc->accept, v, "Accept", &acceptCapped);
        } else if (headerValue(line, "If-Modified-Since:", &v)) {
            hc->if_modified_since = tdate_parse(v);
            if (hc->if_modified_since == -1) webd_syslog(LOG_DEBUG, "unparsable time: %.80s", v);
        } else if (headerValue(line, "Cookie:", &v)) {
            hc->cookie = v;
        } else if (headerValue(line, "Range:", &v)) {
            parseRange(hc, v);
        } else if (headerValue(line, "Range-If:", &v) || headerValue(line, "If-Range:", &v)) {
            hc->range_if = tdate_parse(v);
            if (hc->range_if == -1) webd_syslog(LOG_DEBUG, "unparsable time: %.80s", v);
        } else if (headerValue(line, "Content-Type:", &v)) {
            hc->contenttype = v;
        } else if (headerValue(line, "Content-Length:", &v)) {
            const int64_t n = parseLength(v);
            // Two lengths that differ leave the body's end in doubt.
            if (n < 0 || (sawLength && n != hc->contentlength)) return bad(hc);
            // The box's sizes are 32 bits: a longer body could only be taken modulo 2^32.
            if (n > kMaxContentLength) {
                httpd_send_err(hc, 413, err413title, "", err413form, hc->encodedurl);
                return -1;
            }
            hc->contentlength = n;
            sawLength = true;
        } else if (headerValue(line, "Transfer-Encoding:", &v)) {
            // A chunked body would be taken as empty and the command run without it.
            if (strcasecmp(v, "identity") != 0) {
                httpd_send_err(hc, 501, err501title, "", err501form, "Transfer-Encoding");
                return -1;
            }
        } else if (headerValue(line, "Authorization:", &v)) {
            hc->authorization = v;
        } else if (headerValue(line, "Connection:", &v)) {
            if (strcasecmp(v, "keep-alive") == 0) hc->keep_alive = true;
        }
    }
    return 0;
}

}  // namespace

// Can be called again whenever more bytes are in the buffer: it goes on at checked_idx in the
// saved state. It only finds where the request ends; httpd_parse_request then takes the same bytes
// apart.
int httpd_got_request(httpd_conn* hc)
{
    for (; hc->checked_idx < hc->read_idx; ++hc->checked_idx) {
        const char c = hc->read_buf[hc->checked_idx];
        switch (hc->checked_state) {
        case CHST_FIRSTWORD:
            if (isBlank(c)) hc->checked_state = CHST_FIRSTWS;
            else if (isEol(c)) hc->checked_state = CHST_BOGUS;
            break;
        case CHST_FIRSTWS:
            if (isEol(c)) hc->checked_state = CHST_BOGUS;
            else if (!isBlank(c)) hc->checked_state = CHST_SECONDWORD;
            break;
        // A line end here completes the request at once, as HTTP/0.9 has no headers. A blank after
        // the URL announces a third word, so a line end in CHST_SECONDWS is refused.
        case CHST_SECONDWORD:
            if (isBlank(c)) hc->checked_state = CHST_SECONDWS;
            else if (isEol(c)) return GR_GOT_REQUEST;  // two words: HTTP/0.9
            break;
        case CHST_SECONDWS:
            if (isEol(c)) hc->checked_state = CHST_BOGUS;
            else if (!isBlank(c)) hc->checked_state = CHST_THIRDWORD;
            break;
        case CHST_THIRDWORD:
            if (isBlank(c)) hc->checked_state = CHST_THIRDWS;
            else if (c == '\n') hc->checked_state = CHST_LF;
            else if (c == '\r') hc->checked_state = CHST_CR;
            break;
        case CHST_THIRDWS:
            if (c == '\n') hc->checked_state = CHST_LF;
            else if (c == '\r') hc->checked_state = CHST_CR;
            else if (!isBlank(c)) hc->checked_state = CHST_BOGUS;
            break;
        case CHST_LINE:
            if (c == '\n') hc->checked_state = CHST_LF;
            else if (c == '\r') hc->checked_state = CHST_CR;
            break;
        // Two equal line-end bytes in a row are a blank line: LF LF here, CR CR in CHST_CR. The
        // usual CR LF CR LF runs through CHST_CR, CHST_CRLF and CHST_CRLFCR and is accepted at its
        // last LF.
        case CHST_LF:
            if (c == '\n') return GR_GOT_REQUEST;
            hc->checked_state = c == '\r' ? CHST_CR : CHST_LINE;
            break;
        case CHST_CR:
            if (c == '\r') return GR_GOT_REQUEST;
            hc->checked_state = c == '\n' ? CHST_CRLF : CHST_LINE;
            break;
        case CHST_CRLF:
            if (c == '\n') return GR_GOT_REQUEST;
            hc->checked_state = c == '\r' ? CHST_CRLFCR : CHST_LINE;
            break;
        case CHST_CRLFCR:
            if (isEol(c)) return GR_GOT_REQUEST;
            hc->checked_state = CHST_LINE;
            break;
        }
        // Tested inside the loop, so a broken request line is refused at its first wrong byte,
        // without waiting for the rest.
        if (hc->checked_state == CHST_BOGUS) return GR_BAD_REQUEST;
    }
    if (hc->checked_state == CHST_BOGUS) return GR_BAD_REQUEST;
    // A full buffer without the request's end: it never fits.
    if (hc->read_idx >= hc->read_size) return GR_BAD_REQUEST;
    // checked_idx has caught up with read_idx, so the next call starts with the new bytes.
    return GR_NO_REQUEST;
}

// Hands out the next line in place: its end is overwritten with '\0' and the pointer leads into
// read_buf, so it is good only while that buffer stays unchanged. Without a line end before
// read_idx the result is null and checked_idx does not move.
char* bufgets(httpd_conn* hc)
{
    for (size_t i = hc->checked_idx; i < hc->read_idx; ++i) {
        const char c = hc->read_buf[i];
        if (c == '\n' || c == '\r') {
            char* line = &hc->read_buf[hc->checked_idx];
            hc->read_buf[i] = '\0';
            ++i;
            // CR LF is one line end. If the LF stayed, it would come back as an empty line, which
            // parseHeaders takes for the end of the headers.
            if (c == '\r' && i < hc->read_idx && hc->read_buf[i] == '\n') hc->read_buf[i++] = '\0';
            hc->checked_idx = i;
            return line;
        }
    }
    return nullptr;
}

// A character that is no hex digit gives 0, just like '0', so strdecode tests with isxdigit before
// it calls.
int hexit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// One pass, so decoded text is not decoded again: "%41" becomes 4 * 16 + 1 = 65, 'A', while
// "%2541" stops at "%41". An incomplete or non-hex sequence is copied as it stands. The two
// strings must be different objects, since the target is cleared first.
void strdecode(std::string* to, const std::string& from)
{
    to->clear();
    for (size_t i = 0; i < from.size(); ++i) {
        if (from[i] == '%' && i + 2 < from.size() + 0 && isxdigit(static_cast<unsigned char>(from[i + 1])) &&
            isxdigit(static_cast<unsigned char>(from[i + 2]))) {
            *to += static_cast<char>(hexit(from[i + 1]) * 16 + hexit(from[i + 2]));
            i += 2;
        } else {
            *to += from[i];
        }
    }
}

// Works on the name as text, without asking the file system. Doubled slashes go first, so that the
// element before a "/../" is a real one: in "a//../b" it has to be "a", not the empty text between
// the slashes. False means the name is still absolute or climbs above the root.
bool httpd_clean_path(std::string* f)
{
    size_t at;
    while ((at = f->find("//")) != std::string::npos) {
        size_t end = at + 2;
        while (end < f->size() && (*f)[end] == '/') ++end;
        f->erase(at + 1, end - at - 1);
    }
    while (f->compare(0, 2, "./") == 0) f->erase(0, 2);
    while ((at = f->find("/./")) != std::string::npos) f->erase(at, 2);
    // A leading "../" is dropped, and looked for again after each removal, because one can expose
    // another: "a/../../b" becomes "../b", then "b".
    for (;;) {
        while (f->compare(0, 3, "../") == 0) f->erase(0, 3);
        at = f->find("/../");
        if (at == std::string::npos) break;
        // With at 0 there is nothing before the slash, and at - 1 would wrap round. Otherwise
        // start is the slash before the element to drop: in "x/a/../b" at is 3, start 1 and from
        // 2, and erasing 5 characters leaves "x/b".
        const size_t start = f->rfind('/', at - (at ? 1 : 0));
        const size_t from = at == 0 || start == std::string::npos ? 0 : start + 1;
        f->erase(from, at + 4 - from);
    }
    // The same for a "/.." at the end, with no slash behind it: "x/a/.." becomes "x", and "a/.."
    // becomes empty and then ".".
    while (f->size() > 3 && f->compare(f->size() - 3, 3, "/..") == 0) {
        const size_t elem = f->size() - 3;
        const size_t start = elem == 0 ? std::string::npos : f->rfind('/', elem - 1);
        f->erase(start == std::string::npos ? 0 : start);
    }
    if (f->empty()) *f = ".";
    // A URL path "//etc" arrives here as "/etc" and is refused, and so is "a/../..", which comes
    // down to "..".
    return !((*f)[0] == '/' || *f == ".." || f->compare(0, 3, "../") == 0);
}

const char* httpd_method_str(int method)
{
    switch (method) {
    case METHOD_GET: return "GET";
    case METHOD_HEAD: return "HEAD";
    case METHOD_POST: return "POST";
    default: return "UNKNOWN";
    }
}

// Expects a request that httpd_got_request has found complete. On 0 the fields of hc describe the
// request; on -1 an error reply is already queued in hc->response, so the caller must not add
// another.
int httpd_parse_request(httpd_conn* hc)
{
    try {
        // The scanner left this index at the end of the request; the lines are now read from the
        // start.
        hc->checked_idx = 0;
        char* line = bufgets(hc);
        if (!line) return bad(hc);
        const char* sep = " \t\r\n";
        char* save = nullptr;
        char* method = strtok_r(line, sep, &save);
        char* url = method ? strtok_r(nullptr, sep, &save) : nullptr;
        if (!url) return bad(hc);
        char* protocol = strtok_r(nullptr, sep, &save);
        if (!protocol) {
            // Without a protocol word mime_flag goes off: no header lines are read, and send_mime
            // puts none before the reply.
            hc->protocol = "HTTP/0.9";
            hc->mime_flag = false;
        } else {
            hc->protocol = protocol;
            // Any protocol word other than HTTP/1.0 is treated as 1.1, which makes a host name
            // compulsory further down.
            if (strcasecmp(protocol, "HTTP/1.0") != 0) hc->one_one = true;
        }
        std::string target = url;
        if (strncasecmp(url, "http://", 7) == 0) {
            if (!hc->one_one) return bad(hc);
            const char* host = url + 7;
            const char* slash = strchr(host, '/');
            if (!slash || *host == '.') return bad(hc);
            hc->reqhost.assign(host, static_cast<size_t>(slash - host));
            if (hc->reqhost.find(':') != std::string::npos) hc->reqhost.erase(hc->reqhost.find(':'));
            target = slash;
        } else if (*url != '/') {
            return bad(hc);
        }
        if (strcasecmp(method, "GET") == 0) hc->method = METHOD_GET;
        else if (strcasecmp(method, "HEAD") == 0) hc->method = METHOD_HEAD;
        else if (strcasecmp(method, "POST") == 0) hc->method = METHOD_POST;
        else {
            httpd_send_err(hc, 501, err501title, "", err501form, method);
            return -1;
        }
        hc->encodedurl = target;
        strdecode(&hc->decodedurl, hc->encodedurl);
        // Control bytes in a path would reach headers and file names.
        const size_t q = hc->decodedurl.find('?');
        for (size_t i = 0; i < hc->decodedurl.size() && i < q; ++i) {
            const unsigned char c = static_cast<unsigned char>(hc->decodedurl[i]);
            if (c < 0x20 || c == 0x7F) return bad(hc);
        }
        hc->origfilename = hc->decodedurl.substr(1);
        if (hc->origfilename.empty()) hc->origfilename = ".";
        const size_t eq = hc->encodedurl.find('?');
        // Taken from the encoded text, so the query keeps its %-sequences.
        if (eq != std::string::npos) hc->query = hc->encodedurl.substr(eq + 1);
        const size_t oq = hc->origfilename.find('?');
        if (oq != std::string::npos) hc->origfilename.erase(oq);
        // "/?x" has nothing before the '?', and the root is then named ".".
        if (hc->origfilename.empty()) hc->origfilename = ".";
        if (!httpd_clean_path(&hc->origfilename)) return bad(hc);

        if (hc->mime_flag && parseHeaders(hc) < 0) return -1;
        // This has to wait for the headers, since either the URL or the Host line may name the
        // host.
        if (hc->one_one && hc->reqhost.empty() && hc->hdrhost.empty()) return bad(hc);
        if (hc->keep_alive && !hc->is_ssl) hc->should_linger = true;

        hc->expnfilename = hc->origfilename;
        // The host's directory goes in front of the name. A host in the URL wins over the Host
        // line, and a request with neither uses the local address of its connection.
        if (hc->hs->vhost) {
            if (!hc->reqhost.empty()) hc->hostdir = hc->reqhost;
            else if (!hc->hdrhost.empty()) hc->hostdir = hc->hdrhost;
            else {
                sockaddr_in a{};
                socklen_t len = sizeof a;
                if (getsockname(hc->conn_fd, reinterpret_cast<sockaddr*>(&a), &len) < 0) {
                    webd_syslog(LOG_ERR, "getsockname - %m");
                    httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
                    return -1;
                }
                char buf[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
                hc->hostdir = buf;
            }
            // Host names ignore case but directory names may not, so "Box" and "box" must lead to
            // one directory.
            for (char& c : hc->hostdir) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            hc->expnfilename = hc->hostdir + "/" + hc->expnfilename;
        }
        std::string expanded, rest;
        if (!expand_symlinks(hc->hs, hc->expnfilename, &expanded, &rest, hc->hs->no_symlink_check,
                             hc->tildemapped)) {
            httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
            return -1;
        }
        hc->expnfilename = expanded;
        hc->pathinfo = rest;
        if (!hc->pathinfo.empty() && hc->origfilename.size() > hc->pathinfo.size() &&
            hc->origfilename.compare(hc->origfilename.size() - hc->pathinfo.size(), hc->pathinfo.size(),
                                     hc->pathinfo) == 0) {
            // The extra 1 takes the slash as well: "app/run/a/b" with pathinfo "a/b" is cut at 11
            // - 3 - 1 = 7, leaving "app/run". The comparison above is needed because the rest of a
            // followed link need not be the tail of the requested name.
            hc->origfilename.erase(hc->origfilename.size() - hc->pathinfo.size() - 1);
        }
        if (!hc->expnfilename.empty() && hc->expnfilename[0] == '/') {
            // The prefix test relies on the root ending in '/': with "/www/", a name such as
            // "/www2/x" does not match.
            const std::string& root = hc->hs->cwd;
            if (hc->expnfilename.compare(0, root.size(), root) != 0) {
                webd_syslog(LOG_NOTICE, "%.80s URL \"%.80s\" goes outside the web tree", httpd_peer(hc).c_str(),
                            hc->encodedurl.c_str());
                httpd_send_err(hc, 403, err403title, "",
                               "The requested URL '%.80s' resolves to a file outside the permitted web server "
                               "directory tree.\n",
                               hc->encodedurl);
                return -1;
            }
            // Makes the name relative again, as httpd_real_path puts the root in front: "/www/a"
            // becomes "a".
            hc->expnfilename.erase(0, root.size());
            if (hc->expnfilename.empty()) hc->expnfilename = ".";
        }
        return 0;
    } catch (const std::bad_alloc&) {
        // Out of memory fails this request, not the process.
        hc->response.clear();
        // The queued text is emptied first because send_mime puts its header in front of whatever
        // is there, and leftovers would become part of the body.
        httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
        return -1;
    }
}

std::string httpd_peer(const httpd_conn* hc)
{
    char buf[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &hc->client_addr.sin_addr, buf, sizeof buf);
    return buf;
}

void httpd_init_conn(httpd_conn* hc, httpd_server* hs, int fd, SslSession* ssl, const sockaddr_in* peerAddr)
{
    // The buffer is moved out before the reset and back after it, so its memory survives; the
    // other fields, unsent reply text included, are dropped. Its old bytes survive too, so readers
    // must go by read_idx.
    std::vector<char> buf = std::move(hc->read_buf);
    *hc = httpd_conn{};
    hc->read_buf = std::move(buf);
    // Kept between connections: clearing 50 KB per accept costs more than the request.
    if (hc->read_buf.size() != kHttpdReadBufSize + 1) hc->read_buf.assign(kHttpdReadBufSize + 1, '\0');
    hc->read_buf[0] = '\0';
    // One less than the allocated size, so a full buffer still leaves a byte for a terminator.
    hc->read_size = kHttpdReadBufSize;
    hc->initialized = true;
    hc->hs = hs;
    hc->conn_fd = fd;
    hc->ssl = ssl;
    hc->is_ssl = ssl ? 1 : 0;
    if (peerAddr) hc->client_addr = *peerAddr;
}
