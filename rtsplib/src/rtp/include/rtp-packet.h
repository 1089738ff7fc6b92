// Reader of the fixed RTP header (version, flags, CSRC list, header
// extension, padding) in front of every received packet. Pure; called on the
// receive thread of a sink.
#pragma once
#include <cstdint>

enum { RTP_FIXED_HEADER = 12 };

struct rtp_packet_t {
    uint8_t v;   // version, always 2 once read
    uint8_t p;   // padding flag
    uint8_t x;   // extension flag
    uint8_t cc;  // CSRC count
    uint8_t m;   // marker bit
    uint8_t pt;  // payload type
    uint16_t seq;
    uint32_t timestamp;
    uint32_t ssrc;
    uint32_t csrc[16];

    uint16_t extprofile;      // bytes 0-1 of the extension header
    const uint8_t* extension; // extension data behind its 4-byte header
    int extlen;               // in bytes

    const uint8_t* payload; // points into the packet
    int payloadlen;         // at least 1 once read
};

// Reads the header of `bytes` bytes at `data`. 0, or -1 for a truncated
// packet, a version other than 2, a CSRC list, extension or padding that runs
// past the end, a padding count of 0, or an empty payload.
int rtp_packet_deserialize(rtp_packet_t* pkt, const void* data, int bytes);
