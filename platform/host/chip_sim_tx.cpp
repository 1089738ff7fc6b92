// The simulated chip's transmitter worlds: a display on each transmitter
// with its hot plug, EDID, DDC and HDCP, the EDID fetch the chip runs by
// itself, the transmitter PLL and pixel clock, the DDC master with SCDC, and
// the HDCP engines with their ciphers. Any thread: every function runs under
// the chip's one lock.
#include "chip_sim_model.h"

namespace {
// The page goes in the high byte, so i >> 8 gives the page back wherever an index is taken apart
// below.
constexpr uint16_t at(uint8_t u8Page, uint8_t u8Reg) { return static_cast<uint16_t>(u8Page << 8 | u8Reg); }

// What differs between the two transmitters. Code below takes a transmitter number 0 or 1 and
// looks its registers up here, so a register that both have at different places belongs in this
// table.
struct TxPages {
    uint8_t u8Phy, u8Edid, u8Hdcp22;
    uint8_t u8PlugEvent;    // page 0x03
    uint8_t u8AudioEvent;   // page 0x03
    // Bit number, not mask: registers 0x93 to 0x95 of page 0x00 use 1 << u8Bit, which is 0x01 for
    // transmitter A and 0x02 for B.
    uint8_t u8Bit;          // in shared registers
    uint8_t u8CoreOffBit;   // page 0x00 register 0x02
    // u8Clock is the first of three consecutive count registers and u8Mult the first of two; the
    // others stand alone.
    uint8_t u8PllSetup, u8PllRunning, u8Clock, u8Mult, u8Shift;  // page 0x02
};
// The page 0x02 registers of the two rows must stay disjoint, as clock_status() tests each
// register against both rows.
constexpr TxPages kPages[2] = {
    {0x60, 0x61, 0x62, 0x91, 0xE0, 0, 4, 0x8C, 0x9B, 0x90, 0x8D, 0x8F},
    {0x70, 0x71, 0x72, 0x95, 0xF0, 1, 5, 0xBC, 0xCB, 0xC0, 0xBD, 0xBF},
};
// The pixel clock's registers: count 0x2885A (bits 17..8 give 648), divider
// 7, multiplier 8, shift 0: 648 / 7 * 8 / 5 = 147 MHz. The count's middle
// byte of transmitter A is the MPLL check register, which reads 0x88.
constexpr uint8_t kClockCount[3] = {0x02, 0x88, 0x5A};
constexpr uint8_t kClockDivider = 7;
constexpr uint8_t kClockMult = 8;
constexpr uint8_t kBksv[5] = {0x8E, 0x35, 0xD2, 0x4B, 0x07};  // 20 ones, as a BKSV has
// Slave addresses are in 8-bit form with the read bit lowest: the version is read at 0x74 | 1 =
// 0x75, SCDC is written at 0xA8.
constexpr uint8_t kHdcp2Version = 0x74, kHdcp2VersionOffset = 0x50, kScdc = 0xA8;
// Reported in two bytes, 0x00 in PHY register 0xAB and 0xF0 in 0xAC, while a connected display has
// a dead DDC.
constexpr uint16_t kDdcDead = 240;

// The transmitter whose page (PHY, EDID or HDCP 2.2) this is; -1 for none.
int tx_of_page(uint8_t u8Page, uint8_t TxPages::*which)
{
    // The member pointer picks the column to search: page 0x71 gives 1 with u8Edid but -1 with
    // u8Phy.
    for (int t = 0; t < 2; ++t)
        if (kPages[t].*which == u8Page) return t;
    return -1;
}

bool connected(const ChipSimTxWorld& w) { return w.stDisplay.bConnected; }
bool has_edid(const ChipSimTxWorld& w)
{
    return connected(w) && !w.stDisplay.bDeadDdc && !w.stDisplay.edid.empty();
}
// A display that answers but has no EDID bytes. It differs from a dead DDC, which has status bits
// of its own, and phy_status() shows it through registers 0xC8 and 0xC9.
bool never_fetches(const ChipSimTxWorld& w)
{
    return connected(w) && !w.stDisplay.bDeadDdc && w.stDisplay.edid.empty();
}
// The fetch takes as many reads of PHY register 0xC5 as the display asks for. With 0 it is
// complete at once; an empty EDID or a dead DDC never completes.
bool fetched(const ChipSimTxWorld& w) { return has_edid(w) && w.u32EdidReads >= w.stDisplay.u32EdidReads; }

bool pll_locked(const Sim& s, int t)
{
    // The transmitter's clock comes from the receiver, so there is no lock without a driving
    // source, even with the core on.
    return !(s.ram[at(0x00, 0x02)] & (1u << kPages[t].u8CoreOffBit)) && s.rx.bDriving;
}

bool cipher_1p4(const Sim& s, int t) { return s.ram[at(kPages[t].u8Phy, 0xB0)] & 0x80; }
bool cipher_2p2(const Sim& s, int t) { return s.ram[at(kPages[t].u8Hdcp22, 0x00)] & 0x01; }

// Authentication runs while the display is there and the engine's cipher is on.
bool authenticating(const Sim& s, int t)
{
    // bEngine and bEngine2p2 were latched on a rise in register 0x93, while the cipher bit is read
    // live. Switching the cipher off therefore ends authentication without touching the engine.
    const ChipSimTxWorld& w = s.tx[t];
    if (!connected(w) || !w.bEngine) return false;
    return w.bEngine2p2 ? cipher_2p2(s, t) : cipher_1p4(s, t);
}

// Leaves the error flags alone: a failure outlives this and goes only with a write to its clear
// bit or with restart_fetch().
void restart_auth(ChipSimTxWorld& w)
{
    w.u32AuthReads = 0;
    w.u8AuthState = 0;
}

void restart_fetch(ChipSimTxWorld& w)
{
    // A new fetch means a new link, so authentication and both errors start over too. The toggle
    // count and the SCDC log are history and stay.
    w.u32EdidReads = 0;
    restart_auth(w);
    w.bError1p4 = w.bError2p2 = false;
}

void auth_read(Sim& s, int t)
{
    ChipSimTxWorld& w = s.tx[t];
    // Progress does not survive a gap: a read while the display, engine or cipher is missing
    // throws away the count and the state reached.
    if (!authenticating(s, t)) {
        restart_auth(w);
        return;
    }
    // The outcome is final until something restarts it; with an error pending, further reads do
    // not retry.
    if (w.u8AuthState != 0 || w.bError1p4 || w.bError2p2) return;
    // With u32AuthReads of 3, the first two reads only count and the third decides. Both 0 and 1
    // decide on the first read.
    if (++w.u32AuthReads < w.stDisplay.u32AuthReads) return;
    w.u32AuthReads = 0;
    const uint8_t u8Wanted = w.bEngine2p2 ? 2 : 1;
    // A display's u8Hdcp of 2 passes both engines, 1 passes only the 1.4 engine, and 0 passes
    // neither. Success is state 6 for 2.2 and 4 for 1.4; failure leaves the state 0 and sets the
    // error of the engine in use.
    if (w.stDisplay.u8Hdcp >= u8Wanted && !w.stDisplay.bAuthFails) w.u8AuthState = w.bEngine2p2 ? 6 : 4;
    else if (w.bEngine2p2) w.bError2p2 = true;
    else w.bError1p4 = true;
}

// Runs the whole transfer at once, from the slave, offset and data registers as they stand, so
// these must be written before the start bit in register 0x22.
void ddc_transfer(Sim& s, int t)
{
    ChipSimTxWorld& w = s.tx[t];
    const uint8_t ph = kPages[t].u8Phy;
    const uint8_t u8Slave = s.ram[at(ph, 0x1E)], u8Offset = s.ram[at(ph, 0x20)];
    // Cleared first, so that a transfer nobody answers reads as not done instead of showing the
    // previous one's success.
    w.bDdcDone = false;
    if (!connected(w) || w.stDisplay.bDeadDdc) return;
    // A display without HDCP does not answer the version read at all; one with u8Hdcp of 1 answers
    // 0x00, one with 2 answers 0x04.
    if (u8Slave == (kHdcp2Version | 1) && u8Offset == kHdcp2VersionOffset && w.stDisplay.u8Hdcp != 0) {
        w.u8DdcData = w.stDisplay.u8Hdcp == 2 ? 0x04 : 0x00;
        w.bDdcDone = true;
    } else if (u8Slave == kScdc) {
        // Offset in the high byte, data in the low: writing 0x03 to offset 0x20 is logged as
        // 0x2003.
        w.scdc.push_back(static_cast<uint16_t>(u8Offset << 8 | s.ram[at(ph, 0x21)]));
        w.bDdcDone = true;
    }
}

void phy_status(const Sim& s, int t, uint8_t reg, uint8_t* m, uint8_t* v)
{
    const ChipSimTxWorld& w = s.tx[t];
    // Replaces only the masked bits and adds them to the mask, so bits outside it keep what the
    // caller put in *v.
    auto status = [&](uint8_t u8Mask, uint8_t u8Value) {
        *m |= u8Mask;
        *v = static_cast<uint8_t>((*v & ~u8Mask) | (u8Value & u8Mask));
    };
    const bool bDead = connected(w) && w.stDisplay.bDeadDdc;
    switch (reg) {
    case 0xF1: status(0x01, connected(w) ? 1 : 0); break;
    // Only the 1.4 results show here; those of 2.2 are on the HDCP 2.2 page. A fetched EDID with
    // 1.4 authenticated reads 0x30 under the mask.
    case 0xC5:
        status(0xB8, static_cast<uint8_t>((fetched(w) ? 0x10 : 0) | (bDead ? 0x08 : 0) |
                                          (w.u8AuthState == 4 ? 0x20 : 0) | (w.bError1p4 ? 0x80 : 0)));
        break;
    case 0xC7: status(0xFF, w.u8AuthState == 4 ? 0x80 : 0); break;
    // Without an EDID to fetch, this pair reads 1 and 0 whatever authentication does; otherwise it
    // reads the state and 0x0F.
    case 0xC8: status(0x0F, never_fetches(w) ? 1 : w.u8AuthState); break;
    case 0xC9: status(0x0F, never_fetches(w) ? 0 : 0x0F); break;
    case 0xAB: status(0xFF, bDead ? static_cast<uint8_t>(kDdcDead >> 8) : 0); break;
    case 0xAC: status(0xFF, bDead ? static_cast<uint8_t>(kDdcDead) : 0); break;
    case 0x1C: status(0x01, w.bDdcDone ? 1 : 0); break;
    case 0x1D: status(0xFF, w.bDdcDone ? w.u8DdcData : 0); break;
    default:
        // The five BKSV bytes, first byte at 0xBF. They read zero when the display is gone or has
        // no HDCP.
        if (reg >= 0xBF && reg <= 0xC3) status(0xFF, connected(w) && w.stDisplay.u8Hdcp != 0 ? kBksv[reg - 0xBF] : 0);
        break;
    }
}

void clock_status(const Sim& s, uint8_t reg, uint8_t* m, uint8_t* v)
{
    for (int t = 0; t < 2; ++t) {
        const TxPages& p = kPages[t];
        const bool bLocked = pll_locked(s, t);
        auto status = [&](uint8_t u8Mask, uint8_t u8Value) {
            *m |= u8Mask;
            *v = static_cast<uint8_t>((*v & ~u8Mask) | (u8Value & u8Mask));
        };
        // Lock is bit 7 and the divider the low five bits: 0x87 when locked, 0x07 when not. The
        // count, multiplier and shift below do not depend on the lock.
        if (reg == p.u8PllSetup) status(0x9F, static_cast<uint8_t>((bLocked ? 0x80 : 0) | kClockDivider));
        if (reg == p.u8PllRunning) status(0x08, bLocked ? 0x08 : 0);
        if (reg == p.u8Clock) status(0x03, kClockCount[0]);
        if (reg == p.u8Clock + 1 && t == 1) status(0xFF, kClockCount[1]);  // A's is the MPLL check
        if (reg == p.u8Clock + 2) status(0xFF, kClockCount[2]);
        if (reg == p.u8Mult) status(0x07, 0);
        if (reg == p.u8Mult + 1) status(0xFF, kClockMult);
        if (reg == p.u8Shift) status(0x07, 0);
    }
}
}  // namespace

