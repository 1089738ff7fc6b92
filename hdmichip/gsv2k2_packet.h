// Packet and EDID buffers of the repeater chip stack, and where each packet
// kind lives in the receiver's InfoFrame pages. One packet type and one EDID
// image type run through the whole stack, so no layer copies a packet into
// a shorter buffer. Constant data and types: any thread.
#pragma once
#include <array>
#include <cstdint>

// The largest packet, three header bytes and 28 body bytes.
constexpr unsigned kAvPacketSize = 31;
using AvPacket = std::array<uint8_t, kAvPacketSize>;
// The receiver's EDID memory: two 256-byte banks.
constexpr unsigned kAvEdidImageSize = 512;
using AvEdidImage = std::array<uint8_t, kAvEdidImageSize>;

// Packet kinds 0..14: 0 AVI, 1 audio InfoFrame, 2 audio channel status side,
// 3 SPD, 4..6 vendor and extended, 7 general control (no buffer), 8 and 9
// ISRC and gamut, 10 audio content protection, 14 HDR.
constexpr unsigned kAvPacketKinds = 15;
constexpr uint8_t kNoPacketRegister = 0xFF;
// Register of the packet's header on the receiver's InfoFrame page.
constexpr uint8_t RxPktID[kAvPacketKinds] = {0xE0, 0xE3, 0xEF, 0xE6, 0xF2, 0xF5, 0xF8, 0xFF,
                                             0xE9, 0xEC, 0x36, 0xFF, 0xFF, 0xFF, 0x3C};
// Register where the packet's body starts.
constexpr uint8_t RxPktPtr[kAvPacketKinds] = {0x00, 0x1C, 0x70, 0x2A, 0x8C, 0xA8, 0xC4, 0xFF,
                                              0x46, 0x54, 0x36, 0xFF, 0xFF, 0xFF, 0x20};
// Whole packet in bytes, header included (0: the kind has no buffer).
constexpr uint8_t PktSize[kAvPacketKinds] = {31, 14, 31, 31, 31, 31, 31, 0, 17, 10, 5, 0, 0, 0, 31};

static_assert(sizeof(AvPacket) == 31, "packet buffer");
