// What the source sends besides the picture, carried from the receiver to the
// transmitters: InfoFrames, channel status and general control, with the
// port records updated from each packet on the way. Every packet comes from
// the source unchecked: each field indexes a table only after a bound check.
// Runs under the stack lock (scheduler pass).
#include "hdmichip/av_event_handler.h"

#include "hdmichip/audio_channel_alloc.h"
#include "hdmichip/gsv2k2_tx_tables.h"
#include "hdmichip/kapi.h"
#include "hdmichip/uapi.h"
#include "hdmichip/uapi_function_mapper.h"
#include "hdmichip/vic_aspect.h"

#include <iterator>

namespace {
constexpr uint8_t kAvi = 0, kAudioIf = 1, kAudio2 = 2, kGeneralControl = 7, kVendor = 9, kChannelStatus = 10;
constexpr uint16_t kGcBit = 0x0080;
constexpr uint8_t kVideoKinds[] = {0, 3, 14, 8, 9, 4, 5, 6};
constexpr uint8_t kAudioKinds[] = {2, 10, 1};
constexpr uint8_t kPlugRxStable = 9;
constexpr uint32_t kFromStream = 8;
constexpr uint32_t kDviFormat = 128;
constexpr uint8_t kHdmiVicMap[] = {95, 94, 93, 98};
// Packet bytes: three header bytes, the checksum, then data byte 1 on.
constexpr unsigned kDb1 = 4, kDb2 = 5, kDb3 = 6, kDb4 = 7, kDb5 = 8;

uint16_t kind_bit(uint8_t u8Kind) { return u8Kind == 14 ? 0x2000 : static_cast<uint16_t>(1u << u8Kind); }
bool is_audio_kind(uint8_t u8Kind) { return u8Kind == kAudioIf || u8Kind == kAudio2 || u8Kind == kChannelStatus; }
uint16_t& bits_of(AvPort* p, uint8_t u8Kind)
{
    return is_audio_kind(u8Kind) ? p->pstAudio->u16PacketBits : p->pstVideo->u16PacketBits;
}
bool has_content(const AvPort* p) { return p->pstVideo != nullptr && p->pstAudio != nullptr; }

// The new-packet flag of each video kind in the driver's interrupt record.
uint8_t video_new(const AvRxVideoInt& f, uint8_t u8Kind)
{
    switch (u8Kind) {
    case 0: return f.AvIfValid;
    case 3: return f.SpdValid;
    case 4: return f.Isrc1Valid;
    case 5: return f.Isrc2Valid;
    case 6: return f.GamutValid;
    case 8: return f.MsValid;
    case 9: return f.VsValid;
    case 14: return f.HdrValid;
    default: return 0;
    }
}
uint8_t audio_new(const AvRxAudioInt& f, uint8_t u8Kind)
{
    switch (u8Kind) {
    case 1: return f.AudIfValid;
    case 2: return f.AcpValid;
    case 10: return f.CsDataValid;
    default: return 0;
    }
}

void send_general_control(AvPort* t)
{
    t->pstVideo->u16PacketBits |= kGcBit;
    g_stAvUapi.AvUapiTxSetPacketContent(t, kGeneralControl, AvPacket{}, 1);
}

void update_avi(AvPort* p, const AvPacket& b)
{
    AvVideoInfo& v = *p->pstVideo;
    const uint8_t u8Vic = b[kDb4];
    if (u8Vic != 0) v.u32Vic = u8Vic;
    v.u32ColorSpace = (b[kDb1] >> 5) & 3;
    const uint32_t c = (b[kDb2] >> 6) & 3, ec = (b[kDb3] >> 4) & 7, q = (b[kDb3] >> 2) & 3;
    v.u32InColorimetry = (v.u32ColorSpace != 0 && c == 0) ? 66 : (c | (c == 3 ? ec << 2 : 0) | q << 6);
    const uint8_t m = (b[kDb2] >> 4) & 3;
    v.u32AspectRatio = (m == 1 || m == 2) ? m : (v.u32Vic < std::size(ARTable) ? ARTable[v.u32Vic] : 0);
    v.u8PixRepIn = b[kDb5] & 0x0F;
}

void update_audio_if(AvPort* p, const AvPacket& b)
{
    AvAudioInfo& a = *p->pstAudio;
    const uint8_t u8Count = b[kDb1] & 7, u8Coding = (b[kDb1] >> 4) & 0x0F, u8Alloc = b[kDb4];
    const uint8_t u8Size = b[kDb2] & 3;
    if (u8Count != 0) a.u8ChannelCount = static_cast<uint8_t>(u8Count + 1);
    else if (u8Alloc < std::size(ChannelAllocTable)) a.u8ChannelCount = ChannelAllocTable[u8Alloc];
    // A code outside the table leaves the count as it was.
    if (u8Coding == 0 && a.u8Layout == 12) {
        if (u8Size == 1) a.u32AudioType = 1;
        else if (u8Size == 2) a.u32AudioType = 7;
        else if (u8Size == 3) a.u32AudioType = 9;
    }
    a.u8SampleSize = u8Size;
}

void update_vendor(AvPort* p, const AvPacket& b)
{
    AvVideoInfo& v = *p->pstVideo;
    const uint8_t u8Format = (b[kDb4] >> 5) & 7;
    v.u8HdmiVideoFormat = u8Format;
    v.u8Is3D = u8Format == 2;
    const uint8_t u8HdmiVic = b[kDb5];
    if (u8Format == 1 && u8HdmiVic >= 1 && u8HdmiVic <= std::size(kHdmiVicMap)) v.u32Vic = kHdmiVicMap[u8HdmiVic - 1];
}

// The sample-rate code of an IEC 60958 code: the transmitter's table read
// backwards, without its "from the stream" row.
uint32_t rate_of_iec(uint8_t u8Code)
{
    for (unsigned i = 0; AudioSfTable[i] != 0xFF; i += 2)
        if (AudioSfTable[i] != kFromStream && AudioSfTable[i + 1] == u8Code) return AudioSfTable[i];
    return kFromStream;
}

void update_channel_status(AvPort* p, const AvPacket& b)
{
    static constexpr const char* kRateText[] = {"32KHz", "44KHz", "48KHz", "88KHz", "96KHz",
                                                "176KHz", "192KHz", "HBR", "Audio From Stream"};
    AvAudioInfo& a = *p->pstAudio;
    a.u8CsCopyright = (b[0] >> 2) & 1;
    a.u8CsEmphasis = (b[0] >> 3) & 7;
    a.u8CsMode = (b[0] >> 6) & 3;
    a.u8CsCategory = b[1];
    a.u8CsSourceNumber = b[2] & 0x0F;
    a.u8CsClockAccuracy = (b[3] >> 4) & 3;
    a.u8CsWordLength = b[4] & 0x0F;
    a.u8CsSourceFreq = (b[4] >> 4) & 0x0F;
    a.u8Layout = b[5];
    const uint32_t u32Rate = rate_of_iec(b[3] & 0x0F);
    if (u32Rate != a.u32SampleRate) {
        a.u32SampleRate = u32Rate;
        AvUapiOuputDbgMsg("Port%d: %s Detected", static_cast<int>(p->u32Index), kRateText[u32Rate]);
    }
}

// The transmitter's core bit in a processing block's update bits.
uint32_t core_bit(const AvPort* t) { return t->au8CoreSel[0] == 1 ? 2u : 1u; }
}  // namespace

