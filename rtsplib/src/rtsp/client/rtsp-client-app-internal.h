// Inside of the stream client's glue: the per-stream object, the session
// handlers and the sink callbacks. The handlers run in the stream connection
// thread; the sink callbacks on the receive thread ("sink_udp" or
// "pool_worker"). Tests reach them here.
#pragma once
#include "rtsplib/src/rtsp/client/rtsp-client-app.h"
#include "rtsplib/src/rtsp/client/rtsp-client.h"
#include "rtsplib/src/rtsp/source/media-sink.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

struct RtspKeepAlive;

enum {
    RTSP_APP_SPS_MAX = 508, // bytes of a parameter set after the start code
    RTSP_APP_PPS_MAX = 124,
    RTSP_APP_H265_SETS_ROOM = 2048, // the H.265 sets with their start codes
    RTSP_APP_H265_SETS_MAX = 8,     // sets kept
};

// The UDP sockets of a stream, in this order; -1 means none.
enum { RTSP_APP_VIDEO_RTP = 0, RTSP_APP_VIDEO_RTCP = 1, RTSP_APP_AUDIO_RTP = 2, RTSP_APP_AUDIO_RTCP = 3 };

struct RTSP_CLIENT_APP_S {
    char* pszUrl = nullptr;
    int s32CtrlSock = -1;
    // Set at the start, cleared by the receive thread at the first key unit.
    std::atomic<int> bParamSetPending{1};
    int enTransport = 0;
    RTSP_CLIENT_STREAM_FUNC_S stFunc{};
    RTSP_CLIENT_STREAM_INFO_S stInfo{};
    uint32_t u32UserParam = 0;
    rtsp_client_t* pRtspClient = nullptr;
    rtsp_client_tcp_transport_t* pTransport = nullptr;
    int as32Sock[4] = {-1, -1, -1, -1};
    const MediaSinkFunc* pSinkFunc = nullptr;
    void* pSink = nullptr;
    uint8_t au8Sps[4 + RTSP_APP_SPS_MAX] = {};
    uint32_t u32SpsLen = 0;
    uint8_t au8Pps[4 + RTSP_APP_PPS_MAX] = {};
    uint32_t u32PpsLen = 0;
    // H.265: the description's VPS, SPS and PPS in that order, each behind
    // 00 00 00 01, for the first IRAP unit. Written before the sink plays,
    // then read by the receive thread only.
    uint8_t au8H265Sets[RTSP_APP_H265_SETS_ROOM] = {};
    uint32_t au32H265SetEnd[RTSP_APP_H265_SETS_MAX] = {}; // where each set ends in au8H265Sets
    uint32_t u32H265SetCount = 0;
    bool bH265InBand = false; // the stream brought its own sets before its first IRAP unit
    // Sends keep-alives while the stream plays; none when the server
    // announced no session timeout. Over TCP the sink's job hands the
    // replies it meets (CSeq, status) over through `vecReplies`.
    std::unique_ptr<RtspKeepAlive> pKeepAlive;
    std::mutex mtxReplies;
    std::vector<std::pair<unsigned, int>> vecReplies;
    RTSP_CLIENT_APP_S();
    ~RTSP_CLIENT_APP_S();
};

// Session handlers (RtspClientHandler), each with the stream object first.
int rtsp_onconnect(void* param, int media, RtspTransportRequest* req);
int rtsp_onopen(void* param, const RtspMediaSetupInfo* media, int count);
int rtsp_onauth(void* param, char user[RTSP_CLIENT_CREDENTIAL_SIZE], char password[RTSP_CLIENT_CREDENTIAL_SIZE]);
int rtsp_onclose(void* param);
int rtsp_onplay(void* param, const uint64_t* start, const uint64_t* end, const double* scale,
                const rtsp_header_rtp_info_t* rtpinfo, int count);
int rtsp_onpause(void* param);
int rtsp_onerror(void* param, int code);

// Sink callbacks (MediaSinkCallbacks), each with the stream object first.
int sink_onvideo(void* param, int payload, uint8_t nalhdr, const uint8_t* data, uint32_t length, uint64_t pts);
int sink_onaudio(void* param, int payload, const uint8_t* data, uint32_t length, uint64_t pts);
int sink_onerror(void* param, int code);

// The SPS and PPS of an H.264 "sprop-parameter-sets" text (sets split at
// commas, the third and later ignored) into the stream object. A set that is
// not Base64 or does not fit gets length 0 with a printed line.
void rtsp_app_param_sets(RTSP_CLIENT_APP_S* app, const char* sprop);

// The H.265 sets of the "sprop-vps", "sprop-sps" and "sprop-pps" texts
// (Base64 comma lists) into the stream object; a set that does not decode
// is skipped with a printed line.
void rtsp_app_h265_sets(RTSP_CLIENT_APP_S* app, const char* vps, const char* sps, const char* pps);

// Keep-alive thread of a playing stream (rtsp-client-app-keepalive.cpp):
// started after PLAY when the server announced a session timeout, stopped
// (joined) before the sink stops and TEARDOWN is sent. Both from the stream
// connection thread.
void rtsp_app_keepalive_start(RTSP_CLIENT_APP_S* app);
void rtsp_app_keepalive_stop(RTSP_CLIENT_APP_S* app);
// A reply the TCP sink met between its frames (on "pool_worker").
int sink_onreply(void* param, rtsp_parser_t* reply);

// The ADTS sampling-frequency index of a rate; 3 for a rate not in the table.
uint8_t rtsp_app_adts_index(uint32_t rate);

// Stops and destroys the sink (its thread joined), then closes the UDP
// sockets: the one order in which a stream lets go of its receive side.
void rtsp_app_release_media(RTSP_CLIENT_APP_S* app);
