// Receiver link of the repeater chip: hot plug towards the SoC, 5 V, the
// status poll (lock, TMDS clock, equaliser, audio, packet presence), the
// format reads and the audio set-up. Receiver A takes the SoC's output; the
// receiver B paths are register choices only. Runs under the stack lock.
#include "hdmichip/gsv2k2_rx.h"

#include "hdmichip/gsv2k2.h"
#include "hdmichip/gsv2k2_reg.h"
#include "hdmichip/gsv2k2_tables.inc"
#include "hdmichip/gsv2k2_tx.h"
#include "hdmichip/uapi.h"

#include <cstdlib>

using gsv::bit;
using gsv::idx;
using gsv::page;
using gsv::routed;
using gsv::pulse;
using gsv::rd;
using gsv::set_bit;
using gsv::wr;
using gsv::wr_if_differs;

namespace {
// Follows a receiver from cable detection to a locked, described signal and keeps the findings in
// the port's status, video and audio records. AvUapiRxGetStatus is the centre: each poll reads 5
// V, then lock and format, clock, equaliser, audio and packet presence, and later steps use what
// earlier ones stored. The equaliser moves on by at most one stage per poll through u16EqTimer, so
// locking takes several polls. Packet bits cleared on a new lock make the packets already arriving
// count as changes again.
constexpr uint8_t kNoCore = 0xFF;
constexpr uint8_t kSys = 0x00, kClk = 0x01, kMeas = 0x02, kEvent = 0x03, kPll = 0x05, kRepeater = 0x26;
// Remembered reads are kept as value + 1, so 0 (a fresh record) means
// "not read yet".
constexpr uint8_t kNotRead = 0;
constexpr uint16_t kLockDelayMax = 16;
// Changes of up to 5 MHz only update the stored clock; larger ones make the receiver lock again.
constexpr uint16_t kClockJumpMhz = 5;
constexpr uint16_t kClockMinMhz = 11;
constexpr uint32_t kNoAudio = 12;
constexpr uint32_t kNoPacketType = 255;
constexpr uint8_t kColorimetryNone = 0xFF;
constexpr uint8_t kColorimetryDefault = 0x80;

bool core_a(const AvPort* p) { return p->au8CoreSel[0] == 0; }
// Receiver A or B by the port's index: 0 or 1, anything else none.
int rx_of(const AvPort* p) { return p->u32Index <= 1 ? static_cast<int>(p->u32Index) : -1; }
uint32_t lane_page(const AvPort* p, unsigned n)
{
    const uint32_t u32Lane0 = GSV2K2_RXLN0_MAP_ADDR(p);
    // The lanes sit on consecutive pages, 0x27 to 0x29 for receiver A. A missing page stays 0,
    // since adding n would turn it into the address of another page.
    return u32Lane0 == 0 ? 0 : u32Lane0 + n;
}

// ---- Equaliser lane programming by case: registers 0x0C..0x0F and 0x61.
struct EqRow {
    // Written to 0x0C..0x0F in order. The third byte lands in 0x0E, which Gsv2k2RxManualEQUpdate
    // reads back to learn what is loaded: 0x01 is a fast row, 0x81 an enhanced one. Keep the two
    // distinct when changing rows.
    uint8_t au8Ctl[4];
    uint8_t u8Cdr;
};
constexpr EqRow kEqEnhancedCode7{{0x81, 0x07, 0x81, 0x81}, 0x01};
constexpr EqRow kEqEnhanced{{0x81, 0x81, 0x81, 0x81}, 0x01};
EqRow eq_fast_row(uint16_t u16Pixel, uint16_t u16Tmds)
{
    // Pixel clock decides first, the TMDS clock only below 250. Pixel 148 with TMDS 148 takes the
    // row with CDR 0x03; the same picture at 30 bits, TMDS 185, takes 0x0F.
    if (u16Pixel >= 470) return {{0x03, 0x81, 0x01, 0x81}, 0x0F};
    if (u16Pixel >= 250) return {{0x03, 0x81, 0x01, 0x01}, 0x0F};
    if (u16Tmds >= 170) return {{0x03, 0x07, 0x01, 0x01}, 0x0F};
    if (u16Tmds >= 60) return {{0x03, 0x07, 0x01, 0x01}, 0x03};
    return {{0x03, 0x07, 0x01, 0x01}, 0x01};
}

enum class EqMode { Fast, Enhanced, EnhancedCode7 };

void eq_program(AvPort* p, EqMode mode)
{
    const uint32_t ln = lane_page(p, 0);
    const EqRow row = mode == EqMode::EnhancedCode7 ? kEqEnhancedCode7
                      : mode == EqMode::Enhanced    ? kEqEnhanced
                                                    : eq_fast_row(p->pstVideo->u16PixelClock, p->pstVideo->u16TmdsClock);
    // Register 0x3F steps through 0x22, 0x32 and 0x33 around the settings: CDR bandwidth after the
    // first, equaliser row after the second, and the last write follows once all of them are in
    // place.
    wr(ln, 0x3F, 0xFF, 0x22);
    Gsv2k2UpdateRxCdrBandWidth(p);
    wr(ln, 0x3F, 0xFF, 0x32);
    AvHalI2cWrMultiField(ln, AV_MULTI_REG | 0x0C, 4, row.au8Ctl);
    wr(ln, 0x61, 0xFF, row.u8Cdr);
    if (mode == EqMode::Fast) AvUapiOuputDbgMsg("Port Rx %u: Reset Adpative EQ in Fast Mode", idx(p));
    else AvUapiOuputDbgMsg("Port Rx %u: Restart Adpative EQ in Enhanced Mode", idx(p));
    wr(ln, 0x3F, 0xFF, 0x33);
    const unsigned n = rx_of(p) == 1 ? 5 : 4;
    // Low, then high: the reverse of gsv::pulse, so that helper cannot replace these two lines.
    set_bit(page(p, kClk), 0xCE, n, false);
    set_bit(page(p, kClk), 0xCE, n, true);
    // From here the next call of Gsv2k2RxManualEQUpdate judges the lanes instead of programming
    // them again.
    p->pstRxStatus->u16EqTimer = 1;
}

// ---- The status poll's steps.
void step_5v(AvPort* p)
{
    AvRxStatus& s = *p->pstRxStatus;
    Gsv2k2GetRx5VStatus(p);
    if (s.u8Input5V) {
        // Counts polls with 5 V present while hot plug is still down, and stops at 16.
        if (s.u32HpdState == 0 && s.u8LockDelay < kLockDelayMax) {
            ++s.u8LockDelay;
            AvUapiOuputDbgMsg("Port Rx %u: Lock Delay = %u", idx(p), unsigned{s.u8LockDelay});
        }
        return;
    }
    s.u8InputLocked = 0;
    s.u8LockDelay = 0;
    // Forgetting the packets here makes them count as new when a source is plugged in again.
    p->pstVideo->u16PacketBits = 0;
    p->pstAudio->u16PacketBits = 0;
}

// The input is down: what a lock found goes.
void step_inactive(AvPort* p)
{
    AvRxStatus& s = *p->pstRxStatus;
    s.u8InputValid = s.u8InputLocked = s.u8IsInputEncrypted = s.u8SourceHdcpVersion = 0;
    s.u8AudioPresent = s.u8LockA = s.u8PllLock = s.u8LockB = s.u8EqDone = s.u8HdmiMode = 0;
    // Makes the next active poll take mode and colour depth afresh, even if the registers still
    // read the same.
    s.u8LastHdmiMode = s.u8LastDeepColor = kNotRead;
    p->pstVideo->u32InColorimetry = p->pstVideo->u32OutColorimetry = kColorimetryNone;
}

void step_lock_and_format(AvPort* p)
{
    AvRxStatus& s = *p->pstRxStatus;
    const uint32_t dig = GSV2K2_RXDIG_MAP_ADDR(p);
    AvUapiRxGetVideoLock(p);
    p->pstVideo->u8PixRepIn = rd(dig, 0x03, 0x0F);
    const uint8_t u8Mode = rd(dig, 0x00, 0x20);
    // A mode of 0 or 1 is remembered as 1 or 2, so a fresh record never matches and the first read
    // is always taken over.
    if (u8Mode + 1 != s.u8LastHdmiMode) {
        s.u8LastHdmiMode = static_cast<uint8_t>(u8Mode + 1);
        s.u8HdmiMode = u8Mode;
    }
    const uint8_t u8Depth = rd(dig, 0x03, 0x30);
    if (u8Depth + 1 != s.u8LastDeepColor) {
        s.u8LastDeepColor = static_cast<uint8_t>(u8Depth + 1);
        // Called on a change only, so the depth message is not logged on every poll.
        AvUapiRxGetHdmiDeepColor(p);
    }
}

uint16_t tmds_clock(AvPort* p)
{
    const int rx = rx_of(p);
    if (rx < 0) return 0;
    const uint8_t u8Counter = rx == 0 ? 0x39 : 0x69;
    uint32_t u32Count = 0;
    AvHalI2cReadField32(page(p, kMeas), AV_MULTI_REG | u8Counter, 0x0F, 0xFF, 0, 1, 2, &u32Count);
    const uint8_t u8Exp = rd(page(p, kMeas), rx == 0 ? 0x2F : 0x5F, 0x07);
    // Never 0: 5 << 7 keeps bit 7 of its low byte.
    const uint32_t u32Div = (5u << u8Exp) & 0xFF;
    // The fraction is dropped: a count of 1485 with exponent 1 divides by 10 and gives 148 MHz.
    return static_cast<uint16_t>(u32Count / u32Div);
}

void step_clock(AvPort* p)
{
    AvRxStatus& s = *p->pstRxStatus;
    AvVideoInfo& v = *p->pstVideo;
    const uint16_t u16Clock = tmds_clock(p);
    if (u16Clock == v.u16TmdsClock) return;
    // Both clocks are widened to int so that a falling clock gives a negative difference for abs.
    const int s32Jump = std::abs(int{u16Clock} - int{v.u16TmdsClock});
    v.u16TmdsClock = u16Clock;
    // A move from 148 to 150 keeps the lock; 148 to 74, or any change that ends below 11, discards
    // it. The cleared PLL flag then makes step_lock return early in this same poll.
    if (s32Jump > kClockJumpMhz || u16Clock < kClockMinMhz) {
        s.u8LockA = s.u8PllLock = s.u8LockB = s.u8EqDone = 0;
        v.u16PixelClock = 0;
    }
}

void step_lock(AvPort* p)
{
    AvRxStatus& s = *p->pstRxStatus;
    AvVideoInfo& v = *p->pstVideo;
    // Without PLL lock this step changes nothing, so u8InputLocked keeps its earlier value.
    if (!s.u8PllLock) return;
    // Takes the deep colour overhead out of the link clock: 185 at 30 bits gives 185 * 4 / 5 =
    // 148, and 222 at 36 bits gives 222 * 2 / 3 = 148.
    v.u16PixelClock = v.u32DeepColor == 30   ? static_cast<uint16_t>(v.u16TmdsClock * 4 / 5)
                      : v.u32DeepColor == 36 ? static_cast<uint16_t>(v.u16TmdsClock * 2 / 3)
                                             : v.u16TmdsClock;
    if (!(s.u8LockA && s.u8EqDone && s.u8LockB)) {
        s.u8InputLocked = 0;
        // Argument 0 continues the equaliser from its current stage; 1 would start it over on each
        // poll and it could never finish.
        Gsv2k2RxManualEQUpdate(p, 0);
        return;
    }
    // Runs once per new lock. The cleared packet bits let step_presence report what is arriving
    // and let step_audio detect the audio type again.
    if (!s.u8InputLocked) {
        v.u16PacketBits = 0;
        v.u32Vic = 0;
        p->pstAudio->u16PacketBits = 0;
        pulse(GSV2K2_RXAUD_MAP_ADDR(p), 0x5A, 2);
        if (rd(page(p, kSys), 0x13, 0x01) == 0) {
            // Both tables hold page, register, value rows ended by a page of 0xFF.
            const uint8_t* t = rx_of(p) == 1 ? Gsv2k2RxBInNon420Table : Gsv2k2RxAInNon420Table;
            for (; t[0] != 0xFF; t += 3) wr(page(p, t[0]), t[1], 0xFF, t[2]);
        }
    }
    s.u8InputLocked = 1;
}

// Layout field of audio register 0x87 bits 4..3 by the packet type.
void audio_layout(AvPort* p)
{
    const uint32_t aud = GSV2K2_RXAUD_MAP_ADDR(p);
    AvAudioInfo& a = *p->pstAudio;
    const uint32_t code = a.u32PacketType;
    uint8_t u8Wanted;
    if (!bit(GSV2K2_RXDIG_MAP_ADDR(p), 0x00, 1)) {
        a.u8ChannelCount = 2;
        u8Wanted = (code == 2 || code == 4) ? 1 : 0;
    } else {
        // This is the presence bit that kPresence records as the audio InfoFrame; without it there
        // is no channel count to read, so count and layout stay.
        if (!bit(aud, 0x19, 7)) return;
        a.u8ChannelCount = static_cast<uint8_t>((rd(GSV2K2_RXINFO_MAP_ADDR(p), 0x1D) & 7) + 1);
        // On the unsigned byte, held to the two bits it is written to: a
        // field of 0 gives 3, never a negative shift.
        const uint8_t u8Field = rd(aud, 0x65, 0x3F);
        // A field of 4 gives (4 - 1) >> 1 = 1, and 8 gives 3.
        u8Wanted = (code >= 2 && code <= 4) ? 3 : static_cast<uint8_t>((uint8_t(u8Field - 1) >> 1) & 3);
    }
    wr_if_differs(aud, 0x87, 0x18, u8Wanted);
}

void step_audio(AvPort* p)
{
    AvRxStatus& s = *p->pstRxStatus;
    const uint32_t aud = GSV2K2_RXAUD_MAP_ADDR(p);
    const uint32_t dig = GSV2K2_RXDIG_MAP_ADDR(p);
    // Second half of a handshake: AvUapiRxAudioManage sets both low bits of 0x7A for a pending
    // change, and this clears them, pulses 0x5A and reports no audio for one poll.
    if (bit(aud, 0x18, 7) && bit(dig, 0x7A, 0)) {
        wr(dig, 0x7A, 0x03, 0);
        pulse(aud, 0x5A, 2);
        s.u8AudioPresent = 0;
        return;
    }
    s.u8AudioPresent = rd(aud, 0x04, 0x01);
    // Detection is due only while no audio packet is recorded and no change is outstanding. Once
    // step_presence has stored audio bits, later polls stop here.
    if (!s.u8AudioPresent || s.u16AudioPacketChange != 0 || p->pstAudio->u16PacketBits != 0) return;
    AvUapiOuputDbgMsg("RxAudio Info Change -->");
    if (rd(aud, 0x17, 0x1E) != 0) pulse(aud, 0x5A, 2);
    // Must come before the lines below, which pick their register values by the packet type it
    // stores.
    AvUapiRxGetPacketType(p);
    const uint32_t code = p->pstAudio->u32PacketType;
    wr_if_differs(aud, 0x62, 0x80, (code != 2 && code != 4) ? 1 : 0);
    audio_layout(p);
}

// Source bits of packet presence and the record bits they set.
struct PresenceRow {
    // One row is a presence bit on the receiver's audio page and the record bit it feeds. The
    // record bit is 1 << packet kind, as numbered in gsv2k2_packet.h: 0x0008 is kind 3, SPD.
    // bAudio picks the audio or the video record.
    uint8_t u8Reg;
    uint8_t u8Bit;
    bool bAudio;
    uint16_t u16Bit;
};
constexpr PresenceRow kPresence[] = {
    {0x19, 6, false, 0x0001}, {0x19, 7, true, 0x0002},  {0x18, 0, false, 0x0008}, {0x18, 1, false, 0x0100},
    {0x18, 2, false, 0x0200}, {0x18, 3, true, 0x0004},  {0x18, 4, false, 0x0010}, {0x18, 5, false, 0x0020},
    {0x18, 6, false, 0x0040}, {0x18, 7, true, 0x1000},  {0x17, 0, false, 0x0080}, {0x17, 6, false, 0x2000},
    {0x65, 7, true, 0x0400},
};

void step_presence(AvPort* p)
{
    AvRxStatus& s = *p->pstRxStatus;
    AvVideoInfo& v = *p->pstVideo;
    AvAudioInfo& a = *p->pstAudio;
    if (!s.u8InputLocked) return;
    // A signal that is not HDMI carries no packets to look at, so fixed colour values are stored
    // instead.
    if (!s.u8HdmiMode) {
        v.u32ColorSpace = 0;
        v.u32InColorimetry = kColorimetryDefault;
        return;
    }
    const uint32_t aud = GSV2K2_RXAUD_MAP_ADDR(p);
    for (const PresenceRow& r : kPresence) {
        uint16_t& bits = r.bAudio ? a.u16PacketBits : v.u16PacketBits;
        uint16_t& change = r.bAudio ? s.u16AudioPacketChange : s.u16VideoPacketChange;
        const bool bNow = bit(aud, r.u8Reg, r.u8Bit);
        // Only differences go further, so both arrival and loss of a packet raise its change bit,
        // while a steady packet raises nothing. Change bits are only added here, never cleared.
        if (bNow == ((bits & r.u16Bit) != 0)) continue;
        change = static_cast<uint16_t>(change | r.u16Bit);
        bits = static_cast<uint16_t>(bNow ? bits | r.u16Bit : bits & ~r.u16Bit);
    }
    v.u8AvMute = bit(page(p, kEvent), 0x36, 5);
    s.u8HdmiMode = bit(page(p, kEvent), 0x35, 5);
    // With no known audio type the bits are dropped again, so step_audio can retry the detection
    // once the change bits are clear.
    if (a.u32PacketType == kNoPacketType || !s.u8AudioPresent) a.u16PacketBits = 0;
}

bool has_records(const AvPort* p)
{
    // The HDCP record is not part of this test, so code that uses pstRxHdcp checks it separately.
    return p != nullptr && p->pstRxStatus != nullptr && p->pstVideo != nullptr && p->pstAudio != nullptr;
}
}  // namespace

