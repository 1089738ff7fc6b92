// Short forms for the register driver's files: fixed pages, the routed
// receiver, and a bit or a field of one register, read or written, and a
// 1-then-0 pulse.
// Same threads as the field operations (the stack lock's holder).
#pragma once
#include <cstdint>

#include "hdmichip/av_types.h"
#include "hdmichip/gsv2k2.h"
#include "hdmichip/hal.h"

namespace gsv {
inline uint32_t page(const AvPort* p, uint8_t u8Page) { return GSV2K2_PAGE_ADDR(p, u8Page); }
inline unsigned idx(const AvPort* p) { return static_cast<unsigned>(p->u32Index); }
// Transmitter A or B.
inline bool is_tx_index(const AvPort* p) { return p != nullptr && (p->u32Index == 4 || p->u32Index == 5); }
// Transmitter A or B with the records the transmitter driver uses.
inline bool is_tx(const AvPort* p)
{
    return is_tx_index(p) && p->pstTxStatus != nullptr && p->pstTxHdcp != nullptr && p->pstVideo != nullptr &&
           p->pstAudio != nullptr;
}
// The receiver that is routed to the transmitters now.
inline bool routed(const AvPort* p)
{
    return p->pstDevice != nullptr && p->pstDevice->pvResource != nullptr &&
           static_cast<AvInternalResource*>(p->pstDevice->pvResource)->pstRoutedRx == p;
}

// The field under the mask, shifted down to bit 0.
inline uint8_t rd(uint32_t u32Page, uint8_t u8Reg, uint8_t u8Mask = 0xFF)
{
    uint8_t u8Shift = 0;
    while (u8Mask != 0 && !((u8Mask >> u8Shift) & 1)) ++u8Shift;
    uint8_t v = 0;
    AvHalI2cReadField8(u32Page, u8Reg, u8Mask, u8Shift, &v);
    return v;
}
inline bool bit(uint32_t u32Page, uint8_t u8Reg, unsigned n) { return rd(u32Page, u8Reg, uint8_t(1u << n)) != 0; }

inline void wr(uint32_t u32Page, uint8_t u8Reg, uint8_t u8Mask, uint8_t u8Value)
{
    uint8_t u8Shift = 0;
    while (u8Mask != 0 && !((u8Mask >> u8Shift) & 1)) ++u8Shift;
    AvHalI2cWriteField8(u32Page, u8Reg, u8Mask, u8Shift, u8Value);
}
inline void set_bit(uint32_t u32Page, uint8_t u8Reg, unsigned n, bool on)
{
    wr(u32Page, u8Reg, uint8_t(1u << n), on ? 1 : 0);
}
inline void pulse(uint32_t u32Page, uint8_t u8Reg, unsigned n)
{
    set_bit(u32Page, u8Reg, n, true);
    set_bit(u32Page, u8Reg, n, false);
}
// Writes the field only when it reads otherwise.
inline void wr_if_differs(uint32_t u32Page, uint8_t u8Reg, uint8_t u8Mask, uint8_t u8Value)
{
    if (rd(u32Page, u8Reg, u8Mask) != u8Value) wr(u32Page, u8Reg, u8Mask, u8Value);
}
}  // namespace gsv
