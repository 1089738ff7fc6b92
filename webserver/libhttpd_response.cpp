// Reply texts: the header builder (a growable text), error pages (a file
// under "errors/" or the built-in page), redirects, and the queue of a
// connection's reply text. Web server thread only.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "libhttpd.h"
#include "match.h"

const char* const ok200title = "OK";
const char* const err400title = "Bad Request";
// The "%.80s" of a form is filled by fillForm, which knows no conversion but %s with an optional
// precision. Another one would appear in the page as written.
const char* const err400form = "Your request has bad syntax or is inherently impossible to satisfy.\n";
const char* const err401title = "Unauthorized";
const char* const err401form = "Authorization required for the URL '%.80s'.\n";
const char* const err403title = "Forbidden";
const char* const err404title = "Not Found";
const char* const err404form = "The requested URL '%.80s' was not found on this server.\n";
const char* const err413title = "Request Entity Too Large";
const char* const err413form = "The body of the request for '%.80s' is longer than this server can take.\n";
const char* const err500title = "Internal Error";
const char* const err500form = "There was an unusual problem serving the requested URL '%.80s'.\n";
const char* const err501title = "Not Implemented";
const char* const err501form = "The requested method '%.80s' is not implemented by this server.\n";
const char* const err503title = "Service Temporarily Overloaded";
const char* const err503form = "The requested URL '%.80s' is temporarily overloaded.  Please try again later.\n";

// Measures first, then writes. The first vsnprintf uses up its argument list, hence the copy. The
// second puts its terminator on the string's own closing '\0', which is why it is given size() +
// 1. A format error leaves the text empty and returns the negative result.
int httpd_vformat(std::string* out, const char* fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    const int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    out->assign(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) vsnprintf(&(*out)[0], out->size() + 1, fmt, ap);
    return n;
}

namespace {

constexpr size_t kErrFilePiece = 999;
// Counts characters before defang replaces them, so its result can be up to four times as long.
constexpr size_t kArgMax = 995;

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string out;
    httpd_vformat(&out, fmt, ap);
    va_end(ap);
    return out;
}

