// Transmitter link of the repeater chip: the sink's hot plug, the status poll
// (PLL, pixel clock, TMDS clock ratio, the link stages 1 and 10, the EDID
// watch with its hot-plug retries), the EDID fetch with the default-EDID
// fall-back, the TMDS switch, DDC and SCDC transfers, core shutdown and the
// routing registers. Runs under the stack lock; the TMDS switch also for the
// core's OSD thread under the same lock.
#include "hdmichip/gsv2k2_tx.h"

#include "hdmichip/gsv2k2.h"
#include "hdmichip/gsv2k2_reg.h"
#include "hdmichip/gsv2k2_rx.h"
#include "hdmichip/kapi.h"
#include "hdmichip/uapi.h"

#include <algorithm>

using gsv::bit;
using gsv::idx;
using gsv::is_tx;
using gsv::is_tx_index;
using gsv::page;
using gsv::pulse;
using gsv::rd;
using gsv::set_bit;
using gsv::wr;
using gsv::wr_if_differs;

namespace {
constexpr uint8_t kSys = 0x00, kClk = 0x01, kMeas = 0x02, kEvent = 0x03;
constexpr uint8_t kNoCore = 0xFF;
constexpr uint8_t kLinkFifoReset = 1, kLinkSetup = 10;
// Bit 7 tells the two apart (0xFF has it, 0x70 does not), and link_setup reads that bit of PHY
// register 0xF2 back to learn whether TMDS is already on.
constexpr uint8_t kTmdsOn = 0xFF, kTmdsOff = 0x70;
constexpr uint16_t kPixelClockHigh = 341;    // MHz: the PHY's high-rate set-up from here
constexpr uint16_t kRepeatClockMax = 14;      // MHz: pixel repetition up to here
constexpr int kEdidPolls = 3000;
constexpr uint16_t kEdidFailLimit = 5;
constexpr uint8_t kEdidRetryLimit = 201;
constexpr uint16_t kDdcDead = 240;
constexpr int kDdcPolls = 255;
constexpr uint8_t kNoAnswer = 255;
constexpr uint8_t kScdcAddress = 0xA8;
constexpr uint16_t kAviBit = 0x0001;
constexpr uint16_t kAudioPacketBit = 0x0400;
// Holds the audio packet bit 0x0400 but not the AVI bit 0x0001, so a new route does not pass the
// AVI kind to the disabling call.
constexpr uint16_t kRoutedPacketKinds = 0xE77E;
constexpr uint32_t kAllCapabilities = 0xFFFFFFFFu;

// Registers that differ between transmitters A and B.
struct TxRegs {
    uint8_t u8HpdEvent;     // page 0x03: bit 4 event, bit 6 clears it
    uint8_t u8Bit;          // this transmitter's bit in shared registers
    uint8_t u8PllRunning;   // page 0x02, bit 3: locked past the set-up
    uint8_t u8PllSetup;     // page 0x02, bit 7 locked; bits 4..0 the clock divider
    uint8_t u8ClockCount;   // page 0x02, 18 bits
    uint8_t u8ClockMult;    // page 0x02, 11 bits
    uint8_t u8ClockShift;   // page 0x02, bits 2..0
    uint8_t u8PllClear;     // page 0x02, bit 0 pulsed
    uint8_t u8HighRate;     // PHY register 0xD4 at a high pixel clock
};
constexpr TxRegs kTxA{0x91, 0, 0x9B, 0x8C, 0x90, 0x8D, 0x8F, 0x86, 0x10};
constexpr TxRegs kTxB{0x95, 1, 0xCB, 0xBC, 0xC0, 0xBD, 0xBF, 0xB6, 0x54};

// Any index other than 5 gets transmitter A's registers, so a caller has to check for index 4 or 5
// first, or it would touch A on behalf of another port.
const TxRegs& regs(const AvPort* p) { return p->u32Index == 5 ? kTxB : kTxA; }
uint32_t phy(const AvPort* p) { return GSV2K2_TXPHY_MAP_ADDR(p); }
uint32_t dig(const AvPort* p) { return GSV2K2_TXDIG_MAP_ADDR(p); }

AvInternalResource* resource(const AvPort* p)
{
    return p->pstDevice != nullptr ? static_cast<AvInternalResource*>(p->pstDevice->pvResource) : nullptr;
}

// The next port of the same device with the index, or null.
AvPort* device_port(const AvPort* p, uint32_t u32Index)
{
    if (p->pstDevice == nullptr) return nullptr;
    int n = 0;
    for (AvPort* q = p->pstDevice->pstFirstPort; q != nullptr && n < 64; q = q->pstNext, ++n)
        if (q->u32Index == u32Index) return q;
    return nullptr;
}

// One register serves both transmitters: bit 0 is A's, bit 1 is B's. The result goes to the PHY
// through clock_ratio and to the sink through link_setup, so both ends agree on the ratio.
uint8_t tmds_ratio(const AvPort* p) { return bit(page(p, kMeas), 0x02, regs(p).u8Bit) ? 1 : 0; }

// ---- Status poll steps.
uint8_t poll_hot_plug(AvPort* p)
{
    AvTxStatus& s = *p->pstTxStatus;
    const TxRegs& r = regs(p);
    uint8_t h = bit(phy(p), 0xF1, 0) ? 1 : 0;
    if (bit(page(p, kEvent), r.u8HpdEvent, 4)) {
        // A plug event: this pass sees the sink gone, so the machines restart it.
        set_bit(page(p, kEvent), r.u8HpdEvent, 6, true);
        h = 0;
    }
    wr_if_differs(page(p, kSys), 0x90, static_cast<uint8_t>(1u << r.u8Bit), h);
    s.u32HpdState = h;
    return h;
}

// Needs a sink, a receiver at the top of the video sources and a lock, then leaves the verdict to
// the receiver's u8InputValid. Which lock bit counts depends on the stage: the set-up bit up to
// stage 10, the running bit from stage 11 on.
bool pll_ok(AvPort* p)
{
    const AvTxStatus& s = *p->pstTxStatus;
    AvPort* rx = Gsv2k2FindHdmiRxFront(p);
    if (s.u32HpdState != 1 || rx == nullptr || rx->pstRxStatus == nullptr) return false;
    const TxRegs& r = regs(p);
    const uint32_t meas = page(p, kMeas);
    if (s.u8LinkStage > kLinkSetup) {
        if (!bit(meas, r.u8PllRunning, 3)) {
            // The same pulse ends link_setup, so the running flag starts afresh both after a
            // set-up and after a loss seen here.
            Gsv2k2TxPllUnlockClear(p);
            return false;
        }
    } else if (!bit(meas, r.u8PllSetup, 7)) {
        // The receiver has its lock but the transmitter's PLL does not follow, so the fault lies
        // on this side of the chip. Without the receiver's lock there is nothing to follow yet,
        // and the PLL is left alone.
        if (rx->pstRxStatus->u8PllLock == 1) Gsv2k2RpllProtect(p);
        return false;
    }
    return rx->pstRxStatus->u8InputValid == 1;
}

// The pixel clock in MHz; false when the divider reads 0 (nothing divided).
bool pixel_clock(AvPort* p, uint32_t* pu32Mhz)
{
    const TxRegs& r = regs(p);
    const uint32_t meas = page(p, kMeas);
    uint32_t v = 0;
    AvHalI2cReadField32(meas, AV_MULTI_REG | r.u8ClockCount, 0x03, 0xFF, 0, 1, 3, &v);
    // The first count lay on the edge of a step and the crystal setting has just been changed, so
    // that count is void and is measured again, once.
    if (Gsv2k2TweakCrystalFreq(p, v) == 1) AvHalI2cReadField32(meas, AV_MULTI_REG | r.u8ClockCount, 0x03, 0xFF, 0, 1, 3, &v);
    const uint8_t u8Div = rd(meas, r.u8PllSetup, 0x1F);
    *pu32Mhz = 0;
    if (u8Div == 0) return false;
    uint32_t u32Mult = 0;
    AvHalI2cReadField32(meas, AV_MULTI_REG | r.u8ClockMult, 0x07, 0xFF, 0, 1, 2, &u32Mult);
    // Whole numbers throughout, and the divider comes before the multiplier, so the remainder is
    // lost early. A count of 38400 gives 150; with divider 4, multiplier 10 and shift 0 that is 37
    // * 10 / 5 = 74 MHz, not 75. Another order of operations would give other values than the ones
    // stored and compared elsewhere.
    v = (v >> 8) / u8Div * u32Mult;
    *pu32Mhz = v / (5u << rd(meas, r.u8ClockShift, 0x07));
    return true;
}

// Bits 5 and 7 of register 0xF1 both carry the ratio, and each is written along with its companion
// bit 4 or 6. They are compared first because this runs on every good poll, and a steady link
// should see no writes.
void clock_ratio(AvPort* p, uint8_t u8Ratio)
{
    const uint32_t ph = phy(p);
    if (bit(ph, 0xF1, 5) != (u8Ratio != 0)) {
        set_bit(ph, 0xF1, 4, true);
        set_bit(ph, 0xF1, 5, u8Ratio);
    }
    if (bit(ph, 0xF1, 7) != (u8Ratio != 0)) {
        set_bit(ph, 0xF1, 7, u8Ratio);
        set_bit(ph, 0xF1, 6, true);
    }
    if (!bit(ph, 0x03, 0)) set_bit(ph, 0x03, 0, true);
}

// Link stage 10: the PHY for the clock, scrambling on the sink, TMDS on.
void link_setup(AvPort* p)
{
    AvTxStatus& s = *p->pstTxStatus;
    const uint32_t ph = phy(p);
    const uint16_t u16Clock = p->pstVideo->u16PixelClock;
    AvUapiOuputDbgMsg("Port %u: Tx Pixel Frequency = %u", idx(p), unsigned{u16Clock});
    // Moving past stage 10 at once makes this a one-time step: the next poll does not enter it
    // again, and pll_ok changes over to the running lock bit.
    s.u8LinkStage = kLinkSetup + 1;
    wr(ph, 0xD4, 0xFF, u16Clock < kPixelClockHigh ? 0x50 : regs(p).u8HighRate);
    pulse(GSV2K2_TX2P2_MAP_ADDR(p), 0x28, 0);
    set_bit(ph, 0x02, 0, false);
    if (s.u32CapabilityMask & 1u) {
        // A sink with capability bit 0 is told over SCDC while TMDS is off, so it never sees the
        // new signal format before it knows of it. Offset 0x01 gets the source version; offset
        // 0x20 gets 3 (scrambling on, ratio 1/40) for the high ratio and 0 otherwise.
        Gsv2k2ToggleTmdsOut(p, 0);
        Gsv2k2TxScdcAction(p, 1, kScdcAddress, 0x01, 1);
        Gsv2k2TxScdcAction(p, 1, kScdcAddress, 0x20, tmds_ratio(p) ? 3 : 0);
        Gsv2k2ToggleTmdsOut(p, 1);
    } else if (!bit(ph, 0xF2, 7)) {
        // Without SCDC there is nothing to announce, so a TMDS output that already runs is not
        // switched again.
        Gsv2k2ToggleTmdsOut(p, 1);
    }
    Gsv2k2TxPllUnlockClear(p);
}

void send_default_avi(AvPort* p)
{
    AvPacket avi{};
    avi[1] = 2;   // version
    avi[2] = 13;  // length
    Gsv2k2_TxSendAVInfoFrame(p, avi, 1);
}

// Publishes the verdict of the poll. On a failed pass the packet bits of video and audio are
// dropped, so packets count as not sent once the link is back; the other steps need a good pass.
void video_flags(AvPort* p, bool bOk)
{
    AvTxStatus& s = *p->pstTxStatus;
    AvVideoInfo& v = *p->pstVideo;
    AvAudioInfo& a = *p->pstAudio;
    s.u8VideoOk = bOk ? 1 : 0;
    if (!bOk) {
        v.u16PacketBits = 0;
        a.u16PacketBits = 0;
        return;
    }
    // A clock of 0 means not measured and must not count as low: 0 gives no repetition, 1 to 14
    // MHz gives 1, and 15 gives 0 again.
    const uint8_t u8Repeat = v.u16PixelClock >= 1 && v.u16PixelClock <= kRepeatClockMax ? 1 : 0;
    v.u8PixRepIn = v.u8PixRepOut = u8Repeat;
    AvPort* rx = Gsv2k2FindHdmiRxFront(p);
    // A source in DVI mode brings no AVI packet, but a sink in HDMI mode expects one. So a default
    // is sent at stage 1, unless the AVI bit shows that one is already out.
    if (s.u8LinkStage == kLinkFifoReset && rx != nullptr && rx->pstRxStatus != nullptr &&
        rx->pstRxStatus->u8InputValid && rx->pstRxStatus->u8HdmiMode == 0 && s.u8HdmiMode == 1 &&
        !(v.u16PacketBits & kAviBit))
        send_default_avi(p);
    if (s.u8LinkStage > 9) {
        wr_if_differs(dig(p), 0x4E, 0x08, v.u8BlankOutput ? 1 : 0);
        uint8_t u8Mute;
        // The order decides: a requested mute wins, then an audio-only source is let through
        // without further checks. Other sources stay muted until their packet type is 2 or 4 or
        // the audio packet bit is set.
        if (a.u8AudioMute) u8Mute = 1;
        else if (p->pstAudioFrom != nullptr && p->pstAudioFrom->u32Kind == AvKindAudioOnly) u8Mute = 0;
        else if (a.u32PacketType != 2 && a.u32PacketType != 4 && !(a.u16PacketBits & kAudioPacketBit)) u8Mute = 1;
        else u8Mute = 0;
        wr_if_differs(dig(p), 0x1A, 0x20, u8Mute);
    }
}

// All capability bits are set, including bit 0, so link_setup will use SCDC with this sink.
// u8DefaultEdid then makes edid_watch return early and keeps the state at valid.
void use_default_edid(AvTxStatus& s)
{
    s.u8EdidRetry = 0;
    s.u32EdidState = AvEdidValid;
    s.u32CapabilityMask = kAllCapabilities;
    s.u8DefaultEdid = 1;
    s.u8HdmiMode = 1;
}

// Follows the fetch that the chip does by itself. A finished fetch moves the state from none to
// ready, for AvUapiTxReadEdid to collect. With a sink present and no EDID, it looks for a DDC
// failure and restarts the sink's hot plug once the low four bits of register 0xC9 read 0;
// restart_fetch loads them with 15.
void edid_watch(AvPort* p)
{
    AvTxStatus& s = *p->pstTxStatus;
    const uint32_t ph = phy(p);
    const bool bFetched = bit(ph, 0xC5, 4);
    if (s.u8DefaultEdid) {
        s.u32EdidState = AvEdidValid;
        return;
    }
    if (bFetched) {
        if (s.u32EdidState == AvEdidNone) s.u32EdidState = AvEdidReady;
        return;
    }
    if (s.u32HpdState != 1 || s.u32EdidState != AvEdidNone) return;
    if (Gsv2k2TxDDCError(p)) {
        AvUapiOuputDbgMsg("Port %u: DDC Fail, Abort", idx(p));
        s.u8EdidRetry = 0;
        s.u32EdidState = AvEdidDefault;
    }
    if (rd(ph, 0xC9, 0x0F) != 0) return;
    AvUapiOuputDbgMsg("Port %u: Edid Fail, Retry", idx(p));
    set_bit(ph, 0x97, 7, true);
    Gsv2k2ToggleTxHpd(p);
    if (s.u8EdidRetry < 255) ++s.u8EdidRetry;
    // Counts 1 to 200 bring a second toggle in the same pass; at 201 the default EDID takes over
    // and the count returns to 0.
    if (s.u8EdidRetry < kEdidRetryLimit) Gsv2k2ToggleTxHpd(p);
    else if (s.u8EdidRetry == kEdidRetryLimit) use_default_edid(s);
}

// Bit 4 has to fall and rise for a new start, and the low four bits are reloaded first, because
// edid_watch takes a 0 there as a failed fetch.
void restart_fetch(AvPort* p)
{
    const uint32_t ph = phy(p);
    wr(ph, 0xC9, 0x0F, 0x0F);
    set_bit(ph, 0xC9, 4, false);
    set_bit(ph, 0xC9, 4, true);
}

// The 128 bytes of a block, its checksum byte included, must add up to a multiple of 256. Block 1
// covers bytes 128 to 255, the last that the buffer holds.
bool block_ok(const AvEdidBuffer& e, unsigned u32Block)
{
    unsigned sum = 0;
    for (unsigned i = u32Block * 128; i < u32Block * 128 + 128; ++i) sum += e[i];
    return (sum & 0xFF) == 0;
}

// ---- Routing.
void route_registers(AvPort* pstFrom, AvPort* pstTo)
{
    const uint32_t sys = page(pstTo, kSys), clk = page(pstTo, kClk);
    const uint32_t from = pstFrom->u32Index, to = pstTo->u32Index;
    if (to == 4 || to == 5) {
        const bool a = to == 4;
        const uint8_t u8Route = a ? 0xF0 : 0x0F;  // register 0x08: this transmitter's half
        const uint8_t u8Path = a ? 0x07 : 0x38;   // page 0x01 register 0x05
        if (from <= 1) {
            wr(sys, 0x01, 0x70, static_cast<uint8_t>(from));
            wr(clk, 0x05, u8Path, 0);
            // The same pair may be joined for audio only. Register 0x08 is changed just when the
            // receiver is also the port's video source.
            if (pstTo->pstVideoFrom == pstFrom) wr(sys, 0x08, u8Route, 1);
        } else if (from == 10 || from == 11) {
            wr(sys, 0x08, u8Route, from == 10 ? 5 : 6);
        } else if (from == 20 || from == 24 || from == 28) {
            wr(clk, 0x05, u8Path, from == 28 ? 4 : 2);
        }
    } else if (to == 8) {
        static constexpr uint8_t kAudioSource[6] = {1, 1, 0, 0, 3, 4};
        wr(sys, 0x9D, 0xFF, 0xFF);
        // Sources 0 and 1 select 1, sources 4 and 5 select 3 and 4. An index of 6 or more lies
        // outside the table and selects 0.
        wr(sys, 0x0A, 0xF0, from < 6 ? kAudioSource[from] : 0);
    } else if (to == 10) {
        wr(sys, 0x9D, 0xFF, 0xFF);
    } else if (to == 20 || to == 24) {
        if (from <= 1) wr(clk, 0x04, 0x03, 0);
        else if (from == 16) wr(clk, 0x04, 0x03, 2);
        else if (from == 28) wr(clk, 0x04, 0x03, 3);
    }
}
}  // namespace

