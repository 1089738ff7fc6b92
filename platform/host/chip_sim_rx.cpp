// The simulated chip's receiver world: the SoC's HDMI output as the source
// of receiver A (5 V, TMDS with its clock, lock, equaliser lanes, packets,
// HDCP status) and the EDID memory with the physical address the SoC reads.
// Any thread: every function runs under the chip's one lock.
#include "chip_sim_model.h"

namespace {
constexpr uint16_t at(uint8_t u8Page, uint8_t u8Reg) { return static_cast<uint16_t>(u8Page << 8 | u8Reg); }
constexpr uint8_t kEdidPage = 0x10;
constexpr uint8_t kOwnPort = 1;  // the receiver's place in the SoC's address

bool hpd(const Sim& s) { return s.ram[at(0x00, 0xBB)] & 0x01; }

// The source's packets as the InfoFrame page holds them: header at its
// ID register, body (checksum first) at its body register.
struct Packet {
    uint8_t u8Id, u8Body;
    std::array<uint8_t, 31> au8Bytes;  // 3 header bytes, then the body
    uint8_t u8Size;
};

Packet checksummed(Packet p)
{
    unsigned sum = 0;
    for (unsigned i = 0; i < p.u8Size; ++i) sum += p.au8Bytes[i];
    p.au8Bytes[3] = static_cast<uint8_t>(0x100 - (sum & 0xFF));
    return p;
}

Packet avi(const ChipSimSource& src)
{
    // RGB, active format present; 16:9 picture, same active aspect.
    return checksummed({0xE0, 0x00, {0x82, 0x02, 0x0D, 0, 0x10, 0x28, 0x00, src.u8Vic}, 31});
}

Packet audio_infoframe()
{
    // Two channels, allocation 0.
    return checksummed({0xE3, 0x1C, {0x84, 0x01, 0x0A, 0, 0x01}, 14});
}

bool packet_byte(const Packet& p, uint8_t u8Reg, uint8_t* pu8Value)
{
    if (u8Reg >= p.u8Id && u8Reg < p.u8Id + 3) {
        *pu8Value = p.au8Bytes[u8Reg - p.u8Id];
        return true;
    }
    if (u8Reg >= p.u8Body && u8Reg < p.u8Body + p.u8Size - 3) {
        *pu8Value = p.au8Bytes[3 + u8Reg - p.u8Body];
        return true;
    }
    return false;
}

uint8_t depth_code(uint8_t u8Depth) { return u8Depth == 30 ? 1 : u8Depth == 36 ? 2 : 0; }

// Audio register 0x19's bit of the source's audio kind (PCM, HBR, one-bit).
uint8_t audio_kind_bit(const ChipSimSource& src)
{
    static constexpr uint8_t kBits[3] = {0x04, 0x10, 0x08};
    return src.bAudio ? kBits[src.u8AudioKind % 3] : 0;
}
// The channel status as the receiver holds it (audio registers 0x36..0x3A),
// for every kind: byte 3 is the IEC 60958 sampling frequency, HBR for HBR,
// else 48 kHz.
constexpr uint8_t kChannelStatusReg = 0x36;
uint8_t channel_status_byte(const ChipSimSource& src, unsigned n)
{
    return n == 3 ? (src.u8AudioKind == 1 ? 0x09 : 0x02) : 0;
}

// New audio: its InfoFrame and the audio-mode change.
void latch_audio(Sim& s)
{
    chip_sim_latch(s, at(0x03, 0x50), 0x10);
    chip_sim_latch(s, at(0x03, 0x5A), 0x20);
}

// Drive starts or stops with the signal and the hot plug; the receiver's
// events follow.
void update_drive(Sim& s)
{
    ChipSimRxWorld& w = s.rx;
    const bool bNow = w.stSource.bSignal && hpd(s);
    if (bNow == w.bDriving) return;
    w.bDriving = bNow;
    if (!bNow) {
        chip_sim_latch(s, at(0x03, 0x11), 0x01);
        return;
    }
    const ChipSimSource& src = w.stSource;
    chip_sim_latch(s, at(0x03, 0x50), src.bHdmi ? 0x01 : 0);
    if (src.bHdmi && src.bAudio) latch_audio(s);
    chip_sim_latch(s, at(0x03, 0x58), 0x20);
    if (src.u8Hdcp != 0) chip_sim_latch(s, at(0x03, 0x5F), 0x01);
    if (src.u8Hdcp == 2) chip_sim_latch(s, at(0x03, 0x39), 0x10);
}

// The SoC's address rule for a device on port p below an address a.b.c.d.
uint16_t derive_address(uint16_t a, uint8_t p)
{
    unsigned n[4] = {static_cast<unsigned>(a >> 12) & 0xF, static_cast<unsigned>(a >> 8) & 0xF,
                     static_cast<unsigned>(a >> 4) & 0xF, static_cast<unsigned>(a) & 0xF};
    if (n[3] != 0) return a;
    if (n[2] == 0 && n[1] == 0) {
        if (n[0] == 0) n[0] = p;
        else n[1] = p;
    } else if (n[2] == 0) {
        n[2] = p;
    } else {
        n[3] = p;
    }
    return static_cast<uint16_t>(n[0] << 12 | n[1] << 8 | n[2] << 4 | n[3]);
}
}  // namespace

