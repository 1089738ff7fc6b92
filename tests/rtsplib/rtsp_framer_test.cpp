// Interleaved framer: a recorded mix of '$' frames, replies and garbage comes
// out item for item, whatever the split of the reads.
#include "rtsplib/src/rtsp/source/rtsp-framer.h"
#include "rtsplib/src/rtsp/source/rtsp-parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct Item {
    int kind = 0;         // RTSP_FRAMER_*
    int channel = -1;     // frames
    std::string payload;  // frames: the bytes; messages: CSeq and body
    bool operator==(const Item& o) const { return kind == o.kind && channel == o.channel && payload == o.payload; }
};

std::ostream& operator<<(std::ostream& os, const Item& i)
{
    return os << "{kind " << i.kind << ", channel " << i.channel << ", " << i.payload.size() << " bytes}";
}

// A recorded connection and the items it must give.
struct Recording {
    std::string bytes;
    std::vector<Item> items;
    uint64_t garbage = 0;

    void frame(uint8_t channel, size_t length)
    {
        std::string payload(length, '\0');
        for (size_t i = 0; i < length; i++) payload[i] = static_cast<char>((i * 7 + channel) & 0xFF);
        // The payload may hold anything, a '$' or "RTSP/" included.
        if (length > 20) payload.replace(10, 9, "$RTSP/1.0");
        bytes += '$';
        bytes += static_cast<char>(channel);
        bytes += static_cast<char>(length >> 8);
        bytes += static_cast<char>(length & 0xFF);
        bytes += payload;
        items.push_back({RTSP_FRAMER_FRAME, channel, payload});
    }
    void reply(int cseq, const std::string& body)
    {
        bytes += "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n";
        if (!body.empty()) bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        bytes += "\r\n" + body;
        items.push_back({RTSP_FRAMER_MESSAGE, -1, std::to_string(cseq) + "|" + body});
    }
    void junk(const std::string& text)
    {
        bytes += text;
        garbage += text.size();
    }
    void bad(const std::string& text)
    {
        bytes += text;
        garbage += text.size();
        items.push_back({RTSP_FRAMER_BAD_MESSAGE, -1, ""});
    }
};

std::vector<Item> drain(RtspFramer& f)
{
    std::vector<Item> out;
    for (;;) {
        RtspFrame fr{};
        const int r = f.next(&fr);
        if (r == RTSP_FRAMER_MORE) return out;
        Item it;
        it.kind = r;
        if (r == RTSP_FRAMER_FRAME) {
            it.channel = fr.channel;
            it.payload.assign(reinterpret_cast<const char*>(fr.data), fr.length);
        } else if (r == RTSP_FRAMER_MESSAGE) {
            rtsp_parser_t* p = f.parser();
            const char* cseq = rtsp_get_header_by_name(p, "CSeq");
            it.payload = std::string(cseq ? cseq : "?") + "|" +
                         std::string(static_cast<const char*>(rtsp_get_content(p)),
                                     static_cast<size_t>(rtsp_get_content_length(p)));
        }
        out.push_back(it);
    }
}

// Feeds the recording in the given pieces, reading items after each one.
std::vector<Item> run(const Recording& rec, const std::vector<size_t>& pieces, RtspFramer& f)
{
    std::vector<Item> out;
    size_t pos = 0;
    for (size_t n : pieces) {
        // Half the pieces go through prepare/commit, as a socket read does.
        if (n % 2) {
            uint8_t* room = f.prepare(n);
            memcpy(room, rec.bytes.data() + pos, n);
            f.commit(n);
        } else {
            EXPECT_EQ(0, f.feed(rec.bytes.data() + pos, n));
        }
        pos += n;
        const std::vector<Item> got = drain(f);
        out.insert(out.end(), got.begin(), got.end());
    }
    return out;
}

std::vector<size_t> randomPieces(size_t n, unsigned seed, size_t maxPiece)
{
    std::mt19937 rng(seed);
    std::vector<size_t> pieces;
    while (n > 0) {
        size_t k = 1 + rng() % maxPiece;
        if (k > n) k = n;
        pieces.push_back(k);
        n -= k;
    }
    return pieces;
}

const uint8_t kChannels[] = {0, 1, 2, 3};

// Everything but the 65535-byte frame: small enough to cut at every boundary twice.
Recording smallMix()
{
    Recording r;
    r.junk("\r\n");
    r.frame(0, 0);
    r.frame(1, 1);
    r.reply(1, "");
    r.frame(0, 1449);
    r.junk("noise R RTS xx"); // garbage before a '$'
    r.frame(2, 1500);
    r.junk(std::string("$\x09", 2) + "abc"); // a '$' before a channel nobody named
    r.reply(2, "v=0\r\n");
    r.bad("RTSP/1.0 2x0 Broken\r\n");
    r.frame(3, 12);
    r.reply(3, "tail");
    return r;
}

} // namespace

