// H.265 depacketizer: single NAL units, aggregation packets and
// fragmentation units become whole NAL units in the sink's buffer; after a
// lost packet it drops fragments until the next unit start. Runs on the
// receive thread of its sink; each instance keeps its own state.
#include "platform/box_clock.h"
#include "rtsplib/src/rtp/include/rtp-packet.h"
#include "rtsplib/src/rtp/payload/rtp-payload.h"
#include "rtsplib/src/rtp/payload/rtp-unpack-util.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr int kFirstBuffer = 512000;
constexpr int kStep = 102400;
constexpr int kVideoRate = 90000;
constexpr uint8_t kAggregation = 48;
constexpr uint8_t kFragment = 49;
constexpr uint8_t kPaci = 50;

struct H265Unpacker {
    RtpUnpackCallbacks cb;
    void* param;
    RtpUnpackBuffer buf;
    bool open = false;     // a fragmented unit is being assembled
    bool dropping = false; // a packet was lost: wait for the next unit start
    uint16_t seq = 0;
    uint64_t seqTime = 0;
    RtpClock clock;
};

void dropOpen(H265Unpacker* u)
{
    u->open = false;
    u->buf.fill = 0;
}

int deliverCopy(H265Unpacker* u, uint8_t hdr, const uint8_t* data, int bytes, uint64_t ms)
{
    if (!rtp_unpack_buffer_reserve(u->buf, u->cb, u->param, bytes, kStep, RTP_VIDEO_UNIT_MAX)) return -1;
    if (bytes > 0) memcpy(u->buf.ptr, data, bytes);
    u->cb.packet(u->param, hdr, u->buf.ptr, bytes, ms);
    return 0;
}

// Aggregation packet: behind the 2-byte payload header, units each preceded
// by a 16-bit size, so parameter sets sent together each reach the decoder.
int aggregation(H265Unpacker* u, const uint8_t* ptr, int bytes, uint64_t ms)
{
    if (bytes < 4) return -1;
    int rc = 0;
    ptr += 2;
    bytes -= 2;
    while (bytes >= 4) {
        const int size = rtp_be16(ptr);
        ptr += 2;
        bytes -= 2;
        if (size < 2 || size > bytes) {
            printf("AP nal size(%d) err!\n", size);
            return -1;
        }
        if (deliverCopy(u, ptr[0], ptr + 1, size - 1, ms) != 0) rc = -1;
        ptr += size;
        bytes -= size;
    }
    return rc;
}

int fragment(H265Unpacker* u, const uint8_t* ptr, int bytes, uint64_t ms)
{
    if (bytes < 3) return -1;
    const uint8_t fu = ptr[2];
    if (u->dropping) {
        printf("ptr %x %x %x\n", ptr[0], ptr[1], ptr[2]);
        if (!(fu & 0x80)) return -2;
        u->dropping = false;
        dropOpen(u);
    }
    if (fu & 0x80) {
        if (u->open) {
            // Its end was lost: drop it and begin the new unit.
            printf("FU_A start err %d!\n", u->buf.fill);
            dropOpen(u);
        }
        if (!rtp_unpack_buffer_reserve(u->buf, u->cb, u->param, 1, kStep, RTP_VIDEO_UNIT_MAX)) return -1;
        u->buf.ptr[0] = ptr[1] & 7;
        u->buf.fill = 1;
        u->open = true;
    } else if (!u->open) {
        printf("FU_A pack err!\n");
        return -1;
    }
    const int frag = bytes - 3;
    if (!rtp_unpack_buffer_reserve(u->buf, u->cb, u->param, frag, kStep, RTP_VIDEO_UNIT_MAX)) {
        dropOpen(u);
        return -1;
    }
    memcpy(u->buf.ptr + u->buf.fill, ptr + 3, frag);
    u->buf.fill += frag;
    if (fu & 0x40) {
        u->cb.packet(u->param, static_cast<uint8_t>(((fu & 0x3F) << 1) & 0x7E), u->buf.ptr, u->buf.fill, ms);
        dropOpen(u);
    }
    return 0;
}

} // namespace

void* rtp_h265_unpack_create(const RtpUnpackCallbacks* cb, void* param)
{
    if (!cb || !cb->alloc || !cb->free || !cb->packet) {
        printf("param func err!\n");
        return nullptr;
    }
    H265Unpacker* u = new (std::nothrow) H265Unpacker();
    if (!u) return nullptr;
    u->cb = *cb;
    u->param = param;
    if (!rtp_unpack_buffer_init(u->buf, u->cb, param, kFirstBuffer)) {
        delete u;
        return nullptr;
    }
    return u;
}

void rtp_h265_unpack_destroy(void* unpacker)
{
    H265Unpacker* u = static_cast<H265Unpacker*>(unpacker);
    if (!u) return;
    rtp_unpack_buffer_release(u->buf, u->cb, u->param);
    delete u;
}

int rtp_h265_unpack_input(void* unpacker, const void* packet, int bytes)
{
    H265Unpacker* u = static_cast<H265Unpacker*>(unpacker);
    rtp_packet_t pkt;
    if (!u) return -1;
    if (rtp_packet_deserialize(&pkt, packet, bytes) != 0) {
        printf("recv rtp packet err!\n");
        return -1;
    }

    const uint64_t now = box_now_ms();
    if (pkt.seq != static_cast<uint16_t>(u->seq + 1)) {
        printf("---seq %d %lld  recv_seq %d %lld \n", u->seq, static_cast<long long>(u->seqTime), pkt.seq,
               static_cast<long long>(now));
        u->dropping = true;
    }
    u->seq = pkt.seq;
    u->seqTime = now;
    const uint64_t ms = RtpClock::ms(u->clock.extend(pkt.timestamp), kVideoRate);

    const uint8_t* ptr = pkt.payload;
    if (pkt.payloadlen < 2) return -1; // not even a payload header
    const uint8_t type = (ptr[0] >> 1) & 0x3F;
    int rc = 0;
    if (type == kFragment) {
        rc = fragment(u, ptr, pkt.payloadlen, ms);
    } else if (type == kPaci) {
        printf("Not supported PACI(%d) packet\n", type);
    } else {
        u->dropping = false;
        dropOpen(u);
        rc = type == kAggregation ? aggregation(u, ptr, pkt.payloadlen, ms)
                                  : deliverCopy(u, ptr[0], ptr + 1, pkt.payloadlen - 1, ms);
    }
    if (rc == -1) return -1;
    return u->dropping ? -2 : rc;
}

const RtpUnpacker* rtp_h265_unpacker()
{
    static const RtpUnpacker table = {rtp_h265_unpack_create, rtp_h265_unpack_destroy, rtp_h265_unpack_input};
    return &table;
}
