// Builds RTP packets for tests: the fixed header with CSRCs, extension and
// padding, and the payload formats the depacketizers read (H.264 FU-A and
// STAP-A, H.265 FU and AP, AAC AU headers, PCM fragments), plus '$' frames.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct RtpHeaderSpec {
    uint8_t version = 2;
    uint8_t pt = 96;
    bool marker = false;
    uint16_t seq = 0;
    uint32_t ts = 0;
    uint32_t ssrc = 0x11223344;
    std::vector<uint32_t> csrc;
    bool extension = false;
    uint16_t extProfile = 0xBEDE;
    Bytes extData;       // zero-padded to whole 32-bit words
    uint8_t padding = 0; // padding bytes, the count byte included; 0 for none
};

// One packet: header as specified, then the payload.
Bytes rtp_packet(const RtpHeaderSpec& h, const Bytes& payload);

// Packets of one source with running sequence numbers.
class RtpStream {
public:
    explicit RtpStream(uint8_t pt = 96, uint16_t seq = 1, uint32_t ts = 0);
    // The next packet; its sequence number is then used up.
    Bytes next(const Bytes& payload, bool marker = false);
    // Loses `n` packets.
    void skip(int n = 1) { m_h.seq = static_cast<uint16_t>(m_h.seq + n); }
    void setTs(uint32_t ts) { m_h.ts = ts; }
    uint32_t ts() const { return m_h.ts; }
    uint16_t seq() const { return m_h.seq; }
    RtpHeaderSpec& header() { return m_h; }

private:
    RtpHeaderSpec m_h;
};

// NAL units of `size` bytes, header included, with a recognisable body:
// H.264 with header byte `hdr`, H.265 of `type` (layer 0, temporal id 0).
Bytes make_nal(size_t size, uint8_t hdr);
Bytes make_nal265(size_t size, uint8_t type);

// H.264. `nal` always includes its header byte.
Bytes h264_fu_a(const Bytes& nal, size_t from, size_t to, bool start, bool end);
std::vector<Bytes> h264_fragments(const Bytes& nal, size_t maxPart);
Bytes h264_stap_a(const std::vector<Bytes>& nals);

// H.265. `nal` always includes its 2-byte header.
Bytes h265_fu(const Bytes& nal, size_t from, size_t to, bool start, bool end);
std::vector<Bytes> h265_fragments(const Bytes& nal, size_t maxPart);
Bytes h265_ap(const std::vector<Bytes>& nals);

// AAC with 13-bit sizes: whole access units, one AU header each.
Bytes aac_aus(const std::vector<Bytes>& aus);
// One fragment of an access unit of `auSize` bytes.
Bytes aac_fragment(size_t auSize, const Bytes& part);

// PCM fragment: flags 0x10 first, 0x80 last; `total` is the frame length.
Bytes pcm_fragment(uint8_t flags, uint16_t total, const Bytes& data);

// Interleaved '$' frame.
Bytes interleaved(uint8_t channel, const Bytes& data);

// Bytes from..to of `b`.
Bytes slice(const Bytes& b, size_t from, size_t to);
Bytes concat(const std::vector<Bytes>& parts);