TEST(RtspFramer, SmallMixCutAtEveryBoundary)
{
    const Recording rec = smallMix();
    const size_t n = rec.bytes.size();
    for (size_t cut = 0; cut <= n; cut++) {
        RtspFramer f;
        ASSERT_TRUE(f.ok());
        f.set_channels(kChannels, sizeof kChannels);
        std::vector<size_t> pieces;
        if (cut) pieces.push_back(cut);
        if (cut < n) pieces.push_back(n - cut);
        ASSERT_EQ(rec.items, run(rec, pieces, f)) << "cut at " << cut;
        ASSERT_EQ(rec.garbage, f.skipped()) << "cut at " << cut;
        ASSERT_EQ(0u, f.buffered());
    }
}

TEST(RtspFramer, FullMixInEverySplit)
{
    Recording rec = smallMix();
    rec.frame(1, 65535);
    rec.reply(4, "");
    rec.junk("zz");
    rec.frame(0, 65535);
    const size_t n = rec.bytes.size();
    std::vector<std::vector<size_t>> splits = {{n}, std::vector<size_t>(n, 1)};
    for (unsigned seed = 1; seed <= 4; seed++) splits.push_back(randomPieces(n, seed, 3000));
    for (unsigned seed = 5; seed <= 8; seed++) splits.push_back(randomPieces(n, seed, 70000));
    for (size_t s = 0; s < splits.size(); s++) {
        RtspFramer f;
        f.set_channels(kChannels, sizeof kChannels);
        ASSERT_EQ(rec.items, run(rec, splits[s], f)) << "split " << s;
        EXPECT_EQ(rec.garbage, f.skipped()) << "split " << s;
    }
}

TEST(RtspFramer, WithoutNamedChannelsEveryDollarCounts)
{
    Recording rec;
    rec.frame(9, 3);
    rec.reply(5, "x");
    RtspFramer f;
    EXPECT_EQ(rec.items, run(rec, {rec.bytes.size()}, f));
    EXPECT_EQ(0u, f.skipped());
}

TEST(RtspFramer, KeepsWhatFollowsAReplyAndResumesInStep)
{
    // The session reads up to the PLAY reply; the receiver then takes the
    // rest from the same framer, a frame cut in the middle included.
    Recording rec;
    rec.reply(6, "");
    rec.frame(0, 100);
    rec.frame(1, 40);
    RtspFramer f;
    f.feed(rec.bytes.data(), rec.bytes.size() - 10);
    RtspFrame fr{};
    ASSERT_EQ(RTSP_FRAMER_MESSAGE, f.next(&fr));
    EXPECT_EQ(rec.bytes.size() - 10 - (rec.bytes.find('$')), f.buffered());
    EXPECT_EQ(0, memcmp(f.buffered_data(), rec.bytes.data() + rec.bytes.find('$'), f.buffered()));
    ASSERT_EQ(RTSP_FRAMER_FRAME, f.next(&fr));
    EXPECT_EQ(100u, fr.length);
    EXPECT_EQ(RTSP_FRAMER_MORE, f.next(&fr));
    f.feed(rec.bytes.data() + rec.bytes.size() - 10, 10);
    ASSERT_EQ(RTSP_FRAMER_FRAME, f.next(&fr));
    EXPECT_EQ(1, fr.channel);
    EXPECT_EQ(40u, fr.length);
    EXPECT_EQ(RTSP_FRAMER_MORE, f.next(&fr));
}

TEST(RtspFramer, HalfReadReplyIsDroppedAndFramingGoesOn)
{
    // An exchange timed out in the middle of a reply; the frames behind the
    // rest of it must still come out.
    const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 8\r\n";
    const std::string rest = "Session: 1\r\n\r\n";
    Recording rec;
    rec.frame(2, 30);
    RtspFramer f;
    f.feed(head.data(), head.size());
    RtspFrame fr{};
    EXPECT_EQ(RTSP_FRAMER_MORE, f.next(&fr));
    f.drop_message();
    f.feed(rest.data(), rest.size());
    f.feed(rec.bytes.data(), rec.bytes.size());
    ASSERT_EQ(RTSP_FRAMER_FRAME, f.next(&fr));
    EXPECT_EQ(2, fr.channel);
    EXPECT_EQ(30u, fr.length);
    EXPECT_EQ(head.size() + rest.size(), f.skipped());
}

TEST(RtspFramer, ReplyBeyondTheLimitIsDroppedAndCounted)
{
    RtspFramer f;
    rtsp_set_max_size(f.parser(), 64);
    const std::string big = "RTSP/1.0 200 OK\r\nX: " + std::string(100, 'x') + "\r\n\r\n";
    Recording rec;
    rec.frame(0, 5);
    f.feed(big.data(), big.size());
    f.feed(rec.bytes.data(), rec.bytes.size());
    RtspFrame fr{};
    EXPECT_EQ(RTSP_FRAMER_TOO_LARGE, f.next(&fr));
    // The rest of the reply is skipped as garbage; the frame behind it is kept.
    ASSERT_EQ(RTSP_FRAMER_FRAME, f.next(&fr));
    EXPECT_EQ(5u, fr.length);
    EXPECT_EQ(big.size(), f.skipped());
}
