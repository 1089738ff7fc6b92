// RTSP client session object: creation, request heads with CSeq and
// Authorization, and the hand-over of each request to the transport. Used
// only by the stream connection thread that owns the session.
#include "rtsplib/src/rtsp/client/rtsp-client-internal.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

rtsp_client_t* rtsp_client_create(const RtspClientHandler* handler, void* transport, void* param)
{
    if (!handler) return nullptr;
    rtsp_client_t* rtsp = new (std::nothrow) rtsp_client_t;
    if (!rtsp) return nullptr;
    rtsp->handler = *handler;
    rtsp->transport = transport;
    rtsp->param = param;
    // The RTP port search draws from the C library's generator.
    srand(static_cast<unsigned>(time(nullptr)));
    return rtsp;
}

void rtsp_client_destroy(rtsp_client_t* rtsp)
{
    if (!rtsp) return;
    rtsp_client_close(rtsp);
    delete rtsp;
}

int rtsp_media_count(const rtsp_client_t* rtsp)
{
    return rtsp ? static_cast<int>(rtsp->media.size()) : 0;
}

int rtsp_client_request_head(rtsp_client_t* rtsp, const char* method, const std::string& uri, std::string* out)
{
    *out = std::string(method) + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(rtsp->cseq++) + "\r\n";
    if (!rtsp->auth_enabled) return 0;
    std::string value;
    if (rtsp_client_authorization(rtsp, method, uri, &value) != 0) return -1;
    *out += "Authorization: " + value + "\r\n";
    return 0;
}

namespace {

// Whether a request's lines are all its own: every CR or LF is part of a
// CR LF line end, no NUL, and the empty line only at the end. Texts of the
// server go into requests (Content-Base, Content-Location, control URIs, the
// session identifier, the challenge's realm and nonce); a bare CR among
// them would let the server's text read as lines of a request of its own.
bool requestIsWhole(const std::string& req)
{
    const size_t end = req.find("\r\n\r\n");
    if (end == std::string::npos || end + 4 != req.size()) return false;
    for (size_t i = 0; i < req.size(); i++) {
        const char c = req[i];
        if (c == '\0') return false;
        if (c == '\r' && (i + 1 == req.size() || req[i + 1] != '\n')) return false;
        if (c == '\n' && (i == 0 || req[i - 1] != '\r')) return false;
    }
    return true;
}

} // namespace

int rtsp_client_send(rtsp_client_t* rtsp, const std::string& uri, const std::string& req,
                     rtsp_client_onreply onreply)
{
    if (!rtsp->handler.send) return -1;
    if (!requestIsWhole(req)) {
        printf("request with a line break of the server's text, not sent\n");
        return -1;
    }
    return rtsp->handler.send(rtsp->transport, uri.c_str(), req.data(), req.size(), rtsp, onreply);
}

int rtsp_client_onerror(rtsp_client_t* rtsp, int code)
{
    if (rtsp->handler.onerror) rtsp->handler.onerror(rtsp->param, code);
    return -1;
}
