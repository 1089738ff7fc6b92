// RTSP message parser: every message gives the same result whole, byte by
// byte and in random splits; the bytes after a message stay with the caller.
#include "rtsplib/src/rtsp/source/rtsp-parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Drives the RTSP parser through feed(), which creates a parser, hands it a message in a given
// list of pieces and copies what it found into an Outcome. rows() supplies the messages with their
// expected outcome, and the first test runs each of them through ten different splits. The later
// tests call the parser directly to pin down the state between calls: what it returns byte by
// byte, that a finished message must be cleared before the next one, and how requests differ from
// replies.
struct Outcome {
    int result = 1;
    size_t untaken = 0; // bytes of the input not taken
    int status = 0;
    std::string reason;
    std::string content;
    std::vector<std::string> lookups; // values of the row's header names ("<none>" when absent)
};

// Feeds `input` in the given pieces until the parser stops asking for more.
Outcome feed(const std::string& input, const std::vector<size_t>& pieces, size_t maxSize,
             const std::vector<const char*>& names)
{
    rtsp_parser_t* p = rtsp_parser_create(0);
    // The limit has to be in place before the first byte goes in; 0 keeps the parser's own.
    if (maxSize) rtsp_set_max_size(p, maxSize);
    Outcome o;
    size_t pos = 0;
    for (size_t piece : pieces) {
        // The length goes in as the bytes offered and comes back as the bytes not taken.
        size_t n = piece;
        o.result = rtsp_parser_input(p, input.data() + pos, &n);
        pos += piece;
        if (o.result != RTSP_PARSER_MORE) {
            // What is left of this piece plus the pieces never offered. In the "extra bytes stay"
            // row the whole input leaves n at 16, while byte by byte the parser stops at the 'c'
            // with n at 0 and 16 bytes still unsent; both add up to 16.
            o.untaken = n + (input.size() - pos);
            break;
        }
        // The next piece starts right behind this one, so a byte left over here would be lost.
        EXPECT_EQ(0u, n) << "need-more takes everything";
    }
    // Status, content and headers are read only from a complete message; in other cases the
    // defaults of the Outcome stay.
    if (o.result == RTSP_PARSER_DONE) {
        o.status = rtsp_get_status_code(p);
        o.reason = rtsp_get_status_reason(p);
        // The content is taken by length, as it may hold NUL bytes.
        o.content.assign(static_cast<const char*>(rtsp_get_content(p)),
                         static_cast<size_t>(rtsp_get_content_length(p)));
        for (const char* name : names) {
            const char* v = rtsp_get_header_by_name(p, name);
            // A null pointer means the header is absent; a header without a value, such as
            // "Public:", gives an empty string instead.
            o.lookups.push_back(v ? v : "<none>");
        }
    }
    // Everything above was copied into strings, so nothing in the Outcome points into the parser.
    rtsp_parser_destroy(p);
    return o;
}

std::vector<size_t> whole(size_t n)
{
    return {n};
}

std::vector<size_t> bytewise(size_t n)
{
    // The parentheses matter: they give n pieces of one byte, while braces would give the two
    // pieces n and 1.
    return std::vector<size_t>(n, 1);
}

std::vector<size_t> randomSplit(size_t n, unsigned seed)
{
    // A fixed seed gives the same pieces on every run, so a failing split can be repeated from its
    // number.
    std::mt19937 rng(seed);
    std::vector<size_t> pieces;
    while (n > 0) {
        // Pieces are 1 to 23 bytes long; the 1 keeps the loop from standing still on an empty
        // piece.
        size_t k = 1 + rng() % 23;
        // Shortens the last piece so that the sum is exactly n: with 30 bytes and draws of 23 and
        // 9, the pieces are 23 and 7.
        if (k > n) k = n;
        pieces.push_back(k);
        n -= k;
    }
    return pieces;
}

// A literal with NULs inside, whole.
template <size_t N>
std::string bin(const char (&s)[N])
{
    // N counts the terminating NUL of the literal, which is not part of the message. Building from
    // the pointer alone would stop at the first NUL inside.
    return std::string(s, N - 1);
}

