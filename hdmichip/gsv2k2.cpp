// Page map, resource record and chip initialisation of the repeater chip
// driver. Runs in the thread that holds the stack lock.
#include "hdmichip/gsv2k2.h"

#include "hdmichip/gsv2k2_tables.inc"
#include "hdmichip/hal.h"
#include "hdmichip/uapi.h"
#include "platform/box_clock.h"

#include <initializer_list>

// Maps a port to the address word of its register page and brings the chip up once per device. The
// driver's register access builds on these page functions, which combine the device's base address
// with a page number chosen by core select or by port index. AvUapiInitDevice resets the chip,
// loads the tables, waits for the MPLL and then links this one record into the device, where the
// receiver code finds the routed port.
AvInternalResource InternalResource;

namespace {
constexpr uint8_t kNoCore = 0xFF;

// Pages shared by all cores.
constexpr uint32_t kSysPage = 0x00;
constexpr uint32_t kClkPage = 0x01;
constexpr uint32_t kMeasPage = 0x02;

constexpr uint8_t kRegSoftReset = 0xFF;
constexpr uint8_t kRegPathSelect = 0x05;
constexpr uint8_t kRegMpllState = 0x9C;
constexpr uint8_t kRegMpllCheck = 0x91;
constexpr uint8_t kRegMpllCtrlA = 0xC5;
constexpr uint8_t kRegMpllCtrlB = 0xC6;
constexpr uint8_t kMpllLocked = 0x20;
constexpr uint8_t kMpllGoodLow = 0x81;
constexpr uint8_t kMpllGoodHigh = 0x95;
constexpr uint16_t kMpllPassLimit = 0x5000;
constexpr uint16_t kMpllWaitLimit = 0x5FFF;
constexpr int kMpllStateReads = 15;

uint32_t base(const AvPort* p)
{
    // A break anywhere in the chain from port to address gives 0, the same value the page
    // functions use for "no such page".
    return (p != nullptr && p->pstDevice != nullptr && p->pstDevice->pu32Address != nullptr)
               ? *p->pstDevice->pu32Address
               : 0;
}

// The page of core A or B by the port's core select.
uint32_t by_core(const AvPort* p, uint32_t u32PageA, uint32_t u32PageB)
{
    // Without this test a port with no device would give the bare page number, such as 0x20, which
    // callers could not tell from a real address.
    if (base(p) == 0) return 0;
    switch (p->au8CoreSel[0]) {
    case 0: return base(p) | u32PageA;
    case 1: return base(p) | u32PageB;
    default: return 0;
    }
}

// The page of core A or B by the port's index.
uint32_t by_index(const AvPort* p, uint32_t u32IndexA, uint32_t u32PageA, uint32_t u32PageB)
{
    if (base(p) == 0) return 0;
    // The second core is the next index: with kTxA = 4, index 4 takes page A, 5 takes page B and
    // others get 0.
    if (p->u32Index == u32IndexA) return base(p) | u32PageA;
    if (p->u32Index == u32IndexA + 1) return base(p) | u32PageB;
    return 0;
}
constexpr uint32_t kRxA = 0, kTxA = 4;

void write_reg(uint32_t u32Base, uint32_t u32Page, uint8_t u8Reg, uint8_t u8Value)
{
    AvHalI2cWriteField8(u32Base | u32Page, u8Reg, 0xFF, 0, u8Value);
}
}  // namespace

uint32_t GSV2K2_RXDIG_MAP_ADDR(const AvPort* p) { return by_core(p, 0x20, 0x30); }
uint32_t GSV2K2_RX2P2_MAP_ADDR(const AvPort* p) { return by_core(p, 0x21, 0x31); }
uint32_t GSV2K2_RXAUD_MAP_ADDR(const AvPort* p) { return by_core(p, 0x22, 0x32); }
uint32_t GSV2K2_RXSCDC_MAP_ADDR(const AvPort* p) { return by_core(p, 0x23, 0x33); }
uint32_t GSV2K2_RXINFO_MAP_ADDR(const AvPort* p) { return by_core(p, 0x24, 0x34); }
uint32_t GSV2K2_RXINFO2_MAP_ADDR(const AvPort* p) { return by_core(p, 0x25, 0x35); }
uint32_t GSV2K2_RXRPT_MAP_ADDR(const AvPort* p) { return by_core(p, 0x26, 0x36); }
uint32_t GSV2K2_RXLN0_MAP_ADDR(const AvPort* p) { return by_index(p, kRxA, 0x27, 0x37); }
uint32_t GSV2K2_RXLN1_MAP_ADDR(const AvPort* p) { return by_index(p, kRxA, 0x28, 0x38); }
uint32_t GSV2K2_RXLN2_MAP_ADDR(const AvPort* p) { return by_index(p, kRxA, 0x29, 0x39); }
uint32_t GSV2K2_RXLN_MAP_ADDR(const AvPort* p) { return GSV2K2_RXLN0_MAP_ADDR(p); }
uint32_t GSV2K2_TXDIG_MAP_ADDR(const AvPort* p) { return by_core(p, 0x40, 0x50); }
uint32_t GSV2K2_TXCEC_MAP_ADDR(const AvPort* p) { return by_index(p, kTxA, 0x41, 0x51); }
uint32_t GSV2K2_TXPKT_MAP_ADDR(const AvPort* p) { return by_core(p, 0x42, 0x52); }
uint32_t GSV2K2_TXPHY_MAP_ADDR(const AvPort* p) { return by_index(p, kTxA, 0x60, 0x70); }
uint32_t GSV2K2_TXEDID_MAP_ADDR(const AvPort* p) { return by_index(p, kTxA, 0x61, 0x71); }
uint32_t GSV2K2_TX2P2_MAP_ADDR(const AvPort* p) { return by_index(p, kTxA, 0x62, 0x72); }
// No core or index check here, so this works for any port that has a device.
uint32_t GSV2K2_PAGE_ADDR(const AvPort* p, uint8_t u8Page) { return base(p) | u8Page; }