// The search begins with the port itself, so a receiver finds itself. The limit of 64 steps ends
// it if the video sources form a ring.
AvPort* Gsv2k2FindHdmiRxFront(AvPort* p)
{
    for (int n = 0; p != nullptr && n < 64; ++n, p = p->pstVideoFrom)
        if (p->u32Kind == AvKindHdmiRx) return p;
    return nullptr;
}

int AvUapiTxPortInit(AvPort* p)
{
    if (is_tx_index(p)) p->au8CoreSel[0] = p->u32Index == 4 ? 0 : 1;
    return 0;
}

int AvUapiTxEnableCore(AvPort* p)
{
    if (!is_tx_index(p)) return -1;
    set_bit(page(p, kSys), 0x02, p->u32Index == 4 ? 4 : 5, false);
    return 0;
}

// Takes the link down from the top: decryption and the HDCP version first, then TMDS, then the
// digital and PHY registers. The packet bits and the N value are zeroed as well, so the port's
// records match the cleared hardware.
int AvUapiTxDisableCore(AvPort* p)
{
    if (!is_tx(p)) return 0;
    AvUapiTxDecryptSink(p);
    Gsv2k2SetTxHdcpVersion(p, p->pstTxHdcp->u32HdcpNeed, 0);
    Gsv2k2ToggleTmdsOut(p, 0);
    AvUapiTxSetFeatureSupport(p);
    AvUapiTxSetHdmiModeSupport(p);
    static constexpr uint8_t kDigital[][2] = {{0x53, 0x04}, {0x23, 0x80}, {0x20, 0x00}, {0x21, 0x00}, {0x00, 0x00},
                                              {0x50, 0x00}, {0x51, 0x00}, {0x2B, 0x00}, {0x1A, 0xB0}};
    // The last pair writes 0xB0 to register 0x1A, which includes the audio mute bit 0x20. Audio
    // therefore stays muted until video_flags clears the bit at stage 10 or later.
    for (const auto& r : kDigital) wr(dig(p), r[0], 0xFF, r[1]);
    const uint32_t hd22 = GSV2K2_TX2P2_MAP_ADDR(p);
    set_bit(hd22, 0x0B, 6, true);
    // Has to follow AvUapiTxSetFeatureSupport, which sets bits in register 0x02. Bit 0 of register
    // 0x03 comes back with the next good poll, through clock_ratio.
    wr(phy(p), 0x02, 0xFF, 0);
    wr(phy(p), 0x03, 0xFF, 0);
    set_bit(hd22, 0x08, 0, true);
    set_bit(hd22, 0x28, 0, true);
    AvUapiTxClearRxidReady(p);
    AvVideoInfo& v = *p->pstVideo;
    v.u32ColorSpace = 0;
    v.u32InColorimetry = v.u32OutColorimetry = 0x80;
    v.u16PacketBits = 0;
    p->pstAudio->u16PacketBits = 0;
    p->pstAudio->u32NValue = 0;
    return 0;
}

