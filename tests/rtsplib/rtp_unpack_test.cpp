// The RTP header reader and the five depacketizers, driven with packets from
// the shared builder: the normal paths, loss, hostile sizes and the clock.
#include "box_fixture.h"
#include "rtp_packet_builder.h"

#include "rtsplib/src/rtp/include/rtp-packet.h"
#include "rtsplib/src/rtp/payload/rtp-payload.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Feeds hand-built RTP packets straight into the header reader and the depacketizers, without
// sockets or threads. Unpack takes the sink's place: it creates a depacketizer from its table,
// serves its buffer callbacks and copies each delivered unit into units before in() returns.
// RtpStream numbers the packets, and its skip() leaves a gap that stands for a loss. The tests
// then compare return codes and units: 0 for a packet that was taken or ignored, -1 for one
// refused, and -2 for an H.265 fragment dropped after a gap.
struct Unit {
    uint8_t hdr;
    Bytes data;
    uint64_t ms;
};

// Owns a depacketizer and plays the sink's part: a growable buffer with
// realloc semantics and a record of every delivered unit.
class Unpack {
public:
    // create may call alloc at once through this; that works because the member initializers have
    // run before the body. The object's address is the callback parameter, so an Unpack must stay
    // where it was built. Pass video as false for audio tables, whose units need not stand at the
    // buffer start.
    explicit Unpack(const RtpUnpacker* table, bool video = true) : m_table(table), m_video(video)
    {
        m_cb = {&Unpack::alloc, &Unpack::release, &Unpack::packet};
        m_unpacker = table->create(&m_cb, this);
    }
    // destroy has to hand the buffer back through release, which clears m_buf. A pointer left here
    // means a leak, also when create had failed.
    ~Unpack()
    {
        if (m_unpacker) m_table->destroy(m_unpacker);
        EXPECT_EQ(nullptr, m_buf) << "the buffer went back through free";
    }
    bool ok() const { return m_unpacker != nullptr; }
    // Needs a depacketizer that was really created, which ok() tells. Units completed by the
    // packet are already in units on return.
    int in(const Bytes& p) { return m_table->input(m_unpacker, p.data(), static_cast<int>(p.size())); }
    std::vector<Unit> units;
    // Read on each call, so a test can set it after creation and refuse only later growth.
    size_t failAbove = SIZE_MAX; // alloc refuses larger sizes
    // The size granted last, not the number of bytes in use.
    size_t capacity = 0;

private:
    static void* alloc(void* param, int bytes)
    {
        Unpack* self = static_cast<Unpack*>(param);
        // A refusal leaves m_buf untouched, as a failed realloc does, so the old buffer and its
        // contents stay usable.
        if (static_cast<size_t>(bytes) > self->failAbove) return nullptr;
        void* p = realloc(self->m_buf, bytes);
        if (!p) return nullptr;
        // realloc may have moved the block, so the old pointer must not be used from here on.
        self->m_buf = static_cast<uint8_t*>(p);
        self->capacity = bytes;
        return p;
    }
    static void release(void* param, void* buffer)
    {
        Unpack* self = static_cast<Unpack*>(param);
        // The depacketizer must return the pointer it was given last, not one from before a
        // growth.
        EXPECT_EQ(self->m_buf, buffer);
        free(buffer);
        self->m_buf = nullptr;
    }
    static void packet(void* param, uint8_t hdr, const void* data, int bytes, uint64_t ms)
    {
        Unpack* self = static_cast<Unpack*>(param);
        // Video units stand at the buffer start, where the sink has room in front.
        if (self->m_video) {
            EXPECT_EQ(static_cast<const void*>(self->m_buf), data);
        }
        const uint8_t* p = static_cast<const uint8_t*>(data);
        // Copied, because the buffer is used again for the next unit.
        self->units.push_back({hdr, Bytes(p, p + bytes), ms});
    }

    const RtpUnpacker* m_table;
    bool m_video;
    RtpUnpackCallbacks m_cb{};
    void* m_unpacker = nullptr;
    uint8_t* m_buf = nullptr;
};

// What a unit should hold without its first header bytes. Video tests drop 1, as that byte arrives
// apart as hdr; AAC tests drop the 7-byte ADTS header.
Bytes body(const Bytes& nal, size_t header) { return slice(nal, header, nal.size()); }

} // namespace

