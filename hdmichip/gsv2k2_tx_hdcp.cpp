// Transmitter HDCP of the repeater chip: engine selection, the ciphers by
// the wanted HDCP, the per-pass poll with error counting and the fall-back
// from HDCP 2.2 to 1.4, the sink's BKSV and KSV list and its HDCP 2.2
// capability over DDC. The chip authenticates by itself: no keys here.
// Runs under the stack lock.
#include "hdmichip/gsv2k2_reg.h"
#include "hdmichip/gsv2k2_tx.h"
#include "hdmichip/uapi.h"

using gsv::bit;
using gsv::idx;
using gsv::is_tx;
using gsv::is_tx_index;
using gsv::page;
using gsv::pulse;
using gsv::rd;
using gsv::set_bit;

namespace {
// Runs transmitter HDCP from the port's AvTxHdcp record and the chip's 1.4 and 2.2 registers.
// Gsv2k2SetTxHdcpVersion selects the engine, AvUapiTxEncryptSink brings the ciphers in line with
// the need and the error count, and AvUapiTxGetHdcpStatus polls, counts errors and decides on
// mute, fall-back or AvUapiTxDecryptSink. The error count ties them together: decrypting zeroes
// it, and the poll puts it back to the limit when encryption must stay off. A pending update takes
// two polls, during which the ciphers are kept off.
constexpr uint8_t kSys = 0x00;
constexpr uint8_t kErrorLimit = 5;
constexpr uint8_t kDowngradeAt = 2;
constexpr uint8_t kRunning2p2 = 0x80;
constexpr uint8_t kState1p4 = 4, kState2p2 = 6;
constexpr uint32_t kKsvListMax = 51;  // 51 KSVs of 5 bytes fill the EDID page
constexpr int kVersionReads = 15;

uint32_t phy(const AvPort* p) { return GSV2K2_TXPHY_MAP_ADDR(p); }
uint32_t hd22(const AvPort* p) { return GSV2K2_TX2P2_MAP_ADDR(p); }
unsigned tx_no(const AvPort* p) { return idx(p) - 4; }
unsigned tx_bit(const AvPort* p) { return p->u32Index == 5 ? 1 : 0; }

// The ciphers an HDCP need asks for; "while errors are below 5" ones go off
// at the fifth error.
struct Ciphers {
    bool b1p4, b2p2;
};
Ciphers wanted_ciphers(uint32_t u32Need, uint8_t u8Errors)
{
    const bool bFew = u8Errors < kErrorLimit;
    // Needs 1, 3 and 5 keep their ciphers on whatever the count. Need 2 keeps both at four errors
    // and drops both at five. Need 0 and unknown needs ask for none.
    switch (u32Need) {
    case 1: return {true, true};
    case 2: return {bFew, bFew};
    case 3: return {true, false};
    case 4: return {bFew, false};
    case 5: return {false, true};
    case 6: return {false, bFew};
    default: return {false, false};
    }
}

// A DVI sink is encrypted only when it asked for HDCP.
bool encrypts(const AvTxStatus& s, const AvTxHdcp& h)
{
    // Mode 1 passes at once. In mode 0, needs 3 and 4 require only u8Enable, 1 and 2 also a
    // request, and 5 and 6 are not encrypted at all.
    if (s.u8HdmiMode == 1) return true;
    if (s.u8HdmiMode != 0 || h.u8Enable != 1) return false;
    if (h.u32HdcpNeed == 3 || h.u32HdcpNeed == 4) return true;
    return (h.u32HdcpNeed == 1 || h.u32HdcpNeed == 2) && h.u32HdcpRequested == 1;
}

void set_blank_mute(AvPort* p, bool bOn)
{
    // Changes the records only; the blanking register follows when AvUapiTxSetBlackMute runs.
    p->pstVideo->u8BlankOutput = bOn ? 1 : 0;
    p->pstAudio->u8AudioMute = bOn ? 1 : 0;
}

// Step 5 of the poll: the 2.2 error and running state; true on a 2.2 error.
bool poll_2p2(AvPort* p, uint8_t s, uint8_t t, bool bError)
{
    AvTxHdcp& h = *p->pstTxHdcp;
    const bool bContext = s == kState2p2 || h.u32HdcpNeed == 5 || h.u32HdcpNeed == 6;
    // Status 2 with the 2.2 cipher on counts as an error even when both error registers read zero.
    // The early return also skips the stop message.
    if (bContext && bit(hd22(p), 0x00, 0) && t == 2) {
        if (h.u8Hdcp2p2Running == 1) h.u8Hdcp2p2Running = 0;
        return true;
    }
    bool bUpdate = false;
    if (t == kRunning2p2 && h.u8Hdcp2p2Running == 0) {
        h.u8Hdcp2p2Running = 1;
        bUpdate = true;
    } else if (t != kRunning2p2 && h.u8Hdcp2p2Running == 1) {
        // t is not 0x80 here but may still have bit 7 set: 0x81 keeps the state running, 0x01 ends
        // it.
        h.u8Hdcp2p2Running = t >> 7;
        bUpdate = true;
    }
    if (bUpdate) {
        if (t & 0x80) {
            h.u8Hdcp2p2Authenticated = 1;
            AvUapiOuputDbgMsg("Port Tx %u: Tx is Running HDCP 2.2", idx(p));
        } else {
            AvUapiOuputDbgMsg("Port Tx %u: Tx is Stopping HDCP 2.2", idx(p));
        }
    }
    return bError;
}
}  // namespace