int AvUapiRxPortInit(AvPort* p)
{
    if (p->u32Index <= 3) Gsv2k2DisableRxHpa(p);
    return 0;
}

int AvUapiRxSetHpdDown(AvPort* p)
{
    Gsv2k2DisableRxHpa(p);
    AvUapiOuputDbgMsg("--------------Rx %u Power Down-----------", idx(p) + 1);
    return 0;
}

int AvUapiRxSetHpdUp(AvPort* p)
{
    // u32HpdState is not written here, nor in AvUapiRxSetHpdDown, although the status poll only
    // looks for a signal when it is 1.
    Gsv2k2EnableRxHpa(p);
    AvUapiOuputDbgMsg("---------------Rx %u Power Up------------", idx(p) + 1);
    return 0;
}

int AvUapiRxGet5VStatus(AvPort* p) { return Gsv2k2GetRx5VStatus(p); }

int Gsv2k2GetRx5VStatus(AvPort* p)
{
    if (p->pstRxStatus == nullptr) return 0;
    const int rx = rx_of(p);
    // A port that is neither receiver A nor B counts as having no 5 V.
    p->pstRxStatus->u8Input5V = rx < 0 ? 0 : bit(page(p, kEvent), rx == 0 ? 0x10 : 0x14, 1);
    return 0;
}

