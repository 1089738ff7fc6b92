// G.711 depacketizer: every payload is one frame at the 8 kHz clock. Runs on
// the receive thread of its sink.
#include "rtsplib/src/rtp/include/rtp-packet.h"
#include "rtsplib/src/rtp/payload/rtp-payload.h"
#include "rtsplib/src/rtp/payload/rtp-unpack-util.h"

#include <cstdio>
#include <new>

namespace {

// Hands each parsed RTP payload straight to the owner's packet callback, with the payload type and
// a millisecond time. The create, destroy and input functions are reached through one static
// table. The instance carries the callbacks and the clock, whose state must last from packet to
// packet.
constexpr int kAudioRate = 8000;

struct G711Unpacker {
    RtpUnpackCallbacks cb;
    void* param;
    RtpClock clock;
};

} // namespace

void* rtp_g711_unpack_create(const RtpUnpackCallbacks* cb, void* param)
{
    // alloc and free are not required, since no output buffer is used here.
    if (!cb || !cb->packet) {
        printf("param func err!\n");
        return nullptr;
    }
    G711Unpacker* u = new (std::nothrow) G711Unpacker();
    if (!u) return nullptr;
    u->cb = *cb;
    u->param = param;
    return u;
}

void rtp_g711_unpack_destroy(void* unpacker) { delete static_cast<G711Unpacker*>(unpacker); }

int rtp_g711_unpack_input(void* unpacker, const void* packet, int bytes)
{
    G711Unpacker* u = static_cast<G711Unpacker*>(unpacker);
    rtp_packet_t pkt;
    if (!u || rtp_packet_deserialize(&pkt, packet, bytes) != 0) return -1;
    // 160 ticks, for example, are 20 ms at this rate.
    const uint64_t ms = RtpClock::ms(u->clock.extend(pkt.timestamp), kAudioRate);
    u->cb.packet(u->param, pkt.pt, pkt.payload, pkt.payloadlen, ms);
    return 0;
}

const RtpUnpacker* rtp_g711_unpacker()
{
    static const RtpUnpacker table = {rtp_g711_unpack_create, rtp_g711_unpack_destroy, rtp_g711_unpack_input};
    return &table;
}