struct Row {
    const char* name;
    std::string input;
    // 0 for a complete message, 12 for one beyond the size limit, -1 for a malformed one.
    int result;
    size_t untaken;
    int status;
    std::string reason;
    std::string content;
    std::vector<std::pair<const char*, std::string>> headers;
    size_t maxSize = 0; // 0: the default
};

std::vector<Row> rows()
{
    // 328 bytes in all, against the limit of 256 set in its row.
    const std::string hugeHeader = "RTSP/1.0 200 OK\r\nX-Pad: " + std::string(300, 'p') + "\r\n\r\n";
    std::string manyHeaders = "RTSP/1.0 200 OK\r\n";
    // Only 259 bytes of text: 17 for the status line, 40 times 6 for the headers and 2 for the
    // empty line. Its row sets a limit of 512 and still expects 12, so the room for the header
    // entries has to count towards the limit too.
    for (int i = 0; i < 40; i++) manyHeaders += "A: 1\r\n";
    manyHeaders += "\r\n";
    // Chunk sizes are hexadecimal: "A" announces 10 bytes and "20" announces 32. In "frame then
    // reply" the first '$' frame has a payload of 6 bytes that contains an empty line, so the
    // parser must skip it by its length and not search for a line end. In "chunk without its CRLF"
    // the size is 1, which puts the 'b' where the CR should be.
    return {
        {"content-length 5", "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 5\r\n\r\nhello", 0, 0, 200, "OK", "hello",
         {{"CSeq", "2"}, {"Content-Length", "5"}}},
        {"no content-length", "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 1234;timeout=60\r\n\r\n", 0, 0, 200, "OK", "",
         {{"Session", "1234;timeout=60"}, {"Content-Length", "<none>"}}},
        {"chunked 5 then 0",
         "RTSP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=v\r\nhello\r\n0\r\nTrailer: x\r\n\r\n", 0, 0, 200,
         "OK", "hello", {{"Transfer-Encoding", "chunked"}}},
        {"chunked two chunks, hex size", "RTSP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\nX", 0, 1,
         200, "OK", "abc0123456789", {}},
        {"space before colon, any case",
         "RTSP/1.0 200 Fine  Thanks \r\nCSeq : 4\r\ncontent-type:   application/sdp  \r\n  Public:\r\n\r\n", 0, 0, 200,
         "Fine  Thanks", "", {{"CSEQ", "4"}, {"Content-Type", "application/sdp"}, {"public", ""}}},
        {"bare LF", "RTSP/1.0 401 Unauthorized\nCSeq: 5\nWWW-Authenticate: Basic realm=\"x\"\nContent-Length: 2\n\nab",
         0, 0, 401, "Unauthorized", "ab", {{"WWW-Authenticate", "Basic realm=\"x\""}, {"cseq", "5"}}},
        {"extra bytes stay", bin("RTSP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc$\x00\x00\x04RTPXRTSP/1.0"), 0,
         16, 200, "OK", "abc", {}},
        {"frame then reply", bin("$\x01\x00\x06" "AB\r\n\r\n$\x00\x00\x00" "RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n"), 0, 0,
         200, "OK", "", {{"CSeq", "7"}}},
        {"status without reason", "RTSP/1.0 454\r\n\r\n", 0, 0, 454, "", "", {}},
        {"status 000 keeps its reason", "RTSP/1.0 000 Odd\r\n\r\n", 0, 0, 0, "Odd", "", {}},
        {"content length beyond the limit", "RTSP/1.0 200 OK\r\nContent-Length: 1048577\r\n\r\n", 12, 0, 0, "", "", {}},
        {"headers beyond the limit", hugeHeader, 12, 0, 0, "", "", {}, 256},
        {"header table counts", manyHeaders, 12, 0, 0, "", "", {}, 512},
        {"chunks beyond the limit",
         "RTSP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'c') + "\r\n0\r\n\r\n", 12, 0, 0,
         "", "", {}, 100},
        {"status code of two digits", "RTSP/1.0 20 OK\r\n\r\n", -1, 0, 0, "", "", {}},
        {"status code of four digits", "RTSP/1.0 2000 OK\r\n\r\n", -1, 0, 0, "", "", {}},
        {"not RTSP", "HTTP/1.0 200 OK\r\n\r\n", -1, 0, 0, "", "", {}},
        {"short status line", "RTSP/1\r\n\r\n", -1, 0, 0, "", "", {}},
        {"version only", "RTSP/1.0\r\n\r\n", -1, 0, 0, "", "", {}},
        {"header without colon", "RTSP/1.0 200 OK\r\nCSeq 5\r\n\r\n", -1, 0, 0, "", "", {}},
        {"CR in a name", "RTSP/1.0 200 OK\r\nCSeq\r\n\r\n", -1, 0, 0, "", "", {}},
        {"negative content-length", "RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", -1, 0, 0, "", "", {}},
        {"overflowing content-length", "RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", -1, 0, 0, "",
         "", {}},
        {"overflowing chunk size", "RTSP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n11111111111111111\r\n", -1, 0, 0,
         "", "", {}},
        {"chunk size not hex", "RTSP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", -1, 0, 0, "", "", {}},
        {"chunk without its CRLF", "RTSP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n", -1, 0, 0,
         "", "", {}},
    };
}

} // namespace

