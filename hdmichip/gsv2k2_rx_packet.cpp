// Receiver side of what the source sends besides the picture, and of what it
// reads: packet interrupt flags and packet reads, the HDCP status and the
// routing of the HDCP engines, the repeater registers with the KSV list, and
// the EDID memory with the CEC physical address. Runs under the stack lock.
#include "hdmichip/gsv2k2_rx.h"

#include "hdmichip/gsv2k2.h"
#include "hdmichip/gsv2k2_reg.h"
#include "hdmichip/kapi.h"
#include "hdmichip/uapi.h"

#include <cstring>

using gsv::bit;
using gsv::idx;
using gsv::page;
using gsv::routed;
using gsv::rd;
using gsv::set_bit;
using gsv::wr;

namespace {
// Page numbers handed to page(), which turns them into this receiver's register address.
constexpr uint8_t kSys = 0x00, kEvent = 0x03, kEdidRam = 0x10, kRepeater = 0x26;
// Value AvUapiRxGetHdcpStatus stores in u32HpdState after it changes the engine routing. It is a
// request in the record; no hot-plug register is written there.
constexpr uint32_t kHpdLowerRequested = 5;
constexpr unsigned kKsvSize = 5;
constexpr unsigned kKsvWindow = 128;
constexpr uint8_t kKsvList = 0x80;
// 128 slots of 5 bytes make 640 bytes, which is exactly 5 windows of 128 (0 to 4). A larger slot
// count would need more windows than AvUapiRxHdmiClearKsvFifo walks.
constexpr uint32_t kKsvSlots = 128;


// A clear bit of a flag: (page 0x03 register, bit).
struct ClearBit {
    // 0 marks an empty pair, which clear() skips, so register 0 itself cannot be used here.
    uint8_t u8Reg;
    uint8_t u8Bit;
};
// A flag of the record: its name, where it is sampled (register 0 for a flag
// that is only cleared here) and what clears it (register 0: nothing).
template <class R>
struct FlagRow {
    const char* pName;
    uint8_t R::*pFlag;
    uint8_t u8Reg;
    uint8_t u8Bit;
    // Written in array order, first entry first. Two entries serve flags that need a bit set in
    // both a 0x3x and a 0x5x or 0x6A register.
    ClearBit astClear[2];
};

using VideoRow = FlagRow<AvRxVideoInt>;
// A row with sample register 0 comes out as 0 unless the caller's comparison decides it, as for
// AvMute and GcValid. Its clear bits are then written only if a caller sets that flag in the
// record itself.
constexpr VideoRow kVideoFlags[] = {
    {"AvMute", &AvRxVideoInt::AvMute, 0, 0, {{0x36, 6}, {}}},
    {"HdmiModeChg", &AvRxVideoInt::HdmiModeChg, 0, 0, {{0x35, 6}, {}}},
    {"DeRegenLck", &AvRxVideoInt::DeRegenLck, 0, 0, {{}, {}}},
    {"", &AvRxVideoInt::Unnamed, 0, 0, {{}, {}}},
    {"Vid3dDet", &AvRxVideoInt::Vid3dDet, 0, 0, {{0x39, 2}, {}}},
    {"NewTmds", &AvRxVideoInt::NewTmds, 0x58, 5, {{0x58, 6}, {}}},
    {"BadTmdsClk", &AvRxVideoInt::BadTmdsClk, 0, 0, {{0x5B, 2}, {}}},
    {"DeepClrChg", &AvRxVideoInt::DeepClrChg, 0x5B, 5, {{0x5B, 6}, {}}},
    {"PktErr", &AvRxVideoInt::PktErr, 0, 0, {{0x55, 2}, {}}},
    {"AvIfValid", &AvRxVideoInt::AvIfValid, 0x50, 0, {{0x30, 2}, {0x50, 2}}},
    {"SpdValid", &AvRxVideoInt::SpdValid, 0x51, 0, {{0x31, 2}, {0x51, 2}}},
    {"HdrValid", &AvRxVideoInt::HdrValid, 0x6A, 4, {{0x3D, 6}, {0x6A, 6}}},
    {"MsValid", &AvRxVideoInt::MsValid, 0x51, 4, {{0x31, 6}, {0x51, 6}}},
    {"VsValid", &AvRxVideoInt::VsValid, 0x52, 0, {{0x32, 2}, {0x52, 2}}},
    {"Isrc1Valid", &AvRxVideoInt::Isrc1Valid, 0x53, 0, {{0x33, 2}, {0x53, 2}}},
    {"Isrc2Valid", &AvRxVideoInt::Isrc2Valid, 0x53, 4, {{0x33, 6}, {0x53, 6}}},
    {"GamutValid", &AvRxVideoInt::GamutValid, 0x54, 0, {{0x34, 2}, {0x54, 2}}},
    {"GcValid", &AvRxVideoInt::GcValid, 0, 0, {{0x35, 2}, {}}},
};
using AudioRow = FlagRow<AvRxAudioInt>;
// Same layout as the video table. AudChanMode is the row without a sample register that
// AvUapiRxGetAudioPacketStatus decides by comparison; the others without one stay 0.
constexpr AudioRow kAudioFlags[] = {
    {"AudChanMode", &AvRxAudioInt::AudChanMode, 0, 0, {{0x36, 2}, {}}},
    {"InternMute", &AvRxAudioInt::InternMute, 0, 0, {{0x37, 2}, {}}},
    {"CsDataValid", &AvRxAudioInt::CsDataValid, 0, 0, {{0x37, 6}, {0x59, 6}}},
    {"NChange", &AvRxAudioInt::NChange, 0x55, 5, {{0x55, 6}, {}}},
    {"CtsThresh", &AvRxAudioInt::CtsThresh, 0, 0, {{0x34, 6}, {0x56, 2}}},
    {"AudFifoOv", &AvRxAudioInt::AudFifoOv, 0, 0, {{0x56, 6}, {}}},
    {"AudFifoUn", &AvRxAudioInt::AudFifoUn, 0, 0, {{0x57, 2}, {}}},
    {"", &AvRxAudioInt::Unnamed8, 0, 0, {{0x57, 6}, {}}},
    {"AudioPktErr", &AvRxAudioInt::AudioPktErr, 0, 0, {{0x54, 6}, {}}},
    {"AudModeChg", &AvRxAudioInt::AudModeChg, 0x5A, 5, {{0x5A, 6}, {}}},
    {"", &AvRxAudioInt::Unnamed11, 0, 0, {{0x58, 2}, {}}},
    {"", &AvRxAudioInt::Unnamed12, 0, 0, {{0x59, 2}, {}}},
    {"AudSampChg", &AvRxAudioInt::AudSampChg, 0x58, 5, {{0x58, 6}, {}}},
    {"AudPrtyErr", &AvRxAudioInt::AudPrtyErr, 0, 0, {{0x5A, 2}, {}}},
    {"AudIfValid", &AvRxAudioInt::AudIfValid, 0x50, 4, {{0x30, 6}, {0x50, 6}}},
    {"AcpValid", &AvRxAudioInt::AcpValid, 0x52, 4, {{0x32, 6}, {0x52, 6}}},
};

// Samples the flags of the table that have a register of their own; `own`
// decides the others (the record comparisons).
template <class R, size_t N, class Own>
void sample(AvPort* p, const FlagRow<R> (&rows)[N], R* pstFlags, Own own)
{
    *pstFlags = R{};
    for (const FlagRow<R>& r : rows) {
        uint8_t v = r.u8Reg != 0 ? bit(page(p, kEvent), r.u8Reg, r.u8Bit) : 0;
        // `own` sees every row, sampled or not, and its result replaces the sampled value. It must
        // therefore hand `v` back for flags it does not decide.
        v = own(r.pFlag, v);
        pstFlags->*r.pFlag = v;
        if (v) AvUapiOuputDbgMsg("Port%u: Intpt->%s", idx(p), r.pName);
    }
}

// Acknowledges on the chip just the flags set in the record, so an event the caller has not seen
// keeps its bit unless it shares a clear bit with a set flag. The record is not reset.
template <class R, size_t N>
void clear(AvPort* p, const FlagRow<R> (&rows)[N], const R* pstFlags)
{
    if (pstFlags == nullptr) return;
    for (const FlagRow<R>& r : rows)
        if (pstFlags->*r.pFlag)
            for (const ClearBit& c : r.astClear)
                if (c.u8Reg != 0) set_bit(page(p, kEvent), c.u8Reg, c.u8Bit, true);
}

// KSV slot n of the repeater list: its window and offset, split where it
// straddles two windows.
void ksv_io(AvPort* p, uint32_t u32Slot, uint8_t* pu8Ksv, bool bWrite)
{
    const uint32_t rpt = GSV2K2_RXRPT_MAP_ADDR(p);
    // Slot 25 starts at byte 125: the first pass moves 3 bytes at window 0, offset 125, the second
    // 2 bytes at window 1, offset 0. Slot 127 starts at 635 and ends with the last byte of window
    // 4.
    unsigned pos = u32Slot * kKsvSize, done = 0;
    while (done < kKsvSize) {
        const unsigned w = pos / kKsvWindow, off = pos % kKsvWindow;
        const unsigned n = std::min(kKsvSize - done, kKsvWindow - off);
        // The window has to be selected before each transfer, since the same addresses 0x80 to
        // 0xFF show a different part of the list for each window. It stays selected on return.
        wr(rpt, 0x79, 0x07, static_cast<uint8_t>(w));
        if (bWrite) AvHalI2cWrMultiField(rpt, AV_MULTI_REG | (kKsvList + off), static_cast<uint16_t>(n), pu8Ksv + done);
        else AvHalI2cRdMultiField(rpt, AV_MULTI_REG | (kKsvList + off), static_cast<uint16_t>(n), pu8Ksv + done);
        done += n;
        pos += n;
    }
}

void select_bank(AvPort* p, uint8_t u8Bank)
{
    // The bank number sits in the high nibble, so bank 1 is written as 0x10. The selection
    // persists, which is why the EDID writers select their bank before each burst.
    AvHalI2cWriteField8(page(p, kRepeater), 0x7A, 0x73, 0, static_cast<uint8_t>(u8Bank << 4));
}
}  // namespace

