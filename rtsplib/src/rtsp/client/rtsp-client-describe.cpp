// DESCRIBE step of the RTSP client: the request, the 401 challenge with its
// bounded retries, and the reply's description. Used only by the stream
// connection thread.
#include "rtsplib/src/rtsp/client/rtsp-client-internal.h"
#include "rtsplib/src/rtsp/source/rtsp-parser.h"
#include "rtsplib/src/rtsp/source/sdp.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

// Only the media type counts: "application/sdp; charset=utf-8" is a description.
bool isSdp(const char* contentType)
{
    // A reply without a Content-Type passes as a description, so describeOk's error print only
    // ever gets a type that was present.
    if (!contentType) return true;
    std::string_view v(contentType);
    // Without a ';' find gives npos and substr keeps the whole value.
    v = v.substr(0, v.find(';'));
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    // The view is not terminated where it ends, so its size is checked first: "application/sdpx"
    // has 16 characters and is refused, though its first 15 match.
    return v.size() == 15 && strncasecmp(v.data(), "application/sdp", 15) == 0;
}

// A header value kept for URI resolution; too long a value is refused.
bool keepUri(rtsp_parser_t* reply, const char* name, std::string* out)
{
    const char* v = rtsp_get_header_by_name(reply, name);
    // Cleared before the lookup, so a missing header leaves an empty text, which
    // rtsp_client_aggregate_uri skips as a base.
    out->clear();
    if (!v) return true;
    if (strlen(v) > RTSP_CLIENT_URI_MAX) {
        printf("%s too long\n", name);
        return false;
    }
    out->assign(v);
    return true;
}

int describeOk(rtsp_client_t* rtsp, rtsp_parser_t* reply)
{
    // Both texts must be in place before rtsp_client_sdp runs, because it resolves the control
    // URIs against them.
    if (!keepUri(reply, "Content-Base", &rtsp->content_base) ||
        !keepUri(reply, "Content-Location", &rtsp->content_location))
        return -1;
    const char* type = rtsp_get_header_by_name(reply, "Content-Type");
    if (!isSdp(type)) {
        printf("Content-Type(%s) err!\n", type);
        return -1;
    }
    const char* body = static_cast<const char*>(rtsp_get_content(reply));
    const int64_t length = rtsp_get_content_length(reply);
    // A negative length means the body is measured by its terminator instead. A null body gives a
    // null description and fails below.
    sdp_t* sdp = body ? sdp_parse(body, length < 0 ? strlen(body) : static_cast<size_t>(length)) : nullptr;
    if (!sdp) {
        printf("sdp parse err!\n");
        return -1;
    }
    // The result is held back so the description is destroyed on success and failure alike.
    const int r = rtsp_client_sdp(rtsp, sdp);
    sdp_destroy(sdp);
    return r;
}

// A 401: the first asks `onauth` for credentials; one more is answered only
// when the server says the nonce went stale.
int describeChallenge(rtsp_client_t* rtsp, rtsp_parser_t* reply)
{
    rtsp_auth_challenge_t c;
    const char* header = rtsp_get_header_by_name(reply, "WWW-Authenticate");
    if (!header || rtsp_client_challenge_parse(header, &c) != 0) {
        printf("WWW-Authenticate(%s) err!\n", header ? header : "");
        return -1;
    }
    // Example: the first 401 asks for credentials and makes auth_tries 1. A second is answered
    // only if stale, with the same credentials and the new nonce, and makes it 2. A third is
    // refused, stale or not.
    if (rtsp->auth_tries == 0) {
        memset(rtsp->usr, 0, sizeof rtsp->usr);
        memset(rtsp->pwd, 0, sizeof rtsp->pwd);
        if (rtsp->handler.onauth && rtsp->handler.onauth(rtsp->param, rtsp->usr, rtsp->pwd) != 0) return -1;
        // Ends both texts even when the handler filled the whole buffer.
        rtsp->usr[sizeof rtsp->usr - 1] = '\0';
        rtsp->pwd[sizeof rtsp->pwd - 1] = '\0';
    } else if (!(rtsp->auth_tries == 1 && c.stale)) {
        printf("authorization refused\n");
        return -1;
    }
    rtsp->auth_tries++;
    rtsp->auth_enabled = 1;
    rtsp->auth_scheme = c.scheme;
    rtsp->realm = c.realm;
    rtsp->nonce = c.nonce;
    rtsp->algorithm = c.algorithm;
    // Returning 0 with this flag set makes rtsp_client_open send DESCRIBE again, now with an
    // Authorization line.
    rtsp->describe_again = true;
    return 0;
}

int describeOnreply(rtsp_client_t* rtsp, int result, rtsp_parser_t* reply)
{
    if (rtsp->status != RTSP_DESCRIBE) {
        printf("[DESCRIBE] status(%d) err!\n", rtsp->status);
        return -1;
    }
    if (result != 0 || !reply) return -1;
    switch (rtsp_get_status_code(reply)) {
    case 200: return describeOk(rtsp, reply);
    case 401: return describeChallenge(rtsp, reply);
    default: return -1;
    }
}

int describe(rtsp_client_t* rtsp)
{
    std::string req;
    if (rtsp_client_request_head(rtsp, "DESCRIBE", rtsp->url, &req) != 0) return -1;
    req += std::string("User-Agent: ") + kRtspUserAgent + "\r\nAccept: application/sdp\r\n\r\n";
    return rtsp_client_send(rtsp, rtsp->url, req, describeOnreply);
}

} // namespace

int rtsp_client_open(rtsp_client_t* rtsp, const char* url)
{
    if (!rtsp || !url) return -1;
    if (rtsp->status != RTSP_INIT) {
        printf("ctx->status(%d) err!\n", rtsp->status);
        return -1;
    }
    // Set before the request goes out, since describeOnreply refuses a reply in any other status.
    rtsp->status = RTSP_DESCRIBE;
    if (strlen(url) > RTSP_CLIENT_URI_MAX) {
        printf("url too long\n");
        return rtsp_client_onerror(rtsp, RTSP_ERROR_DESCRIBE);
    }
    rtsp->url = url;
    int r;
    do {
        // Cleared each round, or the 200 that follows a 401 would start another DESCRIBE. The loop
        // reads the flag as soon as describe returns, so the reply must have been handled inside
        // rtsp_client_send.
        rtsp->describe_again = false;
        r = describe(rtsp);
    } while (r == 0 && rtsp->describe_again);
    // A SETUP failure fails the DESCRIBE step it belongs to: 5, then 4.
    if (r == 0) r = rtsp_client_setup_all(rtsp);
    if (r != 0) return rtsp_client_onerror(rtsp, RTSP_ERROR_DESCRIBE);
    return 0;
}
