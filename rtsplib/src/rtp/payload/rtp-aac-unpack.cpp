// AAC depacketizer (AU headers of 13-bit size and 3-bit index): each access
// unit becomes one ADTS frame, AAC LC stereo at the fixed 48 kHz clock. Runs
// on the receive thread of its sink.
#include "rtsplib/src/rtp/include/rtp-packet.h"
#include "rtsplib/src/rtp/payload/rtp-payload.h"
#include "rtsplib/src/rtp/payload/rtp-unpack-util.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr int kFirstBuffer = 2048;
constexpr int kStep = 2048;
constexpr int kAdtsHeader = 7;
constexpr int kAudioRate = 48000;
constexpr int kSamplesPerFrame = 1024; // one AAC LC access unit

struct AacUnpacker {
    RtpUnpackCallbacks cb;
    void* param;
    RtpUnpackBuffer buf; // the ADTS header's room, then the access unit
    bool open = false;   // a fragmented access unit is being assembled
    int auSize = 0;      // its size from the AU header
    RtpClock clock;
};

void dropOpen(AacUnpacker* u)
{
    u->open = false;
    u->buf.fill = kAdtsHeader;
}

// The header's length field counts the bytes really assembled.
void deliver(AacUnpacker* u, uint8_t pt, uint64_t ms)
{
    const int len = u->buf.fill;
    uint8_t* h = u->buf.ptr;
    h[0] = 0xFF;
    h[1] = 0xF1;
    h[2] = 0x4C;
    h[3] = static_cast<uint8_t>(0x80 | (len >> 11));
    h[4] = static_cast<uint8_t>((len >> 3) & 0xFF);
    h[5] = static_cast<uint8_t>(((len & 7) << 5) | 0x02);
    h[6] = 0x54;
    u->cb.packet(u->param, pt, u->buf.ptr, len, ms);
}

} // namespace

void* rtp_aac_unpack_create(const RtpUnpackCallbacks* cb, void* param)
{
    if (!cb || !cb->alloc || !cb->free || !cb->packet) {
        printf("param func err!\n");
        return nullptr;
    }
    AacUnpacker* u = new (std::nothrow) AacUnpacker();
    if (!u) return nullptr;
    u->cb = *cb;
    u->param = param;
    if (!rtp_unpack_buffer_init(u->buf, u->cb, param, kFirstBuffer)) {
        delete u;
        return nullptr;
    }
    u->buf.fill = kAdtsHeader;
    return u;
}

void rtp_aac_unpack_destroy(void* unpacker)
{
    AacUnpacker* u = static_cast<AacUnpacker*>(unpacker);
    if (!u) return;
    rtp_unpack_buffer_release(u->buf, u->cb, u->param);
    delete u;
}

int rtp_aac_unpack_input(void* unpacker, const void* packet, int bytes)
{
    AacUnpacker* u = static_cast<AacUnpacker*>(unpacker);
    rtp_packet_t pkt;
    if (!u || rtp_packet_deserialize(&pkt, packet, bytes) != 0) return -1;
    const int64_t ticks = u->clock.extend(pkt.timestamp);

    const uint8_t* ptr = pkt.payload;
    const int len = pkt.payloadlen;
    if (len < 4) return -1;
    const int bits = rtp_be16(ptr);
    const int count = bits / 16;
    const int headers = 2 + 2 * count;
    if (bits % 16 != 0 || count == 0 || headers > len) {
        printf("AAC AU headers(%d bits) err!\n", bits);
        return -1;
    }
    const uint8_t* data = ptr + headers;
    const int dlen = len - headers;

    if (count == 1) {
        // One access unit, whole or a fragment of it; the marker ends it.
        const int size = rtp_be16(ptr + 2) >> 3;
        if (u->open && size != u->auSize) {
            printf("AAC data err!\n"); // the end of the open unit was lost
            dropOpen(u);
        }
        if (!u->open) {
            u->open = true;
            u->auSize = size;
        }
        if (dlen > kAdtsHeader + size - u->buf.fill ||
            !rtp_unpack_buffer_reserve(u->buf, u->cb, u->param, dlen, kStep, RTP_AAC_FRAME_MAX)) {
            printf("AAC data err!\n");
            dropOpen(u);
            return -1;
        }
        memcpy(u->buf.ptr + u->buf.fill, data, dlen);
        u->buf.fill += dlen;
        if (pkt.m) {
            const bool whole = u->buf.fill - kAdtsHeader == size;
            if (whole) deliver(u, pkt.pt, RtpClock::ms(ticks, kAudioRate));
            dropOpen(u);
            if (!whole) {
                printf("AAC data err!\n");
                return -1;
            }
        }
        return 0;
    }

    // Several whole access units, one ADTS frame each, 1024 samples apart.
    if (u->open) {
        printf("AAC data err!\n");
        dropOpen(u);
    }
    int rc = 0;
    int off = 0;
    for (int i = 0; i < count; i++) {
        const int size = rtp_be16(ptr + 2 + 2 * i) >> 3;
        if (size > dlen - off) {
            printf("AAC AU size(%d) err!\n", size);
            return -1;
        }
        if (rtp_unpack_buffer_reserve(u->buf, u->cb, u->param, size, kStep, RTP_AAC_FRAME_MAX)) {
            memcpy(u->buf.ptr + kAdtsHeader, data + off, size);
            u->buf.fill = kAdtsHeader + size;
            deliver(u, pkt.pt, RtpClock::ms(ticks + static_cast<int64_t>(i) * kSamplesPerFrame, kAudioRate));
            u->buf.fill = kAdtsHeader;
        } else {
            rc = -1;
        }
        off += size;
    }
    return rc;
}

const RtpUnpacker* rtp_aac_unpacker()
{
    static const RtpUnpacker table = {rtp_aac_unpack_create, rtp_aac_unpack_destroy, rtp_aac_unpack_input};
    return &table;
}