int AvUapiRxGetStatus(AvPort* p)
{
    if (!has_records(p)) return 0;
    // Comes before the hot plug test because the lock delay is counted while hot plug is still
    // down.
    step_5v(p);
    if (p->au8CoreSel[0] == kNoCore || p->pstRxStatus->u32HpdState != 1) {
        step_inactive(p);
    } else {
        // The order matters: the lock flags and colour depth read first are used by step_lock, and
        // step_clock may withdraw them in between.
        step_lock_and_format(p);
        step_clock(p);
        step_lock(p);
        if (p->pstRxStatus->u8InputLocked) step_audio(p);
    }
    step_presence(p);
    return 0;
}

int AvUapiRxGetVideoLock(AvPort* p)
{
    if (!has_records(p)) return 0;
    AvRxStatus& s = *p->pstRxStatus;
    const uint32_t dig = GSV2K2_RXDIG_MAP_ADDR(p);
    // One read supplies all three lock flags, so they describe the same moment.
    const uint8_t u8Lock = rd(dig, 0x00);
    s.u8PllLock = (u8Lock >> 7) & 1;
    s.u8LockA = (u8Lock >> 3) & 1;
    s.u8LockB = (u8Lock >> 4) & 1;
    if (!s.u8PllLock) Gsv2k2RpllProtect(p);
    const uint8_t u8UnlockReg = rx_of(p) == 1 ? 0x15 : 0x11;
    const bool bUnlock = bit(page(p, kEvent), u8UnlockReg, 0);
    if (bUnlock) {
        // Bit 0 reports that the PLL lost lock since the last look and bit 2 acknowledges it. The
        // PLL then counts as unlocked for this poll, even if the read above showed it locked.
        set_bit(page(p, kEvent), u8UnlockReg, 2, true);
        s.u8PllLock = s.u8EqDone = s.u8AudioPresent = 0;
    }
    if (routed(p) && rd(page(p, kEvent), 0x38, 0x11) != 0) {
        s.u8LockA = s.u8LockB = 0;
        // Called directly because the mask covers two separate bits: gsv::wr would shift the value
        // by 2 and would need 0x11 here.
        AvHalI2cWriteField8(page(p, kEvent), 0x38, 0x44, 0, 0x44);  // both lock events
    }
    if (bUnlock) {
        AvUapiOuputDbgMsg("Port %u: TMDS PLL Unlock ST triggers EQ ReRun", idx(p));
        Gsv2k2RxManualEQUpdate(p, 1);
    }
    if (!(s.u8LockA && s.u8LockB && s.u8PllLock)) s.u8InputValid = 0;
    return 0;
}

