// Transmitter content of the repeater chip: video format (colour conversion,
// deep colour, pixel repetition, AV mute and black mute), the AVI InfoFrame
// with its colour and aspect fields, and the other packets' bodies. Runs
// under the stack lock.
#include "hdmichip/vic_aspect.h"
#include "hdmichip/gsv2k2_reg.h"
#include "hdmichip/gsv2k2_tx.h"
#include "hdmichip/gsv2k2_tx_tables.h"
#include "hdmichip/uapi.h"

#include <algorithm>

using gsv::bit;
using gsv::idx;
using gsv::is_tx;
using gsv::rd;
using gsv::set_bit;
using gsv::wr;

namespace {
// Turns the port's video record into transmitter registers and packet bodies.
// AvUapiTxSetPacketContent dispatches by packet kind; the AVI kind goes to
// Gsv2k2_TxSendAVInfoFrame, which settles the output colorimetry, then sets the colour converter
// and pixel repetition to match, and sends the packet. Bodies are written between a hold and a
// final mode call of AvUapiTxEnableInfoFrames. A DVI sink, HDMI mode 0, gets RGB at 8 bits per
// colour and no general control packet.
constexpr uint8_t kAviType = 0x82;
constexpr uint16_t kAviKind = 0x0001, kGeneralControlKind = 0x0080;
constexpr uint8_t kHold = 2;
constexpr uint16_t kHighClock = 451;  // MHz: 8 bits per colour from here
constexpr uint32_t kNoColorimetry = 0xFF, kDefaultColorimetry = 0x80, kRgbLimited = 64;
// AVI packet bytes: header, checksum, then data byte n at 3 + n.
constexpr unsigned kDb1 = 4, kDb2 = 5, kDb3 = 6, kDb5 = 8;

uint32_t dig(const AvPort* p) { return GSV2K2_TXDIG_MAP_ADDR(p); }
bool dvi(const AvPort* p) { return p->pstTxStatus->u8HdmiMode == 0; }

// A YCbCr colorimetry code; bits 7..6 of a code are its quantisation range.
bool ycc_code(uint32_t u32Code)
{
    // Masking bit 6 joins limited and full codes, so 67 matches as 3. The last two tests also
    // ignore bit 3 or bit 4: 7, 15, 71 and 79 pass one, 11, 27, 75 and 91 the other. Bit 7 is
    // kept, so 128 fails.
    const uint32_t c6 = u32Code & ~0x40u;
    return c6 == 1 || c6 == 2 || c6 == 3 || c6 == 23 || (u32Code & ~0x48u) == 7 || (u32Code & ~0x50u) == 11;
}

void set_field(uint8_t& b, uint8_t u8Mask, uint8_t u8Shift, uint32_t u32Value)
{
    // Bits of the value that do not fit the mask are dropped, and the rest of the byte is kept.
    b = static_cast<uint8_t>((b & ~u8Mask) | ((u32Value << u8Shift) & u8Mask));
}

void write_csc(AvPort* p, const uint8_t* pu8Table)
{
    AvHalI2cWrMultiField(dig(p), AV_MULTI_REG | 0x2C, kCscBytes, pu8Table);
}
}  // namespace

int AvUapiTxVideoManage(AvPort* p)
{
    if (!is_tx(p)) return 0;
    const AvVideoInfo& v = *p->pstVideo;
    if (dvi(p)) {
        set_bit(dig(p), 0x20, 3, v.u32ColorSpace != 0);
        wr(dig(p), 0x21, 0xC0, 0);
        if (v.u32ColorSpace == 1 || v.u32ColorSpace == 2) {
            set_bit(dig(p), 0x2B, 7, true);
            const uint8_t* t = (v.u32InColorimetry == 66 || v.u32InColorimetry == 71) ? CscYcc709FRtoRgbLR : CscYcc601FRtoRgbLR;
            // Coefficients start at 0x2C, so 0x2D holds the table's second byte; that one byte
            // decides whether the table is already loaded.
            if (rd(dig(p), 0x2D) != t[1]) write_csc(p, t);
            wr(dig(p), 0x2B, 0x60, static_cast<uint8_t>((t[0] >> 5) & 3));
        } else if (v.u32ColorSpace == 0) {
            set_bit(dig(p), 0x2B, 7, false);
        }
    }
    if (dvi(p) || v.u16PixelClock >= kHighClock) wr(dig(p), 0x53, 0x0F, 4);
    return 0;
}

int AvUapiTxSetVideoTiming(AvPort* p)
{
    if (!is_tx(p)) return 0;
    AvPort* rx = Gsv2k2FindHdmiRxFront(p);
    // An unlocked receiver keeps the old polarity; a port with no receiver in front goes on with
    // its own record.
    if (rx != nullptr && rx->pstRxStatus != nullptr && rx->pstRxStatus->u8InputLocked == 0) return 0;
    set_bit(dig(p), 0x1F, 1, p->pstVideo->u8HsyncPolarity == 0);
    set_bit(dig(p), 0x1F, 0, p->pstVideo->u8VsyncPolarity == 0);
    return 0;
}