int Gsv2k2SetTxHdcpVersion(AvPort* p, uint32_t u32Need, uint8_t u8Force)
{
    if (!is_tx(p)) return 0;
    // Needs 0, 1 and 2 leave both selection bits clear; 3 and 4 set only the enable bit, 5 and 6
    // set both.
    const bool bEnable = u32Need >= 3 && u32Need <= 6;
    const bool b2p2 = u32Need == 5 || u32Need == 6;
    const uint32_t sys = page(p, kSys);
    const unsigned b = tx_bit(p);
    // Without force, the engine is reselected only when a selection bit differs, which spares the
    // sink a needless hot-plug toggle.
    if (u8Force || bit(sys, 0x95, b) != b2p2 || bit(sys, 0x94, b) != bEnable) {
        set_bit(phy(p), 0xB0, 4, false);
        set_bit(hd22(p), 0x0B, 1, false);
        // The selection bits change only while this port's bit in 0x93 is low; raising it again
        // comes after both are written.
        set_bit(sys, 0x93, b, false);
        set_bit(sys, 0x95, b, b2p2);
        set_bit(sys, 0x94, b, bEnable);
        set_bit(sys, 0x93, b, true);
        Gsv2k2ToggleTxHpd(p);
    }
    if (u32Need == 0) {
        set_blank_mute(p, false);
        Gsv2k2ToggleTmdsOut(p, 1);
    }
    // Both start bits were cleared before a reselection, so they are set again last, or left off
    // for need 0.
    set_bit(phy(p), 0xB0, 4, u32Need != 0);
    set_bit(hd22(p), 0x0B, 1, u32Need != 0);
    return 0;
}

int AvUapiTxEncryptSink(AvPort* p)
{
    if (!is_tx(p)) return 0;
    const AvTxStatus& s = *p->pstTxStatus;
    AvTxHdcp& h = *p->pstTxHdcp;
    const uint32_t ph = phy(p);
    // Nothing is touched until register 0xF2 bit 7 is up and a real EDID, not the default one, is
    // in use.
    if (!bit(ph, 0xF2, 7) || s.u8DefaultEdid) return -3;
    if (!encrypts(s, h)) {
        const uint8_t u8Blank = h.u32HdcpRequested == 0 ? 1 : 0;
        // Unlike set_blank_mute, this path also writes the register, and only when the wanted
        // blanking differs from the record.
        if (u8Blank != p->pstVideo->u8BlankOutput) {
            p->pstVideo->u8BlankOutput = u8Blank;
            AvUapiTxSetBlackMute(p);
        }
        return 0;
    }
    Ciphers c = wanted_ciphers(h.u32HdcpNeed, h.u8ErrorCount);
    if (h.u8Enable == 0 && h.u8Hdcp2p2Capable == 0) {
        c = {false, false};
        set_blank_mute(p, true);
    }
    // Overrides the need while an update is pending, so that a cipher is not switched on between
    // the poll's stop and restart steps.
    if (h.u8UpdatePending != 0) c = {false, false};
    // The hardware bit is compared, not the record, so a repeated call changes nothing. The 1.4
    // error clear comes before the switch.
    if (bit(ph, 0xB0, 7) != c.b1p4) {
        set_bit(ph, 0x97, 7, true);
        set_bit(ph, 0xB0, 7, c.b1p4);
        set_bit(ph, 0xB0, 4, c.b1p4);
        if (c.b1p4) {
            h.u8Hdcp1p4CipherSet = 1;
            AvUapiOuputDbgMsg("Tx Port %u: Set Tx HDCP 1.4 Cipher Enable", tx_no(p));
        }
    }
    if (bit(hd22(p), 0x00, 0) != c.b2p2) {
        // This is the same pulse that AvUapiTxClearHdcpError gives the 2.2 engine, issued here
        // before its cipher bit changes.
        pulse(hd22(p), 0x0B, 7);
        set_bit(hd22(p), 0x00, 0, c.b2p2);
        if (c.b2p2) {
            h.u8Hdcp2p2CipherSet = 1;
            AvUapiOuputDbgMsg("Tx Port %u: Set Tx HDCP 2.2 Cipher Enable", tx_no(p));
        }
    }
    return 0;
}