// The raw pin level, without the event handling of poll_hot_plug: during a replug this may say 1
// while the poll reports 0. A port that is not a transmitter gives 0.
int AvUapiCheckTxHpdStatus(AvPort* p, uint8_t* pu8Level)
{
    if (pu8Level == nullptr) return 0;
    *pu8Level = is_tx_index(p) && bit(phy(p), 0xF1, 0) ? 1 : 0;
    return 0;
}

int Gsv2k2ToggleTxHpd(AvPort* p)
{
    if (!is_tx_index(p)) return 0;
    AvUapiOuputDbgMsg("Port %u: Toggle Tx HPD...", idx(p));
    const uint32_t ph = phy(p);
    wr(ph, 0xEF, 0x03, 3);
    set_bit(ph, 0xEF, 7, false);
    set_bit(ph, 0xEF, 7, true);
    wr(ph, 0xEF, 0x03, 0);
    return 0;
}

// One pass runs in a fixed order: hot plug, lock, clock, stage work, flags, EDID. Each step uses
// what the one before has stored; link_setup, for one, picks the PHY rate from the clock measured
// in this same pass.
int AvUapiTxGetStatus(AvPort* p)
{
    if (!is_tx(p)) return 0;
    AvTxStatus& s = *p->pstTxStatus;
    // States 2 and 3 are set from outside the poll, 2 by AvUapiConnectPort for a running link.
    // Reading the pin here would overwrite them before they are acted on.
    if (s.u32HpdState != 2 && s.u32HpdState != 3) poll_hot_plug(p);
    bool bOk = pll_ok(p);
    uint32_t u32Clock = 0;
    if (bOk && !pixel_clock(p, &u32Clock)) {
        bOk = false;
        p->pstVideo->u16PixelClock = 0;
    }
    // u8VideoOk still holds the last pass's result, so TMDS goes off once, when the lock is lost,
    // and not on each pass without a lock.
    if (s.u8VideoOk && !bOk) {
        Gsv2k2ToggleTmdsOut(p, 0);
        AvUapiOuputDbgMsg("Port %u: PllUnlock", idx(p));
    }
    if (bOk) {
        // The field has 16 bits but the measurement can exceed that, so it is capped at 65535
        // rather than wrapped to a small, plausible clock.
        const uint16_t u16Clock = static_cast<uint16_t>(std::min<uint32_t>(u32Clock, 0xFFFF));
        // On a running link a changed clock fails this pass only, since the new value is stored
        // below. From 148 to 297 MHz, this pass reports no video and the next one compares 297
        // with 297.
        if (s.u8LinkStage > kLinkSetup) bOk = u16Clock == p->pstVideo->u16PixelClock;
        p->pstVideo->u16PixelClock = u16Clock;
        clock_ratio(p, tmds_ratio(p));
    }
    if (s.u8LinkStage == kLinkFifoReset) {
        Gsv2k2ResetTxFifo(p);
        AvUapiTxSetHdmiModeSupport(p);
    }
    if (s.u8LinkStage == kLinkSetup) link_setup(p);
    video_flags(p, bOk);
    edid_watch(p);
    return 0;
}