int Gsv2k2RpllProtect(AvPort* p)
{
    struct PllRow {
        uint32_t u32Index;
        uint8_t u8A, u8B, u8Restart;
    };
    // Indexes 4 and 5 are the transmitters, so this check serves their ports as well as the
    // receivers.
    static constexpr PllRow kRows[] = {{0, 0x33, 0x36, 0x62}, {1, 0x63, 0x66, 0x92}, {4, 0x93, 0x96, 0x52},
                                       {5, 0xC3, 0xC6, 0x82}};
    for (const PllRow& r : kRows) {
        if (r.u32Index != p->u32Index) continue;
        uint32_t a = 0, b = 0;
        AvHalI2cReadField32(page(p, kMeas), AV_MULTI_REG | r.u8A, 0x03, 0xFF, 0, 1, 3, &a);
        AvHalI2cReadField32(page(p, kMeas), AV_MULTI_REG | r.u8B, 0x03, 0xFF, 0, 1, 3, &b);
        // The larger minus the smaller keeps the unsigned difference from wrapping. Readings of
        // 100 and 110 are accepted; 100 and 111 pulse the restart bit.
        if ((a > b ? a - b : b - a) > 10) pulse(page(p, kPll), r.u8Restart, 6);
    }
    return 0;
}

// A small state machine over u16EqTimer: 0 programs the lanes and sets 1, 1 judges them, 2
// finishes. With good lanes a restart takes three calls: program, then all three lanes pass and
// the timer becomes 2, then u8EqDone is set. A lane that fails puts the timer back to 0 and the
// same call programs a stronger mode.
int Gsv2k2RxManualEQUpdate(AvPort* p, uint8_t u8Restart)
{
    if (!has_records(p)) return 0;
    AvRxStatus& s = *p->pstRxStatus;
    if (!u8Restart && s.u8EqDone) return 0;
    if (u8Restart) {
        s.u8EqDone = 0;
        s.u16EqTimer = 0;
        if (p->pstRxHdcp != nullptr) p->pstRxHdcp->u8StableEncryptCount = 0;
    }
    const unsigned u8HpdBit = rx_of(p) == 1 ? 1 : 0;
    EqMode mode = EqMode::Fast;
    unsigned good = 0;
    uint16_t au16Score[3] = {}, au16Width[3] = {};
    if (s.u16EqTimer == 1) {
        // The first lane that asks for new settings ends the loop, since the remaining lanes would
        // be judged under settings about to be replaced.
        for (unsigned n = 0; n < 3 && s.u16EqTimer == 1; ++n) {
            const uint32_t ln = lane_page(p, n);
            if (rd(ln, 0x20) == 0x10) {
                uint32_t u32Raw = 0;
                AvHalI2cReadField32(ln, AV_MULTI_REG | 0x92, 0xFF, 0xFF, 0, 1, 2, &u32Raw);
                // Scales the raw eye reading to 0..100 for the log: 3000 gives 50, above 6000
                // gives 100. The decisions below use the raw value.
                au16Score[n] = static_cast<uint16_t>(u32Raw > 6000 ? 100 : u32Raw / 60);
                au16Width[n] = rd(ln, 0x96);
                const uint8_t u8Ctl = rd(ln, 0x0E);
                if (rd(ln, 0x3A) == 1) {
                    // With an enhanced row already loaded, the port's 0xB6 bit grants one more
                    // look: it is cleared and the timer stays 1, so the next call judges the same
                    // settings again.
                    if (u8Ctl == 0x81 && bit(page(p, kSys), 0xB6, u8HpdBit)) {
                        set_bit(page(p, kSys), 0xB6, u8HpdBit, false);
                        return 0;
                    }
                    s.u16EqTimer = 0;
                    mode = EqMode::Enhanced;
                } else {
                    const bool bStrict = u8Ctl == 1;
                    // The fast row must show a clearly better eye than an enhanced one. A raw
                    // value of 2000 with width 8 fails under the fast row and leads to
                    // EnhancedCode7, but passes under an enhanced row.
                    const bool bGood = bStrict ? (u32Raw > 3000 && au16Width[n] > 12) : (u32Raw > 800 && au16Width[n] > 5);
                    if (bGood) {
                        ++good;
                    } else {
                        s.u16EqTimer = 0;
                        mode = bStrict ? EqMode::EnhancedCode7 : EqMode::Enhanced;
                    }
                }
            } else {
                // The first time a lane is still adapting, the bit is set and the enhanced row is
                // loaded. If the bit is already set the timer stays 1, so later calls just wait.
                if (!bit(page(p, kSys), 0xB6, u8HpdBit)) {
                    set_bit(page(p, kSys), 0xB6, u8HpdBit, true);
                    s.u16EqTimer = 0;
                    mode = EqMode::Enhanced;
                }
                // Only a lane that has not finished adapting restarts the
                // HDCP 2.2 engine with it; a poor eye alone does not.
                if (s.u16EqTimer == 0 && p->pstRxHdcp != nullptr && p->pstRxHdcp->u8Hdcp2p2Running)
                    pulse(GSV2K2_RX2P2_MAP_ADDR(p), 0x15, 0);
            }
        }
    }
    if (good == 3 || s.u16EqTimer == 2) {
        if (s.u16EqTimer == 1) {
            for (unsigned n = 0; n < 3; ++n) {
                AvUapiOuputDbgMsg("Lane %u eye score  = %u", n, unsigned{au16Score[n]});
                AvUapiOuputDbgMsg("Lane %u eye width  = %u", n, unsigned{au16Width[n]});
            }
            set_bit(GSV2K2_RXDIG_MAP_ADDR(p), 0x22, 2, true);
            pulse(GSV2K2_RXAUD_MAP_ADDR(p), 0x48, 7);
        }
        // Good lanes need one more call before they count as done.
        if (s.u16EqTimer < 2) {
            ++s.u16EqTimer;
            AvUapiOuputDbgMsg("Port Rx %u: EQ Timer = %u", idx(p), unsigned{s.u16EqTimer});
        } else {
            // Clears lock events that piled up while the equaliser was settling; otherwise
            // AvUapiRxGetVideoLock would drop both lock flags of the routed receiver on the next
            // poll.
            AvHalI2cWriteField8(page(p, kEvent), 0x38, 0x44, 0, 0x44);  // both lock events
            s.u8EqDone = 1;
        }
    }
    if (s.u16EqTimer == 0) eq_program(p, mode);
    return 0;
}

