// Transmitter audio of the repeater chip: the audio packets and their input
// interface, the N value, the channel status with its sample frequency, the
// follow-up of the source's audio and the recovery from a full audio FIFO.
// Runs under the stack lock.
#include "hdmichip/gsv2k2_reg.h"
#include "hdmichip/gsv2k2_tx.h"
#include "hdmichip/gsv2k2_tx_tables.h"
#include "hdmichip/uapi.h"

using gsv::bit;
using gsv::idx;
using gsv::is_tx;
using gsv::page;
using gsv::rd;
using gsv::set_bit;
using gsv::wr;

namespace {
// Programs a transmitter's audio from the port's pstAudio record. AvUapiTxSetAudioPackets is the
// gate: with hot plug, video and audio all present it writes packet type, input interface, sample
// frequency and N, and enables the sample packets last; otherwise it switches audio packets off.
// AvUapiTxAudioManage, the follow-up, runs that gate again when the HDMI source's packet type
// differs, then deals with a full FIFO. Channel status is a separate entry that shares the
// sample-frequency step.
constexpr uint8_t kEvent = 0x03;
// Kind bits of AvUapiTxEnableInfoFrames. 0x1802 adds kind 0x0002 to the two sample kinds, so
// switching off drops that packet too, while switching on leaves it alone.
constexpr uint16_t kAudioSamples = 0x1800, kAudioPackets = 0x1802;
constexpr uint32_t kKeepSamplesCap = 1u << 28;
constexpr uint32_t kFromStream = 8;
constexpr uint8_t kFromStreamValue = 9;

uint32_t dig(const AvPort* p) { return GSV2K2_TXDIG_MAP_ADDR(p); }

// The audio input set-up of one packet-type code.
struct Interface {
    uint8_t u8Reg02, u8Reg01Bit7, u8RegB0, u8RegB3, u8RegB4, u8Mask;
};
Interface interface_for(const AvAudioInfo& a)
{
    switch (a.u32PacketType) {
    case 0:
    case 16:
    case 3: return {0x0F, 0, 3, 2, 8, 0};
    case 1: return {0, 1, 3, 2, 8, 0};
    // The divisor is 2 or 4, so it cannot be zero. Six channels with layout 0 give l = 1, 6 / 2 =
    // 3 and mask 0x3F; eight with layout 1 give l = 3, 8 / 4 = 2 and mask 0xFF. Counts other than
    // 2, 4 and 6 take the full mask.
    case 2: {
        const uint8_t l = a.u8Layout == 1 ? 3 : 1;
        const uint8_t c = a.u8ChannelCount;
        const uint8_t m = c == 2 ? 0x03 : c == 4 ? 0x0F : c == 6 ? 0x3F : 0xFF;
        return {0, 0, l, static_cast<uint8_t>(c / (l + 1)), c, m};
    }
    default: return {0, 0, 3, 2, 8, 0};
    }
}
}  // namespace

int Gsv2k2_TxSetAudioInterface(AvPort* p)
{
    if (!is_tx(p)) return 0;
    const AvAudioInfo& a = *p->pstAudio;
    const uint32_t d = dig(p);
    wr(d, 0x00, 0x06, a.u8Interface);
    if (a.u32PacketType == 3) {
        wr(d, 0x02, 0x03, 0);
        // Low then high gives a rising edge whatever the bit held before, and leaves it high.
        set_bit(d, 0x10, 6, false);
        set_bit(d, 0x10, 6, true);
    }
    const Interface f = interface_for(a);
    wr(d, 0x02, 0x3C, f.u8Reg02);
    set_bit(d, 0x01, 7, f.u8Reg01Bit7 != 0);
    wr(d, 0xB0, 0x0C, f.u8RegB0);
    wr(d, 0xB3, 0x3F, f.u8RegB3);
    wr(d, 0xB4, 0x3F, f.u8RegB4);
    // The mask is zero except for type 2, so changing to another type also clears the four bytes.
    AvHalI2cWriteField32(d, AV_MULTI_REG | 0xDA, 0xFF, 0xFF, 0, 0, 4, f.u8Mask);
    wr(d, 0x00, 0x18, 0);
    return 0;
}

int Gsv2k2_TxSetAudChStatSampFreq(AvPort* p)
{
    if (!is_tx(p)) return 0;
    const uint32_t code = p->pstAudio->u32SampleRate;
    int s32Value = -1;
    // An unknown code leaves s32Value at -1 and the register untouched. Code 3 yields 8. Code 8
    // must stay in the table, although its value is replaced below, or the check would return
    // first.
    for (unsigned i = 0; AudioSfTable[i] != 0xFF; i += 2)
        if (AudioSfTable[i] == code) {
            s32Value = AudioSfTable[i + 1];
            break;
        }
    if (s32Value < 0) return 0;
    // "Taken from the stream" has a value of its own.
    if (code == kFromStream) s32Value = kFromStreamValue;
    wr(dig(p), 0x18, 0x0F, static_cast<uint8_t>(s32Value));
    return 0;
}