// Waits for the chip's fetch by reading its done bit up to 3000 times without a pause, then copies
// and checks the data. Two counts of failures run side by side: DDC errors lead to a hot-plug
// toggle, failed reads of any sort to the default EDID.
int AvUapiTxReadEdid(AvPort* p, AvEdidBuffer& rEdid)
{
    if (!is_tx(p)) return 0;
    AvTxStatus& s = *p->pstTxStatus;
    AvInternalResource* res = resource(p);
    const uint32_t ph = phy(p);
    bool bFetched = false;
    for (int i = 0; i < kEdidPolls; ++i) {
        if (bit(ph, 0xC5, 4)) {
            bFetched = true;
            break;
        }
        if (rd(ph, 0xC8, 0x0F) == 1 && Gsv2k2TxDDCError(p)) {
            AvUapiOuputDbgMsg("Port%u: ReRead Edid Failure", idx(p));
            // The fifth DDC error restarts the sink's hot plug and the count. A good read does not
            // reset this count, unlike u16EdidReadFails.
            if (res != nullptr && ++res->u16EdidReReadFails >= kEdidFailLimit) {
                Gsv2k2ToggleTxHpd(p);
                res->u16EdidReReadFails = 0;
            }
            break;
        }
    }
    if (bFetched) {
        AvHalI2cRdMultiField(GSV2K2_TXEDID_MAP_ADDR(p), AV_MULTI_REG | 0x00, static_cast<uint16_t>(rEdid.size()),
                             rEdid.data());
        // With no extension block announced in byte 126, the upper half of the chip's memory means
        // nothing, and it is zeroed so the caller does not take it for data.
        if (rEdid[126] == 0) std::fill(rEdid.begin() + 128, rEdid.end(), 0);
        if (block_ok(rEdid, 0) && (rEdid[126] != 1 || block_ok(rEdid, 1))) {
            // A good read ends a run of failures: only consecutive ones count.
            if (res != nullptr) res->u16EdidReadFails = 0;
            // The EDID was already valid, so HDCP is not enabled again and the caller learns that
            // nothing is new.
            if (s.u32EdidState == AvEdidValid) return -2;
            p->pstTxHdcp->u8Enable = 1;
            s.u32EdidState = AvEdidValid;
            return 0;
        }
    }
    AvUapiOuputDbgMsg("Port%u: Read Edid Failure", idx(p));
    rEdid.fill(0);
    // Without the device's resource there is no count, and the default EDID is never chosen here.
    const unsigned u32Count = res != nullptr ? ++res->u16EdidReadFails : 0;
    AvUapiOuputDbgMsg("Read Edid Failure,count %u,deal!\n", u32Count);
    // The fifth failure in a row selects the default EDID, yet the call still returns -1 with a
    // zeroed buffer. The next edid_watch sees u8DefaultEdid and turns the state to valid.
    if (res != nullptr && u32Count >= kEdidFailLimit) {
        s.u32EdidState = AvEdidDefault;
        s.u8DefaultEdid = 1;
        s.u32CapabilityMask = kAllCapabilities;
        res->u16EdidReadFails = 0;
    }
    restart_fetch(p);
    return -1;
}

