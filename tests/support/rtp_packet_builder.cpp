// Builds RTP packets for tests: the fixed header with CSRCs, extension and
// padding, and the payload formats the depacketizers read, plus '$' frames.
#include "rtp_packet_builder.h"

#include <algorithm>

namespace {

// Packets are byte vectors that grow at the end, with 16- and 32-bit fields written high byte
// first by the two helpers here. The payload makers return a payload alone; rtp_packet() or
// RtpStream::next() puts the header in front, and interleaved() can wrap the result. fragments()
// and aggregate() do what H.264 and H.265 share, while the codec functions supply the header
// bytes. A size too large for its 16-bit field loses its high bits and is not refused.
void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void put32(Bytes& b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// Fragmentation units of the NAL's body, the bytes after its `hdrLen` header
// bytes, cut into parts of up to `maxPart` bytes.
std::vector<Bytes> fragments(const Bytes& nal, size_t hdrLen, size_t maxPart,
                             Bytes (*fu)(const Bytes&, size_t, size_t, bool, bool))
{
    std::vector<Bytes> out;
    // With a 10-byte NAL, hdrLen 1 and maxPart 4 the parts are 1..5, 5..9 and 9..10: start is set
    // on the first, end on the last, and a lone part carries both. A NAL with no body gives no
    // parts. maxPart must be above 0, or `from` never advances.
    for (size_t from = hdrLen; from < nal.size(); from += maxPart) {
        const size_t to = std::min(nal.size(), from + maxPart);
        out.push_back(fu(nal, from, to, from == hdrLen, to == nal.size()));
    }
    return out;
}

// An aggregation packet: its own header bytes, then each NAL behind its
// 16-bit size.
Bytes aggregate(Bytes header, const std::vector<Bytes>& nals)
{
    for (const Bytes& n : nals) {
        put16(header, static_cast<uint32_t>(n.size()));
        header.insert(header.end(), n.begin(), n.end());
    }
    return header;
}

} // namespace

Bytes rtp_packet(const RtpHeaderSpec& h, const Bytes& payload)
{
    Bytes b;
    // Version 2 with one CSRC and neither flag gives 0x80 | 1 = 0x81.
    b.push_back(static_cast<uint8_t>((h.version << 6) | (h.padding ? 0x20 : 0) | (h.extension ? 0x10 : 0) |
                                     (h.csrc.size() & 0x0F)));
    b.push_back(static_cast<uint8_t>((h.marker ? 0x80 : 0) | (h.pt & 0x7F)));
    put16(b, h.seq);
    put32(b, h.ts);
    put32(b, h.ssrc);
    for (uint32_t c : h.csrc) put32(b, c);
    if (h.extension) {
        // The length field counts 32-bit words, without the extension's own 4-byte header: 5 bytes
        // of data give 2 words and three zero bytes of fill.
        const size_t words = (h.extData.size() + 3) / 4;
        put16(b, h.extProfile);
        put16(b, static_cast<uint32_t>(words));
        Bytes ext = h.extData;
        ext.resize(words * 4, 0);
        b.insert(b.end(), ext.begin(), ext.end());
    }
    b.insert(b.end(), payload.begin(), payload.end());
    if (h.padding) {
        // The last byte tells the receiver how many to strip, itself included: padding 4 appends 0
        // 0 0 4.
        b.insert(b.end(), h.padding - 1u, 0);
        b.push_back(h.padding);
    }
    return b;
}

RtpStream::RtpStream(uint8_t pt, uint16_t seq, uint32_t ts)
{
    m_h.pt = pt;
    m_h.seq = seq;
    m_h.ts = ts;
}

Bytes RtpStream::next(const Bytes& payload, bool marker)
{
    m_h.marker = marker;
    Bytes b = rtp_packet(m_h, payload);
    // Wraps from 65535 to 0 by itself. The timestamp stays until setTs(), so the fragments of one
    // frame share it.
    m_h.seq++;
    return b;
}

Bytes make_nal(size_t size, uint8_t hdr)
{
    Bytes b(size);
    // The size is mixed in so that NALs of different lengths differ in their bodies too: byte 1 is
    // 12 for size 5 and 13 for size 6.
    for (size_t i = 0; i < size; i++) b[i] = static_cast<uint8_t>(i * 7 + size);
    if (size > 0) b[0] = hdr;
    return b;
}

Bytes make_nal265(size_t size, uint8_t type)
{
    Bytes b = make_nal(size, static_cast<uint8_t>(type << 1));
    if (size > 1) b[1] = 0x01;
    return b;
}

Bytes h264_fu_a(const Bytes& nal, size_t from, size_t to, bool start, bool end)
{
    Bytes b;
    // The indicator keeps the top three bits of the NAL header and takes type 28; the real type
    // moves to the next byte. Header 0x65 gives 0x7C, then 0x85 on the first part.
    b.push_back(static_cast<uint8_t>((nal[0] & 0xE0) | 28));
    b.push_back(static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | (nal[0] & 0x1F)));
    b.insert(b.end(), nal.begin() + from, nal.begin() + to);
    return b;
}