int AvUapiTxSetHdmiDeepColor(AvPort* p)
{
    if (!is_tx(p)) return 0;
    const uint32_t d = p->pstVideo->u32DeepColor;
    // 30 gives 5, 36 gives 6 and every other depth the 8-bit code 4. A scaler or colour block as
    // source, or a DVI sink, forces 4, and a missing source on HDMI gives 0. AvUapiTxVideoManage
    // writes the same field for high clocks.
    uint8_t u8Code = d == 30 ? 5 : d == 36 ? 6 : 4;
    const AvPort* src = p->pstVideoFrom;
    if ((src != nullptr && (src->u32Kind == AvKindScaler || src->u32Kind == AvKindColor)) || dvi(p)) u8Code = 4;
    else if (src == nullptr) u8Code = 0;
    wr(dig(p), 0x53, 0x0F, u8Code);
    return 0;
}

int AvUapiTxSetAvMute(AvPort* p)
{
    if (!is_tx(p)) return 0;
    if (p->pstVideo->u8AvMute) {
        // The opposite flag is cleared before the wanted one is set, so the set and clear flags
        // are not both up in between.
        set_bit(dig(p), 0x52, 7, false);
        set_bit(dig(p), 0x52, 6, true);
        AvUapiOuputDbgMsg("Port %u: AVMUTE Enable...", idx(p));
    } else {
        set_bit(dig(p), 0x52, 6, false);
        set_bit(dig(p), 0x52, 7, true);
        AvUapiOuputDbgMsg("Port %u: AVMUTE Disable...", idx(p));
    }
    return 0;
}

int AvUapiTxSetBlackMute(AvPort* p)
{
    if (!is_tx(p)) return 0;
    const uint32_t c = p->pstVideo->u32InColorimetry;
    const uint32_t c6 = c & ~0x40u;
    // Codes 0, 19, 64, 83, 128 and 255 leave this bit as it is. It is only ever set here;
    // Gsv2k2_TxSendAVInfoFrame writes it both ways.
    if (c6 != 0 && c6 != 19 && c != kDefaultColorimetry && c != kNoColorimetry) set_bit(dig(p), 0x20, 3, true);
    set_bit(dig(p), 0x4E, 3, p->pstVideo->u8BlankOutput != 0);
    return 0;
}

int Gsv2k2_TxSetManualPixelRepeat(AvPort* p)
{
    if (!is_tx(p)) return 0;
    const AvVideoInfo& v = *p->pstVideo;
    // Both values are checked before the first write, so a refusal changes nothing. An input value
    // up to 3 fits the two-bit fields below.
    if (v.u8PixRepIn > 3 || v.u8PixRepOut > 4) return -2;
    wr(dig(p), 0x23, 0x30, v.u8PixRepIn);
    wr(dig(p), 0x23, 0x0C, v.u8PixRepIn);
    wr(dig(p), 0x23, 0xC0, 2);
    return 0;
}

int Gsv2k2_TxSetCSC(AvPort* p)
{
    if (!is_tx(p)) return 0;
    const AvVideoInfo& v = *p->pstVideo;
    const uint8_t in = Gsv2k2ColorClass(v.u32InColorimetry), out = Gsv2k2ColorClass(v.u32OutColorimetry);
    // Classes are compared, not codes: 66 and 71 are both class 71, so that pair needs no
    // conversion. 4:2:0 content bypasses the converter too.
    if (in == out || out == 255 || v.u32ColorSpace == 3) {
        set_bit(dig(p), 0x2B, 7, false);
        return 0;
    }
    const uint8_t* t = Gsv2k2CscFind(in, out);
    if (t == nullptr) return 0;
    // Coefficients go in before register 0x2B, whose bit 7 is the converter's enable and bits 6..5
    // its mode, all taken from the table's first byte. A pair without a table has left the
    // converter unchanged.
    write_csc(p, t);
    wr(dig(p), 0x2B, 0xFF, static_cast<uint8_t>(t[0] & 0xE0));
    return 0;
}