void chip_sim_tx_status(const Sim& s, uint16_t i, uint8_t* m, uint8_t* v)
{
    const uint8_t page = static_cast<uint8_t>(i >> 8), reg = static_cast<uint8_t>(i);
    // Page 0x02 serves both transmitters, so it is handled before the pages that belong to one of
    // them. A page that matches nothing leaves *m and *v untouched.
    if (page == 0x02) {
        clock_status(s, reg, m, v);
        return;
    }
    const int tp = tx_of_page(page, &TxPages::u8Phy);
    if (tp >= 0) {
        phy_status(s, tp, reg, m, v);
        return;
    }
    const int th = tx_of_page(page, &TxPages::u8Hdcp22);
    if (th >= 0) {
        const ChipSimTxWorld& w = s.tx[th];
        // The 2.2 counterparts of PHY registers 0xC7 and 0xC5: authenticated in bit 7 of 0x14,
        // error in bit 0 of 0x0D.
        if (reg == 0x14) {
            *m |= 0xFF;
            *v = w.u8AuthState == 6 ? 0x80 : 0;
        } else if (reg == 0x0D) {
            *m |= 0xFF;
            *v = w.bError2p2 ? 0x01 : 0;
        }
    }
}

void chip_sim_tx_event_class(uint16_t i, uint8_t* pu8Event, uint8_t* pu8Clear)
{
    // The masks are ORed in because chip_sim_event_class() adds the receiver's own bits to the
    // same outputs.
    for (const TxPages& p : kPages) {
        if (i == at(0x03, p.u8PlugEvent)) {
            *pu8Event |= 0x10;
            *pu8Clear |= 0x40;
        }
        if (i == at(0x03, p.u8AudioEvent)) {
            *pu8Event |= 0x02;
            *pu8Clear |= 0x04;
        }
    }
}