void chip_sim_world_status(const Sim& s, uint16_t i, uint8_t* m, uint8_t* v)
{
    chip_sim_tx_status(s, i, m, v);
    const ChipSimRxWorld& w = s.rx;
    const ChipSimSource& src = w.stSource;
    const bool d = w.bDriving;
    auto status = [&](uint8_t u8Mask, uint8_t u8Value) {
        *m |= u8Mask;
        *v = static_cast<uint8_t>((*v & ~u8Mask) | (u8Value & u8Mask));
    };
    const uint8_t page = static_cast<uint8_t>(i >> 8), reg = static_cast<uint8_t>(i);
    if (page >= 0x27 && page <= 0x29) {
        // Equaliser lanes of receiver A.
        if (reg == 0x20) status(0xFF, d && w.bEqDone ? 0x10 : 0);
        if (reg == 0x92) status(0xFF, d ? static_cast<uint8_t>(w.u16EyeScore >> 8) : 0);
        if (reg == 0x93) status(0xFF, d ? static_cast<uint8_t>(w.u16EyeScore) : 0);
        if (reg == 0x96) status(0xFF, d ? w.u8EyeWidth : 0);
        return;
    }
    if (page == 0x24) {
        uint8_t b = 0;
        if (d && src.bHdmi && (packet_byte(avi(src), reg, &b) || (src.bAudio && packet_byte(audio_infoframe(), reg, &b))))
            status(0xFF, b);
        return;
    }
    if (page == 0x22 && reg >= kChannelStatusReg && reg < kChannelStatusReg + 5) {
        if (d && src.bAudio) status(0xFF, channel_status_byte(src, reg - kChannelStatusReg));
        return;
    }
    const uint16_t clk = src.u16TmdsClockTenths & 0x0FFF;
    switch (i) {
    case at(0x03, 0x10): status(0x02, src.b5V ? 0x02 : 0); break;
    case at(0x20, 0x00):
        status(0xFF, d ? static_cast<uint8_t>(0x98 | (src.bHdmi ? 0x22 : 0) | (src.bAvMute ? 0x01 : 0)) : 0);
        break;
    case at(0x20, 0x03): status(0x3F, d ? static_cast<uint8_t>(depth_code(src.u8DeepColor) << 4) : 0); break;
    case at(0x02, 0x2F): status(0x07, 1); break;  // divider 10: the counter is in 0.1 MHz
    case at(0x02, 0x39): status(0x0F, d ? static_cast<uint8_t>(clk >> 8) : 0); break;
    case at(0x02, 0x3A): status(0xFF, d ? static_cast<uint8_t>(clk) : 0); break;
    case at(0x02, 0x38):
        if (w.bPllFault) status(0xFF, 0x40);
        break;
    case at(0x03, 0x35): status(0x22, d && src.bHdmi ? 0x22 : 0); break;
    case at(0x03, 0x36): status(0x20, d && src.bAvMute ? 0x20 : 0); break;
    case at(0x03, 0x5F): status(0x02, d && src.u8Hdcp != 0 ? 0x02 : 0); break;
    case at(0x03, 0x3A): status(0x02, d && src.u8Hdcp == 2 ? 0x02 : 0); break;
    case at(0x22, 0x04): status(0x01, d && src.bAudio ? 0x01 : 0); break;
    case at(0x22, 0x19):
        status(0xDC, d ? static_cast<uint8_t>((src.bHdmi ? 0x40 : 0) | (src.bHdmi && src.bAudio ? 0x80 : 0) |
                                              audio_kind_bit(src))
                       : 0);
        break;
    // Set while the source has them, else what was poked.
    case at(0x22, 0x18):
        if (d && w.bAudioChanged) status(0x80, 0x80);
        break;
    case at(0x22, 0x65):
        if (d && src.bHdmi && src.bAudio) status(0x80, 0x80);
        break;
    default: break;
    }
}

