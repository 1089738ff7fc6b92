// TCP sink: a job on a one-worker pool reads the RTSP connection through its
// framer and feeds the '$' frames of the RTP channels to the depacketizers;
// RTCP frames and RTSP messages in between are dropped whole. The stream
// connection thread starts, plays and stops it, and owns the connection (and
// its framer) again once the job has stopped.
#include "platform/box_clock.h"
#include "rtsplib/src/common/source/thread-pool.h"
#include "rtsplib/src/rtsp/source/media-sink-core.h"
#include "rtsplib/src/rtsp/source/rtsp-framer.h"
#include "rtsplib/src/socket/include/sockutil.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr size_t kReadChunk = 16384;

// Sleeps `ms` in short steps so that a stop is seen soon.
void napWhileRunning(MediaSink* sink, int ms)
{
    const int step = sink->stSettings.s32TcpIdleMs > 0 ? sink->stSettings.s32TcpIdleMs : 1;
    for (int slept = 0; slept < ms && sink->bRunning; slept += step) box_sleep_ms(step);
}

// Hands every whole frame the framer holds to its depacketizer. A partial
// frame stays in the framer, so whoever reads the connection next goes on
// in step.
void drainFramer(MediaSink* sink, RtspFramer* framer)
{
    RtspFrame frame;
    while (sink->bRunning) {
        const int r = framer->next(&frame);
        if (r == RTSP_FRAMER_MORE) return;
        if (r == RTSP_FRAMER_MESSAGE && sink->stCb.onreply) sink->stCb.onreply(sink->pCbParam, framer->parser());
        if (r != RTSP_FRAMER_FRAME) continue; // an RTSP message: not the depacketizers'

        const int bytes = static_cast<int>(frame.length);
        if (sink->stVideo.bPresent && frame.channel == sink->stVideo.s32Rtp)
            media_sink_input(sink->stVideo, frame.data, bytes);
        else if (sink->stAudio.bPresent && frame.channel == sink->stAudio.s32Rtp)
            media_sink_input(sink->stAudio, frame.data, bytes);
    }
}