int AvUapiRxGetVideoPacketStatus(AvPort* p, AvRxVideoInt* pstFlags)
{
    // With a record missing the result is still 0 and the caller's flags keep their old contents;
    // past this point they start from zero.
    if (pstFlags == nullptr || p->pstVideo == nullptr || p->pstRxStatus == nullptr) return 0;
    *pstFlags = AvRxVideoInt{};
    // This bit gates the whole pass: a mute or general control change is not reported either while
    // it is clear.
    if (!bit(page(p, kEvent), 0x50, 0)) return 0;
    AvUapiOuputDbgMsg("Video Packet Intpt--->");
    const AvVideoInfo& v = *p->pstVideo;
    sample(p, kVideoFlags, pstFlags, [&](uint8_t AvRxVideoInt::*f, uint8_t s) -> uint8_t {
        // Reported as a difference from the stored state, so it comes back at every poll until the
        // caller updates u8AvMute. That field must hold 0 or 1, or it would differ from the bit
        // for ever.
        if (f == &AvRxVideoInt::AvMute) return bit(page(p, kEvent), 0x36, 5) != v.u8AvMute;
        if (f == &AvRxVideoInt::GcValid) return bit(page(p, kEvent), 0x35, 1) != ((v.u16PacketBits & 0x0080) != 0);
        // Reached when the bit has dropped since the check above. A stored AVI packet then counts
        // as new if its byte differs from the one AvUapiRxGetPacketContent kept at the last read.
        if (f == &AvRxVideoInt::AvIfValid && !s && (v.u16PacketBits & 0x0001))
            return rd(GSV2K2_RXINFO_MAP_ADDR(p), 0x00) != p->pstRxStatus->u8LastAviByte;
        return s;
    });
    return 0;
}