TEST(RtpPacket, ReadsHeaderCsrcExtensionAndPadding)
{
    RtpHeaderSpec h;
    h.pt = 97;
    h.marker = true;
    h.seq = 0xBEEF;
    h.ts = 0x89ABCDEF;
    h.csrc = {1, 2};
    h.extension = true;
    h.extData = Bytes(8, 0xEE);
    h.padding = 3;
    const Bytes payload{1, 2, 3, 4, 5};
    // 40 bytes: 12 fixed, 8 of CSRC, 4 of extension header, 8 of extension data, 5 of payload and
    // 3 of padding. Just the 5 may come out as payload.
    const Bytes pkt = rtp_packet(h, payload);
    rtp_packet_t r;
    ASSERT_EQ(0, rtp_packet_deserialize(&r, pkt.data(), static_cast<int>(pkt.size())));
    EXPECT_EQ(97, r.pt);
    EXPECT_EQ(1, r.m);
    EXPECT_EQ(0xBEEF, r.seq);
    EXPECT_EQ(0x89ABCDEFu, r.timestamp);
    // Not set above, so this is the builder's default.
    EXPECT_EQ(0x11223344u, r.ssrc);
    EXPECT_EQ(2u, r.csrc[1]);
    EXPECT_EQ(0xBEDE, r.extprofile);
    // In bytes, although the packet itself counts the extension in 32-bit words, here 2.
    EXPECT_EQ(8, r.extlen);
    EXPECT_EQ(payload, Bytes(r.payload, r.payload + r.payloadlen));
}

TEST(RtpPacket, RefusesMalformedHeaders)
{
    // Builds a valid packet except for what edit changes. The default payload of two bytes matters
    // to the padding cases below.
    auto make = [](auto edit, const Bytes& payload = Bytes{9, 9}) {
        RtpHeaderSpec h;
        edit(h);
        return rtp_packet(h, payload);
    };
    Bytes csrcPast = make([](RtpHeaderSpec& h) { h.csrc = {1, 2, 3}; }, Bytes{});
    csrcPast.resize(12 + 8); // claims 3, holds 2
    Bytes extHeaderPast = make([](RtpHeaderSpec& h) { h.extension = true; }, Bytes{});
    // The extension header needs bytes 12 to 15, and only two of the four are left.
    extHeaderPast.resize(14);
    Bytes extDataPast = make([](RtpHeaderSpec& h) { h.extension = true; h.extData = Bytes(8, 1); }, Bytes{});
    // Cut two bytes short of the 8 that the extension announces.
    extDataPast.resize(12 + 4 + 6);
    // The last byte of a padded packet is the padding count, which includes itself, so 0 is
    // impossible.
    Bytes padZero = make([](RtpHeaderSpec& h) { h.padding = 1; });
    padZero.back() = 0;
    Bytes padTooLong = make([](RtpHeaderSpec& h) { h.padding = 1; });
    padTooLong.back() = 4; // 2-byte payload + this byte is 3
    // A count of 3 covers the padding byte and both payload bytes. It fits the packet but leaves
    // nothing, which is refused like an empty payload.
    Bytes padAll = make([](RtpHeaderSpec& h) { h.padding = 1; });
    padAll.back() = 3;
    // Each row breaks one rule. The truncated packet is one byte short of the fixed header, while
    // its first byte still says version 2, so its length alone is wrong.
    struct Row {
        const char* name;
        Bytes pkt;
    } rows[] = {
        {"truncated", Bytes(11, 0x80)},
        {"version 1", make([](RtpHeaderSpec& h) { h.version = 1; })},
        {"csrc past end", csrcPast},
        {"extension header past end", extHeaderPast},
        {"extension data past end", extDataPast},
        {"padding of 0", padZero},
        {"padding past payload", padTooLong},
        {"padding eats the whole payload", padAll},
        {"empty payload", make([](RtpHeaderSpec&) {}, Bytes{})},
    };
    for (const Row& row : rows) {
        rtp_packet_t r;
        EXPECT_EQ(-1, rtp_packet_deserialize(&r, row.pkt.data(), static_cast<int>(row.pkt.size()))) << row.name;
    }
}

TEST(H264Unpack, StapAFuAAndSingleUnits)
{
    Unpack u(rtp_h264_unpacker());
    ASSERT_TRUE(u.ok());
    // 90000 ticks at 90 kHz are 1000 ms, the time expected for the units of the first packet.
    RtpStream s(96, 100, 90000);
    const Bytes sps = make_nal(13, 0x67), pps = make_nal(4, 0x68);
    EXPECT_EQ(0, u.in(s.next(h264_stap_a({sps, pps}))));
    ASSERT_EQ(2u, u.units.size());
    EXPECT_EQ(0x67, u.units[0].hdr);
    EXPECT_EQ(body(sps, 1), u.units[0].data);
    EXPECT_EQ(12u, u.units[0].data.size());
    EXPECT_EQ(0x68, u.units[1].hdr);
    EXPECT_EQ(body(pps, 1), u.units[1].data);
    EXPECT_EQ(1000u, u.units[1].ms);

    const Bytes idr = make_nal(3000, 0x65);
    // 2999 bytes behind the NAL header, at most 1200 in a fragment, make three.
    auto frags = h264_fragments(idr, 1200);
    ASSERT_EQ(3u, frags.size());
    // The indicator keeps the top three bits of 0x65, that is 0x60, and adds type 28: 0x60 + 0x1C
    // = 0x7C. The receiver has to rebuild 0x65 from it and the type in the next byte.
    EXPECT_EQ(0x7C, frags[0][0]);
    for (const Bytes& f : frags) EXPECT_EQ(0, u.in(s.next(f)));
    ASSERT_EQ(3u, u.units.size());
    EXPECT_EQ(0x65, u.units[2].hdr);
    EXPECT_EQ(body(idr, 1), u.units[2].data);

    const Bytes slice1 = make_nal(40, 0x41);
    EXPECT_EQ(0, u.in(s.next(slice1)));
    ASSERT_EQ(4u, u.units.size());
    EXPECT_EQ(0x41, u.units[3].hdr);
    EXPECT_EQ(body(slice1, 1), u.units[3].data);
}