void sinkTcpThread(void* param)
{
    MediaSink* sink = static_cast<MediaSink*>(param);
    const MediaSinkSettings& set = sink->stSettings;
    RtspFramer* framer = sink->stTcp.pFramer;
    const int fd = sink->s32CtrlSock;

    // Only a '$' followed by one of our channels starts a frame.
    uint8_t channels[4];
    size_t count = 0;
    for (const MediaSinkPart* part : {&sink->stVideo, &sink->stAudio}) {
        if (!part->bPresent) continue;
        channels[count++] = static_cast<uint8_t>(part->s32Rtp);
        channels[count++] = static_cast<uint8_t>(part->s32Rtcp);
    }
    framer->set_channels(channels, count);

    int silent = 0;
    bool ended = false; // the peer closed, or reading failed for good
    while (sink->bRunning) {
        if (sink->s32State != MEDIA_SINK_PLAYING) {
            box_sleep_ms(set.s32TcpIdleMs);
            continue;
        }
        // First what the framer holds already (what followed the PLAY reply).
        drainFramer(sink, framer);
        if (!sink->bRunning) break;

        int r;
        if (ended) {
            napWhileRunning(sink, set.s32WaitMs);
            r = 0;
        } else {
            r = socket_select_read(fd, set.s32WaitMs);
        }
        if (r < 0) {
            media_sink_report(sink, MEDIA_SINK_ERR_WAIT);
            napWhileRunning(sink, set.s32TcpIdleMs);
            continue;
        }
        if (r == 0) {
            if (++silent >= set.s32SilentWaits) {
                media_sink_report(sink, MEDIA_SINK_ERR_NODATA);
                silent = 0;
            }
            continue;
        }
        silent = 0;
        uint8_t* room = framer->prepare(kReadChunk);
        if (!room) {
            printf("read err!\n");
            napWhileRunning(sink, set.s32TcpIdleMs);
            continue;
        }
        const ssize_t n = recv(fd, room, kReadChunk, MSG_DONTWAIT);
        if (n > 0) {
            framer->commit(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        // End of stream or a hard error: say so once, then only count silence.
        printf("read err!\n");
        ended = true;
        media_sink_report(sink, MEDIA_SINK_ERR_NODATA);
    }
}

MediaSinkPart tcpPart(int present, int payload, int rtp, int rtcp)
{
    MediaSinkPart part{};
    part.bPresent = present;
    part.s32Payload = payload;
    part.s32Rtp = rtp;
    part.s32Rtcp = rtcp;
    return part;
}

void* createSlot(const void* param, const MediaSinkCallbacks* cb, void* cbParam)
{
    return sink_tcp_create(static_cast<const MediaSinkTcpParam*>(param), cb, cbParam);
}

} // namespace

void* sink_tcp_create(const MediaSinkTcpParam* param, const MediaSinkCallbacks* cb, void* cbParam)
{
    if (!param || !cb || !param->pFramer) {
        printf("prarm err!\n");
        return nullptr;
    }
    const bool badVideo = param->bVideo && (param->s32VideoRtpChannel < 0 || param->s32VideoRtpChannel > 255 ||
                                            param->s32VideoRtcpChannel < 0 || param->s32VideoRtcpChannel > 255);
    const bool badAudio = param->bAudio && (param->s32AudioRtpChannel < 0 || param->s32AudioRtpChannel > 255 ||
                                            param->s32AudioRtcpChannel < 0 || param->s32AudioRtcpChannel > 255);
    if (badVideo || badAudio) {
        printf("prarm err!\n");
        return nullptr;
    }
    const MediaSinkPart video =
        tcpPart(param->bVideo, param->s32VideoPayload, param->s32VideoRtpChannel, param->s32VideoRtcpChannel);
    const MediaSinkPart audio =
        tcpPart(param->bAudio, param->s32AudioPayload, param->s32AudioRtpChannel, param->s32AudioRtcpChannel);
    MediaSink* sink = media_sink_core_create(MEDIA_SINK_KIND_TCP, video, audio, cb, cbParam);
    if (!sink) return nullptr;
    sink->s32CtrlSock = param->s32CtrlSock;
    sink->stTcp = *param;
    return sink;
}

int sink_tcp_destroy(void* handle)
{
    MediaSink* sink = media_sink_check(handle);
    if (!sink) return -1;
    if (sink->bRunning) sink_tcp_stop(sink);
    media_sink_core_free(sink);
    return 0;
}

int sink_tcp_start(void* handle)
{
    MediaSink* sink = media_sink_check(handle);
    if (!sink) return -1;
    if (sink->bRunning) return 0;
    sink->pPool = thread_pool_create(1, 1, 64);
    if (!sink->pPool) {
        printf("thread_pool_create err!\n");
        return -1;
    }
    sink->bRunning = 1;
    if (thread_pool_push(sink->pPool, sinkTcpThread, sink) != 0) {
        printf("thread_pool_push err!\n");
        sink->bRunning = 0;
        thread_pool_destroy(sink->pPool);
        sink->pPool = nullptr;
        return -1;
    }
    return 0;
}

int sink_tcp_stop(void* handle)
{
    MediaSink* sink = media_sink_check(handle);
    if (!sink) return -1;
    if (!sink->bRunning) return 0;
    sink->bRunning = 0;
    thread_pool_destroy(sink->pPool); // returns once the job has returned
    sink->pPool = nullptr;
    return 0;
}

int sink_tcp_play(void* handle)
{
    MediaSink* sink = media_sink_check(handle);
    return sink ? media_sink_core_state(sink, MEDIA_SINK_PLAYING) : -1;
}

int sink_tcp_pause(void* handle)
{
    MediaSink* sink = media_sink_check(handle);
    return sink ? media_sink_core_state(sink, MEDIA_SINK_PAUSED) : -1;
}

const MediaSinkFunc* media_sink_tcp_func()
{
    static const MediaSinkFunc table = {createSlot, sink_tcp_destroy, sink_tcp_start,
                                        sink_tcp_stop, sink_tcp_play, sink_tcp_pause};
    return &table;
}