int AvUapiRxGetAudioPacketStatus(AvPort* p, AvRxAudioInt* pstFlags)
{
    if (pstFlags == nullptr || p->pstAudio == nullptr || p->pstRxStatus == nullptr) return 0;
    *pstFlags = AvRxAudioInt{};
    // The flags are zeroed before this return, so a caller that ignores -3 sees no events.
    if (!p->pstRxStatus->u8AudioPresent) return -3;
    if (!bit(page(p, kEvent), 0x50, 4)) return 0;
    AvUapiOuputDbgMsg("Audio Packet Intpt--->");
    const AvAudioInfo& a = *p->pstAudio;
    sample(p, kAudioFlags, pstFlags, [&](uint8_t AvRxAudioInt::*f, uint8_t s) -> uint8_t {
        // While audio is muted a layout difference is held back; it shows at the first poll after
        // the mute ends, if it still exists.
        if (f == &AvRxAudioInt::AudChanMode)
            return !a.u8AudioMute && bit(page(p, kEvent), 0x36, 1) != (a.u8Layout != 0);
        return s;
    });
    return 0;
}

int AvUapiRxClearVideoInterrupt(AvPort* p, const AvRxVideoInt* pstFlags)
{
    clear(p, kVideoFlags, pstFlags);
    return 0;
}

