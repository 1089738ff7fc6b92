// UDP sink: the "sink_udp" thread waits on the RTP and RTCP sockets of the
// present parts, takes what each holds with one recvmmsg and feeds each RTP
// datagram to its depacketizer; RTCP is read and dropped. The stream
// connection thread starts, plays and stops it.
#include "platform/box_clock.h"
#include "platform/box_thread.h"
#include "rtsplib/src/rtsp/source/media-sink-core.h"
#include "rtsplib/src/rtsp/source/media-sink-gather.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

constexpr int kPriority = 51;
constexpr size_t kDatagram = 65536;
constexpr unsigned kBatch = 64; // datagrams taken from one socket by one recvmmsg

enum Slot { VIDEO_RTP, VIDEO_RTCP, AUDIO_RTP, AUDIO_RTCP };

// One receive vector: kBatch slots of a whole datagram each. The memory is
// not touched before the kernel writes into it, so only what arrives costs.
struct Batch {
    std::unique_ptr<uint8_t[]> buf{new uint8_t[kBatch * kDatagram]};
    iovec iov[kBatch];
    mmsghdr msgs[kBatch];

    Batch()
    {
        for (unsigned i = 0; i < kBatch; i++) {
            iov[i] = {buf.get() + i * kDatagram, kDatagram};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
    }

    // What the socket holds, up to kBatch datagrams, without waiting. The
    // count, 0 when there was nothing after all, or -1 (printed) on a failure.
    int take(int fd)
    {
        const int n = recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (n >= 0) return n;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        printf("recvfrom err!\n");
        return -1;
    }
};

uint64_t monotonicUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

void sinkUdpThread(MediaSink* sink)
{
    Batch batch;
    Gather gather;
    const MediaSinkSettings& set = sink->stSettings;
    bool first = true;
    uint64_t lastVideo = 0;
    int lastVideoRc = 0;

    while (sink->bRunning) {
        if (sink->s32State != MEDIA_SINK_PLAYING) {
            box_sleep_ms(set.s32UdpIdleMs);
            continue;
        }
        pollfd fds[4];
        Slot slots[4];
        nfds_t n = 0;
        auto add = [&](int fd, Slot slot) {
            if (fd < 0) return;
            fds[n].fd = fd;
            fds[n].events = POLLIN;
            fds[n].revents = 0;
            slots[n++] = slot;
        };
        if (sink->stVideo.bPresent) {
            add(sink->stVideo.s32Rtp, VIDEO_RTP);
            add(sink->stVideo.s32Rtcp, VIDEO_RTCP);
        }
        if (sink->stAudio.bPresent) {
            add(sink->stAudio.s32Rtp, AUDIO_RTP);
            add(sink->stAudio.s32Rtcp, AUDIO_RTCP);
        }

        const int r = poll(fds, n, set.s32WaitMs);
        if (r < 0) {
            if (errno == EINTR) continue; // a signal is no failure
            media_sink_report(sink, MEDIA_SINK_ERR_WAIT);
            box_sleep_ms(set.s32UdpIdleMs);
            continue;
        }
        if (r == 0) {
            media_sink_report(sink, MEDIA_SINK_ERR_NODATA);
            continue;
        }

        const uint64_t now = box_now_ms();
        if (first) {
            first = false;
            lastVideo = now;
        }
        if (now - lastVideo > static_cast<uint64_t>(set.s32VideoWatchMs)) media_sink_report(sink, MEDIA_SINK_ERR_NODATA);

        bool failed = false;
        bool backlog = false; // a socket still held datagrams after a full batch
        int taken = 0;
        for (nfds_t i = 0; i < n && !failed; i++) {
            if (!fds[i].revents) continue;
            if (fds[i].revents & POLLNVAL) {
                // A socket closed under the sink: do not spin on it.
                printf("recvfrom err!\n");
                box_sleep_ms(set.s32UdpIdleMs);
                break;
            }
            if (slots[i] == VIDEO_RTP) lastVideo = now;
            // One vector of what the socket holds; a short one means it is
            // empty, so no receive is made that would find nothing.
            const int got = batch.take(fds[i].fd);
            if (got < 0) failed = true;
            if (got <= 0) continue;
            taken += got;
            if (got == static_cast<int>(kBatch)) backlog = true;
            if (slots[i] != VIDEO_RTP && slots[i] != AUDIO_RTP) continue; // RTCP: read and dropped
            for (int k = 0; k < got; k++) {
                const uint8_t* data = batch.buf.get() + static_cast<size_t>(k) * kDatagram;
                const int len = static_cast<int>(batch.msgs[k].msg_len);
                if (slots[i] == VIDEO_RTP) {
                    const int rc = media_sink_input(sink->stVideo, data, len);
                    if (rc == RTP_UNPACK_DROPPING && lastVideoRc != RTP_UNPACK_DROPPING)
                        media_sink_report(sink, MEDIA_SINK_ERR_DROPPED);
                    lastVideoRc = rc;
                } else {
                    media_sink_input(sink->stAudio, data, len);
                }
            }
        }
        // At high rates a short pause lets the next wake-up take several
        // packets; behind a backlog (after a burst) go straight on.
        if (set.s32UdpGatherUs > 0) {
            uint32_t pause = gather.pauseUs(monotonicUs(), taken, backlog);
            if (pause > static_cast<uint32_t>(set.s32UdpGatherUs)) pause = static_cast<uint32_t>(set.s32UdpGatherUs);
            if (pause > 0) box_sleep_us(pause);
        }
    }
}

MediaSinkPart udpPart(int present, int payload, int rtp, int rtcp, const uint16_t port[2])
{
    MediaSinkPart part{};
    part.bPresent = present;
    part.s32Payload = payload;
    part.s32Rtp = rtp;
    part.s32Rtcp = rtcp;
    part.au16Port[0] = port[0];
    part.au16Port[1] = port[1];
    return part;
}

void* createSlot(const void* param, const MediaSinkCallbacks* cb, void* cbParam)
{
    return sink_udp_create(static_cast<const MediaSinkUdpParam*>(param), cb, cbParam);
}

} // namespace