int AvUapiTxDecryptSink(AvPort* p)
{
    if (!is_tx(p)) return 0;
    AvTxHdcp& h = *p->pstTxHdcp;
    // The error count is cleared as well, so a caller that wants encryption to stay off must set
    // it again afterwards.
    h.u8CipherOn = h.u8Authenticated = h.u8ErrorCount = 0;
    set_bit(phy(p), 0xB0, 4, false);
    set_bit(phy(p), 0x97, 6, true);
    set_bit(phy(p), 0xB0, 7, false);
    AvUapiOuputDbgMsg("Tx Port %u: Set Tx HDCP Cipher Disable", tx_no(p));
    set_bit(hd22(p), 0x00, 0, false);
    return 0;
}

int AvUapiTxGetHdcpStatus(AvPort* p)
{
    if (!is_tx(p)) return 0;
    AvTxStatus& st = *p->pstTxStatus;
    AvTxHdcp& h = *p->pstTxHdcp;
    const uint32_t ph = phy(p), h2 = hd22(p);
    // The first poll stops both engines and the next one selects the version by force, which
    // leaves one poll interval between stop and start. This comes before the early return below,
    // so it also completes on a port with HDCP off.
    if (h.u8UpdatePending == 1) {
        set_bit(ph, 0xB0, 4, false);
        set_bit(h2, 0x0B, 1, false);
        h.u8UpdatePending = 2;
    } else if (h.u8UpdatePending == 2) {
        Gsv2k2SetTxHdcpVersion(p, h.u32HdcpNeed, 1);
        h.u8UpdatePending = 0;
    }
    if (h.u8Enable == 0 && h.u8Hdcp2p2Capable == 0) return 0;

    h.u8CipherOn = (bit(ph, 0xB0, 7) || bit(h2, 0x00, 0)) ? 1 : 0;
    const uint8_t s = rd(ph, 0xC8, 0x0F);
    const bool bErr1p4 = bit(ph, 0xC5, 7);
    h.u8BksvReady = bit(ph, 0xC7, 7) ? 1 : 0;
    const bool bErr2p2Regs = rd(h2, 0x0D) != 0 || rd(h2, 0x0E) != 0;
    const uint8_t t = rd(h2, 0x14);
    // u8Authenticated still holds the last poll's result here, so the message appears on the
    // change only. Moving the update further down above this test would silence it.
    if (s == kState1p4 && h.u8Authenticated == 0) {
        h.u8Hdcp1p4Running = 1;
        AvUapiOuputDbgMsg("Port Tx %u: Tx is Running HDCP 1.4", idx(p));
    }
    const bool bErr2p2 = poll_2p2(p, s, t, bErr2p2Regs);
    const uint8_t u8Capable = (s == kState2p2 || h.u32HdcpNeed == 5 || h.u32HdcpNeed == 6) ? 1 : 0;
    if (u8Capable != h.u8Hdcp2p2Capable) {
        h.u8Hdcp2p2Capable = u8Capable;
        AvUapiOuputDbgMsg(u8Capable ? "Port Tx %u: Tx is HDCP 2.2 Capable" : "Port Tx %u: Tx is HDCP 2.2 Incapable",
                          idx(p));
    }
    // In state 6 only the exact running status 0x80 counts as authenticated; otherwise state 4 is
    // required.
    h.u8Authenticated = (s == kState2p2 ? t == kRunning2p2 : s == kState1p4) ? 1 : 0;

    const bool bError = bErr2p2 || bErr1p4;
    if (bError) {
        // Saturates: a wrapped count would reach the downgrade point again.
        if (h.u8ErrorCount < 255) ++h.u8ErrorCount;
        AvUapiTxClearHdcpError(p);
        // The three cases come down to no video, or HPD state 0 with a cipher on. Decrypting
        // zeroes the count, so such errors do not add up towards the downgrade or the limit.
        if ((st.u32HpdState != 0 && st.u8VideoOk == 0) || (st.u32HpdState == 0 && h.u8CipherOn == 1) ||
            (st.u32HpdState == 0 && st.u8VideoOk == 0))
            AvUapiTxDecryptSink(p);
    }
    switch (h.u32HdcpNeed) {
    case 0:
        h.u8RunningVersion = 0;
        if (h.u8CipherOn) AvUapiTxDecryptSink(p);
        return 0;
    // The odd needs never give up: they mute while their own kind of error lasts and unmute at the
    // first poll without one. Need 1 reacts to either engine, 3 to 1.4 only and 5 to 2.2 only.
    case 1: set_blank_mute(p, bError); return 0;
    case 3: set_blank_mute(p, bErr1p4); return 0;
    case 5: set_blank_mute(p, bErr2p2); return 0;
    case 2:
        // bError is needed because the count stays at 2 between errors, and each quiet poll would
        // otherwise downgrade again. u32HdcpNeed remains 2, so later errors go on counting to the
        // limit.
        if (h.u8ErrorCount == kDowngradeAt && bError) {
            Gsv2k2SetTxHdcpVersion(p, 4, 1);
            AvUapiOuputDbgMsg("Port Tx %u: Tx HDCP 2.2 DownGrade to 1.4", idx(p));
            return 0;
        }
        break;
    case 4:
    case 6: break;
    default: return 0;
    }
    if (h.u8ErrorCount >= kErrorLimit && h.u8CipherOn) {
        AvUapiTxDecryptSink(p);
        // AvUapiTxDecryptSink has just zeroed the count. Without putting 5 back, wanted_ciphers
        // would allow the ciphers again at the next AvUapiTxEncryptSink.
        h.u8ErrorCount = kErrorLimit;
    }
    return 0;
}