int AvUapiTxMuteTmds(AvPort* p, uint8_t u8Mute)
{
    if (!is_tx(p)) return 0;
    Gsv2k2ToggleTmdsOut(p, u8Mute ? 0 : 1);
    AvUapiOuputDbgMsg("AvUapiTxMuteTmds");
    return 0;
}

// The single switch that the poll, link_setup, mute and shutdown all go through, so
// u8TmdsForcedOff overrides every one of them. Switching off calls AvUapiTxDecryptSink before the
// drive changes, which also happens during the short off time in link_setup.
int Gsv2k2ToggleTmdsOut(AvPort* p, uint8_t u8On)
{
    if (!is_tx(p)) return 0;
    if (p->pstTxStatus->u8TmdsForcedOff) u8On = 0;
    uint8_t u8Drive = kTmdsOff;
    if (u8On == 0) AvUapiTxDecryptSink(p);
    else if (p->u32Kind == AvKindHdmiTx) u8Drive = kTmdsOn;
    const uint32_t ph = phy(p);
    for (unsigned n = 4; n <= 7; ++n) set_bit(ph, 0xD1, n, u8On != 0);
    wr(ph, 0xF2, 0xFF, u8Drive);
    AvUapiOuputDbgMsg("Port %u: Set TMDS to %u...", idx(p), u8On ? 1u : 0u);
    return 0;
}