// A parser that keeps its place only within one call would pass the whole message and fail the
// other splits, which cut inside line ends, numbers and chunk sizes.
TEST(RtspParser, MessageTableGivesTheSameResultInEverySplit)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        std::vector<const char*> names;
        for (const auto& h : row.headers) names.push_back(h.first);
        std::vector<std::vector<size_t>> splits = {whole(row.input.size()), bytewise(row.input.size())};
        // The seeds start at 1, so split 2 in a failure message is seed 1 and split 9 is seed 8.
        for (unsigned seed = 1; seed <= 8; seed++) splits.push_back(randomSplit(row.input.size(), seed));
        for (size_t s = 0; s < splits.size(); s++) {
            SCOPED_TRACE("split " + std::to_string(s));
            const Outcome o = feed(row.input, splits[s], row.maxSize, names);
            // A wrong result ends the test at once, as the fields below would mean nothing.
            ASSERT_EQ(row.result, o.result);
            // For refused messages only the result is compared; the other columns of those rows
            // are placeholders.
            if (row.result != RTSP_PARSER_DONE) continue;
            EXPECT_EQ(row.untaken, o.untaken);
            EXPECT_EQ(row.status, o.status);
            EXPECT_EQ(row.reason, o.reason);
            EXPECT_EQ(row.content, o.content);
            // The names were collected in the order of row.headers, so both lists share one index.
            for (size_t i = 0; i < row.headers.size(); i++) EXPECT_EQ(row.headers[i].second, o.lookups[i]);
        }
    }
}

TEST(RtspParser, AsksForMoreUntilTheLastByte)
{
    const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 5\r\n\r\nhello";
    rtsp_parser_t* p = rtsp_parser_create(0);
    for (size_t i = 0; i < reply.size(); i++) {
        size_t n = 1;
        // The reply has 52 bytes: bytes 0 to 50 must ask for more, and byte 51, the 'o' that
        // completes the announced content, finishes it.
        ASSERT_EQ(i + 1 < reply.size() ? 1 : 0, rtsp_parser_input(p, reply.data() + i, &n)) << "byte " << i;
    }
    // A finished message takes nothing more until it is cleared.
    size_t n = 4;
    // The call repeats the result for a finished message and hands all four bytes back.
    EXPECT_EQ(0, rtsp_parser_input(p, "RTSP", &n));
    EXPECT_EQ(4u, n);
    rtsp_parser_destroy(p);
}