int AvUapiResetPort(AvPort* p)
{
    if (p->u32Kind == AvKindHdmiTx || p->u32Kind == AvKindQuietTx) return Gsv2k2TxResetPort(p);
    if (p->u32Kind != AvKindHdmiRx && p->u32Kind != AvKindSecondRx) return 0;
    AvUapiOuputDbgMsg("--------------Rx %u Reset Port------------", idx(p) + 1);
    Gsv2k2DisableRxHpa(p);
    // Starts over at once: the restart sets the timer to 0, so this call already programs the fast
    // row.
    Gsv2k2RxManualEQUpdate(p, 1);
    return 0;
}

int AvUapiRxGetVideoTiming(AvPort* p)
{
    if (p->pstVideo == nullptr) return 0;
    const uint32_t dig = GSV2K2_RXDIG_MAP_ADDR(p);
    p->pstVideo->u8HsyncPolarity = bit(dig, 0x0C, 7);
    p->pstVideo->u8VsyncPolarity = bit(dig, 0x0C, 6);
    p->pstVideo->u8TimingFlag = bit(GSV2K2_RXAUD_MAP_ADDR(p), 0x81, 0);
    return 0;
}

int AvUapiRxGetHdmiDeepColor(AvPort* p)
{
    if (p->pstVideo == nullptr) return 0;
    // Field value 3 is stored as depth 0, for which step_lock uses the TMDS clock as the pixel
    // clock without scaling.
    static constexpr uint32_t kDepth[4] = {24, 30, 36, 0};
    p->pstVideo->u32DeepColor = kDepth[rd(GSV2K2_RXDIG_MAP_ADDR(p), 0x03, 0x30)];
    AvUapiOuputDbgMsg("++++++Rx port(%u) get deepcolor is %u", idx(p), static_cast<unsigned>(p->pstVideo->u32DeepColor));
    return 0;
}