bool chip_sim_tx_memory_read(const Sim& s, uint16_t i, uint8_t* pu8Value)
{
    const int t = tx_of_page(static_cast<uint8_t>(i >> 8), &TxPages::u8Edid);
    // False sends the caller on to the receiver's EDID page. A transmitter's page is handled even
    // with nothing fetched and then reads as zeros.
    if (t < 0) return false;
    const ChipSimTxWorld& w = s.tx[t];
    // The page reaches only the first 256 bytes; past the end of a shorter EDID it reads 0.
    const size_t n = i & 0xFF;
    *pu8Value = fetched(w) && n < w.stDisplay.edid.size() ? w.stDisplay.edid[n] : 0;
    return true;
}

bool chip_sim_tx_memory_write(Sim&, uint16_t i)
{
    // The fetched EDID is the display's: writes do not change it.
    return tx_of_page(static_cast<uint8_t>(i >> 8), &TxPages::u8Edid) >= 0;
}

// Needs the new value already in s.ram: the cipher tests at the end of each branch read it from
// there, not from u8Value.
void chip_sim_tx_after_write(Sim& s, uint16_t i, uint8_t u8Old, uint8_t u8Value)
{
    const uint8_t page = static_cast<uint8_t>(i >> 8), reg = static_cast<uint8_t>(i);
    // Bits that went from 0 to 1: 0x01 followed by 0x03 gives 0x02. Writing the same value again
    // gives none.
    const uint8_t u8Rose = static_cast<uint8_t>(~u8Old & u8Value);
    // A rising bit here takes the engine's on and 2.2 choices from registers 0x94 and 0x95, so
    // those must be set first. Later changes to them have no effect until the bit falls and rises
    // again.
    if (i == at(0x00, 0x93)) {
        for (int t = 0; t < 2; ++t) {
            const uint8_t b = static_cast<uint8_t>(1u << kPages[t].u8Bit);
            if (!(u8Rose & b)) continue;
            ChipSimTxWorld& w = s.tx[t];
            w.bEngine = s.ram[at(0x00, 0x94)] & b;
            w.bEngine2p2 = s.ram[at(0x00, 0x95)] & b;
            restart_auth(w);
        }
        return;
    }
    const int tp = tx_of_page(page, &TxPages::u8Phy);
    if (tp >= 0) {
        ChipSimTxWorld& w = s.tx[tp];
        // Counted on the rise only, so holding the bit high is one toggle. Each toggle refetches
        // the EDID and restarts authentication.
        if (reg == 0xEF && (u8Rose & 0x80)) {
            ++w.u32HpdToggles;
            restart_fetch(w);
        }
        // Refetches the EDID alone; an authentication already reached stays.
        if (reg == 0xC9 && (u8Rose & 0x10)) w.u32EdidReads = 0;
        // Acts on the level, unlike the two above: each write with bit 0 set starts a transfer,
        // even if the bit was set before.
        if (reg == 0x22 && (u8Value & 0x01)) ddc_transfer(s, tp);
        // Clears the 1.4 error and lets authentication be tried again with a full count of reads.
        if (reg == 0x97 && (u8Value & 0x80)) {
            w.bError1p4 = false;
            w.u32AuthReads = 0;
        }
        // A cipher switched off drops the authenticated state at once, without waiting for a read
        // of 0xC8. With the 2.2 engine active this register does not matter.
        if (reg == 0xB0 && !authenticating(s, tp)) restart_auth(w);
        return;
    }
    const int th = tx_of_page(page, &TxPages::u8Hdcp22);
    if (th >= 0) {
        ChipSimTxWorld& w = s.tx[th];
        if (reg == 0x0B && (u8Value & 0x80)) {
            w.bError2p2 = false;
            w.u32AuthReads = 0;
        }
        if (reg == 0x00 && !authenticating(s, th)) restart_auth(w);
    }
}