int Gsv2k2ResetTxFifo(AvPort* p)
{
    if (!is_tx_index(p)) return 0;
    pulse(dig(p), 0xA6, 5);
    pulse(dig(p), 0x4F, 0);
    set_bit(phy(p), 0xF4, 4, false);
    set_bit(phy(p), 0xF4, 4, true);
    return 0;
}

int Gsv2k2TxPllUnlockClear(AvPort* p)
{
    if (is_tx_index(p)) pulse(page(p, kMeas), regs(p).u8PllClear, 0);
    return 0;
}

// The low byte is the fraction that pixel_clock shifts away. At 0x00 or 0xFF one count can change
// the MHz value: 0x95FF gives 149, 0x9600 gives 150, and on a running link that looks like a new
// clock. Switching register 0x01 between 0x00 and 0x0F moves the count off the edge.
int Gsv2k2TweakCrystalFreq(AvPort* p, uint32_t u32Value)
{
    const uint8_t u8Low = static_cast<uint8_t>(u32Value);
    if (u8Low != 0x00 && u8Low != 0xFF) return 0;
    const uint32_t meas = page(p, kMeas);
    wr(meas, 0x01, 0xFF, rd(meas, 0x01) == 0 ? 0x0F : 0x00);
    return 1;
}

uint8_t Gsv2k2TxScdcAction(AvPort* p, uint8_t u8Write, uint8_t u8DdcAddress, uint8_t u8Offset, uint8_t u8Data)
{
    if (!is_tx_index(p)) return kNoAnswer;
    const uint32_t ph = phy(p);
    // Bit 0 of the DDC address is the direction: 0xA8 goes out as 0xA8 for a write and as 0xA9 for
    // a read.
    wr(ph, 0x1E, 0xFF, u8Write ? static_cast<uint8_t>(u8DdcAddress & 0xFE) : static_cast<uint8_t>(u8DdcAddress | 1));
    wr(ph, 0x20, 0xFF, u8Offset);
    if (u8Write) wr(ph, 0x21, 0xFF, u8Data);
    set_bit(ph, 0x22, 0, true);
    bool bDone = false;
    for (int i = 0; i < kDdcPolls && !bDone; ++i) bDone = bit(ph, 0x1C, 0);
    // A write returns 255 whether it completed or not, and a read of a true 0xFF looks like a
    // timeout, so 255 alone does not prove a failure.
    if (u8Write || !bDone) return kNoAnswer;
    return rd(ph, 0x1D);
}