int Gsv2k2_TxSendAVInfoFrame(AvPort* p, const AvPacket& rPacket, uint8_t u8Enable)
{
    if (!is_tx(p)) return 0;
    AvVideoInfo& v = *p->pstVideo;
    AvPacket pkt = rPacket;
    uint32_t c = 0;
    if (!dvi(p)) {
        c = v.u32ColorSpace;
        if (v.u32ColorSpace == 3 || ycc_code(v.u32OutColorimetry)) {
            // Range bits sit in different bytes for the two families. YCbCr 71 puts 71 >> 6 = 1 in
            // data byte 5; RGB 128 puts 2 in data byte 3. The other family's field is zeroed.
            set_field(pkt[kDb3], 0x0C, 2, 0);
            set_field(pkt[kDb5], 0xC0, 6, v.u32OutColorimetry >> 6);
            // The record says RGB but the output is YCbCr, so the packet announces 4:4:4.
            if (c == 0) c = 2;
        } else {
            set_field(pkt[kDb5], 0xC0, 6, 0);
            set_field(pkt[kDb3], 0x0C, 2, v.u32OutColorimetry >> 6);
            c = 0;
        }
    } else {
        const uint32_t in = v.u32InColorimetry;
        // This must precede Gsv2k2_TxSetCSC, which reads it: input 71 becomes output 64 and is
        // converted, while input 128 stays 128 and is passed through.
        v.u32OutColorimetry = ((in & ~0x40u) == 0 || in == kDefaultColorimetry || in == kNoColorimetry) ? in : kRgbLimited;
    }
    set_bit(dig(p), 0x20, 3, dvi(p) ? v.u32ColorSpace != 0 : ycc_code(v.u32InColorimetry));
    if (p->pstVideoFrom != nullptr && p->pstVideoFrom->u32Kind == AvKindScaler && (pkt[kDb3] & 3) == 1)
        pkt[kDb1] = static_cast<uint8_t>(pkt[kDb1] & ~3);
    Gsv2k2_TxSetCSC(p);
    // A VIC beyond the table keeps the packet's own aspect bits and the last register setting.
    if (v.u32Vic < sizeof ARTable) {
        v.u32AspectRatio = ARTable[v.u32Vic];
        set_field(pkt[kDb2], 0x30, 4, v.u32AspectRatio == 1 ? 1 : v.u32AspectRatio == 2 ? 2 : 0);
        set_bit(dig(p), 0x22, 1, v.u32AspectRatio == 2);
    }
    // The result is ignored: with a repetition out of range the old setting stays and the packet
    // is still sent.
    Gsv2k2_TxSetManualPixelRepeat(p);
    const AvPort* rx = Gsv2k2FindHdmiRxFront(p);
    wr(dig(p), 0x20, 0xF0, rx != nullptr && rx->pstVideo != nullptr && rx->pstVideo->u32ColorSpace == 1 ? 1 : 0);
    set_field(pkt[kDb1], 0x60, 5, std::min<uint32_t>(c, 3));
    if (c == 0) set_field(pkt[kDb2], 0xC0, 6, 0);
    static constexpr uint8_t kYcc[4] = {0, 3, 1, 1};
    wr(dig(p), 0x21, 0xC0, c < 4 ? kYcc[c] : 0);
    const uint32_t pk = GSV2K2_TXPKT_MAP_ADDR(p);
    wr(pk, 0x1F, 0xFF, kAviType);
    wr(pk, 0x20, 0xFF, pkt[1]);
    wr(pk, 0x21, 0xFF, pkt[2]);
    AvUapiTxEnableInfoFrames(p, kAviKind, kHold);
    // The 28 bytes begin with the checksum at pkt[3] and run through data byte 27. They come from
    // the local copy, so the caller's packet keeps its original fields.
    AvHalI2cWrMultiField(pk, AV_MULTI_REG | TxPktPtr[0], 28, pkt.data() + 3);
    AvUapiTxEnableInfoFrames(p, kAviKind, u8Enable);
    if (u8Enable == 1) AvUapiOuputDbgMsg("Port%u: Y1Y0 = %u", idx(p), static_cast<unsigned>(c));
    return 0;
}

int AvUapiTxSetPacketContent(AvPort* p, uint8_t u8Kind, const AvPacket& rPacket, uint8_t u8Mode)
{
    if (!is_tx(p)) return 0;
    if (u8Kind == 0) return Gsv2k2_TxSendAVInfoFrame(p, rPacket, u8Mode);
    // No body is written for this kind, only its enable bit changes.
    if (u8Kind == 7) return AvUapiTxEnableInfoFrames(p, kGeneralControlKind, dvi(p) ? 0 : u8Mode);
    if (u8Kind == 10) return Gsv2k2_TxSetAudioChannelStatus(p);
    if (u8Kind == 15) {
        // Its buffer's length is not known: writing it would run past the table.
        AvUapiOuputDbgMsg("Port%u: packet kind 15 is not sent", idx(p));
        return -4;
    }
    if (u8Kind > 19) return -4;
    const bool bBody = (u8Kind >= 1 && u8Kind <= 9) || u8Kind == 14;
    // Kinds 11 to 13 and 16 to 19 are accepted without any action.
    if (!bBody) return 0;
    // Kind 14 breaks the pattern: its enable is 0x2000 rather than 1 << 14, and its buffer is on
    // the digital page. Kind 3, for comparison, is 0x0008 on the packet page.
    const uint16_t u16Bit = u8Kind == 14 ? 0x2000 : static_cast<uint16_t>(1u << u8Kind);
    const uint32_t page = u8Kind == 14 ? dig(p) : GSV2K2_TXPKT_MAP_ADDR(p);
    AvUapiTxEnableInfoFrames(p, u16Bit, kHold);
    AvHalI2cWrMultiField(page, AV_MULTI_REG | TxPktPtr[u8Kind], PktSize[u8Kind], rPacket.data());
    AvUapiTxEnableInfoFrames(p, u16Bit, u8Mode);
    return 0;
}