void* sink_udp_create(const MediaSinkUdpParam* param, const MediaSinkCallbacks* cb, void* cbParam)
{
    if (!param || !cb) {
        printf("prarm err!\n");
        return nullptr;
    }
    const MediaSinkPart video = udpPart(param->bVideo, param->s32VideoPayload, param->s32VideoRtpSock,
                                        param->s32VideoRtcpSock, param->au16VideoPort);
    const MediaSinkPart audio = udpPart(param->bAudio, param->s32AudioPayload, param->s32AudioRtpSock,
                                        param->s32AudioRtcpSock, param->au16AudioPort);
    MediaSink* sink = media_sink_core_create(MEDIA_SINK_KIND_UDP, video, audio, cb, cbParam);
    if (!sink) return nullptr;
    sink->s32CtrlSock = param->s32CtrlSock;
    sink->stUdp = *param;
    return sink;
}

int sink_udp_destroy(void* handle)
{
    MediaSink* sink = media_sink_check(handle);
    if (!sink) return -1;
    if (sink->bRunning) sink_udp_stop(sink);
    media_sink_core_free(sink);
    return 0;
}

int sink_udp_start(void* handle)
{
    MediaSink* sink = media_sink_check(handle);
    if (!sink) return -1;
    if (sink->bRunning) return 0;
    sink->bRunning = 1;
    if (box_thread_start(sink->thread, "sink_udp", [sink] { sinkUdpThread(sink); }, kPriority) != 0) {
        printf("pthread_create err!\n");
        sink->bRunning = 0;
        return -1;
    }
    return 0;
}

int sink_udp_stop(void* handle)
{
    MediaSink* sink = media_sink_check(handle);
    if (!sink) return -1;
    if (!sink->bRunning) return 0;
    sink->bRunning = 0;
    box_thread_join(sink->thread);
    return 0;
}

int sink_udp_play(void* handle)
{
    MediaSink* sink = media_sink_check(handle);
    return sink ? media_sink_core_state(sink, MEDIA_SINK_PLAYING) : -1;
}

int sink_udp_pause(void* handle)
{
    MediaSink* sink = media_sink_check(handle);
    return sink ? media_sink_core_state(sink, MEDIA_SINK_PAUSED) : -1;
}

const MediaSinkFunc* media_sink_udp_func()
{
    static const MediaSinkFunc table = {createSlot, sink_udp_destroy, sink_udp_start,
                                        sink_udp_stop, sink_udp_play, sink_udp_pause};
    return &table;
}