// A type format holds one "%s" for the character set (or none).
std::string fillType(const char* type, const std::string& charset)
{
    std::string out;
    // Filled by hand, so a '%' in the character set stays plain text. At most 500 characters of
    // the set are used.
    for (const char* p = type; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += charset.substr(0, 500);
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// '<' and '>' of an argument become entities; a page never carries markup of a request.
std::string defang(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size() && i < kArgMax; ++i) {
        if (s[i] == '<') out += "&lt;";
        else if (s[i] == '>') out += "&gt;";
        else out += s[i];
    }
    return out;
}

// The text format with one "%.80s" (or "%s") filled from `arg`.
std::string fillForm(const char* form, const std::string& arg)
{
    // Only the form is scanned, so a '%' inside arg stays text. For "%.80s" the digits build 8,
    // then 80, and arg is cut there; a bare "%s" leaves prec at npos and takes all of it.
    // send_response passes text from defang, so a '<' there uses four of the 80.
    std::string out;
    for (const char* p = form; *p; ++p) {
        if (*p == '%') {
            const char* q = p + 1;
            size_t prec = std::string::npos;
            if (*q == '.') {
                prec = 0;
                for (++q; *q >= '0' && *q <= '9'; ++q) prec = prec * 10 + static_cast<size_t>(*q - '0');
            }
            if (*q == 's') {
                out += arg.substr(0, prec);
                p = q;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

}  // namespace

void add_response(httpd_conn* hc, const std::string& text) { hc->response += text; }

// Puts text in front of what is queued, so send_mime can add the header after a body has been
// built.
void inset_response(httpd_conn* hc, const std::string& text) { hc->response.insert(0, text); }

void httpd_write_response(httpd_conn* hc)
{
    // The text is dropped whatever came of the write, so a second call does not send it again.
    if (!hc->response.empty()) {
        httpd_write_fully(hc, hc->response.data(), hc->response.size());
        hc->response.clear();
    }
}

namespace {
time_t s_fixedWallclock = 0;
}  // namespace

// 0 stands for "not fixed", so httpd_test_wallclock(0) returns to the real clock.
time_t httpd_wallclock() { return s_fixedWallclock ? s_fixedWallclock : time(nullptr); }

void httpd_test_wallclock(time_t t) { s_fixedWallclock = t; }

// httpd_date(0) gives "Thu, 01 Jan 1970 00:00:00 GMT". The time is broken down with gmtime_r
// because the text says GMT whatever the local time zone is.
std::string httpd_date(time_t t)
{
    struct tm tm;
    char buf[100];
    gmtime_r(&t, &tm);
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// Queues the status line and headers in front of the text already there. A length of -1 means
// unknown: no Content-Length is written, and the closing of the connection marks the end of the
// body. Status and length are recorded even for an HTTP/0.9 request, which gets no header.
void send_mime(httpd_conn* hc, int status, const char* title, const std::string& encodings,
               const std::string& extraheads, const char* type, int64_t length, time_t mod)
{
    hc->status = status;
    hc->bytes_to_send = length;
    if (!hc->mime_flag) return;
    // Of 1000 bytes, the range 0-499 makes a 206, while 0-999 is the whole and stays 200. A
    // range_if other than -1 must equal the file's modification time, so a client holding a piece
    // of an older file gets the new one whole.
    int partial = 0;
    // Partial only when the length is known: a reply of unknown length (-1)
    // has no byte range to name.
    if (status == 200 && length >= 0 && hc->got_range && hc->last_byte_index >= hc->first_byte_index &&
        (hc->last_byte_index != length - 1 || hc->first_byte_index != 0) &&
        (hc->range_if == -1 || hc->range_if == hc->sb.st_mtime)) {
        partial = 1;
        status = hc->status = 206;
        title = "Partial Content";
    } else {
        hc->got_range = false;
    }
    const time_t now = httpd_wallclock();
    // The protocol word is the client's own, so it is cut at 20 characters; it is still empty when
    // an error comes before the request line is read. A mod of 0 means no file time, and
    // Last-Modified then shows the current time.
    std::string h = format("%.20s %d %s\r\nServer: %s\r\nContent-Type: %s\r\nDate: %s\r\nLast-Modified: %s\r\n"
                           "Accept-Ranges: bytes\r\nConnection: close\r\n",
                           hc->protocol.empty() ? "HTTP/1.0" : hc->protocol.c_str(), status, title, SERVER_SOFTWARE,
                           fillType(type, hc->hs->charset).c_str(), httpd_date(now).c_str(),
                           httpd_date(mod ? mod : now).c_str());
    h += "Cache-Control: no-cache,no-store\r\n";
    if (!encodings.empty()) h += format("Content-Encoding: %s\r\n", encodings.c_str());
    if (partial) {
        // Both ends are inclusive, hence the + 1: 0-499 of 1000 gives "bytes 0-499/1000" and a
        // length of 500.
        h += format("Content-Range: bytes %lld-%lld/%lld\r\nContent-Length: %lld\r\n",
                    static_cast<long long>(hc->first_byte_index), static_cast<long long>(hc->last_byte_index),
                    static_cast<long long>(length),
                    static_cast<long long>(hc->last_byte_index - hc->first_byte_index + 1));
    } else if (length >= 0) {
        h += format("Content-Length: %lld\r\n", static_cast<long long>(length));
    }
    if (!hc->hs->p3p.empty()) h += format("P3P: %s\r\n", hc->hs->p3p.c_str());
    if (hc->hs->max_age >= 0) {
        h += format("Cache-Control: max-age=%d\r\nExpires: %s\r\n", hc->hs->max_age,
                    httpd_date(now + hc->hs->max_age).c_str());
    }
    // Each extra header must bring its own CR LF, because the one added after them is the blank
    // line that ends the header.
    h += extraheads;
    h += "\r\n";
    inset_response(hc, h);
}

void send_response(httpd_conn* hc, int status, const char* title, const std::string& extraheads, const char* form,
                   const std::string& arg)
{
    // The length is given as unknown because the page is put together after the header.
    send_mime(hc, status, title, "", extraheads, "text/html; charset=%s", -1, 0);
    add_response(hc, format("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
                            "\"http://www.w3.org/TR/html4/loose.dtd\">\n"
                            "\n<html>\n\n  <head>\n    <meta http-equiv=\"Content-type\" "
                            "content=\"text/html;charset=UTF-8\">\n    <title>%d %s</title>\n  </head>\n\n"
                            "  <body bgcolor=\"#cc9999\" text=\"#000000\" link=\"#2020ff\" vlink=\"#4040cc\">\n\n"
                            "    <h2>%d %s</h2>\n",
                            status, title, status, title));
    add_response(hc, fillForm(form, defang(arg)));
    // The padding sits in an HTML comment: it makes the page longer without showing.
    if (match("**MSIE**", hc->useragent.c_str())) {
        add_response(hc, "<!--\n");
        for (int i = 0; i < 6; ++i)
            add_response(hc, "Padding so that the browser shows this page in place of an error page of its own.\n");
        add_response(hc, "-->\n");
    }
    add_response(hc, format("    <hr>\n\n    <address><a href=\"%s\">%s</a></address>\n\n  </body>\n\n</html>\n",
                            SERVER_ADDRESS, SERVER_SOFTWARE));
}

// Returns 1 when the file is queued and 0 to let the caller try its next source. Nothing is queued
// before the file is open and known to be regular, so a 0 leaves the response as it was.
int send_err_file(httpd_conn* hc, int status, const char* title, const std::string& extraheads,
                  const std::string& filename)
{
    const int fd = open(httpd_real_path(hc->hs, filename).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat sb;
    if (fstat(fd, &sb) < 0 || !S_ISREG(sb.st_mode)) {
        close(fd);
        return 0;
    }
    send_mime(hc, status, title, "", extraheads, "text/html; charset=%s", -1, 0);
    char buf[kErrFilePiece];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) add_response(hc, std::string(buf, static_cast<size_t>(n)));
    close(fd);
    return 1;
}

// Tries the page of the virtual host, then that of the server, then the built-in one. hostdir is
// still empty when the error comes before the host is settled, and form and arg serve only the
// built-in page.
void httpd_send_err(httpd_conn* hc, int status, const char* title, const std::string& extraheads, const char* form,
                    const std::string& arg)
{
    if (hc->hs->vhost && !hc->hostdir.empty() &&
        send_err_file(hc, status, title, extraheads, format("%s/errors/err%d.html", hc->hostdir.c_str(), status)))
        return;
    if (send_err_file(hc, status, title, extraheads, format("errors/err%d.html", status))) return;
    send_response(hc, status, title, extraheads, form, arg);
}

void send_dirredirect(httpd_conn* hc)
{
    // Starts from the encoded URL, so the client gets its own %-sequences back. The slash goes
    // before the query: "/a?x=1" becomes "/a/?x=1".
    std::string location = hc->encodedurl;
    const size_t q = location.find('?');
    if (q != std::string::npos) location = location.substr(0, q) + "/?" + location.substr(q + 1);
    else location += "/";
    // The Location is a header: no line break may get into it.
    for (char& c : location)
        if (c == '\r' || c == '\n') c = ' ';
    send_response(hc, 302, "Found", "Location: " + location + "\r\n", "The actual URL is '%.80s'.\n", location);
}
