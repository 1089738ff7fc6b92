// The chip's processing blocks between the receiver and the transmitters:
// the scaler and the colour converter checks of each pass, the receiver's
// 4:2:0 input set-up, and the audio port's source. On this board no block is
// connected, so only their idle branch runs. Runs under the stack lock.
#include "hdmichip/gsv2k2_rx.h"
#include "hdmichip/gsv2k2_reg.h"
#include "hdmichip/gsv2k2_tables.inc"
#include "hdmichip/gsv2k2_tx.h"
#include "hdmichip/gsv2k2_tx_tables.h"

#include <algorithm>

using gsv::bit;
using gsv::page;
using gsv::rd;
using gsv::set_bit;
using gsv::wr;

namespace {
// Sets up the blocks between receiver and transmitter on each pass. The scaler and colour checks
// share the low three bits of clock register 0x01: the scaler uses 2 and 3, the colour block 0 and
// 1, and 4 is neutral, so an idle check resets only its own values. Both first call
// Gsv2k2CheckCp420InputSetting, which reads that field as the previous pass left it.
// AvUapiCheckLogicAudioTx works apart from them and routes the audio port.
constexpr uint8_t kSys = 0x00, kClk = 0x01, kBlock = 0x12;
constexpr uint32_t k420 = 3;

bool active(const AvPort* p)
{
    // A block counts as active only while the device names this port as its video processor and a
    // sink is attached; a missing device or resource means idle.
    const AvInternalResource* r =
        p->pstDevice != nullptr ? static_cast<const AvInternalResource*>(p->pstDevice->pvResource) : nullptr;
    return r != nullptr && r->pstVideoProc == p && p->pstVideoTo != nullptr;
}

// The scaler's output VIC for its input VICs 93..107 (0: refused).
uint8_t scaled_vic(uint8_t u8Vic)
{
    // The index is the VIC less 93: 95 gives 34, and 103 to 105 hit the zeros and are refused.
    static constexpr uint8_t kOut[15] = {32, 33, 34, 31, 16, 32, 33, 34, 31, 16, 0, 0, 0, 31, 16};
    return u8Vic >= 93 && u8Vic <= 107 ? kOut[u8Vic - 93] : 0;
}

bool auto_vic(uint8_t u8Vic)
{
    for (const uint8_t* v = Gsv2k2VideoColorAutoVicTable; *v != 0xFF; ++v)
        if (*v == u8Vic) return true;
    return false;
}

// The receiver's timing into the colour block, each value only on a change.
void copy_timing(AvPort* p, AvPort* rx)
{
    struct Move {
        uint8_t u8From, u8To;
        bool bHalf, bRoundUp;
    };
    // Each entry moves a two-byte value. Four are halved, and only the last rounds up: 45 becomes
    // 22 in the others and 23 there.
    static constexpr Move kMoves[] = {{0x0C, 0x54, false, false}, {0x26, 0x52, false, false}, {0x28, 0x56, false, false},
                                      {0x2A, 0x58, false, false}, {0x2C, 0x5A, false, false}, {0x2E, 0x5C, true, false},
                                      {0x0E, 0x5E, false, false}, {0x32, 0x60, true, false},  {0x36, 0x62, true, false},
                                      {0x3A, 0x64, true, true}};
    const uint32_t rxd = GSV2K2_RXDIG_MAP_ADDR(rx), blk = page(p, kBlock);
    for (const Move& m : kMoves) {
        uint32_t v = 0, old = 0;
        AvHalI2cReadField32(rxd, AV_MULTI_REG | m.u8From, 0xFF, 0xFF, 0, 1, 2, &v);
        if (m.bHalf) v = m.bRoundUp ? (v + 1) / 2 : v / 2;
        AvHalI2cReadField32(blk, AV_MULTI_REG | m.u8To, 0xFF, 0xFF, 0, 1, 2, &old);
        if (old != v) AvHalI2cWriteField32(blk, AV_MULTI_REG | m.u8To, 0xFF, 0xFF, 0, 1, 2, v);
    }
}
}  // namespace

int Gsv2k2CheckCp420InputSetting(AvPort* p)
{
    AvPort* rx = Gsv2k2FindHdmiRxFront(p);
    if (rx == nullptr || rx->pstRxStatus == nullptr || rx->pstRxStatus->u8InputValid != 1) return 0;
    uint8_t u8Wanted = 1;
    // 4:2:0 input takes the 4:2:0 tables only while the clock field is 0, the value
    // AvUapiCheckVideoColor writes for 4:2:0 in and something else out. With any other value it is
    // set up like ordinary input.
    if (rx->pstVideo != nullptr && rx->pstVideo->u32ColorSpace == k420) u8Wanted = rd(page(p, kClk), 0x01, 0x07) != 0;
    const uint32_t sys = page(p, kSys);
    if (rd(sys, 0x13, 0x01) == u8Wanted) return 0;
    // This bit stays set while the table is written and is cleared after it, so a new exit between
    // the two must clear it as well.
    set_bit(sys, 0xFF, 0, true);
    const bool b = rx->u32Index == 1;
    const uint8_t* t = u8Wanted ? (b ? Gsv2k2RxBInNon420Table : Gsv2k2RxAInNon420Table)
                                : (b ? Gsv2k2RxBIn420Table : Gsv2k2RxAIn420Table);
    // The table is made of page, register and value triples, ended by a page of 0xFF.
    for (; t[0] != 0xFF; t += 3) wr(page(p, t[0]), t[1], 0xFF, t[2]);
    set_bit(sys, 0xFF, 0, false);
    return 0;
}