void Gsv2k2MpllProtect(uint32_t u32Base)
{
    const uint32_t clk = u32Base | kClkPage;
    const uint32_t meas = u32Base | kMeasPage;
    uint8_t u8Saved = 0;
    // The path selector is borrowed for the measurement, so its three bits are kept and put back
    // on the single way out.
    AvHalI2cReadField8(clk, kRegPathSelect, 0x07, 0, &u8Saved);
    AvHalI2cWriteField8(clk, kRegPathSelect, 0x07, 0, 4);
    uint16_t c = 0;  // one budget for every pass, so a dead chip ends too
    bool bGood = false;
    do {
        uint8_t v = 0;
        // Only the last of these 15 reads is used.
        for (int i = 0; i < kMpllStateReads; ++i) AvHalI2cReadField8(meas, kRegMpllState, 0xFF, 0, &v);
        // Waiting and passes spend the same counter. With a state that never reads 0x20, c climbs
        // to 0x6000 in the first pass, becomes 0x6001 below and ends the outer loop; it cannot
        // wrap in 16 bits.
        while (v != kMpllLocked && c <= kMpllWaitLimit) {
            ++c;
            AvHalI2cReadField8(meas, kRegMpllState, 0xFF, 0, &v);
        }
        AvHalI2cReadField8(meas, kRegMpllCheck, 0xFF, 0, &v);
        // Both ends count as good: 0x81 and 0x95 pass, 0x80 and 0x96 restart the MPLL.
        bGood = v >= kMpllGoodLow && v <= kMpllGoodHigh;
        if (!bGood) {
            write_reg(u32Base, kClkPage, kRegMpllCtrlA, 0xCC);
            write_reg(u32Base, kClkPage, kRegMpllCtrlB, 0x01);
            write_reg(u32Base, kClkPage, kRegMpllCtrlA, 0x0C);
        }
        ++c;
    } while (!bGood && c < kMpllPassLimit);
    AvHalI2cWriteField8(clk, kRegPathSelect, 0x07, 0, u8Saved);
}

int AvUapiInitDevice(AvDevice* pstDevice)
{
    if (pstDevice == nullptr || pstDevice->pu32Address == nullptr) return -4;
    const uint32_t u32Base = *pstDevice->pu32Address;
    const uint32_t sys = u32Base | kSysPage;
    AvHalI2cWriteField8(sys, kRegSoftReset, 0x80, 7, 0);
    AvHalI2cWriteField8(sys, kRegSoftReset, 0x80, 7, 1);
    // Repeats the release of the reset bit 50 times, 1 ms apart, so the table below is not written
    // until at least about 50 ms have passed.
    for (int i = 0; i < 50; ++i) {
        AvHalI2cWriteField8(sys, kRegSoftReset, 0x80, 7, 0);
        box_sleep_ms(1);
    }
    AvUapiOuputDbgMsg("Gsv2k2 - setting i2c addresses.");
    // Rows are page, register, value; a page byte of 0xFF ends the table, so no row can address
    // page 0xFF.
    for (const uint8_t* r = Gsv2k2InitTable; r[0] != 0xFF; r += 3) write_reg(u32Base, r[0], r[1], r[2]);
    Gsv2k2MpllProtect(u32Base);
    // The equaliser rows are register and value only, and go to the lane 0 page of receiver A
    // (0x27) and of receiver B (0x37).
    for (uint32_t u32Lane : {0x27u, 0x37u})
        for (const uint8_t* r = Gsv2k2EqTable; r[0] != 0xFF; r += 2) write_reg(u32Base, u32Lane, r[0], r[1]);
    // Only the port links are cleared; the two EDID failure counters keep their values through a
    // new initialisation.
    InternalResource.pstRoutedRx = nullptr;
    InternalResource.pstVideoProc = nullptr;
    // The device only points to this static record, so it must never be freed through the device.
    pstDevice->pvResource = &InternalResource;
    write_reg(u32Base, 0x70, 0xA9, 0xDB);
    write_reg(u32Base, 0x60, 0xA9, 0xDB);
    write_reg(u32Base, 0x70, 0xA8, 0x00);
    write_reg(u32Base, 0x60, 0xA8, 0x00);
    return 0;
}

// Also clears the EDID failure counters, which AvUapiInitDevice leaves alone.
void Gsv2k2TestReset() { InternalResource = AvInternalResource{}; }