std::vector<Bytes> h264_fragments(const Bytes& nal, size_t maxPart) { return fragments(nal, 1, maxPart, h264_fu_a); }

Bytes h264_stap_a(const std::vector<Bytes>& nals)
{
    // The packet carries the highest NRI found inside it: headers 0x67 and 0x06 give 0x60 | 24 =
    // 0x78. Each NAL needs at least its header byte, as n[0] is read.
    uint8_t nri = 0;
    for (const Bytes& n : nals) nri = std::max<uint8_t>(nri, n[0] & 0x60);
    return aggregate({static_cast<uint8_t>(nri | 24)}, nals);
}

Bytes h265_fu(const Bytes& nal, size_t from, size_t to, bool start, bool end)
{
    const uint8_t type = (nal[0] >> 1) & 0x3F;
    Bytes b;
    // Type 49 replaces the NAL's type, and the bits around it stay. Header byte 0x26 (type 19)
    // gives 0x62, and the FU header of the first part is 0x93.
    b.push_back(static_cast<uint8_t>((nal[0] & 0x81) | (49 << 1)));
    b.push_back(nal[1]);
    b.push_back(static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | type));
    b.insert(b.end(), nal.begin() + from, nal.begin() + to);
    return b;
}

std::vector<Bytes> h265_fragments(const Bytes& nal, size_t maxPart) { return fragments(nal, 2, maxPart, h265_fu); }

Bytes h265_ap(const std::vector<Bytes>& nals) { return aggregate({48 << 1, 0x01}, nals); }

Bytes aac_aus(const std::vector<Bytes>& aus)
{
    Bytes b;
    // This length is in bits, 16 for each AU header: two units give 32.
    put16(b, static_cast<uint32_t>(16 * aus.size()));
    for (const Bytes& au : aus) put16(b, static_cast<uint32_t>(au.size() << 3));
    for (const Bytes& au : aus) b.insert(b.end(), au.begin(), au.end());
    return b;
}

Bytes aac_fragment(size_t auSize, const Bytes& part)
{
    Bytes b;
    put16(b, 16);
    // The size is that of the whole unit, not of this part, which is how a receiver can tell that
    // more must follow.
    put16(b, static_cast<uint32_t>(auSize << 3));
    b.insert(b.end(), part.begin(), part.end());
    return b;
}

Bytes pcm_fragment(uint8_t flags, uint16_t total, const Bytes& data)
{
    Bytes b{0, flags};
    put16(b, total);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes interleaved(uint8_t channel, const Bytes& data)
{
    Bytes b{'$', channel};
    put16(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes slice(const Bytes& b, size_t from, size_t to)
{
    return Bytes(b.begin() + std::min(from, b.size()), b.begin() + std::min(to, b.size()));
}

Bytes concat(const std::vector<Bytes>& parts)
{
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