int AvUapiRxGetAvMute(AvPort* p)
{
    if (p->pstVideo != nullptr) p->pstVideo->u8AvMute = bit(GSV2K2_RXDIG_MAP_ADDR(p), 0x00, 0);
    return 0;
}

int AvUapiRxGetHdmiModeSupport(AvPort* p)
{
    if (p->pstRxStatus != nullptr) p->pstRxStatus->u8HdmiMode = bit(GSV2K2_RXDIG_MAP_ADDR(p), 0x00, 5);
    return 0;
}

uint8_t Gsv2k2_RxGetPixRepValue(AvPort* p)
{
    const uint32_t dig = GSV2K2_RXDIG_MAP_ADDR(p);
    // Bit 4 of 0x12 says that its own low four bits hold the factor; otherwise the detected one in
    // 0x03 is used.
    return bit(dig, 0x12, 4) ? rd(dig, 0x12, 0x0F) : rd(dig, 0x03, 0x0F);
}

int AvUapiRxClearFlags(AvPort* p)
{
    if (p->au8CoreSel[0] != kNoCore) set_bit(GSV2K2_RXAUD_MAP_ADDR(p), 0x5A, 1, true);
    return 0;
}

int AvUapiRxGetPacketType(AvPort* p)
{
    if (p->pstAudio == nullptr) return 0;
    struct TypeRow {
        uint8_t u8Bit;
        uint32_t u32Type, u32Code;
    };
    // Row order is priority: with flag bits 2 and 3 both set, the first row wins and gives type 1,
    // code 0.
    static constexpr TypeRow kTypes[] = {{2, 1, 0}, {3, 7, 2}, {4, 9, 4}, {5, 1, 3}};
    const uint32_t aud = GSV2K2_RXAUD_MAP_ADDR(p);
    const uint8_t u8Flags = rd(aud, 0x19);
    AvAudioInfo& a = *p->pstAudio;
    // Set before the search, so flags that match no row leave "no audio" and not the previous
    // type.
    a.u32AudioType = kNoAudio;
    a.u32PacketType = kNoPacketType;
    for (const TypeRow& r : kTypes) {
        if (u8Flags & (1u << r.u8Bit)) {
            a.u32AudioType = r.u32Type;
            a.u32PacketType = r.u32Code;
            break;
        }
    }
    wr_if_differs(aud, 0x64, 0x40, a.u32PacketType != 3 ? 1 : 0);
    return 0;
}