TEST(H264Unpack, LostFragmentsNeverMixUnits)
{
    // Different headers and lengths, so a unit mixed from both could not pass for either.
    const Bytes a = make_nal(3000, 0x65), b = make_nal(2500, 0x41);
    const auto fa = h264_fragments(a, 1000), fb = h264_fragments(b, 1000);
    ASSERT_EQ(3u, fa.size());
    {
        SCOPED_TRACE("a middle fragment with no start");
        StdoutCapture out;
        Unpack u(rtp_h264_unpacker());
        RtpStream s;
        EXPECT_EQ(-1, u.in(s.next(fa[1])));
        EXPECT_NE(std::string::npos, out.text().find("FU_A pack err!"));
        EXPECT_TRUE(u.units.empty());
    }
    {
        SCOPED_TRACE("the end is lost, then a new start: only the new unit");
        Unpack u(rtp_h264_unpacker());
        RtpStream s;
        // The sender skipped the end without a gap in the sequence.
        EXPECT_EQ(0, u.in(s.next(fa[0])));
        EXPECT_EQ(0, u.in(s.next(fa[1])));
        // The start fragment of b must throw away what a had gathered, as nothing in the sequence
        // numbers tells of the lost end.
        for (const Bytes& f : fb) EXPECT_EQ(0, u.in(s.next(f)));
        ASSERT_EQ(1u, u.units.size());
        EXPECT_EQ(body(b, 1), u.units[0].data);
    }
    {
        SCOPED_TRACE("a sequence gap drops the open unit and its later fragments");
        Unpack u(rtp_h264_unpacker());
        RtpStream s;
        EXPECT_EQ(0, u.in(s.next(fa[0])));
        s.skip();
        // The gap has closed the unit, so its end fragment has nothing to complete. The fragments
        // of b then need no recovery step, because a start opens a new unit.
        EXPECT_EQ(-1, u.in(s.next(fa[2])));
        for (const Bytes& f : fb) EXPECT_EQ(0, u.in(s.next(f)));
        ASSERT_EQ(1u, u.units.size());
        EXPECT_EQ(body(b, 1), u.units[0].data);
    }
    {
        SCOPED_TRACE("a single unit or a STAP-A ends an open unit");
        Unpack u(rtp_h264_unpacker());
        RtpStream s;
        const Bytes single = make_nal(20, 0x06);
        EXPECT_EQ(0, u.in(s.next(fa[0])));
        EXPECT_EQ(0, u.in(s.next(single)));
        // Next in sequence and still refused: the single unit in between has closed the one that
        // fa[0] opened. The STAP-A below must do the same.
        EXPECT_EQ(-1, u.in(s.next(fa[2])));
        EXPECT_EQ(0, u.in(s.next(fa[0])));
        EXPECT_EQ(0, u.in(s.next(h264_stap_a({single}))));
        EXPECT_EQ(-1, u.in(s.next(fa[2])));
        ASSERT_EQ(2u, u.units.size());
        EXPECT_EQ(body(single, 1), u.units[0].data);
        EXPECT_EQ(body(single, 1), u.units[1].data);
    }
}

