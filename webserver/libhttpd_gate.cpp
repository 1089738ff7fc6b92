// The request gate in front of the file dispatch: the web switch, the https
// redirect (both spare a "snap.jpg" picture) and the internal commands under
// "cgi-bin/", answered in-process by the registered handler. Also the
// handler's writer. Web server thread only.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "libhttpd.h"
#include "webd.h"
#include "webd_log.h"
#include "Webserver.h"

namespace {

InternalCgiProc g_pfunInternalCgiProc = nullptr;
constexpr size_t kIcgiNameMax = 255;
constexpr const char* kCgiPrefix = "cgi-bin/";
bool s_redirectWaitLogged = false;

// The decoded path, pathinfo included (a name under a missing directory
// keeps its rest there).
std::string fullName(const httpd_conn* hc)
{
    return hc->pathinfo.empty() ? hc->expnfilename : hc->expnfilename + "/" + hc->pathinfo;
}

bool isCommand(const std::string& name) { return name.compare(0, strlen(kCgiPrefix), kCgiPrefix) == 0; }

// Only a picture named "snap.jpg" passes the switches, never a command.
bool snapExempt(const httpd_conn* hc)
{
    const std::string& f = hc->origfilename;
    const size_t slash = f.rfind('/');
    const std::string last = slash == std::string::npos ? f : f.substr(slash + 1);
    return last == "snap.jpg" && !isCommand(fullName(hc)) && !isCommand(f);
}

bool hostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// 302 to the root of the HTTPS site; -1 (the dispatcher's failure) either way.
int redirectToHttps(httpd_conn* hc)
{
    std::string host = !hc->reqhost.empty() ? hc->reqhost : hc->hdrhost;
    for (char c : host) {
        if (!hostChar(c)) {
            httpd_send_err(hc, 400, err400title, "", err400form, "");
            return -1;
        }
    }
    if (host.empty()) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        char buf[INET_ADDRSTRLEN] = "";
        if (getsockname(hc->conn_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
        host = buf;
    }
    std::string url = "https://" + host;
    const int sport = webd_https_port();
    if (sport != 443) url += ":" + std::to_string(sport);
    printf("%s: http return hostname1 %s\n", "really_start_request", url.c_str());
    hc->encodedurl = hc->query.empty() ? url : url + "?" + hc->query;
    send_dirredirect(hc);
    return -1;
}

int internalCgi(httpd_conn* hc, const std::string& name)
{
    if (name.size() > kIcgiNameMax) return -1;
    if (auth_check(hc, name) == -1) return -1;
    IcgiResult result;
    memset(&result, 0, sizeof result);
    if (!g_pfunInternalCgiProc) {
        printf("InternalCgiProc is null\n");
        return 0;
    }
    const int r = g_pfunInternalCgiProc(hc, get_icgi_retstring, &result, webd_https_on());
    if (r == kIcgiNeedBody) return HTTPD_NEED_BODY;
    if (r != 0) {
        // A failed command closes without a reply.
        hc->response.clear();
        hc->should_linger = false;
        return r;
    }
    if (result.sendHeader == 1 && result.lengthMode <= 1) {
        result.title[sizeof result.title - 1] = '\0';
        result.extraHeaders[sizeof result.extraHeaders - 1] = '\0';
        result.contentType[sizeof result.contentType - 1] = '\0';
        send_mime(hc, static_cast<int>(result.status), result.title, hc->encodings, result.extraHeaders,
                  result.contentType[0] ? result.contentType : hc->type,
                  result.lengthMode == 1 ? static_cast<int64_t>(hc->sb.st_size) : -1, 0);
    }
    return 0;
}

}  // namespace

int HI_WEBD_RegisterInternalCgiProc(InternalCgiProc proc)
{
    g_pfunInternalCgiProc = proc;
    return 0;
}

int get_icgi_retstring(httpd_conn* hc, const char* format, ...)
{
    if (!format) {
        printf("----------pszfmt is null---------\n");
        return -1;
    }
    va_list ap;
    va_start(ap, format);
    std::string text;
    const int n = httpd_vformat(&text, format, ap);
    va_end(ap);
    add_response(hc, text);
    return n;
}

int httpd_gate(httpd_conn* hc)
{
    const bool snap = snapExempt(hc);
    if (g_bWebdWebOn.load() == 0 && !snap) return -1;
    if (!hc->is_ssl && webd_https_on() == 1 && !snap) {
        // Redirect only where an HTTPS listener answers; until the loop opens one, serve.
        if (webd_https_listening()) {
            s_redirectWaitLogged = false;
            return redirectToHttps(hc);
        }
        if (!s_redirectWaitLogged) webd_syslog(LOG_NOTICE, "https is on but not listening yet: plain requests served");
        s_redirectWaitLogged = true;
    }
    if (hc->method != METHOD_GET && hc->method != METHOD_HEAD && hc->method != METHOD_POST) {
        httpd_send_err(hc, 501, err501title, "", err501form, httpd_method_str(hc->method));
        return -1;
    }
    const std::string name = fullName(hc);
    if (isCommand(name)) return internalCgi(hc, name);
    return kHttpdGateGoOn;
}
