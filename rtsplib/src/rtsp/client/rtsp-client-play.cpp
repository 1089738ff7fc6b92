// PLAY step of the RTSP client: the aggregate request, one request per media
// when the server answers 459, and the reply's Scale, Range and RTP-Info
// handed to `onplay`. Used only by the stream connection thread.
#include "rtsplib/src/rtsp/client/rtsp-client-internal.h"
#include "rtsplib/src/rtsp/source/rtsp-header-range.h"
#include "rtsplib/src/rtsp/source/rtsp-parser.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Upper limit of RTP-Info entries passed to `onplay`; later ones are not read.
enum { RTP_INFO_MAX = 5 };

int playOk(rtsp_client_t* rtsp, rtsp_parser_t* reply)
{
    if (const char* v = rtsp_get_header_by_name(reply, "Session")) rtsp_client_session_timeout_from(rtsp, v);
    double scale = 0;
    // Stays null when the header is absent, so `onplay` can tell a missing scale from a scale of
    // 0. The range pointers below work the same way.
    const double* pscale = nullptr;
    if (const char* v = rtsp_get_header_by_name(reply, "Scale")) {
        scale = strtod(v, nullptr);
        pscale = &scale;
    }

    // These values live on this stack frame, so the pointers given to `onplay` are valid only
    // during that call.
    uint64_t start = 0, end = 0;
    const uint64_t* pstart = nullptr;
    const uint64_t* pend = nullptr;
    if (const char* v = rtsp_get_header_by_name(reply, "Range")) {
        rtsp_header_range_t range;
        if (rtsp_header_range(v, &range) != 0) {
            // The core ignores the value: play on without one.
            printf("Range(%s) not understood\n", v);
        } else {
            // "now" (live) is no position: no start.
            if (range.from_value == RTSP_RANGE_TIME_NORMAL) {
                start = range.from;
                pstart = &start;
            }
            if (range.to_value == RTSP_RANGE_TIME_NORMAL) {
                end = range.to;
                pend = &end;
            }
        }
    }

    rtsp_header_rtp_info_t info[RTP_INFO_MAX];
    int count = 0;
    if (const char* v = rtsp_get_header_by_name(reply, "RTP-Info")) {
        std::string_view rest(v);
        while (!rest.empty() && count < RTP_INFO_MAX) {
            const size_t comma = rest.find(',');
            const std::string entry(rest.substr(0, comma));
            // The npos case needs its own branch: npos + 1 wraps to 0, and substr(0) would keep
            // the same entry for another round.
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            // An entry that does not parse leaves count unchanged, so the next one reuses its slot
            // and the array has no gaps.
            if (rtsp_header_rtp_info(entry.c_str(), &info[count]) == 0) count++;
        }
    }
    if (!rtsp->handler.onplay) return 0;
    return rtsp->handler.onplay(rtsp->param, pstart, pend, pscale, info, count);
}

int aggregateOnreply(rtsp_client_t* rtsp, int result, rtsp_parser_t* reply)
{
    if (result != 0 || !reply) return -1;
    switch (rtsp_get_status_code(reply)) {
    case 200: return playOk(rtsp, reply);
    case 459:
        // Aggregate operation not allowed: play each media on its own.
        rtsp->play_per_media = true;
        return 0;
    default: return -1;
    }
}

int mediaOnreply(rtsp_client_t* rtsp, int result, rtsp_parser_t* reply)
{
    if (result != 0 || !reply || rtsp_get_status_code(reply) != 200) return -1;
    // Only the last media's reply reaches `onplay`. With two media, progress 0 gives 1 < 2 and
    // returns here, while progress 1 goes on to playOk.
    if (rtsp->progress + 1 < rtsp->media.size()) return 0;
    return playOk(rtsp, reply);
}

int play(rtsp_client_t* rtsp, const std::string& uri, const std::string& session, rtsp_client_onreply onreply)
{
    std::string req;
    if (rtsp_client_request_head(rtsp, "PLAY", uri, &req) != 0) return -1;
    // Range and speed are complete header lines with their own line ends; speed is empty when none
    // was asked for.
    req += "Session: " + session + "\r\n" + rtsp->range + rtsp->speed;
    req += std::string("User-Agent: ") + kRtspUserAgent + "\r\n\r\n";
    return rtsp_client_send(rtsp, uri, req, onreply);
}

} // namespace

int rtsp_client_play(rtsp_client_t* rtsp, const uint64_t* npt, const float* speed)
{
    if (!rtsp) return -1;
    // Already playing counts as success, and no request is sent.
    if (rtsp->status == RTSP_PLAY) return 0;
    if (rtsp->status != RTSP_SETUP && rtsp->status != RTSP_PAUSE) {
        printf("ctx->status(%d) err!\n", rtsp->status);
        return -1;
    }
    rtsp->status = RTSP_PLAY;
    rtsp->progress = 0;
    rtsp->play_per_media = false;
    char line[64];
    // `npt` is in milliseconds: 61005 becomes "61.005", the remainder padded to three digits.
    if (npt)
        snprintf(line, sizeof line, "Range: npt=%" PRIu64 ".%03" PRIu64 "-\r\n", *npt / 1000, *npt % 1000);
    else
        snprintf(line, sizeof line, "Range: npt=0.000-\r\n");
    // Kept in the session because the per-media requests after a 459 send the same lines again.
    rtsp->range = line;
    rtsp->speed.clear();
    if (speed) {
        snprintf(line, sizeof line, "Speed: %f\r\n", static_cast<double>(*speed));
        rtsp->speed = line;
    }
    printf("rtsp_client_play\n");
    int r = play(rtsp, rtsp->aggregate_uri, rtsp->session, aggregateOnreply);
    if (r == 0 && rtsp->play_per_media) {
        for (size_t i = 0; r == 0 && i < rtsp->media.size(); i++) {
            // Set before sending, since mediaOnreply uses it to recognise the last media.
            rtsp->progress = i;
            r = play(rtsp, rtsp->media[i].uri, rtsp->media[i].session, mediaOnreply);
        }
    }
    if (r != 0) return rtsp_client_onerror(rtsp, RTSP_ERROR_PLAY);
    return 0;
}