TEST(H264Unpack, RefusesBadSizesAndTypes)
{
    const Bytes sps = make_nal(13, 0x67), pps = make_nal(4, 0x68);
    Bytes stapZero = h264_stap_a({sps, pps});
    // One aggregation byte, a 2-byte size and the 13-byte SPS come first, so the second size
    // stands at bytes 16 and 17, high byte first.
    stapZero[1 + 2 + 13] = 0; // the second size
    stapZero[1 + 2 + 13 + 1] = 0;
    Bytes stapOver = h264_stap_a({sps, pps});
    stapOver[1 + 2 + 13 + 1] = 5; // 5 bytes claimed, 4 there
    // 0x60 has zero in its low five bits. That unit is skipped and the packet reported as -1, yet
    // the PPS behind it is still delivered.
    Bytes stapType = h264_stap_a({make_nal(3, 0x60), pps}); // type 0 inside
    // Start and end in one fragment, which would complete at once if the type inside, 0x7C & 0x1F
    // = 28, were accepted.
    const Bytes fuType = h264_fu_a(make_nal(10, 0x7C), 1, 10, true, true); // FU-A inside FU-A
    struct Row {
        const char* name;
        Bytes payload;
        // -1 stands for a malformed payload. The two types that are merely not handled give 0 and
        // no unit.
        int rc;
        std::vector<uint8_t> hdrs; // of the units delivered
    } rows[] = {
        {"STAP-A size 0: units before it only", stapZero, -1, {0x67}},
        {"STAP-A size past the packet", stapOver, -1, {0x67}},
        {"STAP-A unit of type 0 skipped", stapType, -1, {0x68}},
        {"FU-A of type 28", fuType, -1, {}},
        {"FU-A under 2 bytes", Bytes{0x7C}, -1, {}},
        {"STAP-B is not supported", Bytes{25, 1, 2}, 0, {}},
        {"type 0", Bytes{0, 1, 2}, 0, {}},
    };
    for (const Row& row : rows) {
        // A new depacketizer for each row, so no open unit or loss carries over.
        Unpack u(rtp_h264_unpacker());
        RtpStream s;
        EXPECT_EQ(row.rc, u.in(s.next(row.payload))) << row.name;
        std::vector<uint8_t> hdrs;
        for (const Unit& unit : u.units) hdrs.push_back(unit.hdr);
        EXPECT_EQ(row.hdrs, hdrs) << row.name;
    }
}

TEST(H264Unpack, LargeUnitsGrowTheBufferUpToTheCap)
{
    {
        SCOPED_TRACE("a 1 MiB unit in 60000-byte fragments");
        Unpack u(rtp_h264_unpacker());
        RtpStream s;
        // 1048576 bytes do not fit the first buffer of 512000, so it must grow while the unit is
        // being gathered, and what was gathered must survive the move.
        const Bytes big = make_nal(1 << 20, 0x65);
        for (const Bytes& f : h264_fragments(big, 60000)) EXPECT_EQ(0, u.in(s.next(f)));
        ASSERT_EQ(1u, u.units.size());
        EXPECT_EQ(body(big, 1), u.units[0].data);
    }
    {
        SCOPED_TRACE("a unit above 8 MiB is dropped; the next one comes through");
        StdoutCapture out;
        Unpack u(rtp_h264_unpacker());
        RtpStream s;
        Bytes fu(2 + 60000, 0xAB);
        fu[0] = 0x7C;
        // 0x80 is the start bit and 5 the unit type. Without that bit, 0x05 below is a middle
        // fragment, so the unit never ends.
        fu[1] = 0x85;
        int refused = 0;
        EXPECT_EQ(0, u.in(s.next(fu)));
        fu[1] = 0x05;
        // With the start this makes 151 fragments of 60000 bytes, 9060000 in all. The limit of
        // 8388608 is passed at about the 140th.
        for (int i = 0; i < 150; i++) refused += u.in(s.next(fu)) == -1;
        EXPECT_GT(refused, 0);
        // No gap comes in between: the start fragment alone must bring the depacketizer back after
        // the refusals.
        const Bytes next = make_nal(5000, 0x65);
        for (const Bytes& f : h264_fragments(next, 1400)) EXPECT_EQ(0, u.in(s.next(f)));
        ASSERT_EQ(1u, u.units.size());
        EXPECT_EQ(body(next, 1), u.units[0].data);
        EXPECT_LE(u.capacity, static_cast<size_t>(RTP_VIDEO_UNIT_MAX));
    }
    {
        SCOPED_TRACE("a failed growth drops the unit and keeps the old buffer");
        Unpack u(rtp_h264_unpacker());
        RtpStream s;
        // Set after creation and equal to the first buffer size, so the first buffer stands and
        // the first growth is refused.
        u.failAbove = 512000;
        const Bytes big = make_nal(600000, 0x65);
        int refused = 0;
        for (const Bytes& f : h264_fragments(big, 50000)) refused += u.in(s.next(f)) == -1;
        EXPECT_GT(refused, 0);
        EXPECT_TRUE(u.units.empty());
        // Fits into the 512000 bytes already held, so it succeeds only if the failed growth left
        // that buffer in place.
        const Bytes small = make_nal(100000, 0x65);
        for (const Bytes& f : h264_fragments(small, 50000)) EXPECT_EQ(0, u.in(s.next(f)));
        ASSERT_EQ(1u, u.units.size());
        EXPECT_EQ(body(small, 1), u.units[0].data);
    }
}