int AvUapiTxSetAudNValue(AvPort* p)
{
    if (!is_tx(p)) return 0;
    const uint32_t n = p->pstAudio->u32NValue;
    wr(dig(p), 0x05, 0xFF, static_cast<uint8_t>(n));
    wr(dig(p), 0x06, 0xFF, static_cast<uint8_t>(n >> 8));
    wr(dig(p), 0x07, 0x0F, 0);
    // The pulse follows all three bytes, so N is complete by then; 6144 (0x1800) is sent as 0x00,
    // 0x18, 0.
    gsv::pulse(dig(p), 0x4F, 0);
    return 0;
}

int Gsv2k2_TxSetAudioChannelStatus(AvPort* p)
{
    if (!is_tx(p)) return 0;
    const AvAudioInfo& a = *p->pstAudio;
    const uint32_t d = dig(p);
    set_bit(d, 0x02, 6, true);
    wr(d, 0x15, 0x03, a.u8CsMode);
    set_bit(d, 0x15, 2, a.u8CsCopyright != 0);
    wr(d, 0x15, 0x38, a.u8CsEmphasis);
    wr(d, 0x18, 0x30, a.u8CsClockAccuracy);
    wr(d, 0x16, 0xFF, a.u8CsCategory);
    wr(d, 0x17, 0x0F, a.u8CsSourceNumber);
    wr(d, 0x19, 0x0F, a.u8CsWordLength);
    set_bit(d, 0x1A, 6, a.u8Layout != 0);
    Gsv2k2_TxSetAudChStatSampFreq(p);
    set_bit(d, 0x1A, 5, false);
    return 0;
}

int AvUapiTxSetAudioPackets(AvPort* p)
{
    if (!is_tx(p)) return 0;
    const AvTxStatus& s = *p->pstTxStatus;
    AvAudioInfo& a = *p->pstAudio;
    if (s.u32HpdState == 1 && s.u8VideoOk && s.u8AudioEnable) {
        set_bit(dig(p), 0x01, 6, a.u32PacketType != 1);
        wr(dig(p), 0x00, 0xE0, a.u32PacketType == 255 ? 0 : static_cast<uint8_t>(a.u32PacketType));
        Gsv2k2_TxSetAudioInterface(p);
        Gsv2k2_TxSetAudChStatSampFreq(p);
        AvUapiTxSetAudNValue(p);
        AvUapiTxEnableInfoFrames(p, kAudioSamples, 1);
        return 0;
    }
    // 0xE7FD is the complement of kAudioPackets, so the record loses the same three kinds that are
    // disabled next.
    a.u16PacketBits &= 0xE7FD;
    AvUapiTxEnableInfoFrames(p, kAudioPackets, 0);
    return -2;
}

int AvUapiTxAudioManage(AvPort* p)
{
    if (!is_tx(p)) return 0;
    AvAudioInfo& a = *p->pstAudio;
    const AvPort* src = p->pstAudioFrom;
    // Only a differing packet type starts the copy. The copy makes the types equal, so this runs
    // once per change rather than on each pass.
    if (src != nullptr && src->u32Kind == AvKindHdmiRx && src->pstRxStatus != nullptr && src->pstAudio != nullptr &&
        src->pstRxStatus->u8InputValid && src->pstAudio->u32PacketType != a.u32PacketType) {
        // The source's audio, but the transmitter's own mute.
        const uint8_t u8Muted = a.u8AudioMute;
        a = *src->pstAudio;
        a.u8AudioMute = u8Muted;
        AvUapiTxSetAudioPackets(p);
    }
    if (a.u32AudioFlag != 1 && !(p->pstTxStatus->u32CapabilityMask & kKeepSamplesCap)) {
        if (bit(dig(p), 0x51, 1)) set_bit(dig(p), 0x51, 1, false);
        return 0;
    }
    const uint8_t u8Flag = p->u32Index == 5 ? 0xF0 : 0xE0;
    if (bit(page(p, kEvent), u8Flag, 1)) {
        const uint32_t pk = GSV2K2_TXPKT_MAP_ADDR(p);
        // The register is moved by one and put back, so its setting survives; 255 wraps to 0 in
        // between, which does no harm to the restored value.
        const uint8_t v = rd(pk, 0x64);
        wr(pk, 0x64, 0xFF, static_cast<uint8_t>(v + 1));
        wr(pk, 0x64, 0xFF, v);
        AvUapiOuputDbgMsg("Port%u: Audio Recover From Fifo Full", idx(p));
        set_bit(page(p, kEvent), u8Flag, 2, true);
    }
    return 0;
}