int AvUapiRxClearAudioInterrupt(AvPort* p, const AvRxAudioInt* pstFlags)
{
    clear(p, kAudioFlags, pstFlags);
    return 0;
}

int AvUapiRxGetPacketContent(AvPort* p, uint8_t u8Kind, AvPacket* pstPacket)
{
    if (pstPacket == nullptr || u8Kind >= kAvPacketKinds) return -4;
    AvPacket& b = *pstPacket;
    // 0x37F has bits 0 to 6, 8 and 9 set. Kind 7 is left out and falls through to -4.
    if ((0x37Fu >> u8Kind) & 1) {
        const uint32_t info = GSV2K2_RXINFO_MAP_ADDR(p);
        // The 3 header bytes and the payload lie at separate addresses. PktSize counts both, hence
        // the 3 taken off below; an entry under 3 would wrap to a huge length.
        AvHalI2cRdMultiField(info, AV_MULTI_REG | RxPktID[u8Kind], 3, b.data());
        AvHalI2cRdMultiField(info, AV_MULTI_REG | RxPktPtr[u8Kind], static_cast<uint16_t>(PktSize[u8Kind] - 3),
                             b.data() + 3);
        // Keeps the first payload byte of the AVI packet for the comparison in
        // AvUapiRxGetVideoPacketStatus.
        if (u8Kind == 0 && p->pstRxStatus != nullptr) p->pstRxStatus->u8LastAviByte = b[3];
        return 0;
    }
    if (u8Kind == 10) {
        // The burst that follows starts at b[0], so this bit stays in b[5] only while PktSize[10]
        // is 5 or less.
        b[5] = bit(GSV2K2_RXDIG_MAP_ADDR(p), 0x00, 1);
        AvHalI2cRdMultiField(GSV2K2_RXAUD_MAP_ADDR(p), AV_MULTI_REG | RxPktPtr[10], PktSize[10], b.data());
        // This kind acknowledges its own event, with the same bit as the CsDataValid row. The
        // other kinds leave that to the clear functions.
        if (bit(page(p, kEvent), 0x37, 4)) set_bit(page(p, kEvent), 0x37, 6, true);
        return 0;
    }
    if (u8Kind == 14) {
        const uint32_t info2 = GSV2K2_RXINFO2_MAP_ADDR(p);
        // The first header byte is supplied here; the chip read fills only the next two.
        b[0] = 0x87;
        AvHalI2cRdMultiField(info2, AV_MULTI_REG | RxPktID[14], 2, b.data() + 1);
        AvHalI2cRdMultiField(info2, AV_MULTI_REG | RxPktPtr[14], static_cast<uint16_t>(PktSize[14] - 3), b.data() + 3);
        return 0;
    }
    return -4;
}

