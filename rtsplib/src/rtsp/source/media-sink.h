// RTP receive sinks: the UDP sink (its own "sink_udp" thread) and the TCP
// sink (a job on a one-worker pool reading the RTSP connection's '$' frames).
// Both feed the depacketizers and hand whole units to three callbacks on that
// receive thread. Created, started, played and stopped from the stream
// connection thread.
#pragma once
#include <cstdint>

class RtspFramer;
struct rtsp_parser_t;

struct MediaSinkCallbacks {
    // data: 00 00 00 01, the NAL header byte, then the rest of the unit;
    // length counts all of it. Valid only during the call.
    int (*onvideo)(void* param, int payload, uint8_t nalhdr, const uint8_t* data, uint32_t length, uint64_t pts);
    int (*onaudio)(void* param, int payload, const uint8_t* data, uint32_t length, uint64_t pts);
    // 1 the wait for data failed, 2 no data, 3 the video depacketizer dropped data.
    int (*onerror)(void* param, int code);
    // TCP: an RTSP reply between the frames (a keep-alive's); the parser's
    // getters hold during the call. May be empty.
    int (*onreply)(void* param, rtsp_parser_t* reply);
};

enum { MEDIA_SINK_ERR_WAIT = 1, MEDIA_SINK_ERR_NODATA = 2, MEDIA_SINK_ERR_DROPPED = 3 };

struct MediaSinkUdpParam {
    int s32CtrlSock;
    char azSource[32];
    int bVideo;
    int s32VideoPayload; // 96 H.264, 98 H.265
    int s32VideoRtpSock;
    int s32VideoRtcpSock; // -1: none
    uint16_t au16VideoPort[2];
    int bAudio;
    int s32AudioPayload; // 0, 8, 23, 97, 108
    int s32AudioRtpSock;
    int s32AudioRtcpSock;
    uint16_t au16AudioPort[2];
};

struct MediaSinkTcpParam {
    int s32CtrlSock;       // the RTSP connection
    RtspFramer* pFramer;   // its framer; the job reads only through it
    int bVideo;
    int s32VideoPayload;
    int s32VideoRtpChannel;
    int s32VideoRtcpChannel;
    int bAudio;
    int s32AudioPayload;
    int s32AudioRtpChannel;
    int s32AudioRtcpChannel;
};

// The function table of one sink kind; every slot but create takes the sink.
struct MediaSinkFunc {
    void* (*create)(const void* param, const MediaSinkCallbacks* cb, void* cbParam);
    int (*destroy)(void* sink);
    int (*start)(void* sink);
    int (*stop)(void* sink);
    int (*play)(void* sink);
    int (*pause)(void* sink);
};

const MediaSinkFunc* media_sink_udp_func();
const MediaSinkFunc* media_sink_tcp_func();

void* sink_udp_create(const MediaSinkUdpParam* param, const MediaSinkCallbacks* cb, void* cbParam);
int sink_udp_destroy(void* sink);
int sink_udp_start(void* sink);
int sink_udp_stop(void* sink);
int sink_udp_play(void* sink);
int sink_udp_pause(void* sink);

void* sink_tcp_create(const MediaSinkTcpParam* param, const MediaSinkCallbacks* cb, void* cbParam);
int sink_tcp_destroy(void* sink);
int sink_tcp_start(void* sink);
int sink_tcp_stop(void* sink);
int sink_tcp_play(void* sink);
int sink_tcp_pause(void* sink);

// Timing of the receive loops, read when a sink is created.
struct MediaSinkSettings {
    int s32WaitMs = 1000;      // longest wait for data
    int s32VideoWatchMs = 999; // UDP: no video for longer is "no data"
    int s32SilentWaits = 10;   // TCP: this many empty waits in a row are "no data"
    int s32UdpIdleMs = 10;     // look again this often while not playing
    int s32UdpGatherUs = 500;  // UDP: pause after data so that one wake-up takes several packets
    int s32TcpIdleMs = 20;
};
void media_sink_settings_set(const MediaSinkSettings& settings);
MediaSinkSettings media_sink_settings_get();
