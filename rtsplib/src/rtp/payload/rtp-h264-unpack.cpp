// H.264 depacketizer: single NAL units, STAP-A and FU-A become whole NAL
// units in the sink's buffer. Runs on the receive thread of its sink.
#include "rtsplib/src/rtp/include/rtp-packet.h"
#include "rtsplib/src/rtp/payload/rtp-payload.h"
#include "rtsplib/src/rtp/payload/rtp-unpack-util.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Sorts RTP packets by the low five bits of their first payload byte and passes NAL units to the
// packet callback, the header byte apart from the bytes behind it. Complete units are copied to
// the start of the output buffer, while fragments gather there across calls until the end flag
// arrives. Both paths share that buffer, so an open unit is dropped before a complete one is
// written. A gap in the sequence numbers also drops it.
constexpr int kFirstBuffer = 512000;
constexpr int kStep = 102400;
constexpr int kVideoRate = 90000;

struct H264Unpacker {
    RtpUnpackCallbacks cb;
    void* param;
    RtpUnpackBuffer buf;
    bool open = false; // an FU-A unit is being assembled
    // False until the first packet, so that its arbitrary sequence number is not taken for a gap.
    bool haveSeq = false;
    uint16_t seq = 0;
    RtpClock clock;
};

bool validType(uint8_t type) { return type >= 1 && type <= 23; }

// A unit that lost a fragment is never delivered.
void dropOpen(H264Unpacker* u)
{
    u->open = false;
    u->buf.fill = 0;
}

// Callers leave the fill at 0 first, because the copy goes to the start of the buffer. With 0
// bytes the callback still gets the header.
int deliverCopy(H264Unpacker* u, uint8_t hdr, const uint8_t* data, int bytes, uint64_t ms)
{
    if (!rtp_unpack_buffer_reserve(u->buf, u->cb, u->param, bytes, kStep, RTP_VIDEO_UNIT_MAX)) return -1;
    if (bytes > 0) memcpy(u->buf.ptr, data, bytes);
    u->cb.packet(u->param, hdr, u->buf.ptr, bytes, ms);
    return 0;
}

int stapA(H264Unpacker* u, const uint8_t* ptr, int bytes, uint64_t ms)
{
    int rc = 0;
    ptr++;
    bytes--;
    // A unit needs two size bytes and at least its header byte; a shorter tail is ignored.
    while (bytes >= 3) {
        const int size = rtp_be16(ptr);
        ptr += 2;
        bytes -= 2;
        if (size == 0 || size > bytes) {
            // The framing is lost: the units behind this one cannot be found.
            printf("STAP-A nal size(%d) err!\n", size);
            return -1;
        }
        if (!validType(ptr[0] & 0x1F)) {
            printf("STAP-A nal(%d) err!\n", ptr[0] & 0x1F);
            // The size is still good, so only this unit is skipped and the walk goes on. The
            // result is -1 even if other units were delivered.
            rc = -1;
        } else if (deliverCopy(u, ptr[0], ptr + 1, size - 1, ms) != 0) {
            rc = -1;
        }
        ptr += size;
        bytes -= size;
    }
    return rc;
}

int fuA(H264Unpacker* u, const uint8_t* ptr, int bytes, uint64_t ms)
{
    if (bytes < 2) return -1;
    const uint8_t fu = ptr[1];
    const uint8_t type = fu & 0x1F;
    if (!validType(type)) {
        printf("FU_A nal(%d) err!\n", type);
        dropOpen(u);
        return -1;
    }
    if (fu & 0x80) {
        if (u->open) {
            // Its end was lost: drop it and begin the new unit.
            printf("FU_A start err!\n");
            dropOpen(u);
        }
        u->open = true;
        u->buf.fill = 0;
    } else if (!u->open) {
        printf("FU_A pack err!\n");
        return -1;
    }
    // Two bytes are the FU indicator and FU header; neither goes into the buffer.
    const int frag = bytes - 2;
    if (!rtp_unpack_buffer_reserve(u->buf, u->cb, u->param, frag, kStep, RTP_VIDEO_UNIT_MAX)) {
        dropOpen(u);
        return -1;
    }
    // The reserve may have moved the buffer, so its pointer is read afresh here.
    memcpy(u->buf.ptr + u->buf.fill, ptr + 2, frag);
    u->buf.fill += frag;
    if (fu & 0x40) {
        // Rebuilds the NAL header from the top three bits of the indicator and the type in the FU
        // header: 0x7C and 0x45 give 0x60 | 5 = 0x65.
        u->cb.packet(u->param, static_cast<uint8_t>((ptr[0] & 0xE0) | type), u->buf.ptr, u->buf.fill, ms);
        dropOpen(u);
    }
    return 0;
}

} // namespace