void chip_sim_world_after_read(Sim& s, uint16_t i)
{
    const int t = tx_of_page(static_cast<uint8_t>(i >> 8), &TxPages::u8Phy);
    if (t < 0) return;
    ChipSimTxWorld& w = s.tx[t];
    const uint8_t reg = static_cast<uint8_t>(i);
    // The count stops at the number the display needs, so endless polling cannot overflow it.
    if (reg == 0xC5 && has_edid(w) && w.u32EdidReads < w.stDisplay.u32EdidReads) ++w.u32EdidReads;
    if (reg == 0xC8) auth_read(s, t);
}

void chip_sim_tx_soft_reset(Sim& s)
{
    // Displays stay plugged in over a reset, and so do the toggle counts and SCDC logs; the
    // engines must be latched again.
    for (ChipSimTxWorld& w : s.tx) {
        w.bEngine = w.bEngine2p2 = false;
        w.bDdcDone = false;
        restart_fetch(w);
    }
}

ChipSimDisplay chip_sim_display(unsigned u32Tx)
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    return chip_sim_model().tx[u32Tx & 1].stDisplay;
}

void chip_sim_set_display(unsigned u32Tx, const ChipSimDisplay& stDisplay)
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    Sim& s = chip_sim_model();
    ChipSimTxWorld& w = s.tx[u32Tx & 1];
    // Both comparisons need the old display, so they come before the assignment.
    const bool bPlug = w.stDisplay.bConnected != stDisplay.bConnected;
    const bool bNewEdid = w.stDisplay.edid != stDisplay.edid || w.stDisplay.bDeadDdc != stDisplay.bDeadDdc;
    w.stDisplay = stDisplay;
    if (bPlug) chip_sim_latch(s, at(0x03, kPages[u32Tx & 1].u8PlugEvent), 0x10);
    // A change of the HDCP fields alone restarts nothing: an authentication already reached stays
    // until something else ends it.
    if (bPlug || bNewEdid) restart_fetch(w);
}