int AvUapiRxAudioManage(AvPort* p, AvRxAudioRequest* pstRequest)
{
    if (pstRequest == nullptr || p->pstAudio == nullptr) return 0;
    const uint32_t aud = GSV2K2_RXAUD_MAP_ADDR(p);
    if (pstRequest->u8NewType) {
        const uint32_t t = p->pstAudio->u32AudioType;
        wr(aud, 0x01, 0x0C, t == kNoAudio ? 0 : 3);
        set_bit(aud, 0x01, 4, t == 7);
        set_bit(aud, 0x01, 1, t == 6);
        if (t == 1) set_bit(aud, 0x03, 7, true);
    }
    if (pstRequest->u8ModeChange) pulse(aud, 0x3F, 5);
    // Leaves the request for step_audio, which clears these bits when the audio page confirms it.
    if (pstRequest->u8PendingChange) wr(GSV2K2_RXDIG_MAP_ADDR(p), 0x7A, 0x03, 3);
    return 0;
}

int AvUapiRxGetHdmiAcrInfo(AvPort* p)
{
    if (!routed(p) || p->pstAudio == nullptr) return -3;
    // N is read again only when the chip flags it; otherwise the last value stands. The result is
    // -1 only while N is still 0, and -3 for a receiver that is not routed.
    if (bit(page(p, kEvent), 0x34, 5)) {
        uint32_t u32N = 0;
        AvHalI2cReadField32(GSV2K2_RXDIG_MAP_ADDR(p), AV_MULTI_REG | 0x09, 0x0F, 0xFF, 0, 1, 3, &u32N);
        p->pstAudio->u32NValue = u32N;
    }
    return p->pstAudio->u32NValue != 0 ? 0 : -1;
}