uint8_t Gsv2k2RxDownstreamHdcp2p2(AvPort* p)
{
    uint8_t u8Ok = 1;
    // One unfit leaf settles the answer: u8Ok is never raised again, though the walk goes on.
    KfunForEachVideoTxLeaf(p, [&](AvPort* t) {
        // A leaf without its status or HDCP record has no vote, so it cannot block HDCP 2.2.
        if (t->pstTxStatus == nullptr || t->pstTxHdcp == nullptr) return;
        if (t->pstTxStatus->u32HpdState == 0) {
            if (t->pstTxStatus->u32EdidState != AvEdidValid) u8Ok = 0;
            return;
        }
        const bool bTakes = t->pstTxHdcp->u8Enable || t->pstTxHdcp->u8Hdcp2p2Capable;
        // The PHY register is read only for a sink that takes HDCP.
        if (!bTakes || !bit(GSV2K2_TXPHY_MAP_ADDR(t), 0xCD, 1)) u8Ok = 0;
    });
    return u8Ok;
}

int AvUapiRxGetHdcpStatus(AvPort* p, uint8_t* pu8Status)
{
    if (!routed(p) || pu8Status == nullptr || p->pstRxStatus == nullptr || p->pstRxHdcp == nullptr) return -4;
    AvRxHdcp& h = *p->pstRxHdcp;
    const uint32_t ev = page(p, kEvent);
    // Read once, so the change flag in bit 0 and the state in bit 1 come from the same moment.
    const uint8_t u8Status = rd(ev, 0x5F);
    pu8Status[0] = u8Status & 1;
    pu8Status[1] = bit(ev, 0x39, 4);
    h.u8HdcpStatus = (u8Status >> 1) & 1;
    p->pstRxStatus->u8IsInputEncrypted = 1;
    const uint8_t u8Hdcp2p2 = bit(ev, 0x3A, 1);

    // Routing of the HDCP engines to this receiver: bit 6 (2.2) and bit 2
    // (1.4); bits 7 and 3 belong to the other receiver.
    const uint32_t sys = page(p, kSys);
    const uint8_t u8Route = rd(sys, 0xBD);
    const uint8_t u8Cur14 = (u8Route >> 2) & 1, u8Cur22 = (u8Route >> 6) & 1;
    // Starting from the current routing means a mode outside 1 to 4 changes nothing, and mode 1
    // leaves the 1.4 bit as it is.
    uint8_t u8Want14 = u8Cur14, u8Want22 = u8Cur22;
    switch (h.u32Mode) {
    case 1: u8Want22 = 0; break;
    case 2: u8Want14 = 0, u8Want22 = Gsv2k2RxDownstreamHdcp2p2(p); break;
    case 3: u8Want14 = 0, u8Want22 = 1; break;
    case 4: u8Want14 = 1, u8Want22 = 1; break;
    default: break;
    }
    // Acts only on a real change. Without this test every poll would request a hot-plug drop
    // again.
    if (u8Want14 != u8Cur14 || u8Want22 != u8Cur22) {
        p->pstRxStatus->u32HpdState = kHpdLowerRequested;
        // Clears bits 6 and 2, then puts in the wanted ones, keeping the other receiver's bits.
        // From 0xCC with 2.2 off and 1.4 on: 0xCC & ~0x44 = 0x88, and 0x88 | 0x04 = 0x8C.
        const uint8_t u8New = static_cast<uint8_t>((u8Route & ~0x44) | u8Want22 << 6 | u8Want14 << 2);
        wr(sys, 0xBD, 0xFF, u8New);
    }
    // The 2.2 change is acknowledged here, so pu8Status[1] is its only report. The change in
    // pu8Status[0] waits for AvUapiRxClearHdcpInterrupt.
    if (pu8Status[1]) set_bit(ev, 0x39, 6, true);
    if (u8Hdcp2p2 != h.u8Hdcp2p2Running) {
        h.u8Hdcp2p2Running = u8Hdcp2p2;
        AvUapiOuputDbgMsg(u8Hdcp2p2 ? "Port Rx %u: Rx is Running HDCP 2.2" : "Port Rx %u: Rx is Stopping HDCP 2.2",
                          idx(p));
    }
    gsv::wr_if_differs(GSV2K2_RX2P2_MAP_ADDR(p), 0x07, 0x01, static_cast<uint8_t>(1 - p->pstRxStatus->u8IsInputEncrypted));
    return 0;
}