int AvUapiCheckVideoScaler(AvPort* p)
{
    const uint32_t clk = page(p, kClk), blk = page(p, kBlock);
    if (!active(p) || p->pstScaler == nullptr) {
        const uint8_t v = rd(clk, 0x01, 0x07);
        if (v == 2 || v == 3) wr(clk, 0x01, 0x07, 4);
        return 0;
    }
    Gsv2k2CheckCp420InputSetting(p);
    set_bit(clk, 0x01, 3, true);
    // On entry the record must hold the input VIC, because a successful pass replaces it with the
    // output. 97 becomes 16, and 16 passed in again would be refused, so the caller has to refill
    // it before each call.
    const uint8_t u8Vic = p->pstScaler->u8Vic;
    const uint8_t u8Out = scaled_vic(u8Vic);
    if (u8Out == 0) {
        wr(blk, 0x66, 0xFF, 0);
        p->pstScaler->u8Vic = 0;
        return -1;
    }
    // 106 and 107 are programmed as 96 and 97, which have the same output VICs, 31 and 16.
    const uint8_t u8Reg = u8Vic == 106 ? 96 : u8Vic == 107 ? 97 : u8Vic;
    if (rd(blk, 0x66) != u8Reg) {
        wr(blk, 0x66, 0xFF, u8Reg);
        wr(blk, 0x68, 0x03, 0);
    }
    // The record now holds what the scaler sends: the content update takes
    // the AVI packet's VIC from it.
    p->pstScaler->u8Vic = u8Out;
    const bool b420 = p->pstScaler->u32ColorSpace == k420;
    wr(clk, 0x01, 0x07, b420 ? 2 : 3);
    wr(blk, 0x78, 0x70, b420 ? 4 : 0);
    wr(blk, 0x78, 0x07, 0);
    return 0;
}

int AvUapiCheckVideoColor(AvPort* p)
{
    const uint32_t clk = page(p, kClk), blk = page(p, kBlock);
    if (!active(p) || p->pstColor == nullptr) {
        if (rd(clk, 0x01, 0x07) < 2) wr(clk, 0x01, 0x07, 4);
        return 0;
    }
    const AvColorInfo& c = *p->pstColor;
    Gsv2k2CheckCp420InputSetting(p);
    wr(blk, 0x66, 0xFF, c.u8Vic);
    // Only input colour space 0 with a nonzero output is converted; other pairs leave bit 3 set,
    // as does a pair with no coefficient table.
    const bool bConvert = c.u32InColorSpace == 0 && c.u32OutColorSpace != 0;
    set_bit(clk, 0x01, 3, !bConvert);
    if (bConvert) {
        const uint8_t* t = Gsv2k2CscFind(Gsv2k2ColorClass(c.u32InColorFormat), Gsv2k2ColorClass(c.u32OutColorFormat));
        if (t == nullptr) {
            set_bit(clk, 0x01, 3, true);
        } else {
            uint8_t au8Now[kCscBytes] = {};
            AvHalI2cRdMultiField(blk, AV_MULTI_REG | 0x20, kCscBytes, au8Now);
            // The 24 bytes are compared first, so an unchanged table is not rewritten on every
            // pass.
            if (!std::equal(au8Now, au8Now + kCscBytes, t)) AvHalI2cWrMultiField(blk, AV_MULTI_REG | 0x20, kCscBytes, t);
            wr(blk, 0x38, 0x03, static_cast<uint8_t>((t[0] >> 5) & 3));
        }
    }
    const bool bIn = c.u32InColorSpace == k420, bOut = c.u32OutColorSpace == k420;
    // 4:2:0 on both sides or on neither gives 4, only at the output 1, only at the input 0. That 0
    // is what lets the next pass load the receiver's 4:2:0 tables.
    wr(clk, 0x01, 0x07, bOut && bIn ? 4 : bOut ? 1 : bIn ? 0 : 4);
    wr(blk, 0x78, 0x70, bIn && !bOut ? 4 : 0);
    wr(blk, 0x78, 0x07, bOut && !bIn ? 3 : 0);
    // Timing is copied from the receiver only when the block changes to or from 4:2:0 and the VIC
    // is not in the automatic table.
    if (bIn != bOut && !auto_vic(c.u8Vic)) {
        set_bit(blk, 0x68, 0, true);
        if (AvPort* rx = Gsv2k2FindHdmiRxFront(p)) copy_timing(p, rx);
    }
    return 0;
}

int AvUapiCheckVideoGen(AvPort*) { return 0; }

int AvUapiCheckLogicAudioTx(AvPort* p)
{
    const AvPort* src = p->pstAudioFrom;
    uint8_t v = 0xFF;
    if (src != nullptr && src->u32Kind == AvKindHdmiTx) {
        v = 0xEF;
    } else if (src != nullptr && src->pstRxStatus != nullptr && src->pstRxStatus->u8AudioPresent) {
        v = src->pstAudio != nullptr && src->pstAudio->u32AudioFlag >= 2 ? 0xEF : 0;
    }
    wr(page(p, kSys), 0x9D, 0xFF, v);
    // v is 0 only through the branch that checked src, so src is not null when pstAudio is read
    // here.
    if (v != 0 || src->pstAudio == nullptr) return 0;
    for (const uint8_t* t = ChannelStatusSfTable; t[0] != 0xFF; t += 2)
        if (t[0] == src->pstAudio->u32SampleRate) wr(GSV2K2_RXDIG_MAP_ADDR(src), 0x14, 0x07, t[1]);
    return 0;
}
