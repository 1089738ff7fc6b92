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

enum {
    RTSP_APP_SPS_MAX = 508, // bytes of a parameter set after the start code
    RTSP_APP_PPS_MAX = 124,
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

// The ADTS sampling-frequency index of a rate; 3 for a rate not in the table.
uint8_t rtsp_app_adts_index(uint32_t rate);

// Stops and destroys the sink (its thread joined), then closes the UDP
// sockets: the one order in which a stream lets go of its receive side.
void rtsp_app_release_media(RTSP_CLIENT_APP_S* app);
