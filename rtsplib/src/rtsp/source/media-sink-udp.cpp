// UDP sink: the "sink_udp" thread waits on the RTP and RTCP sockets of the
// present parts and feeds each RTP datagram to its depacketizer; RTCP is read
// and dropped. The stream connection thread starts, plays and stops it.
#include "platform/box_clock.h"
#include "platform/box_thread.h"
#include "rtsplib/src/rtsp/source/media-sink-core.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

constexpr int kPriority = 51;
constexpr size_t kDatagram = 65536;
constexpr int kBatch = 64; // datagrams taken from one socket per wake-up

enum Slot { VIDEO_RTP, VIDEO_RTCP, AUDIO_RTP, AUDIO_RTCP };

// Reads one datagram. Its length, 0 when there was nothing after all, or -1
// (printed) on a failure.
int readDatagram(int fd, std::vector<uint8_t>& buf)
{
    const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    printf("recvfrom err!\n");
    return -1;
}

void sinkUdpThread(MediaSink* sink)
{
    std::vector<uint8_t> buf(kDatagram);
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
            // Take what the socket holds (a burst at most), not one datagram
            // per wake-up.
            int k = 0;
            for (; k < kBatch; k++) {
                const int len = readDatagram(fds[i].fd, buf);
                if (len < 0) failed = true;
                if (len <= 0) break;
                taken++;
                if (slots[i] == VIDEO_RTP) {
                    const int rc = media_sink_input(sink->stVideo, buf.data(), len);
                    if (rc == RTP_UNPACK_DROPPING && lastVideoRc != RTP_UNPACK_DROPPING)
                        media_sink_report(sink, MEDIA_SINK_ERR_DROPPED);
                    lastVideoRc = rc;
                } else if (slots[i] == AUDIO_RTP) {
                    media_sink_input(sink->stAudio, buf.data(), len);
                }
            }
            if (k == kBatch) backlog = true;
        }
        // While data flows, let a few packets gather before the next wait:
        // one wake-up then serves several of them. Behind a backlog (after a
        // burst) go straight on: a pause there only delays what is queued.
        if (taken > 0 && !backlog && set.s32UdpGatherUs > 0) box_sleep_us(static_cast<uint32_t>(set.s32UdpGatherUs));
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