int KfunUpdatePortFromPacket(AvPort* p, uint8_t u8Kind, const AvPacket& b)
{
    if (!has_content(p)) return 0;
    switch (u8Kind) {
    case kAvi: update_avi(p, b); break;
    case kAudioIf: update_audio_if(p, b); break;
    case kVendor: update_vendor(p, b); break;
    case kChannelStatus: update_channel_status(p, b); break;
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 14: break;
    default: return -4;
    }
    return 0;
}

void KfunCheckVspPortContent(AvPort* t, AvPacket& b)
{
    bool bVic = false;
    int n = 0;
    for (AvPort* p = t->pstVideoFrom; p != nullptr && n < 8; p = p->pstVideoFrom, ++n) {
        if (p->u32Kind == AvKindColor && p->pstColor != nullptr) {
            KfunCheckVideoColor(p);
            const AvColorInfo& c = *p->pstColor;
            if (!bVic) b[kDb4] = c.u8Vic, bVic = true;
            b[kDb1] = static_cast<uint8_t>((b[kDb1] & ~0x60) | (c.u32OutColorSpace & 3) << 5);
            b[kDb2] = static_cast<uint8_t>((b[kDb2] & ~0xC0) | (c.u32OutColorFormat & 3) << 6);
        } else if (p->u32Kind == AvKindScaler && p->pstScaler != nullptr) {
            KfunCheckVideoScaler(p);
            if (!bVic) b[kDb4] = p->pstScaler->u8Vic, bVic = true;
            if (p->pstScaler->u32ColorSpace == 3) {
                b[kDb1] = static_cast<uint8_t>((b[kDb1] & ~0x60) | 2 << 5);
                if (t->pstVideo != nullptr) t->pstVideo->u32ColorSpace = 2;
            }
        } else {
            break;
        }
    }
}