void chip_sim_tx_inject_hdcp_error(unsigned u32Tx, unsigned u32Version)
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    ChipSimTxWorld& w = chip_sim_model().tx[u32Tx & 1];
    // Version 0 means 1.4, anything else 2.2. The state is not touched, so an authenticated link
    // can show the error beside it.
    if (u32Version == 0) w.bError1p4 = true;
    else w.bError2p2 = true;
}

bool chip_sim_tx_tmds(unsigned u32Tx)
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    const Sim& s = chip_sim_model();
    const uint8_t ph = kPages[u32Tx & 1].u8Phy;
    // All four upper bits of 0xD1 must be set as well as bit 7 of 0xF2; 0x70 in 0xD1 counts as
    // off.
    return (s.ram[at(ph, 0xF2)] & 0x80) && (s.ram[at(ph, 0xD1)] & 0xF0) == 0xF0;
}

ChipSimTxHdcp chip_sim_tx_hdcp(unsigned u32Tx)
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    const Sim& s = chip_sim_model();
    const int t = static_cast<int>(u32Tx & 1);
    const ChipSimTxWorld& w = s.tx[t];
    return {w.bEngine, w.bEngine2p2, cipher_1p4(s, t), cipher_2p2(s, t), w.u8AuthState};
}

uint32_t chip_sim_tx_hpd_toggles(unsigned u32Tx)
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    return chip_sim_model().tx[u32Tx & 1].u32HpdToggles;
}

