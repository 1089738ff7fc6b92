// TEARDOWN step of the RTSP client: sent once per session; its reply calls
// `onteardown`. Used only by the stream connection thread.
#include "rtsplib/src/rtsp/client/rtsp-client-internal.h"
#include "rtsplib/src/rtsp/source/rtsp-parser.h"

#include <cstdio>

namespace {

int teardownOnreply(rtsp_client_t* rtsp, int result, rtsp_parser_t* reply)
{
    if (result != 0 || !reply || rtsp_get_status_code(reply) != 200) return -1;
    if (rtsp->handler.onteardown && rtsp->handler.onteardown(rtsp->param) != 0) {
        rtsp->teardown_handler_failed = true;
        return -1;
    }
    return 0;
}

} // namespace

int rtsp_client_close(rtsp_client_t* rtsp)
{
    if (!rtsp) return -1;
    // Nothing was asked of the server yet, or it is already torn down.
    if (rtsp->status == RTSP_TEARDWON || rtsp->status == RTSP_INIT) return 0;
    rtsp->status = RTSP_TEARDWON;
    rtsp->teardown_handler_failed = false;
    std::string req;
    int r = rtsp_client_request_head(rtsp, "TEARDOWN", rtsp->aggregate_uri, &req);
    if (r == 0) {
        req += "Session: " + rtsp->session + "\r\n";
        req += std::string("User-Agent: ") + kRtspUserAgent + "\r\n\r\n";
        r = rtsp_client_send(rtsp, rtsp->aggregate_uri, req, teardownOnreply);
    }
    if (r != 0 && !rtsp->teardown_handler_failed) rtsp_client_onerror(rtsp, RTSP_ERROR_TEARDOWN);
    return r == 0 ? 0 : -1;
}