void chip_sim_event_class(uint16_t i, uint8_t* pu8Event, uint8_t* pu8Clear)
{
    chip_sim_tx_event_class(i, pu8Event, pu8Clear);
    const uint8_t page = static_cast<uint8_t>(i >> 8), reg = static_cast<uint8_t>(i);
    if (page != 0x03) return;
    // Interrupt registers: event bits 0, 1, 4, 5, cleared by the bits two
    // above them in the same nibble.
    if (reg == 0x11 || reg == 0x15 || (reg >= 0x30 && reg <= 0x3D) || (reg >= 0x50 && reg <= 0x6A)) {
        *pu8Event |= 0x33;
        *pu8Clear |= 0xCC;
    }
}

uint8_t chip_sim_cleared_events(uint16_t, uint8_t u8ClearBits, uint8_t u8Events)
{
    uint8_t u8Out = 0;
    if (u8ClearBits & 0x0C) u8Out |= 0x0F;
    if (u8ClearBits & 0xC0) u8Out |= 0xF0;
    return u8Out & u8Events;
}

bool chip_sim_world_memory_read(const Sim& s, uint16_t i, uint8_t* pu8Value)
{
    if (chip_sim_tx_memory_read(s, i, pu8Value)) return true;
    if ((i >> 8) != kEdidPage) return false;
    const unsigned bank = (s.ram[at(0x26, 0x7A)] >> 4) & 1;
    *pu8Value = s.rx.au8Edid[bank * 256 + (i & 0xFF)];
    return true;
}

bool chip_sim_world_memory_write(Sim& s, uint16_t i, uint8_t u8Value)
{
    if (chip_sim_tx_memory_write(s, i)) return true;
    if ((i >> 8) != kEdidPage) return false;
    const unsigned bank = (s.ram[at(0x26, 0x7A)] >> 4) & 1;
    s.rx.au8Edid[bank * 256 + (i & 0xFF)] = u8Value;
    ++s.rx.u32EdidWrites;
    // A new image starts at bank 0's first byte: its address offset is
    // written after it.
    if (bank == 0 && (i & 0xFF) == 0) s.rx.bOffsetValid = false;
    return true;
}

void chip_sim_world_after_write(Sim& s, uint16_t i, uint8_t u8Old, uint8_t u8Value)
{
    chip_sim_tx_after_write(s, i, u8Old, u8Value);
    if (i == at(0x00, 0xBB)) {
        if (!(u8Old & 1) && (u8Value & 1)) ++s.rx.u32HpdPulses;
        update_drive(s);
    }
    if (i == at(0x26, 0x71)) s.rx.bOffsetValid = true;
    if (i == at(0x22, 0x5A) && (u8Value & 0x04)) s.rx.bAudioChanged = false;
}