int Gsv2k2UpdateRxCdrBandWidth(AvPort* p)
{
    wr(lane_page(p, 0), 0x03, 0xFF, 0x03);
    return 0;
}

namespace {
// One direction of the hot plug towards the source.
int rx_hpa(AvPort* p, bool bEnable)
{
    const int rx = rx_of(p);
    if (rx < 0) return 0;
    const uint32_t sys = page(p, kSys);
    const uint8_t u8Old = rd(sys, 0xBB, 0x0F);
    set_bit(page(p, kRepeater), 0x74, static_cast<unsigned>(rx), bEnable);
    // A port without an HDCP record is treated as mode 0.
    const uint32_t u32Mode = p->pstRxHdcp != nullptr ? p->pstRxHdcp->u32Mode : 0;
    if (core_a(p)) {
        if (bEnable) {
            if (u32Mode != 0) set_bit(sys, 0xBE, 0, true);
        } else {
            // Done only when the source's 5 V is gone or unknown; lowering hot plug with 5 V
            // present leaves this engine alone.
            if (p->pstRxStatus == nullptr || !p->pstRxStatus->u8Input5V) pulse(GSV2K2_RX2P2_MAP_ADDR(p), 0x1C, 0);
            if (u32Mode == 0) set_bit(sys, 0xBE, 0, false);
        }
    }
    const uint8_t u8Bit = static_cast<uint8_t>(1u << rx);
    const uint8_t u8New = bEnable ? (u8Old | u8Bit) : (u8Old & ~u8Bit);
    // The field holds one bit per receiver, so raising B while A is up turns 1 into 3. If the bit
    // is already as wanted, the pin registers and the log are skipped, which makes repeated calls
    // harmless.
    if (u8New == u8Old) return 0;
    if (bEnable) {
        wr(sys, 0xBB, 0x0F, u8New);
        wr(sys, 0xB2, 0x0F, u8New);
        wr(sys, 0xB5, 0x0F, 3);
        // These include the bits that Gsv2k2RxManualEQUpdate tests, so after hot plug a lane that
        // is still adapting is waited for before its settings are changed.
        wr(sys, 0xB6, 0x0F, 3);
        AvUapiOuputDbgMsg("Port %d: Enable Rx Hpa %u...", rx, unsigned{u8New});
    } else {
        // Switching off writes 0xB2 before 0xBB, the reverse of switching on.
        wr(sys, 0xB2, 0x0F, u8New);
        wr(sys, 0xBB, 0x0F, u8New);
        wr(sys, 0xB5, 0x0F, 0);
        wr(sys, 0xB6, 0x0F, 0);
        AvUapiOuputDbgMsg("Port %d: Disable Rx Hpa %u...", rx, unsigned{u8New});
    }
    return 0;
}
}  // namespace

int Gsv2k2EnableRxHpa(AvPort* p) { return rx_hpa(p, true); }
int Gsv2k2DisableRxHpa(AvPort* p) { return rx_hpa(p, false); }

// The chip keeps these paths in hardware on this board.
int AvUapiRxVideoManage(AvPort*) { return 0; }
int AvUapiRxEnableFreeRun(AvPort*, uint8_t) { return 0; }
int AvUapiRxSetHdcpEnable(AvPort*) { return 0; }
int AvUapiHdcp2p2Mode(AvPort*) { return 0; }
int AvUapiRxHdcp2p2Manage(AvPort*) { return 0; }
int AvUapiRxReadEdid(AvPort*, uint8_t*, uint16_t) { return 0; }
int AvUapiRxGetAudioInternalMute(AvPort*) { return 0; }
int AvUapiRxSetAudioInternalMute(AvPort*) { return 0; }
int AvUapiCheckLogicAudioRx(AvPort*) { return 0; }
int AvUapiEnablePort(AvPort*) { return 0; }
// Answers -3, not 0 like the stubs above, so a caller can tell that there is no CEC receive
// status.
int AvUapiCecRxGetStatus(AvPort*) { return -3; }
