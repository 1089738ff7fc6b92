// Keep-alive step of the RTSP client: the session timeout a server announces
// in its Session header, the GET_PARAMETER (or OPTIONS) request that keeps a
// playing session open, and the replies to it. Used by the stream connection
// thread until PLAY, then by the keep-alive thread alone until the stop.
#include "rtsplib/src/rtsp/client/rtsp-client-internal.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kSentKept = 8;          // keep-alives whose reply may still come
constexpr long kTimeoutMaxS = 24 * 3600; // a larger value is taken as this

} // namespace

void rtsp_client_session_timeout_from(rtsp_client_t* rtsp, const char* session)
{
    // "id;timeout=60": parameters after the identifier, split at ';'.
    for (const char* p = strchr(session, ';'); p; p = strchr(p + 1, ';')) {
        const char* q = p + 1;
        while (*q == ' ' || *q == '\t') q++;
        if (strncasecmp(q, "timeout", 7) != 0) continue;
        q += 7;
        while (*q == ' ' || *q == '\t') q++;
        if (*q != '=') continue;
        char* end = nullptr;
        const long n = strtol(q + 1, &end, 10);
        if (end == q + 1 || n <= 0) continue;
        rtsp->timeout_s = static_cast<int>(n < kTimeoutMaxS ? n : kTimeoutMaxS);
    }
}

int rtsp_client_session_timeout(const rtsp_client_t* rtsp) { return rtsp ? rtsp->timeout_s : 0; }

int rtsp_client_keepalive_request(rtsp_client_t* rtsp, std::string* req, unsigned* cseq)
{
    if (!rtsp || !req || !cseq || rtsp->session.empty()) return -1;
    const bool options = rtsp->keepalive_options;
    *cseq = rtsp->cseq;
    std::string r;
    if (rtsp_client_request_head(rtsp, options ? "OPTIONS" : "GET_PARAMETER", rtsp->aggregate_uri, &r) != 0)
        return -1;
    r += "Session: " + rtsp->session + "\r\n";
    r += std::string("User-Agent: ") + kRtspUserAgent + "\r\n\r\n";
    *req = r;
    rtsp->keepalive_sent.emplace_back(*cseq, !options);
    if (rtsp->keepalive_sent.size() > kSentKept) rtsp->keepalive_sent.erase(rtsp->keepalive_sent.begin());
    return 0;
}

void rtsp_client_keepalive_reply(rtsp_client_t* rtsp, unsigned cseq, int status)
{
    if (!rtsp) return;
    auto& sent = rtsp->keepalive_sent;
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        if (it->first != cseq) continue;
        const bool getParameter = it->second;
        sent.erase(it);
        if (status == 200) return;
        printf("keep-alive %s CSeq %u answered %d\n", getParameter ? "GET_PARAMETER" : "OPTIONS", cseq, status);
        if (getParameter && (status == 405 || status == 501) && !rtsp->keepalive_options) {
            printf("keep-alive: OPTIONS from now on\n");
            rtsp->keepalive_options = true;
        }
        return;
    }
}