void chip_sim_world_soft_reset(Sim& s)
{
    chip_sim_tx_soft_reset(s);
    s.rx.au8Edid.fill(0);
    s.rx.bOffsetValid = false;
    update_drive(s);
}

ChipSimSource chip_sim_source()
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    return chip_sim_model().rx.stSource;
}

void chip_sim_set_source(const ChipSimSource& stSource)
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    Sim& s = chip_sim_model();
    const ChipSimSource old = s.rx.stSource;
    s.rx.stSource = stSource;
    if (s.rx.bDriving && stSource.bSignal) {
        if ((old.u8Hdcp != 0) != (stSource.u8Hdcp != 0)) chip_sim_latch(s, at(0x03, 0x5F), 0x01);
        if ((old.u8Hdcp == 2) != (stSource.u8Hdcp == 2)) chip_sim_latch(s, at(0x03, 0x39), 0x10);
        if (old.u8DeepColor != stSource.u8DeepColor) chip_sim_latch(s, at(0x03, 0x5B), 0x20);
        if (old.u8Vic != stSource.u8Vic) chip_sim_latch(s, at(0x03, 0x50), 0x01);
        const bool bNewAudio = stSource.bAudio && (!old.bAudio || old.u8AudioKind != stSource.u8AudioKind);
        if (bNewAudio && stSource.bHdmi) latch_audio(s);
        if (bNewAudio && old.bAudio) s.rx.bAudioChanged = true;
    }
    update_drive(s);
}

void chip_sim_rx_eq(bool bDone, uint16_t u16EyeScore, uint8_t u8EyeWidth)
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    ChipSimRxWorld& w = chip_sim_model().rx;
    w.bEqDone = bDone;
    w.u16EyeScore = u16EyeScore;
    w.u8EyeWidth = u8EyeWidth;
}

void chip_sim_rx_pll_fault(bool bFault)
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    chip_sim_model().rx.bPllFault = bFault;
}

bool chip_sim_rx_hpd()
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    return hpd(chip_sim_model());
}

uint32_t chip_sim_rx_hpd_pulses()
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    return chip_sim_model().rx.u32HpdPulses;
}

uint32_t chip_sim_rx_edid_writes()
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    return chip_sim_model().rx.u32EdidWrites;
}

std::vector<uint8_t> chip_sim_rx_edid_bank(unsigned u32Bank)
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    const auto& e = chip_sim_model().rx.au8Edid;
    const unsigned b = (u32Bank & 1) * 256;
    return std::vector<uint8_t>(e.begin() + b, e.begin() + b + 256);
}

std::vector<uint8_t> chip_sim_rx_soc_edid()
{
    std::lock_guard<std::mutex> lock(chip_sim_lock());
    const Sim& s = chip_sim_model();
    const bool bOn = !(s.ram[at(0x26, 0x7D)] & 0x01) && (s.ram[at(0x26, 0x77)] & 0x04) && (s.ram[at(0x26, 0x74)] & 0x01);
    if (!bOn) return {};
    std::vector<uint8_t> e(s.rx.au8Edid.begin(), s.rx.au8Edid.begin() + 256);
    const unsigned off = s.ram[at(0x26, 0x71)];
    if (s.rx.bOffsetValid && off > 0 && off < 255) {
        const uint16_t a = derive_address(static_cast<uint16_t>(e[off] << 8 | e[off + 1]), kOwnPort);
        e[off] = static_cast<uint8_t>(a >> 8);
        e[off + 1] = static_cast<uint8_t>(a);
        const unsigned blk = off / 128 * 128;
        unsigned sum = 0;
        for (unsigned k = blk; k < blk + 127; ++k) sum += e[k];
        e[blk + 127] = static_cast<uint8_t>(0x100 - (sum & 0xFF));
    }
    if (e[126] > 1) e.insert(e.end(), s.rx.au8Edid.begin() + 256, s.rx.au8Edid.end());
    return e;
}