void KfunTxfromRxPacketContent(AvPort* t, AvPort* src, uint8_t u8Kind, const AvPacket* pstPacket, uint8_t u8Force)
{
    if (!has_content(t) || src == nullptr || !has_content(src)) return;
    const uint16_t u16Bit = kind_bit(u8Kind);
    uint16_t& own = bits_of(t, u8Kind);
    if (!(bits_of(src, u8Kind) & u16Bit) && !u8Force) {
        g_stAvUapi.AvUapiTxEnableInfoFrames(t, u16Bit, 0);
        own = static_cast<uint16_t>(own & ~u16Bit);
        return;
    }
    AvPacket b{};
    if (pstPacket != nullptr) b = *pstPacket;
    else if (src->pstRxStatus != nullptr) g_stAvUapi.AvUapiRxGetPacketContent(src, u8Kind, &b);
    if (u8Kind == kAvi) KfunCheckVspPortContent(t, b);
    KfunUpdatePortFromPacket(t, u8Kind, b);
    g_stAvUapi.AvUapiTxSetPacketContent(t, u8Kind, b, 1);
    own |= u16Bit;
}

void KfunRxtoTxPacketContent(AvPort* r, uint8_t u8Kind)
{
    if (!has_content(r) || r->pstRxStatus == nullptr) return;
    const bool bAudio = is_audio_kind(u8Kind);
    const uint16_t u16Bit = kind_bit(u8Kind);
    uint16_t& pending = bAudio ? r->pstRxStatus->u16AudioPacketChange : r->pstRxStatus->u16VideoPacketChange;
    pending = static_cast<uint16_t>(pending & ~u16Bit);
    AvPacket b{};
    const bool bHave = (bits_of(r, u8Kind) & u16Bit) != 0;
    if (bHave) {
        g_stAvUapi.AvUapiRxGetPacketContent(r, u8Kind, &b);
        KfunUpdatePortFromPacket(r, u8Kind, b);
    }
    auto give = [&](AvPort* t) {
        if (t->u32Kind == AvKindHdmiTx) KfunTxfromRxPacketContent(t, r, u8Kind, bHave ? &b : nullptr, 0);
    };
    if (bAudio) KfunForEachAudioLeaf(r, give);
    else KfunForEachVideoTxLeaf(r, give);
}