uint8_t Gsv2k2TxDDCError(AvPort* p)
{
    if (!is_tx_index(p)) return 0;
    const uint32_t ph = phy(p);
    // The falling and rising bit comes before the status read, so that the 11 bits at 0xAB are
    // requested anew for this call.
    set_bit(ph, 0xAA, 0, false);
    set_bit(ph, 0xAA, 0, true);
    uint32_t u32Status = 0;
    AvHalI2cReadField32(ph, AV_MULTI_REG | 0xAB, 0x07, 0xFF, 0, 1, 2, &u32Status);
    // The error flag counts whatever the status says, and it is acknowledged through register 0x97
    // so that it is reported once.
    if (bit(ph, 0xC5, 3)) {
        set_bit(ph, 0x97, 7, true);
        return 1;
    }
    return u32Status == kDdcDead ? 1 : 0;
}

int AvUapiTxSetFeatureSupport(AvPort* p)
{
    if (!is_tx(p)) return 0;
    const uint32_t ph = phy(p);
    set_bit(ph, 0x01, 0, false);
    set_bit(ph, 0x02, 0, p->pstTxStatus->u32CapabilityMask & 1u);
    set_bit(ph, 0x01, 1, true);
    set_bit(ph, 0x02, 1, false);
    return 0;
}

