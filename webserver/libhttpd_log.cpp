// The access log: one line per finished request when the server keeps a log
// file. Web server thread only.
#include <arpa/inet.h>

#include <cstdio>
#include <ctime>

#include "libhttpd.h"

// Formats one finished request as a line of peer, user, local time, request, status, bytes,
// referrer and user agent, and flushes it at once so that it reaches the file without waiting for
// a full buffer. Precisions on the text fields bound the line's length.
void make_log_entry(httpd_conn* hc, struct timeval* nowP)
{
    (void)nowP;
    const httpd_server* hs = hc->hs;
    if (hs->no_log || !hs->logfp) return;
    char peer[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &hc->client_addr.sin_addr, peer, sizeof peer);
    const std::string user = hc->remoteuser.empty() ? "-" : hc->remoteuser;
    char url[400];
    // With virtual hosts the host directory goes in front, so equal paths on different hosts stay
    // distinct.
    if (hs->vhost && !hc->tildemapped)
        snprintf(url, sizeof url, "/%.100s%.200s", hc->hostdir.c_str(), hc->encodedurl.c_str());
    else
        snprintf(url, sizeof url, "%.200s", hc->encodedurl.c_str());
    char bytes[40];
    if (hc->bytes_sent >= 0) snprintf(bytes, sizeof bytes, "%lld", static_cast<long long>(hc->bytes_sent));
    else snprintf(bytes, sizeof bytes, "-");
    const time_t now = httpd_wallclock();
    struct tm tm;
    localtime_r(&now, &tm);
    char date[100];
    strftime(date, sizeof date, "%d/%b/%Y:%H:%M:%S", &tm);
    // Minutes become hhmm: an offset of -12600 seconds is -210 minutes, and 210 gives 3 * 100 +
    // 30, printed as -0330.
    const long zone = tm.tm_gmtoff / 60;
    const char sign = zone < 0 ? '-' : '+';
    const long z = zone < 0 ? -zone : zone;
    fprintf(hs->logfp, "%.80s - %.80s [%s %c%04ld] \"%.80s %.300s %.80s\" %d %s \"%.200s\" \"%.200s\"\n", peer,
            user.c_str(), date, sign, (z / 60) * 100 + z % 60, httpd_method_str(hc->method), url,
            hc->protocol.c_str(), hc->status, bytes, hc->referrer.c_str(), hc->useragent.c_str());
    fflush(hs->logfp);
}
