// The part both sink kinds share: the sink record, its depacketizers and
// frame buffers, play/pause, and the hand-over of units to the callbacks.
// The receive thread or job uses a sink while the stream connection thread
// only flips its running flag and state.
#pragma once
#include "rtsplib/src/rtp/payload/rtp-payload.h"
#include "rtsplib/src/rtsp/source/media-sink.h"

#include <atomic>
#include <cstdint>
#include <thread>

struct thread_pool_t;
struct MediaSink;

struct MediaSinkPart {
    int bPresent;
    int s32Payload;
    int s32Rtp;  // socket (UDP) or channel (TCP)
    int s32Rtcp;
    uint16_t au16Port[2];
    void* pUnpacker;
    const RtpUnpacker* pUnpackFunc; // none: packets of this part are dropped
    uint8_t* pu8Buf;                // video: 5 bytes of room, then the unit
    int s32BufSize;
    MediaSink* pSink;
};

enum { MEDIA_SINK_CREATED = 0, MEDIA_SINK_PLAYING = 1, MEDIA_SINK_PAUSED = 2 };
enum { MEDIA_SINK_KIND_UDP = 1, MEDIA_SINK_KIND_TCP = 2 };

struct MediaSink {
    int bInit;
    std::atomic<int> s32State{MEDIA_SINK_CREATED};
    int s32CtrlSock;
    MediaSinkPart stVideo;
    MediaSinkPart stAudio;
    MediaSinkCallbacks stCb;
    MediaSinkUdpParam stUdp;
    MediaSinkTcpParam stTcp;
    std::atomic<int> bRunning{0};
    std::thread thread;          // UDP
    thread_pool_t* pPool;        // TCP
    void* pCbParam;
    MediaSinkSettings stSettings;
    int s32Kind;
};

// Makes the sink with the depacketizers of its parts; none when a payload
// code is not supported.
MediaSink* media_sink_core_create(int kind, const MediaSinkPart& video, const MediaSinkPart& audio,
                                  const MediaSinkCallbacks* cb, void* cbParam);
// Frees what the sink holds (stopped first by the caller).
void media_sink_core_free(MediaSink* sink);
int media_sink_core_state(MediaSink* sink, int state);
// One RTP packet for a part: the depacketizer's result, or 0 with no
// depacketizer.
int media_sink_input(MediaSinkPart& part, const void* packet, int bytes);
// Reports `code` while running, when a callback is set.
void media_sink_report(MediaSink* sink, int code);
// Null and initialised checks of every slot but create.
MediaSink* media_sink_check(void* sink);