TEST(H265Unpack, FragmentsAggregationAndLoss)
{
    // One depacketizer serves the whole test, so the unit counts add up from step to step and each
    // step starts in the state the last one left.
    Unpack u(rtp_h265_unpacker());
    ASSERT_TRUE(u.ok());
    RtpStream s(96, 1, 180000);
    const Bytes vps = make_nal265(24, 32), sps = make_nal265(40, 33), pps = make_nal265(8, 34);
    EXPECT_EQ(0, u.in(s.next(h265_ap({vps, sps, pps}))));
    ASSERT_EQ(3u, u.units.size());
    EXPECT_EQ(vps[0], u.units[0].hdr);
    // Only the first of the two header bytes is taken off; the second stays at the front of the
    // data.
    EXPECT_EQ(body(vps, 1), u.units[0].data);
    EXPECT_EQ(body(sps, 1), u.units[1].data);
    EXPECT_EQ(body(pps, 1), u.units[2].data);
    // 180000 ticks at 90 kHz.
    EXPECT_EQ(2000u, u.units[2].ms);

    const Bytes idr = make_nal265(4000, 19);
    const auto fi = h265_fragments(idr, 1400);
    for (const Bytes& f : fi) EXPECT_EQ(0, u.in(s.next(f)));
    ASSERT_EQ(4u, u.units.size());
    // The type sits one bit up in the first header byte: 19 << 1 = 38.
    EXPECT_EQ(19 << 1, u.units[3].hdr);
    EXPECT_EQ(body(idr, 1), u.units[3].data);

    {
        SCOPED_TRACE("a gap: -2 for every fragment until the next start");
        StdoutCapture out;
        EXPECT_EQ(0, u.in(s.next(fi[0])));
        s.skip();
        // fi[1] is missing, so the open unit is given up and the dropping state begins.
        EXPECT_EQ(-2, u.in(s.next(fi[2])));
        EXPECT_NE(std::string::npos, out.text().find("---seq"));
    }
    const Bytes trail = make_nal265(3000, 1);
    const auto ft = h265_fragments(trail, 1400);
    // These follow in sequence, but without a start they belong to a unit that cannot be
    // completed, so the answer is still -2.
    EXPECT_EQ(-2, u.in(s.next(ft[1])));
    EXPECT_EQ(-2, u.in(s.next(ft[2])));
    // The start fragment ends the dropping state, and the whole unit comes through.
    for (const Bytes& f : ft) EXPECT_EQ(0, u.in(s.next(f)));
    ASSERT_EQ(5u, u.units.size());
    EXPECT_EQ(body(trail, 1), u.units[4].data);

    {
        SCOPED_TRACE("a single unit ends the dropping state and any open unit");
        EXPECT_EQ(0, u.in(s.next(ft[0])));
        s.skip();
        EXPECT_EQ(-2, u.in(s.next(ft[2])));
        const Bytes sei = make_nal265(30, 39);
        EXPECT_EQ(0, u.in(s.next(sei)));
        EXPECT_EQ(-1, u.in(s.next(ft[2]))); // nothing open any more
        ASSERT_EQ(6u, u.units.size());
        EXPECT_EQ(body(sei, 1), u.units[5].data);
    }
    {
        SCOPED_TRACE("a lost end without a gap: a new start drops the open unit");
        EXPECT_EQ(0, u.in(s.next(fi[0])));
        // ft[0] arrives while the unit of fi[0] is open. It must replace it, or the new unit would
        // begin with foreign bytes.
        for (const Bytes& f : ft) EXPECT_EQ(0, u.in(s.next(f)));
        ASSERT_EQ(7u, u.units.size());
        EXPECT_EQ(body(trail, 1), u.units[6].data);
    }
}

TEST(H265Unpack, EachDepacketizerKeepsItsOwnLossState)
{
    Unpack a(rtp_h265_unpacker()), b(rtp_h265_unpacker());
    RtpStream sa, sb;
    const auto f = h265_fragments(make_nal265(3000, 1), 1400);
    EXPECT_EQ(0, a.in(sa.next(f[0])));
    EXPECT_EQ(0, b.in(sb.next(f[0])));
    // Only stream a loses a packet. Were the dropping state shared, the next two calls on b would
    // return -2 as well.
    sa.skip();
    EXPECT_EQ(-2, a.in(sa.next(f[2])));
    EXPECT_EQ(0, b.in(sb.next(f[1])));
    EXPECT_EQ(0, b.in(sb.next(f[2])));
    EXPECT_EQ(1u, b.units.size());
    EXPECT_TRUE(a.units.empty());
}