void KfunRxVideoManage(AvPort* r)
{
    if (!has_content(r) || r->pstRxStatus == nullptr || !r->pstRxStatus->u8InputValid) return;
    AvRxStatus& s = *r->pstRxStatus;
    AvRxVideoInt f{};
    g_stAvUapi.AvUapiRxGetVideoPacketStatus(r, &f);
    // The driver's status read leaves the HDMI-mode flag alone: it is the
    // receiver's mode, read now, against the one its status held.
    const uint8_t u8HeldMode = s.u8HdmiMode;
    g_stAvUapi.AvUapiRxGetHdmiModeSupport(r);
    f.HdmiModeChg = s.u8HdmiMode != u8HeldMode ? 1 : 0;
    g_stAvUapi.AvUapiRxClearVideoInterrupt(r, &f);
    if (f.AvMute) {
        g_stAvUapi.AvUapiRxGetAvMute(r);
        KfunForEachVideoTxLeaf(r, [&](AvPort* t) {
            if (t->pstVideo == nullptr) return;
            t->pstVideo->u8AvMute = r->pstVideo->u8AvMute;
            AvUapiOuputDbgMsg("from Intpt.AvMute-->");
            g_stAvUapi.AvUapiTxSetAvMute(t);
            send_general_control(t);
        });
    }
    if (f.HdmiModeChg) {
        KfunForEachVideoTxLeaf(r, [&](AvPort* t) {
            if (t->pstTxStatus != nullptr && t->pstTxStatus->u32EdidState == AvEdidNone)
                t->pstTxStatus->u8HdmiMode = s.u8HdmiMode;
        });
    }
    if (f.NewTmds) g_stAvUapi.AvUapiRxGetVideoTiming(r);
    if (f.HdmiModeChg) {
        AvUapiOuputDbgMsg("++++++Port(%d) Get Rx Port DVI/HDMI(%d) Mode", static_cast<int>(r->u32Index), s.u8HdmiMode);
        KfunForEachVideoTxLeaf(r, [&](AvPort* t) {
            if (t->pstTxStatus == nullptr || t->pstTxStatus->u32EdidState != AvEdidValid) return;
            if (t->u32Index == 4) t->pstTxStatus->u8HdmiMode = s.u8HdmiMode;
            AvUapiOuputDbgMsg("++++++Port(%d) Get Tx Port DVI/HDMI(%d) Mode", static_cast<int>(t->u32Index),
                              s.u8HdmiMode);
        });
    }
    if (f.DeepClrChg) {
        g_stAvUapi.AvUapiRxGetHdmiDeepColor(r);
        KfunForEachVideoTxLeaf(r, [&](AvPort* t) {
            KfunTxSetColorDepth(r, t);
            g_stAvUapi.AvUapiTxSetHdmiDeepColor(t);
        });
    }
    for (uint8_t k : kVideoKinds)
        if (video_new(f, k) || (s.u16VideoPacketChange & kind_bit(k))) KfunRxtoTxPacketContent(r, k);
    if (f.GcValid || (s.u16VideoPacketChange & kGcBit)) {
        s.u16VideoPacketChange = static_cast<uint16_t>(s.u16VideoPacketChange & ~kGcBit);
        const bool bGc = (r->pstVideo->u16PacketBits & kGcBit) != 0;
        if (bGc) {
            g_stAvUapi.AvUapiRxGetAvMute(r);
            g_stAvUapi.AvUapiRxGetHdmiDeepColor(r);
        }
        KfunForEachVideoTxLeaf(r, [&](AvPort* t) {
            if (t->pstVideo == nullptr) return;
            if (!bGc) {
                t->pstVideo->u16PacketBits = static_cast<uint16_t>(t->pstVideo->u16PacketBits & ~kGcBit);
                return;
            }
            KfunTxSetColorDepth(r, t);
            t->pstVideo->u8AvMute = r->pstVideo->u8AvMute;
            AvUapiOuputDbgMsg("from Intpt.GcValid-->");
            g_stAvUapi.AvUapiTxSetAvMute(t);
            g_stAvUapi.AvUapiTxSetHdmiDeepColor(t);
            send_general_control(t);
        });
    }
    g_stAvUapi.AvUapiRxVideoManage(r);
}

void KfunRxAudioManage(AvPort* r)
{
    if (!has_content(r) || r->pstRxStatus == nullptr || r->pu8PlugRxState == nullptr) return;
    if (*r->pu8PlugRxState != kPlugRxStable || !r->pstRxStatus->u8AudioPresent) return;
    AvRxStatus& s = *r->pstRxStatus;
    AvRxAudioInt f{};
    g_stAvUapi.AvUapiRxGetAudioPacketStatus(r, &f);
    g_stAvUapi.AvUapiRxClearAudioInterrupt(r, &f);
    AvRxAudioRequest req{};
    bool bChanged = false;
    bool bAcr = f.NChange != 0;
    if (f.AudChanMode) {
        bAcr = true;
        s.u16AudioPacketChange |= kind_bit(kChannelStatus) | kind_bit(kAudioIf);
        bChanged = true;
    }
    if (f.InternMute) {
        g_stAvUapi.AvUapiRxGetAudioInternalMute(r);
        g_stAvUapi.AvUapiRxSetAudioInternalMute(r);
        bChanged = true;
    }
    if (bAcr && g_stAvUapi.AvUapiRxGetHdmiAcrInfo(r) != -3) {
        KfunForEachAudioLeaf(r, [&](AvPort* t) {
            if (t->pstAudio == nullptr) return;
            t->pstAudio->u32NValue = r->pstAudio->u32NValue;
            if (f.NChange) g_stAvUapi.AvUapiTxSetAudNValue(t);
        });
        bChanged = true;
    }
    if (f.AudModeChg) {
        KfunForEachAudioLeaf(r, [&](AvPort* t) {
            if (t->pstAudio != nullptr) t->pstAudio->u32PacketType = r->pstAudio->u32PacketType;
        });
        // A new packet type is a new audio type: the receiver routes it.
        req.u8NewType = 1;
        req.u8ModeChange = 1;
        bChanged = true;
    }
    for (uint8_t k : kAudioKinds)
        if (audio_new(f, k) || (s.u16AudioPacketChange & kind_bit(k))) {
            KfunRxtoTxPacketContent(r, k);
            bChanged = true;
        }
    if (bChanged) {
        KfunForEachAudioLeaf(r, [](AvPort* t) {
            if (t->pstAudio != nullptr) t->pstAudio->u16PacketBits = 0;
        });
        req.u8PendingChange = 1;
    }
    g_stAvUapi.AvUapiRxAudioManage(r, &req);
}