int AvUapiRxClearHdcpInterrupt(AvPort* p, const uint8_t* pu8Status)
{
    if (pu8Status != nullptr && pu8Status[0]) set_bit(page(p, kEvent), 0x5F, 2, true);
    return 0;
}

int AvUapiRxSetHdcpMode(AvPort* p)
{
    // A receiver whose first core select is not 0 is left untouched, and the result is still 0.
    if (p->au8CoreSel[0] != 0) return 0;
    const uint32_t rpt = GSV2K2_RXRPT_MAP_ADDR(p);
    wr(rpt, 0x40, 0xFF, 0x80);
    AvHalI2cWriteField32(rpt, AV_MULTI_REG | 0x41, 0xFF, 0xFF, 0, 1, 2, 0);
    const bool bRep = p->pstRxHdcp != nullptr && p->pstRxHdcp->u8EncryptedSinkCount != 0;
    AvUapiOuputDbgMsg(bRep ? "Port %u: Set BCaps/Status REP mode" : "Port %u: Set BCaps/Status REC mode", idx(p));
    return 0;
}

int AvUapiRxSetBksvListReady(AvPort* p)
{
    if (p->pstRxHdcp == nullptr) return 0;
    const AvRxHdcp& h = *p->pstRxHdcp;
    const uint32_t rpt = GSV2K2_RXRPT_MAP_ADDR(p);
    // Ready needs an exact match: 2 of 3 expected KSVs is not ready, while 0 of 0 is. The two bits
    // written below always take opposite values.
    const bool bReady = h.u8EncryptedSinkCount == h.u8ExpectedKsvCount;
    wr(rpt, 0x6A, 0x7F, h.u8EncryptedSinkCount);
    set_bit(rpt, 0x69, 0, bReady);
    set_bit(rpt, 0x78, 0, !bReady);
    AvUapiOuputDbgMsg(bReady ? "Set Rx BKSV Ready" : "Clear Rx BKSV Ready");
    return 0;
}

int AvUapiRxWriteEdid(AvPort* p, const AvEdidImage& rImage, uint32_t u32Length)
{
    AvUapiOuputDbgMsg("Rx%u Writes EDID RAM1, [255]=0x%x .", idx(p) + 1, unsigned{rImage[255]});
    select_bank(p, 0);
    AvHalI2cWrMultiField(page(p, kEdidRam), AV_MULTI_REG, 256, rImage.data());
    // Bank 1 is filled whole even for a length of 257, so the image must hold 512 bytes. Bank 1
    // then stays selected.
    if (u32Length >= 257) {
        select_bank(p, 1);
        AvHalI2cWrMultiField(page(p, kEdidRam), AV_MULTI_REG, 256, rImage.data() + 256);
    }
    return 0;
}

int AvUapiRxSetSpa(AvPort* p, uint8_t u8Offset, uint8_t* pu8Spa)
{
    if (pu8Spa == nullptr) return -4;
    const uint32_t rpt = page(p, kRepeater);
    wr(rpt, 0x71, 0xFF, u8Offset);
    // Offsets from 0x80 lie in the second 128-byte block. Below that the two bytes are written as
    // given, and 0 is accepted.
    if (u8Offset & 0x80) {
        uint16_t u16Spa = static_cast<uint16_t>(pu8Spa[0] << 8 | pu8Spa[1]);
        // Register 0x71 already holds the new offset at this return; the EDID memory and the
        // caller's bytes are unchanged.
        if (u16Spa == 0) return -1;
        // The lowest non-zero nibble goes: this receiver's own place.
        for (unsigned sh = 0; sh < 16; sh += 4) {
            // 0x1230 has 0 at shift 0 and 3 at shift 4, so it becomes 0x1200. 0x1000 becomes
            // 0x0000, which is written like any other result.
            if ((u16Spa >> sh) & 0xF) {
                u16Spa = static_cast<uint16_t>(u16Spa & ~(0xFu << sh));
                break;
            }
        }
        pu8Spa[0] = static_cast<uint8_t>(u16Spa >> 8);
        pu8Spa[1] = static_cast<uint8_t>(u16Spa);
    }
    select_bank(p, 0);
    // Receiver 0 writes EDID memory for either block, the others only for the extension block.
    // Receiver 1 also puts the bytes in its repeater page, whatever the offset.
    if (p->u32Index == 0 || (u8Offset & 0x80)) AvHalI2cWrMultiField(page(p, kEdidRam), AV_MULTI_REG | u8Offset, 2, pu8Spa);
    if (p->u32Index == 1) AvHalI2cWrMultiField(rpt, AV_MULTI_REG | 0x52, 2, pu8Spa);
    return 0;
}