TEST(H265Unpack, RefusesShortAndMalformedPayloads)
{
    Bytes apOver = h265_ap({make_nal265(10, 32), make_nal265(10, 33)});
    // After the 2-byte payload header, a 2-byte size and 10 bytes of unit, the second size stands
    // at bytes 14 and 15. Its low byte now claims 11 where 10 follow.
    apOver[2 + 2 + 10 + 1] = 11;
    // The first byte holds the type shifted up by one: 49 is a fragment, 48 an aggregation and 50
    // a PACI packet. The last is ignored with 0, not refused.
    struct Row {
        const char* name;
        Bytes payload;
        int rc;
        size_t units;
    } rows[] = {
        {"FU under 3 bytes", Bytes{49 << 1, 1}, -1, 0},
        {"AP under 4 bytes", Bytes{48 << 1, 1, 0}, -1, 0},
        {"AP size past the packet: units before it only", apOver, -1, 1},
        {"AP size 0", Bytes{48 << 1, 1, 0, 0, 1, 2}, -1, 0},
        {"payload of 1 byte", Bytes{2}, -1, 0},
        {"PACI dropped", Bytes{50 << 1, 1, 0, 0, 9}, 0, 0},
    };
    for (const Row& row : rows) {
        Unpack u(rtp_h265_unpacker());
        RtpStream s;
        EXPECT_EQ(row.rc, u.in(s.next(row.payload))) << row.name;
        EXPECT_EQ(row.units, u.units.size()) << row.name;
    }
}

TEST(AacUnpack, OneAdtsFramePerAccessUnit)
{
    Unpack u(rtp_aac_unpacker(), false);
    ASSERT_TRUE(u.ok());
    RtpStream s(97, 1, 48000);
    const Bytes au200 = make_nal(200, 0x21);
    EXPECT_EQ(0, u.in(s.next(aac_aus({au200}), true)));
    ASSERT_EQ(1u, u.units.size());
    EXPECT_EQ(97, u.units[0].hdr);
    EXPECT_EQ(1000u, u.units[0].ms);
    ASSERT_EQ(207u, u.units[0].data.size());
    // The frame length is 200 + 7 = 207, spread over 13 bits: 0x80 holds its top two bits as zero,
    // 0x19 is 207 >> 3 = 25, and the upper three bits of 0xE2 are the remaining 7. 0x4C and the
    // top of 0x80 say AAC LC, 48 kHz, two channels.
    EXPECT_EQ((Bytes{0xFF, 0xF1, 0x4C, 0x80, 0x19, 0xE2, 0x54}), slice(u.units[0].data, 0, 7));
    EXPECT_EQ(au200, body(u.units[0].data, 7));

    {
        SCOPED_TRACE("three access units in one packet");
        u.units.clear();
        const Bytes a = make_nal(100, 1), b = make_nal(300, 2), c = make_nal(7, 3);
        s.setTs(96000);
        EXPECT_EQ(0, u.in(s.next(aac_aus({a, b, c}), true)));
        ASSERT_EQ(3u, u.units.size());
        const Bytes want[] = {a, b, c};
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(want[i], body(u.units[i].data, 7));
            const size_t len = u.units[i].data.size();
            // Puts the 13-bit length back together; it counts the ADTS header too, so the 7-byte
            // unit gives 14.
            EXPECT_EQ(len, ((u.units[i].data[3] & 3u) << 11) | (u.units[i].data[4] << 3) | (u.units[i].data[5] >> 5));
            // One packet has one timestamp, and each further access unit lies 1024 samples later:
            // 2000, 2021 and 2042 ms, rounded down.
            EXPECT_EQ((96000u + 1024u * i) * 1000u / 48000u, u.units[i].ms);
        }
    }
    {
        SCOPED_TRACE("a 3000-byte access unit in three fragments");
        u.units.clear();
        const Bytes big = make_nal(3000, 4);
        // Each fragment states the full size of 3000. Nothing is delivered until the marked one
        // brings the sum of 1400, 1400 and 200 up to it.
        EXPECT_EQ(0, u.in(s.next(aac_fragment(3000, slice(big, 0, 1400)))));
        EXPECT_EQ(0, u.in(s.next(aac_fragment(3000, slice(big, 1400, 2800)))));
        EXPECT_TRUE(u.units.empty());
        EXPECT_EQ(0, u.in(s.next(aac_fragment(3000, slice(big, 2800, 3000)), true)));
        ASSERT_EQ(1u, u.units.size());
        EXPECT_EQ(3007u, u.units[0].data.size());
        EXPECT_EQ(big, body(u.units[0].data, 7));
    }
}

