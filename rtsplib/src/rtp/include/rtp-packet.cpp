// Reader of the fixed RTP header (version, flags, CSRC list, header
// extension, padding) in front of every received packet. Pure; called on the
// receive thread of a sink.
#include "rtsplib/src/rtp/include/rtp-packet.h"

#include <cstring>

namespace {

uint32_t be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

} // namespace

int rtp_packet_deserialize(rtp_packet_t* pkt, const void* data, int bytes)
{
    if (!pkt || !data || bytes < RTP_FIXED_HEADER) return -1;
    const uint8_t* ptr = static_cast<const uint8_t*>(data);
    memset(pkt, 0, sizeof(*pkt));

    pkt->v = ptr[0] >> 6;
    pkt->p = (ptr[0] >> 5) & 1;
    pkt->x = (ptr[0] >> 4) & 1;
    pkt->cc = ptr[0] & 0x0F;
    pkt->m = ptr[1] >> 7;
    pkt->pt = ptr[1] & 0x7F;
    pkt->seq = be16(ptr + 2);
    pkt->timestamp = be32(ptr + 4);
    pkt->ssrc = be32(ptr + 8);
    if (pkt->v != 2) return -1;

    int hdrlen = RTP_FIXED_HEADER + 4 * pkt->cc;
    if (bytes < hdrlen) return -1;
    for (int i = 0; i < pkt->cc; i++) pkt->csrc[i] = be32(ptr + RTP_FIXED_HEADER + 4 * i);

    if (pkt->x) {
        if (bytes - hdrlen < 4) return -1;
        const int words = be16(ptr + hdrlen + 2);
        pkt->extprofile = be16(ptr + hdrlen);
        if (bytes - hdrlen - 4 < 4 * words) return -1;
        pkt->extension = ptr + hdrlen + 4;
        pkt->extlen = 4 * words;
        hdrlen += 4 + 4 * words;
    }

    int payloadlen = bytes - hdrlen;
    if (pkt->p) {
        // The last byte counts the padding, itself included.
        const int padding = ptr[bytes - 1];
        if (padding == 0 || padding > payloadlen) return -1;
        payloadlen -= padding;
    }
    if (payloadlen <= 0) return -1;
    pkt->payload = ptr + hdrlen;
    pkt->payloadlen = payloadlen;
    return 0;
}