int AvUapiTxGetHdcpVersion(AvPort* p)
{
    if (!is_tx(p) || p->pstTxStatus->u32HpdState != 1) return 0;
    uint8_t v = 0;
    // Register 0x03 bit 0 is raised around each of the fifteen reads, and only the last answer is
    // kept.
    for (int i = 0; i < kVersionReads; ++i) {
        set_bit(phy(p), 0x03, 0, true);
        v = Gsv2k2TxScdcAction(p, 0, 0x74, 0x50, 0);
        set_bit(phy(p), 0x03, 0, false);
    }
    AvUapiOuputDbgMsg("------>get tx hdcp version is %x", unsigned{v});
    // 4 is recorded as 2, 255 as 0, and any other answer, zero included, as 1.
    p->pstTxStatus->u8SinkHdcpVersion = v == 4 ? 2 : v == 255 ? 0 : 1;
    return 0;
}

int AvUapiCheckTxHdcp1P4Stable(AvPort* p, uint8_t* pu8Out)
{
    // This check and the three after it read the registers afresh and leave the port's record
    // alone. The answer is in *pu8Out, 0 for a port that is not a transmitter; the return value
    // carries no result.
    if (pu8Out != nullptr) *pu8Out = is_tx_index(p) && bit(phy(p), 0xC5, 5) ? 1 : 0;
    return 0;
}

int AvUapiCheckTxHdcp1P4Error(AvPort* p, uint8_t* pu8Out)
{
    if (pu8Out != nullptr) *pu8Out = is_tx_index(p) && bit(phy(p), 0xC5, 7) ? 1 : 0;
    return 0;
}

int AvUapiCheckTxHdcp2P2Stable(AvPort* p, uint8_t* pu8Out)
{
    if (pu8Out != nullptr) *pu8Out = is_tx_index(p) && rd(hd22(p), 0x14) == kRunning2p2 ? 1 : 0;
    return 0;
}