int AvUapiTxSetHdmiModeSupport(AvPort* p)
{
    if (!is_tx(p)) return 0;
    set_bit(dig(p), 0xA5, 7, true);
    set_bit(dig(p), 0xA5, 6, p->pstTxStatus->u8HdmiMode == 1);
    return 0;
}

int AvUapiTxArcEnable(AvPort* p, uint8_t u8Enable)
{
    // The bit works in reverse: enabling clears it, disabling sets it.
    if (is_tx_index(p)) set_bit(page(p, kSys), 0x8F, regs(p).u8Bit, u8Enable == 0);
    return 0;
}

// Shuts the old route down before it writes the new one: the sink's core, a receiver routed
// earlier and the other processing block go first, then the records are cleared and the registers
// set.
int AvUapiConnectPort(AvPort* pstFrom, AvPort* pstTo)
{
    if (pstFrom == nullptr || pstTo == nullptr) return 0;
    AvInternalResource* res = resource(pstTo);
    const bool bTxSink = is_tx(pstTo);
    const bool bRxSource = pstFrom->u32Kind == AvKindHdmiRx && pstFrom->u32Index < 4;
    if (bTxSink) {
        AvTxStatus& s = *pstTo->pstTxStatus;
        // A running link gets state 2, which the poll leaves alone; one still being set up simply
        // goes back to stage 0.
        if (s.u8LinkStage > kLinkSetup) s.u32HpdState = 2;
        else s.u8LinkStage = 0;
        // Just one receiver is routed at a time, so a different one is disconnected before the new
        // one takes over. Connecting the same receiver again leaves it running.
        if (bRxSource && res != nullptr && res->pstRoutedRx != nullptr && res->pstRoutedRx != pstFrom)
            AvUapiDisconnectPort(res->pstRoutedRx);
        AvUapiTxDisableCore(pstTo);
    }
    if (pstTo->u32Index == 20 || pstTo->u32Index == 24) {
        // One processing block at a time: the other one leaves the trees.
        if (AvPort* other = device_port(pstTo, pstTo->u32Index == 20 ? 24 : 20)) {
            int n = 0;
            // First the ports fed by the other block lose their source, then the block itself, so
            // no port still points to a block that is out of use.
            for (AvPort* q = pstTo->pstDevice->pstFirstPort; q != nullptr && n < 64; q = q->pstNext, ++n)
                if (q->pstVideoFrom == other) ClearVideoFromPort(q);
            ClearVideoFromPort(other);
        }
    }
    if (bTxSink) {
        if (bRxSource) pstFrom->au8CoreSel[0] = 0;
        pstTo->pstTxStatus->u8VideoOk = 0;
        pstTo->pstVideo->u16PacketBits = 0;
        pstTo->pstAudio->u16PacketBits = 0;
        AvUapiTxEnableInfoFrames(pstTo, kRoutedPacketKinds, 0);
    }
    route_registers(pstFrom, pstTo);
    if (res != nullptr) {
        if (pstFrom->u32Index < 4) res->pstRoutedRx = pstFrom;
        if (pstTo->u32Index == 20 || pstTo->u32Index == 24) res->pstVideoProc = pstTo;
    }
    return 0;
}

int AvUapiDisconnectPort(AvPort* p)
{
    if (p == nullptr) return 0;
    if (is_tx_index(p)) {
        AvUapiTxDisableCore(p);
    } else if (p->u32Index <= 3) {
        Gsv2k2DisableRxHpa(p);
        if (AvRxStatus* s = p->pstRxStatus) {
            s->u32HpdState = 0;
            s->u8LockDelay = s->u8LockA = s->u8PllLock = s->u8LockB = 0;
        }
    } else {
        return 0;
    }
    // Has to come after the shutdown: the digital pages follow the core select, and
    // AvUapiTxDisableCore still writes to them.
    p->au8CoreSel[0] = kNoCore;
    return 0;
}

int Gsv2k2TxResetPort(AvPort* p)
{
    if (!is_tx(p)) return 0;
    AvUapiTxDisableCore(p);
    AvUapiTxEnableCore(p);
    wr(phy(p), 0xC4, 0xFF, 0);
    wr(phy(p), 0xC9, 0x0F, 0x0F);
    return 0;
}

int AvUapiTxCecInit(AvPort*) { return 0; }
int AvUapiTxCecSetPhysicalAddr(AvPort*) { return 0; }
int AvUapiTxCecSetLogicalAddr(AvPort*) { return 0; }
int AvUapiCecSendMessage(AvPort*) { return 0; }
int AvUapiGetNackCount(AvPort*) { return 0; }
int AvUapiCecTxGetStatus(AvPort*) { return 0; }