int AvUapiRxEnableInternalEdid(AvPort* p)
{
    // The enable bits are numbered by receiver and used here for 0 and 1 only; a higher index does
    // nothing and returns 0.
    if (p->u32Index > 1) return 0;
    const unsigned n = static_cast<unsigned>(p->u32Index);
    const uint32_t rpt = page(p, kRepeater);
    set_bit(rpt, 0x7D, n, false);
    set_bit(rpt, 0x77, 2, true);
    set_bit(rpt, 0x74, n, true);
    return 0;
}

int AvUapiRxHdmiClearKsvFifo(AvPort* p)
{
    const uint32_t rpt = GSV2K2_RXRPT_MAP_ADDR(p);
    const uint8_t au8Zero[64] = {};
    // Each window is cleared in two halves of 64 bytes, with a look at the upper half in between
    // to save bus traffic on short lists.
    for (uint8_t w = 0; w < 5; ++w) {
        wr(rpt, 0x79, 0x07, w);
        AvHalI2cWrMultiField(rpt, AV_MULTI_REG | 0x80, sizeof au8Zero, au8Zero);
        uint8_t au8Back[10] = {};
        AvHalI2cRdMultiField(rpt, AV_MULTI_REG | 0xC0, sizeof au8Back, au8Back);
        // Ten zero bytes at the start of the upper half are taken as the end of the list, and
        // later windows are not touched. This relies on KSVs being stored from slot 0 upwards
        // without gaps.
        if (memcmp(au8Back, au8Zero, sizeof au8Back) == 0) break;
        AvHalI2cWrMultiField(rpt, AV_MULTI_REG | 0xC0, sizeof au8Zero, au8Zero);
    }
    wr(rpt, 0x79, 0x07, 0);
    AvUapiOuputDbgMsg("Clear Rx KSV Fifo");
    return 0;
}

int AvUapiRxAddBksv(AvPort* p, const uint8_t* pu8Ksv, uint32_t u32Slot)
{
    // Slot 128 would start at byte 640, in a window past the last one.
    if (pu8Ksv == nullptr || u32Slot >= kKsvSlots) return -4;
    AvUapiOuputDbgMsg("Add BKSV to Rx No.%u", static_cast<unsigned>(u32Slot));
    uint8_t au8Ksv[kKsvSize];
    // ksv_io takes one non-const buffer for both directions, so the caller's const KSV is copied
    // first.
    memcpy(au8Ksv, pu8Ksv, kKsvSize);
    ksv_io(p, u32Slot, au8Ksv, true);
    return 0;
}

int AvUapiRxCheckBksvExisted(AvPort* p, const uint8_t* pu8Ksv)
{
    if (pu8Ksv == nullptr || p->pstRxHdcp == nullptr) return -3;
    // The sink count bounds the search, so leftovers in later slots cannot match; a count of 0
    // gives -3 without a read. The second limit keeps a larger count inside the list.
    for (uint32_t i = 0; i < p->pstRxHdcp->u8EncryptedSinkCount && i < kKsvSlots; ++i) {
        uint8_t au8Slot[kKsvSize] = {};
        ksv_io(p, i, au8Slot, false);
        if (AvMemcmp(au8Slot, pu8Ksv, kKsvSize) == 0) return 0;
    }
    return -3;
}