// Hands out a copy of the log, oldest write first; reading does not empty it.
std::vector<uint16_t> chip_sim_tx_scdc_writes(unsigned u32Tx)
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    return chip_sim_model().tx[u32Tx & 1].scdc;
}

namespace {
// The transmitter's digital and packet pages, as its own core gives them.
uint8_t dig_page(unsigned u32Tx) { return (u32Tx & 1) ? 0x50 : 0x40; }
uint8_t pkt_page(unsigned u32Tx) { return (u32Tx & 1) ? 0x52 : 0x42; }
}  // namespace

ChipSimTxAvi chip_sim_tx_avi(unsigned u32Tx)
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    const Sim& s = chip_sim_model();
    const uint8_t pk = pkt_page(u32Tx);
    ChipSimTxAvi a{};
    const bool bHeld = s.ram[at(pk, 0xFC)] & 0x02;
    // The InfoFrame counts as sent only when enabled, not held, and with the AVI type 0x82 in its
    // first header byte. The body is copied out either way.
    a.bSent = (s.ram[at(dig_page(u32Tx), 0x50)] & 0x02) && !bHeld && s.ram[at(pk, 0x1F)] == 0x82;
    for (unsigned i = 0; i < 28; ++i) a.au8Body[i] = s.ram[at(pk, static_cast<uint8_t>(0x22 + i))];
    // Body byte 0 is the checksum, so indexes match the standard's data byte numbers. A byte 2 of
    // 0x28 gives aspect 2, which is 16:9.
    a.u8Y = (a.au8Body[1] >> 5) & 3;
    a.u8Aspect = (a.au8Body[2] >> 4) & 3;
    a.u8Vic = a.au8Body[4];
    return a;
}

ChipSimTxAudio chip_sim_tx_audio(unsigned u32Tx)
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    const Sim& s = chip_sim_model();
    // Registers of the digital page as last written; whether a display is connected plays no part.
    auto reg = [&](uint8_t r) { return s.ram[at(dig_page(u32Tx), r)]; };
    return {(reg(0x51) & 0x03) == 0x03, static_cast<uint8_t>(reg(0x00) >> 5), (reg(0x50) & 0x08) != 0,
            (reg(0x02) & 0x40) != 0, static_cast<uint8_t>(reg(0x18) & 0x0F)};
}

bool chip_sim_tx_av_mute(unsigned u32Tx)
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    return chip_sim_model().ram[at(dig_page(u32Tx), 0x52)] & 0x40;
}

bool chip_sim_tx_blank(unsigned u32Tx)
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    return chip_sim_model().ram[at(dig_page(u32Tx), 0x4E)] & 0x08;
}

void chip_sim_tx_audio_overflow(unsigned u32Tx)
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    // Latched as an event, so it stays set after this call until its clear bit is written.
    chip_sim_latch(chip_sim_model(), at(0x03, kPages[u32Tx & 1].u8AudioEvent), 0x02);
}