void* rtp_h264_unpack_create(const RtpUnpackCallbacks* cb, void* param)
{
    if (!cb || !cb->alloc || !cb->free || !cb->packet) {
        printf("param func err!\n");
        return nullptr;
    }
    H264Unpacker* u = new (std::nothrow) H264Unpacker();
    if (!u) return nullptr;
    u->cb = *cb;
    u->param = param;
    if (!rtp_unpack_buffer_init(u->buf, u->cb, param, kFirstBuffer)) {
        // No buffer was obtained, so there is none to release.
        delete u;
        return nullptr;
    }
    return u;
}

void rtp_h264_unpack_destroy(void* unpacker)
{
    H264Unpacker* u = static_cast<H264Unpacker*>(unpacker);
    if (!u) return;
    // Must come before the delete, as the buffer goes back through the callbacks kept in the
    // instance.
    rtp_unpack_buffer_release(u->buf, u->cb, u->param);
    delete u;
}

int rtp_h264_unpack_input(void* unpacker, const void* packet, int bytes)
{
    H264Unpacker* u = static_cast<H264Unpacker*>(unpacker);
    rtp_packet_t pkt;
    if (!u || rtp_packet_deserialize(&pkt, packet, bytes) != 0) return -1;

    // A lost packet may have held the rest of the open unit.
    if (u->haveSeq && pkt.seq != static_cast<uint16_t>(u->seq + 1)) dropOpen(u);
    u->haveSeq = true;
    // Stored after a gap too, so the next packet is compared with this one. The 16-bit cast above
    // lets 0 follow 65535; a repeated number counts as a gap.
    u->seq = pkt.seq;
    const uint64_t ms = RtpClock::ms(u->clock.extend(pkt.timestamp), kVideoRate);

    const uint8_t* ptr = pkt.payload;
    const uint8_t nal = ptr[0] & 0x1F;
    // Type 30 is passed on like a single unit, though validType refuses it inside STAP-A and FU-A.
    if ((nal >= 1 && nal <= 23) || nal == 30) {
        dropOpen(u);
        return deliverCopy(u, ptr[0], ptr + 1, pkt.payloadlen - 1, ms);
    }
    switch (nal) {
    case 24:
        dropOpen(u);
        return stapA(u, ptr, pkt.payloadlen, ms);
    case 28:
        return fuA(u, ptr, pkt.payloadlen, ms);
    // Unsupported types count as taken and leave an open FU-A unit as it is.
    case 25:
        printf("Not supported STAP-B(%d) packet\n", nal);
        return 0;
    case 26:
        printf("Not supported MTAP16(%d) packet\n", nal);
        return 0;
    case 27:
        printf("Not supported MTAP24(%d) packet\n", nal);
        return 0;
    case 29:
        printf("Not supported FU-B(%d) packet\n", nal);
        return 0;
    default:
        printf("Not supported nal(%d) packet\n", ptr[0]);
        return 0;
    }
}

const RtpUnpacker* rtp_h264_unpacker()
{
    static const RtpUnpacker table = {rtp_h264_unpack_create, rtp_h264_unpack_destroy, rtp_h264_unpack_input};
    return &table;
}
