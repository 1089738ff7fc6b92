// Linear PCM depacketizer: frames sent in fragments, each behind a 4-byte
// header with first/last flags and the frame's total length, at the fixed
// 48 kHz clock. Runs on the receive thread of its sink.
#include "rtsplib/src/rtp/include/rtp-packet.h"
#include "rtsplib/src/rtp/payload/rtp-payload.h"
#include "rtsplib/src/rtp/payload/rtp-unpack-util.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr int kFirstBuffer = 8192;
constexpr int kStep = 4096;
constexpr int kHeader = 4;
constexpr int kAudioRate = 48000;
constexpr uint8_t kFirst = 0x10;
constexpr uint8_t kLast = 0x80;

struct PcmUnpacker {
    RtpUnpackCallbacks cb;
    void* param;
    RtpUnpackBuffer buf;
    bool open = false; // a frame is being assembled
    int total = 0;     // its declared length
    RtpClock clock;
};

void dropOpen(PcmUnpacker* u)
{
    u->open = false;
    u->buf.fill = 0;
}

} // namespace

void* rtp_pcm_unpack_create(const RtpUnpackCallbacks* cb, void* param)
{
    if (!cb || !cb->alloc || !cb->free || !cb->packet) {
        printf("param func err!\n");
        return nullptr;
    }
    PcmUnpacker* u = new (std::nothrow) PcmUnpacker();
    if (!u) return nullptr;
    u->cb = *cb;
    u->param = param;
    if (!rtp_unpack_buffer_init(u->buf, u->cb, param, kFirstBuffer)) {
        delete u;
        return nullptr;
    }
    return u;
}

void rtp_pcm_unpack_destroy(void* unpacker)
{
    PcmUnpacker* u = static_cast<PcmUnpacker*>(unpacker);
    if (!u) return;
    rtp_unpack_buffer_release(u->buf, u->cb, u->param);
    delete u;
}

int rtp_pcm_unpack_input(void* unpacker, const void* packet, int bytes)
{
    PcmUnpacker* u = static_cast<PcmUnpacker*>(unpacker);
    rtp_packet_t pkt;
    if (!u || rtp_packet_deserialize(&pkt, packet, bytes) != 0) return -1;
    const uint64_t ms = RtpClock::ms(u->clock.extend(pkt.timestamp), kAudioRate);

    const uint8_t* ptr = pkt.payload;
    if (pkt.payloadlen < kHeader) return -1;
    const uint8_t flags = ptr[1];
    const int total = rtp_be16(ptr + 2);
    const int frag = pkt.payloadlen - kHeader;

    if (flags & kFirst) {
        if (u->open) {
            // Its last fragment was lost: drop it and begin the new frame.
            printf("PCM start err!\n");
            dropOpen(u);
        }
        u->open = true;
        u->total = total;
    } else if (!u->open) {
        printf("PCM pack err!\n");
        return -1;
    }
    // A fragment of another frame, or more bytes than the frame declared.
    if (total != u->total || frag > u->total - u->buf.fill ||
        !rtp_unpack_buffer_reserve(u->buf, u->cb, u->param, frag, kStep, RTP_PCM_FRAME_MAX)) {
        printf("PCM data err!\n");
        dropOpen(u);
        return -1;
    }
    memcpy(u->buf.ptr + u->buf.fill, ptr + kHeader, frag);
    u->buf.fill += frag;
    if (flags & kLast) {
        const bool whole = u->buf.fill == u->total;
        if (whole) u->cb.packet(u->param, pkt.pt, u->buf.ptr, u->buf.fill, ms);
        dropOpen(u);
        if (!whole) {
            printf("PCM data err!\n");
            return -1;
        }
    }
    return 0;
}

const RtpUnpacker* rtp_pcm_unpacker()
{
    static const RtpUnpacker table = {rtp_pcm_unpack_create, rtp_pcm_unpack_destroy, rtp_pcm_unpack_input};
    return &table;
}