void KfunTxVideoManage(AvPort* t)
{
    if (!has_content(t) || t->pstTxStatus == nullptr) return;
    AvTxStatus& ts = *t->pstTxStatus;
    if (ts.u8LinkStage < 21) ++ts.u8LinkStage;
    AvPort* top = nullptr;
    if (KfunFindVideoRxFront(t, &top) != 0 || !has_content(top)) {
        g_stAvUapi.AvUapiTxVideoManage(t);
        return;
    }
    AvVideoInfo& v = *t->pstVideo;
    const AvVideoInfo& sv = *top->pstVideo;
    uint16_t u16Changed = static_cast<uint16_t>(sv.u16PacketBits ^ v.u16PacketBits);
    AvPort* from = t->pstVideoFrom;
    if (from == top) {
        if (v.u32ColorSpace != sv.u32ColorSpace || v.u32InColorimetry != sv.u32InColorimetry) {
            v.u32ColorSpace = sv.u32ColorSpace;
            v.u32InColorimetry = sv.u32InColorimetry;
        }
    } else if (from != nullptr) {
        const uint32_t u32Core = core_bit(t);
        if (from->pstScaler != nullptr && (from->pstScaler->u8Update & u32Core)) {
            from->pstScaler->u8Update = static_cast<uint8_t>(from->pstScaler->u8Update & ~u32Core);
            u16Changed |= 1;
        }
        if (from->pstColor != nullptr && (from->pstColor->u32Update & u32Core)) {
            from->pstColor->u32Update &= ~u32Core;
            u16Changed |= 1;
        }
    }
    for (uint8_t k : kVideoKinds)
        if (u16Changed & kind_bit(k)) KfunTxfromRxPacketContent(t, top, k, nullptr, 0);
    if (u16Changed & kGcBit) {
        KfunTxSetColorDepth(top, t);
        g_stAvUapi.AvUapiTxSetHdmiDeepColor(t);
        if (sv.u16PacketBits & kGcBit) send_general_control(t);
        else v.u16PacketBits = static_cast<uint16_t>(v.u16PacketBits & ~kGcBit);
    }
    if (top->pstRxStatus != nullptr && top->pstRxStatus->u8HdmiMode == 0) {
        if (from != nullptr && from->u32Kind == AvKindScaler) {
            v.u32ColorSpace = 0;
            v.u32InColorimetry = kDviFormat;
            g_stAvUapi.AvUapiTxVideoManage(t);
        } else if (from != nullptr && from->u32Kind == AvKindColor && from->pstColor != nullptr) {
            from->pstColor->u32InColorSpace = 0;
            from->pstColor->u32InColorFormat = kDviFormat;
            v.u32ColorSpace = 3;
            v.u32InColorimetry = 66;
            g_stAvUapi.AvUapiTxVideoManage(t);
        } else {
            g_stAvUapi.AvUapiTxVideoManage(t);
        }
        v.u32ColorSpace = 0;
        v.u32InColorimetry = kDviFormat;
    }
    g_stAvUapi.AvUapiTxVideoManage(t);
}

void KfunTxAudioManage(AvPort* t)
{
    if (!has_content(t) || t->pstTxStatus == nullptr) return;
    AvAudioInfo& a = *t->pstAudio;
    if (t->pstTxStatus->u8HdmiMode != 1) {
        a.u16PacketBits = 0;
        g_stAvUapi.AvUapiTxAudioManage(t);
        return;
    }
    AvPort* top = nullptr;
    if (KfunFindAudioRxFront(t, &top) == 0 && top->pstAudio != nullptr && top->u32Kind != AvKindAudioOut &&
        top->u32Kind != AvKindAudioOnly) {
        const uint16_t u16Changed = static_cast<uint16_t>(top->pstAudio->u16PacketBits ^ a.u16PacketBits);
        for (uint8_t k : {kChannelStatus, kAudioIf, kAudio2})
            if (u16Changed & kind_bit(k)) KfunTxfromRxPacketContent(t, top, k, nullptr, 0);
        if (u16Changed != 0) {
            const uint8_t u8Muted = a.u8AudioMute;
            a = *top->pstAudio;
            a.u8AudioMute = u8Muted;
            g_stAvUapi.AvUapiTxSetAudioPackets(t);
        }
    }
    g_stAvUapi.AvUapiTxAudioManage(t);
}