TEST(AacUnpack, RefusesWhatDoesNotAddUp)
{
    const Bytes au = make_nal(500, 5);
    // The numbers behind the rows: 64 bits of AU headers need 8 bytes where 2 follow; 500 bytes
    // are neither 600 nor 400; two fragments of 500 do not reach 1500. The cut packet keeps 6
    // bytes of headers, one whole unit and 10 bytes of the second, so one unit still comes out.
    struct Row {
        const char* name;
        std::vector<std::pair<Bytes, bool>> packets; // payload, marker
        int lastRc;
        size_t units = 0;
    } rows[] = {
        {"payload under 4 bytes", {{Bytes{0, 16, 0}, true}}, -1},
        {"AU headers past the packet", {{Bytes{0, 64, 0, 8}, true}}, -1},
        {"no AU header", {{Bytes{0, 0, 1, 2}, true}}, -1},
        {"assembled size below the AU size", {{aac_fragment(600, au), true}}, -1},
        {"more bytes than the AU size", {{aac_fragment(400, au), true}}, -1},
        {"a middle fragment lost", {{aac_fragment(1500, au), false}, {aac_fragment(1500, au), true}}, -1},
        {"an AU past the data: the ones before it only", {{slice(aac_aus({au, au}), 0, 6 + 500 + 10), true}}, -1, 1},
        {"beyond the ADTS maximum", {{aac_fragment(8185, Bytes(8185, 1)), true}}, -1},
    };
    for (const auto& row : rows) {
        Unpack u(rtp_aac_unpacker(), false);
        RtpStream s(97);
        int rc = 0;
        // Just the result of the last packet is kept; earlier fragments may be accepted.
        for (const auto& [payload, marker] : row.packets) rc = u.in(s.next(payload, marker));
        EXPECT_EQ(row.lastRc, rc) << row.name;
        EXPECT_EQ(row.units, u.units.size()) << row.name;
    }
    {
        SCOPED_TRACE("the largest frame still fits");
        Unpack u(rtp_aac_unpacker(), false);
        RtpStream s(97);
        // 8184 + 7 = 8191 is the largest value a 13-bit frame length can hold. The row with 8185
        // is one too many.
        EXPECT_EQ(0, u.in(s.next(aac_aus({Bytes(8184, 1)}), true)));
        ASSERT_EQ(1u, u.units.size());
        EXPECT_EQ(8191u, u.units[0].data.size());
    }
}

TEST(PcmUnpack, FramesInFragments)
{
    const Bytes frame = make_nal(3000, 9);
    {
        Unpack u(rtp_pcm_unpacker(), false);
        ASSERT_TRUE(u.ok());
        RtpStream s(108, 1, 96000);
        // The first argument marks the place in the frame: 0x10 for the first fragment, 0x80 for
        // the last, and 0x90 for both, as the clock test uses it. The second is the size of the
        // whole frame.
        EXPECT_EQ(0, u.in(s.next(pcm_fragment(0x10, 3000, slice(frame, 0, 1500)))));
        EXPECT_EQ(0, u.in(s.next(pcm_fragment(0x80, 3000, slice(frame, 1500, 3000)))));
        ASSERT_EQ(1u, u.units.size());
        EXPECT_EQ(frame, u.units[0].data);
        EXPECT_EQ(108, u.units[0].hdr);
        EXPECT_EQ(2000u, u.units[0].ms);
    }
    {
        SCOPED_TRACE("a 60000-byte frame in two datagrams");
        Unpack u(rtp_pcm_unpacker(), false);
        RtpStream s(108);
        // A size of 60000 would turn negative in a signed 16-bit number.
        const Bytes big = make_nal(60000, 9);
        EXPECT_EQ(0, u.in(s.next(pcm_fragment(0x10, 60000, slice(big, 0, 40000)))));
        EXPECT_EQ(0, u.in(s.next(pcm_fragment(0x80, 60000, slice(big, 40000, 60000)))));
        ASSERT_EQ(1u, u.units.size());
        EXPECT_EQ(big, u.units[0].data);
    }
    {
        SCOPED_TRACE("a lost last fragment: the next frame still comes through");
        Unpack u(rtp_pcm_unpacker(), false);
        RtpStream s(108);
        EXPECT_EQ(0, u.in(s.next(pcm_fragment(0x10, 3000, slice(frame, 0, 1500)))));
        // A new first fragment discards the 1500 bytes still waiting. Were they kept, the last
        // fragment would bring the fill to 4500 instead of 3000.
        EXPECT_EQ(0, u.in(s.next(pcm_fragment(0x10, 3000, slice(frame, 0, 1500)))));
        EXPECT_EQ(0, u.in(s.next(pcm_fragment(0x80, 3000, slice(frame, 1500, 3000)))));
        EXPECT_EQ(1u, u.units.size());
    }
    // Each row ends in a refusal: 1500 + 1000 bytes for a frame of 3000, 1500 for one of 1000, a
    // frame size that changes from 3000 to 2000, a last fragment with no first, and a payload too
    // short for its header.
    struct Row {
        const char* name;
        std::vector<Bytes> payloads;
    } rows[] = {
        {"mismatching total", {pcm_fragment(0x10, 3000, slice(frame, 0, 1500)), pcm_fragment(0x80, 3000, slice(frame, 0, 1000))}},
        {"fill passes the total", {pcm_fragment(0x10, 1000, slice(frame, 0, 1500))}},
        {"a fragment of another frame", {pcm_fragment(0x10, 3000, slice(frame, 0, 1500)), pcm_fragment(0x80, 2000, slice(frame, 0, 1500))}},
        {"no first fragment", {pcm_fragment(0x80, 1500, slice(frame, 0, 1500))}},
        {"payload under 4 bytes", {Bytes{0, 0x90, 0}}},
    };
    for (const Row& row : rows) {
        StdoutCapture out;
        Unpack u(rtp_pcm_unpacker(), false);
        RtpStream s(108);
        int rc = 0;
        for (const Bytes& p : row.payloads) rc = u.in(s.next(p));
        EXPECT_EQ(-1, rc) << row.name;
        EXPECT_TRUE(u.units.empty()) << row.name;
    }
}

