// Packet enables of the repeater chip's transmitters: each packet kind has an
// enable bit on the digital page and, but for the audio sample packets, a
// hold bit in the packet page's update-hold field, which keeps the display
// on the old packet while a new body is written. Runs under the stack lock.
#include "hdmichip/gsv2k2_reg.h"
#include "hdmichip/gsv2k2_tx.h"

namespace {
struct PacketEnable {
    uint16_t u16Kind;
    uint8_t u8Reg;       // digital page
    uint8_t u8Bit;
    uint16_t u16Hold;    // 0: no hold bit, and not written while holding
};
constexpr PacketEnable kEnables[] = {
    {0x0001, 0x50, 1, 0x0002}, {0x0002, 0x50, 3, 0x0008}, {0x0004, 0x51, 3, 0x0020}, {0x0008, 0x50, 2, 0x0004},
    {0x0010, 0x51, 4, 0x0040}, {0x0020, 0x51, 4, 0x0080}, {0x0040, 0x51, 5, 0x0100}, {0x0080, 0x51, 2, 0x0200},
    {0x0100, 0x50, 4, 0x0010}, {0x0200, 0x50, 0, 0x0001}, {0x0800, 0x51, 1, 0x0000}, {0x1000, 0x51, 0, 0x0000},
    {0x2000, 0x51, 6, 0x0400}, {0x4000, 0x51, 7, 0x0800},
};
constexpr uint8_t kHoldReg = 0xFB;
constexpr uint8_t kHold = 2, kEnable = 1;
}  // namespace

int AvUapiTxEnableInfoFrames(AvPort* p, uint16_t u16KindMask, uint8_t u8Mode)
{
    if (p == nullptr || (p->u32Index != 4 && p->u32Index != 5)) return 0;
    const uint32_t pkt = GSV2K2_TXPKT_MAP_ADDR(p), dig = GSV2K2_TXDIG_MAP_ADDR(p);
    // One read and one write of the whole field, whatever the kinds.
    uint8_t au8Field[2] = {};
    AvHalI2cRdMultiField(pkt, AV_MULTI_REG | kHoldReg, 2, au8Field);
    uint32_t u32Hold = static_cast<uint32_t>((au8Field[0] & 0x7F) << 8 | au8Field[1]);
    for (const PacketEnable& e : kEnables) {
        if (!(u16KindMask & e.u16Kind)) continue;
        if (u8Mode == kHold) {
            u32Hold |= e.u16Hold;
            continue;
        }
        u32Hold &= ~uint32_t{e.u16Hold};
        gsv::set_bit(dig, e.u8Reg, e.u8Bit, u8Mode == kEnable);
    }
    au8Field[0] = static_cast<uint8_t>((au8Field[0] & 0x80) | (u32Hold >> 8 & 0x7F));
    au8Field[1] = static_cast<uint8_t>(u32Hold);
    AvHalI2cWrMultiField(pkt, AV_MULTI_REG | kHoldReg, 2, au8Field);
    return 0;
}