int AvUapiCheckTxHdcp2P2Error(AvPort* p, uint8_t* pu8Out)
{
    if (pu8Out != nullptr) *pu8Out = is_tx_index(p) && (rd(hd22(p), 0x0D) != 0 || rd(hd22(p), 0x0E) != 0) ? 1 : 0;
    return 0;
}

int AvUapiTxClearHdcpError(AvPort* p)
{
    if (!is_tx(p)) return 0;
    AvTxHdcp& h = *p->pstTxHdcp;
    // The 2.2 engine is reset only for a capable sink, with 0x28 bit 0 held high around the pulse;
    // the 1.4 clear below is done in both cases. The count is only logged here, since the poll has
    // already raised it.
    if (h.u8Hdcp2p2Capable) {
        set_bit(hd22(p), 0x28, 0, true);
        pulse(hd22(p), 0x0B, 7);
        set_bit(hd22(p), 0x28, 0, false);
    }
    set_bit(phy(p), 0x97, 7, true);
    h.u8RunningVersion = 3;
    AvUapiOuputDbgMsg("Port%u: Clear Tx Hdcp Error%u", idx(p), unsigned{h.u8ErrorCount});
    return 0;
}

int AvUapiTxClearBksvReady(AvPort* p)
{
    if (!is_tx(p)) return 0;
    set_bit(phy(p), 0x97, 6, true);
    p->pstTxHdcp->u8BksvReady = 0;
    // Clearing the flag also sets the 1.4 start bit, which AvUapiTxDecryptSink leaves off.
    set_bit(phy(p), 0xB0, 4, true);
    AvUapiOuputDbgMsg("Clear Tx Bksv Ready");
    return 0;
}

int AvUapiTxClearRxidReady(AvPort* p)
{
    if (!is_tx_index(p)) return 0;
    set_bit(hd22(p), 0x5D, 1, true);
    set_bit(hd22(p), 0x5D, 0, true);
    AvUapiOuputDbgMsg("Clear Tx RxID Ready");
    return 0;
}

int AvUapiTxGetBksvReady(AvPort* p)
{
    if (!is_tx(p)) return 0;
    AvTxHdcp& h = *p->pstTxHdcp;
    h.u8BksvReady = bit(phy(p), 0xC7, 7) ? 1 : 0;
    if (h.u8BksvReady) return 0;
    // The 1.4 stable bit stands in for a missing ready flag: the record says ready, but -2 tells
    // the caller it was inferred. -3 means neither bit was set.
    if (bit(phy(p), 0xC5, 5)) {
        h.u8BksvReady = 1;
        return -2;
    }
    return -3;
}

int AvUapiTxReadBksv(AvPort* p, uint8_t* pu8Ksv, uint32_t u32N)
{
    if (!is_tx_index(p) || pu8Ksv == nullptr) return 0;
    if (u32N > kKsvListMax) return -4;
    // Index 0 is the sink's own BKSV, read from the PHY page and reversed into the caller's five
    // bytes. 1 to 51 are list entries, copied in stored order.
    if (u32N == 0) {
        uint8_t au8Raw[5] = {};
        AvHalI2cRdMultiField(phy(p), AV_MULTI_REG | 0xBF, 5, au8Raw);
        for (unsigned i = 0; i < 5; ++i) pu8Ksv[i] = au8Raw[4 - i];
        return 0;
    }
    // Entry 3 starts at offset 10, and entry 51 ends at 254, still within the page.
    AvHalI2cRdMultiField(GSV2K2_TXEDID_MAP_ADDR(p), AV_MULTI_REG | ((u32N - 1) * 5), 5, pu8Ksv);
    return 0;
}

int AvUapiTxGetBksvTotal(AvPort* p, uint8_t* pu8Out)
{
    // Bit 7 of this register is the BKSV ready flag, so the mask leaves only the count.
    if (pu8Out != nullptr) *pu8Out = is_tx_index(p) ? rd(phy(p), 0xC7, 0x7F) : 0;
    return 0;
}

int AvUapiTxGetSinkHdcpCapability(AvPort*) { return 0; }
int AvUapiTxGetHdcpEnableStatus(AvPort*) { return 0; }
int AvUapiTxHdcp2p2Manage(AvPort*) { return 0; }
void Gsv2k2ManualBksvRead(AvPort*) {}