TEST(RtspParser, RepliesBackToBackAfterClearAndGetters)
{
    const std::string first =
        "RTSP/1.0 302 Moved\r\nLocation: rtsp://other/s\r\nConnection: close\r\nSet-Cookie: c=1\r\n"
        "Content-Encoding: identity\r\nContent-Length: 2\r\n\r\nhi";
    const std::string second = "RTSP/2.1 200 OK\r\nCSeq: 12\r\nScale: x\r\n\r\n";
    const std::string both = first + second;
    rtsp_parser_t* p = rtsp_parser_create(0);
    size_t n = both.size();
    ASSERT_EQ(0, rtsp_parser_input(p, both.data(), &n));
    // Both replies arrive in one buffer, yet the parser stops at the end of the first; the count
    // left is exactly the second.
    ASSERT_EQ(second.size(), n);
    EXPECT_EQ(302, rtsp_get_status_code(p));
    EXPECT_STREQ("rtsp://other/s", rtsp_get_location(p));
    // 1 stands for "close"; the second reply has no such header and gives 0 below.
    EXPECT_EQ(1, rtsp_get_connection(p));
    EXPECT_STREQ("c=1", rtsp_get_cookie(p));
    EXPECT_STREQ("identity", rtsp_get_content_encoding(p));
    EXPECT_EQ(nullptr, rtsp_get_transfer_encoding(p));
    EXPECT_EQ(5, rtsp_get_header_count(p));
    const char* name = nullptr;
    const char* value = nullptr;
    // Headers are numbered from 0 in the order received, so 4 is the last of the five and 5 is
    // already out of range.
    EXPECT_EQ(0, rtsp_get_header(p, 4, &name, &value));
    EXPECT_STREQ("Content-Length", name);
    EXPECT_STREQ("2", value);
    EXPECT_EQ(22, rtsp_get_header(p, 5, &name, &value));
    EXPECT_EQ(22, rtsp_get_header(p, -1, &name, &value));

    // Needed between messages: a finished parser takes no input, so without it the second reply
    // would stay unread.
    rtsp_parser_clear(p);
    size_t m = n;
    // The second reply starts n bytes before the end of the buffer.
    ASSERT_EQ(0, rtsp_parser_input(p, both.data() + both.size() - n, &m));
    EXPECT_EQ(0u, m);
    int major = 0, minor = 0;
    rtsp_get_version(p, &major, &minor);
    EXPECT_EQ(2, major);
    EXPECT_EQ(1, minor);
    int cseq = 0;
    EXPECT_EQ(0, rtsp_get_header_by_name2(p, "cseq", &cseq));
    EXPECT_EQ(12, cseq);
    EXPECT_EQ(-1, rtsp_get_header_by_name2(p, "Scale", &cseq)) << "not a number";
    // The first reply did have a Location, so this also shows that clearing drops the old headers.
    EXPECT_EQ(-1, rtsp_get_header_by_name2(p, "Location", &cseq)) << "absent";
    EXPECT_EQ(nullptr, rtsp_get_location(p));
    EXPECT_EQ(0, rtsp_get_connection(p));
    // A reply without Content-Length is complete at its empty line, with a length of 0.
    EXPECT_EQ(0, rtsp_get_content_length(p));
    rtsp_parser_destroy(p);
}

TEST(RtspParser, Requests)
{
    // The argument 1 makes the parser expect a request line; the other tests pass 0 for replies.
    rtsp_parser_t* p = rtsp_parser_create(1);
    // The CRLF after "ab" belongs to the four bytes of content and does not end a line.
    const std::string req = "SET_PARAMETER rtsp://h/s RTSP/1.0\r\nCSeq: 9\r\nContent-Length: 4\r\n\r\nab\r\n";
    size_t n = req.size();
    ASSERT_EQ(0, rtsp_parser_input(p, req.data(), &n));
    EXPECT_STREQ("SET_PARAMETER", rtsp_get_request_method(p));
    EXPECT_STREQ("rtsp://h/s", rtsp_get_request_uri(p));
    EXPECT_STREQ("9", rtsp_get_header_by_name(p, "CSeq"));

    const char* bad[] = {
        "SIXTEEN_CHARS_XX rtsp://h/s RTSP/1.0\r\n\r\n", // method beyond 15 characters
        "DESCRIBE rtsp://h/s\r\n\r\n",                 // no version
        "DESCRIBE rtsp://h/s HTTP/1.1\r\n\r\n",
    };
    for (const char* b : bad) {
        // The parser still holds the finished request in the first round; uncleared, it would
        // return 0 for the bad line without reading it.
        rtsp_parser_clear(p);
        // Set anew in each round, since the call overwrites it with the bytes not taken.
        size_t k = strlen(b);
        EXPECT_EQ(-1, rtsp_parser_input(p, b, &k)) << b;
    }
    rtsp_parser_destroy(p);
}