TEST(RtpUnpack, TimeStampsInMillisecondsAcrossTheWrap)
{
    struct Row {
        const char* name;
        const RtpUnpacker* table;
        bool video;
        Bytes payload;
        // Clock ticks per second, which turn a timestamp into milliseconds.
        uint64_t rate;
    } rows[] = {
        {"H.264", rtp_h264_unpacker(), true, make_nal(10, 0x41), 90000},
        {"H.265", rtp_h265_unpacker(), true, make_nal265(10, 1), 90000},
        {"AAC", rtp_aac_unpacker(), false, aac_aus({Bytes(10, 1)}), 48000},
        {"G.711", rtp_g711_unpacker(), false, Bytes(160, 0xD5), 8000},
        {"PCM", rtp_pcm_unpacker(), false, pcm_fragment(0x90, 4, Bytes(4, 1)), 48000},
    };
    // Two stamps before the 32-bit wrap and two after it; the third is a single tick later than
    // the second.
    const uint32_t stamps[] = {0xFFFF0000u, 0xFFFFFFFFu, 0x00000000u, 0x00010000u};
    for (const Row& row : rows) {
        Unpack u(row.table, row.video);
        RtpStream s(96);
        for (uint32_t ts : stamps) {
            s.setTs(ts);
            EXPECT_EQ(0, u.in(s.next(row.payload, true))) << row.name;
        }
        ASSERT_EQ(4u, u.units.size()) << row.name;
        // Before the wrap the plain conversion; after it the line goes on.
        EXPECT_EQ(0xFFFF0000ull * 1000 / row.rate, u.units[0].ms) << row.name;
        EXPECT_EQ(0xFFFFFFFFull * 1000 / row.rate, u.units[1].ms) << row.name;
        // Stamp 0 now counts as 2^32. At 8000 Hz that is 536870912 ms, where a plain conversion
        // would fall back to 0.
        EXPECT_EQ(0x100000000ull * 1000 / row.rate, u.units[2].ms) << row.name;
        EXPECT_EQ(0x100010000ull * 1000 / row.rate, u.units[3].ms) << row.name;
    }
    Unpack g(rtp_g711_unpacker(), false);
    RtpStream s(8, 1, 8000);
    g.in(s.next(Bytes(160, 0xD5)));
    ASSERT_EQ(1u, g.units.size());
    // G.711 payloads pass through unchanged, with the payload type as hdr; 8000 ticks at 8 kHz are
    // 1000 ms.
    EXPECT_EQ(1000u, g.units[0].ms);
    EXPECT_EQ(8, g.units[0].hdr);
    EXPECT_EQ(Bytes(160, 0xD5), g.units[0].data);
}

TEST(RtpUnpack, CreateNeedsCallbacksAndAFirstBuffer)
{
    StdoutCapture out;
    const RtpUnpacker* tables[] = {rtp_h264_unpacker(), rtp_h265_unpacker(), rtp_aac_unpacker(), rtp_pcm_unpacker()};
    // Zeroed, so each function pointer is null: a table of callbacks that is present but empty
    // must be refused like a missing one.
    RtpUnpackCallbacks none{};
    for (const RtpUnpacker* t : tables) {
        EXPECT_EQ(nullptr, t->create(nullptr, nullptr));
        EXPECT_EQ(nullptr, t->create(&none, nullptr));
        Unpack u(t);
        // Set once the first buffer is held, so an allocation during destroy would be refused. The
        // destructor still demands the buffer back.
        u.failAbove = 0;
    }
    // G.711 stands apart from the list: it is checked for missing callbacks only, not for a
    // refused first buffer.
    EXPECT_EQ(nullptr, rtp_g711_unpacker()->create(&none, nullptr));
    // All three callbacks are present here, so the refused allocation is the one reason left for
    // create to fail.
    const RtpUnpackCallbacks refuse = {[](void*, int) -> void* { return nullptr; }, [](void*, void*) {},
                                       [](void*, uint8_t, const void*, int, uint64_t) {}};
    for (const RtpUnpacker* t : tables) EXPECT_EQ(nullptr, t->create(&refuse, nullptr));
    EXPECT_NE(std::string::npos, out.text().find("unpacker->func.alloc size(512000) err!"));
}
