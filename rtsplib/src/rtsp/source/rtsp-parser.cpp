// Incremental parser of RTSP/1.0 messages (replies, or requests in mode 1):
// fed the bytes of one connection in any split, it takes one whole message at
// a time and gives its start line, headers and body. One parser belongs to
// the thread that feeds it.
#include "rtsplib/src/rtsp/source/rtsp-parser.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Runs a state machine over the input bytes. rtsp_parser_input() calls step() until the input runs
// out or a result is reached; step() skips interleaved frames, copies body bytes in blocks and
// hands other bytes singly to headerByte() or chunkByte(). Kept bytes go through append() into one
// buffer, and headers, reason, URI and body are handed out as pointers into it, which can go stale
// at the next input or clear. A result other than RTSP_PARSER_MORE sticks until
// rtsp_parser_clear(), so that call belongs between two messages.
enum State {
    S_START = 0,      // nothing of a message yet
    S_START_LINE = 1, // inside the start line
    S_FRAME_HEADER = 5, // an interleaved frame in front of the message
    S_FRAME_DATA = 6,
    S_LINE_START = 100,
    S_NAME = 101,
    S_AFTER_NAME = 102,
    S_BEFORE_VALUE = 103,
    S_VALUE = 104,
    S_LEADING_SPACE = 105,
    S_HEADERS_END_LF = 106,
    S_CHUNK_SIZE_START = 200,
    S_CHUNK_SIZE = 201,
    S_CHUNK_EXT = 202,
    S_CHUNK_SIZE_LF = 203,
    S_CHUNK_DATA = 204,
    S_CHUNK_DATA_END = 205,
    S_CHUNK_DATA_LF = 206,
    S_TRAILER_START = 207,
    S_TRAILER_LINE = 208,
    S_TRAILER_END_LF = 209,
    S_BODY = 250,
    S_DONE = 300,
};

// Offsets and lengths within rtsp_parser_t::buf. Offsets stay right when the buffer moves, where
// pointers would not.
struct Header {
    size_t name;
    size_t nameLen;
    size_t value;
    size_t valueLen;
};

// Longest request method taken, without its NUL.
constexpr size_t kMethodMax = 15;

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

struct rtsp_parser_t {
    int mode = 0;
    int state = S_START;
    // Last outcome. Once it is not RTSP_PARSER_MORE, rtsp_parser_input() returns it again without
    // taking a byte.
    int result = RTSP_PARSER_MORE;
    size_t maxSize = RTSP_PARSER_MAX_SIZE_DEFAULT;
    // The message as taken: start line and headers as they came (names and
    // values NUL-terminated in place), then the body; chunked bodies without
    // their framing. Everything is kept as offsets, so a growth may move it.
    std::string buf;
    size_t taken = 0; // bytes of this message taken, framing included
    int major = 0;
    int minor = 0;
    int status = 0;
    size_t reason = 0;
    bool hasReason = false; // a status line was read
    char method[kMethodMax + 1] = {0};
    size_t uri = 0;
    bool hasUri = false;
    std::vector<Header> headers;
    // The header line being read: set by headerByte() and turned into a Header by finishHeader()
    // at the line's end.
    size_t namePos = 0;
    size_t nameLen = 0;
    size_t valuePos = 0;
    // -1 when no length was given or the body is chunked.
    int64_t contentLength = -1;
    bool chunked = false;
    bool connectionClose = false;
    size_t contentEncoding = 0; // value offsets; 0 (the start line) when absent
    size_t transferEncoding = 0;
    size_t cookie = 0;
    size_t location = 0;
    size_t body = 0;
    bool headersDone = false;
    // Size digits gathered so far; back to 0 before the next size line, because chunkByte() shifts
    // new digits into it.
    uint64_t chunkSize = 0;
    uint64_t left = 0; // body, chunk or frame bytes still to take
    uint8_t frameHeader[4] = {0};
    size_t frameHeaderLen = 0;
};

namespace {

// What the message costs against maxSize. Header entries count too, so many tiny headers reach the
// limit sooner than their text alone would.
size_t footprint(const rtsp_parser_t* p, size_t more)
{
    return p->taken + more + p->headers.size() * sizeof(Header);
}

// Accounts `n` more bytes of the message against the limit.
int account(rtsp_parser_t* p, size_t n)
{
    // A count above the whole limit is refused before footprint() adds it to the rest.
    if (n > p->maxSize || footprint(p, n) > p->maxSize) return RTSP_PARSER_NOMEM;
    p->taken += n;
    return RTSP_PARSER_MORE;
}

// Adds kept bytes to the buffer. The limit is checked before any memory is asked for, and a failed
// allocation gives the same RTSP_PARSER_NOMEM as a message that is too large.
int append(rtsp_parser_t* p, const char* data, size_t n)
{
    const int r = account(p, n);
    if (r != RTSP_PARSER_MORE) return r;
    try {
        if (p->buf.capacity() - p->buf.size() < n) {
            // Small steps for ordinary replies, larger ones for big bodies.
            const size_t cap = p->buf.capacity();
            // A capacity of 16384 asks for 24576, while one of 24576 already asks for 2121728.
            size_t step = cap <= 16384 ? 8192 : 0x200000;
            if (step < n + 1) step = n + 1;
            size_t want = cap + step;
            // Nothing beyond the limit and a NUL will ever be needed.
            if (want > p->maxSize + 1) want = p->maxSize + 1;
            // With the largest size_t as limit, maxSize + 1 wraps to 0; this still asks for enough
            // room.
            if (want < p->buf.size() + n) want = p->buf.size() + n;
            p->buf.reserve(want);
        }
        p->buf.append(data, n);
    } catch (const std::exception&) {
        return RTSP_PARSER_NOMEM;
    }
    return RTSP_PARSER_MORE;
}

// The pointer holds only while the buffer neither grows nor is cleared. c_str() keeps a NUL behind
// the last byte, so the body is terminated too.
const char* at(const rtsp_parser_t* p, size_t offset)
{
    return p->buf.c_str() + offset;
}

// Reads a status line "RTSP/d.d SP ddd [SP reason]" ending at `end` (the LF).
int parseStatusLine(rtsp_parser_t* p, size_t end)
{
    // The start line sits at offset 0, since frames in front of it are skipped and never stored.
    char* s = &p->buf[0];
    size_t lineEnd = end;
    if (lineEnd > 0 && s[lineEnd - 1] == '\r') lineEnd--;
    if (lineEnd < 8 || memcmp(s, "RTSP/", 5) != 0 || !isDigit(s[5]) || s[6] != '.' || !isDigit(s[7]))
        return RTSP_PARSER_BAD;
    p->major = s[5] - '0';
    p->minor = s[7] - '0';
    size_t i = 8;
    if (i >= lineEnd || !isSpace(s[i])) return RTSP_PARSER_BAD;
    while (i < lineEnd && isSpace(s[i])) i++;
    if (i + 3 > lineEnd || !isDigit(s[i]) || !isDigit(s[i + 1]) || !isDigit(s[i + 2])) return RTSP_PARSER_BAD;
    // The code has exactly three digits: "200" may end the line or be followed by a space, "2000"
    // is refused.
    if (i + 3 < lineEnd && !isSpace(s[i + 3])) return RTSP_PARSER_BAD;
    p->status = (s[i] - '0') * 100 + (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
    i += 3;
    while (i < lineEnd && isSpace(s[i])) i++;
    size_t reasonEnd = lineEnd;
    while (reasonEnd > i && isSpace(s[reasonEnd - 1])) reasonEnd--;
    // Without a reason text this offset lands on the NUL written below, which gives an empty
    // string and not null.
    p->reason = i;
    p->hasReason = true;
    // Overwrites a trailing space, the CR or the LF, all of them already read.
    s[reasonEnd] = '\0';
    return RTSP_PARSER_MORE;
}

// Reads a request line "METHOD SP URI SP RTSP/d.d" ending at `end` (the LF).
int parseRequestLine(rtsp_parser_t* p, size_t end)
{
    char* s = &p->buf[0];
    size_t lineEnd = end;
    if (lineEnd > 0 && s[lineEnd - 1] == '\r') lineEnd--;
    while (lineEnd > 0 && isSpace(s[lineEnd - 1])) lineEnd--;
    size_t i = 0;
    while (i < lineEnd && !isSpace(s[i])) i++;
    // The bound keeps the copy and its NUL within method[].
    if (i == 0 || i > kMethodMax) return RTSP_PARSER_BAD;
    memcpy(p->method, s, i);
    p->method[i] = '\0';
    while (i < lineEnd && isSpace(s[i])) i++;
    const size_t uri = i;
    while (i < lineEnd && !isSpace(s[i])) i++;
    // A URI that runs to the end of the line has no version behind it.
    if (i == uri || i >= lineEnd) return RTSP_PARSER_BAD;
    s[i++] = '\0';
    while (i < lineEnd && isSpace(s[i])) i++;
    // "RTSP/d.d" is exactly 8 characters, so trailing text after the version is refused.
    if (lineEnd - i != 8 || memcmp(s + i, "RTSP/", 5) != 0 || !isDigit(s[i + 5]) || s[i + 6] != '.' ||
        !isDigit(s[i + 7]))
        return RTSP_PARSER_BAD;
    p->major = s[i + 5] - '0';
    p->minor = s[i + 7] - '0';
    p->uri = uri;
    p->hasUri = true;
    return RTSP_PARSER_MORE;
}

// A strictly decimal, non-negative number that fits in 63 bits.
bool parseLength(const char* s, int64_t* out)
{
    if (!*s) return false;
    int64_t v = 0;
    for (; *s; s++) {
        if (!isDigit(*s)) return false;
        // Checked ahead of the multiplication, because signed overflow is undefined.
        if (v > (INT64_MAX - (*s - '0')) / 10) return false;
        v = v * 10 + (*s - '0');
    }
    *out = v;
    return true;
}

// Ends the header line whose LF is at `lfPos`: trims and terminates the value, records the entry,
// then picks out the headers that steer the parser or have a getter of their own.
int finishHeader(rtsp_parser_t* p, size_t lfPos)
{
    size_t end = lfPos;
    if (end > p->valuePos && p->buf[end - 1] == '\r') end--;
    while (end > p->valuePos && isSpace(p->buf[end - 1])) end--;
    // Lands on trimmed white space, the CR or the LF. For an empty value it is the byte at
    // valuePos itself.
    p->buf[end] = '\0';
    Header h{p->namePos, p->nameLen, p->valuePos, end - p->valuePos};
    // The entry about to be added must fit under the limit as well as its text.
    if (footprint(p, sizeof(Header)) > p->maxSize) return RTSP_PARSER_NOMEM;
    try {
        // Grows by half, 16 to 24 to 36. The first capacity comes from create or clear.
        if (p->headers.size() == p->headers.capacity()) p->headers.reserve(p->headers.capacity() * 3 / 2);
        p->headers.push_back(h);
    } catch (const std::exception&) {
        return RTSP_PARSER_NOMEM;
    }
    const char* name = at(p, h.name);
    const char* value = at(p, h.value);
    if (strcasecmp(name, "Content-Length") == 0) {
        int64_t n = 0;
        if (!parseLength(value, &n)) return RTSP_PARSER_BAD;
        // Chunked framing wins in either order: a length that comes later is ignored here, and one
        // that came earlier is wiped below.
        if (!p->chunked) p->contentLength = n;
    } else if (strcasecmp(name, "Transfer-Encoding") == 0) {
        p->transferEncoding = h.value;
        if (strncasecmp(value, "chunked", 7) == 0) {
            p->chunked = true;
            p->contentLength = -1;
            // Cuts the value after "chunked", so "chunked;x" reads back as "chunked". The stored
            // length has to follow.
            p->buf[h.value + 7] = '\0';
            p->headers.back().valueLen = 7;
        }
    } else if (strcasecmp(name, "Connection") == 0) {
        p->connectionClose = strcasecmp(value, "close") == 0;
    } else if (strcasecmp(name, "Content-Encoding") == 0) {
        p->contentEncoding = h.value;
    } else if (strcasecmp(name, "Set-Cookie") == 0) {
        // A repeated header overwrites the offset, so the last cookie is kept, while
        // rtsp_get_header_by_name() finds the first.
        p->cookie = h.value;
    } else if (strcasecmp(name, "Location") == 0) {
        p->location = h.value;
    }
    return RTSP_PARSER_MORE;
}

// Called at the empty line. Chooses how the body is read: chunked, by Content-Length, or none at
// all.
int finishHeaders(rtsp_parser_t* p)
{
    p->headersDone = true;
    // The body starts where the header text ends, as later bytes are appended right behind it.
    p->body = p->buf.size();
    if (p->chunked) {
        p->state = S_CHUNK_SIZE_START;
        return RTSP_PARSER_MORE;
    }
    if (p->contentLength > 0) {
        // Refused at once: no point in reading a body that cannot be kept.
        if (static_cast<uint64_t>(p->contentLength) > p->maxSize ||
            footprint(p, static_cast<size_t>(p->contentLength)) > p->maxSize)
            return RTSP_PARSER_NOMEM;
        p->left = static_cast<uint64_t>(p->contentLength);
        p->state = S_BODY;
        return RTSP_PARSER_MORE;
    }
    // No length, or a length of 0, ends the message here; a body without either framing is not
    // waited for.
    p->state = S_DONE;
    return RTSP_PARSER_DONE;
}

// Takes one byte of the start line or the headers (already appended at `pos`).
int headerByte(rtsp_parser_t* p, char c, size_t pos)
{
    switch (p->state) {
    case S_START_LINE:
        // Positions 0..4 must spell "RTSP/", 5 and 7 are digits and 6 is the dot. An early LF is
        // let through, and parseStatusLine() then refuses the short line.
        if (p->mode != 1 && pos < 8 && c != '\n') {
            // Refuse anything that is not a status line as early as possible.
            static const char prefix[] = "RTSP/";
            const bool ok = pos < 5 ? c == prefix[pos] : (pos == 6 ? c == '.' : isDigit(c));
            if (!ok) return RTSP_PARSER_BAD;
        }
        // Sixteen bytes without a space cannot hold a method of at most 15 characters, so there is
        // no need to wait for the line's end.
        if (p->mode == 1 && p->method[0] == '\0' && pos > kMethodMax && memchr(p->buf.data(), ' ', pos) == nullptr)
            return RTSP_PARSER_BAD;
        if (c != '\n') return RTSP_PARSER_MORE;
        {
            const int r = p->mode == 1 ? parseRequestLine(p, pos) : parseStatusLine(p, pos);
            if (r != RTSP_PARSER_MORE) return r;
        }
        p->state = S_LINE_START;
        return RTSP_PARSER_MORE;
    case S_LINE_START:
        if (c == '\r') {
            p->state = S_HEADERS_END_LF;
        } else if (c == '\n') {
            return finishHeaders(p);
        } else if (isSpace(c)) {
            // Leading space is skipped before a new name; such a line does not continue the value
            // above it.
            p->state = S_LEADING_SPACE;
        } else if (c == ':') {
            return RTSP_PARSER_BAD;
        } else {
            p->namePos = pos;
            p->state = S_NAME;
        }
        return RTSP_PARSER_MORE;
    case S_HEADERS_END_LF:
        if (c != '\n') return RTSP_PARSER_BAD;
        return finishHeaders(p);
    case S_LEADING_SPACE:
        if (isSpace(c)) return RTSP_PARSER_MORE;
        if (c == '\r' || c == '\n' || c == ':') return RTSP_PARSER_BAD;
        p->namePos = pos;
        p->state = S_NAME;
        return RTSP_PARSER_MORE;
    case S_NAME:
        // A line that ends before its colon is malformed.
        if (c == '\r' || c == '\n') return RTSP_PARSER_BAD;
        if (c == ':' || isSpace(c)) {
            p->nameLen = pos - p->namePos;
            // The NUL replaces the colon or space, which ends the name in place without a copy.
            p->buf[pos] = '\0';
            p->state = c == ':' ? S_BEFORE_VALUE : S_AFTER_NAME;
        }
        return RTSP_PARSER_MORE;
    case S_AFTER_NAME:
        if (isSpace(c)) return RTSP_PARSER_MORE;
        if (c != ':') return RTSP_PARSER_BAD;
        p->state = S_BEFORE_VALUE;
        return RTSP_PARSER_MORE;
    case S_BEFORE_VALUE:
        if (isSpace(c)) return RTSP_PARSER_MORE;
        // The first byte that is not a space starts the value, even a CR; finishHeader() trims
        // that one away again.
        p->valuePos = pos;
        if (c == '\n') {
            p->state = S_LINE_START;
            return finishHeader(p, pos);
        }
        p->state = S_VALUE;
        return RTSP_PARSER_MORE;
    case S_VALUE:
        // A CR is stored like any other byte, and finishHeader() drops it when it stands before
        // the LF.
        if (c != '\n') return RTSP_PARSER_MORE;
        p->state = S_LINE_START;
        return finishHeader(p, pos);
    default:
        return RTSP_PARSER_BAD;
    }
}

// Takes one byte of chunk framing (not kept in the buffer).
int chunkByte(rtsp_parser_t* p, char c)
{
    // Framing is counted although it is not stored, so that endless extensions or trailers run
    // into the limit.
    const int r = account(p, 1);
    if (r != RTSP_PARSER_MORE) return r;
    switch (p->state) {
    case S_CHUNK_SIZE_START:
    case S_CHUNK_SIZE: {
        const int h = hexValue(c);
        if (h >= 0) {
            // A set bit among the top four would be lost by the shift. In the normal case "1a"
            // goes 1, then 1 * 16 + 10 = 26.
            if (p->chunkSize > (UINT64_MAX >> 4)) return RTSP_PARSER_BAD;
            p->chunkSize = (p->chunkSize << 4) | static_cast<uint64_t>(h);
            p->state = S_CHUNK_SIZE;
            return RTSP_PARSER_MORE;
        }
        // A size line needs at least one hex digit.
        if (p->state == S_CHUNK_SIZE_START) return RTSP_PARSER_BAD;
        if (c == ';' || isSpace(c)) {
            p->state = S_CHUNK_EXT;
            return RTSP_PARSER_MORE;
        }
        if (c == '\r') {
            p->state = S_CHUNK_SIZE_LF;
            return RTSP_PARSER_MORE;
        }
        if (c != '\n') return RTSP_PARSER_BAD;
        break; // size line complete
    }
    case S_CHUNK_EXT:
        if (c == '\r') {
            p->state = S_CHUNK_SIZE_LF;
            return RTSP_PARSER_MORE;
        }
        // Extension text is skipped up to the end of the line.
        if (c != '\n') return RTSP_PARSER_MORE;
        break;
    case S_CHUNK_SIZE_LF:
        if (c != '\n') return RTSP_PARSER_BAD;
        break;
    case S_CHUNK_DATA_END:
        if (c == '\r') {
            p->state = S_CHUNK_DATA_LF;
            return RTSP_PARSER_MORE;
        }
        if (c != '\n') return RTSP_PARSER_BAD;
        // Another size line must follow, as only a chunk of size 0 ends the body.
        p->state = S_CHUNK_SIZE_START;
        return RTSP_PARSER_MORE;
    case S_CHUNK_DATA_LF:
        if (c != '\n') return RTSP_PARSER_BAD;
        p->state = S_CHUNK_SIZE_START;
        return RTSP_PARSER_MORE;
    case S_TRAILER_START:
        if (c == '\r') {
            p->state = S_TRAILER_END_LF;
        } else if (c == '\n') {
            p->state = S_DONE;
            return RTSP_PARSER_DONE;
        } else {
            // Trailer lines are passed over and do not join the headers.
            p->state = S_TRAILER_LINE;
        }
        return RTSP_PARSER_MORE;
    case S_TRAILER_LINE:
        if (c == '\n') p->state = S_TRAILER_START;
        return RTSP_PARSER_MORE;
    case S_TRAILER_END_LF:
        if (c != '\n') return RTSP_PARSER_BAD;
        p->state = S_DONE;
        return RTSP_PARSER_DONE;
    default:
        return RTSP_PARSER_BAD;
    }
    // End of a size line.
    if (p->chunkSize == 0) {
        // The zero chunk carries no data; what follows are trailer lines up to an empty one.
        p->state = S_TRAILER_START;
        return RTSP_PARSER_MORE;
    }
    // From here step() copies the data in blocks and counts `left` down to 0.
    p->left = p->chunkSize;
    p->chunkSize = 0;
    p->state = S_CHUNK_DATA;
    return RTSP_PARSER_MORE;
}

// Takes what it can from `in[*i..n)`; advances *i past every byte taken.
int step(rtsp_parser_t* p, const char* in, size_t n, size_t* i)
{
    const char c = in[*i];
    switch (p->state) {
    case S_START:
        if (c == '$') {
            p->frameHeader[0] = '$';
            p->frameHeaderLen = 1;
            p->state = S_FRAME_HEADER;
            (*i)++;
            return RTSP_PARSER_MORE;
        }
        // Takes no byte: the next call sees the same one as the first of the start line.
        p->state = S_START_LINE;
        return RTSP_PARSER_MORE;
    case S_FRAME_HEADER:
        p->frameHeader[p->frameHeaderLen++] = static_cast<uint8_t>(c);
        (*i)++;
        if (p->frameHeaderLen == 4) {
            // The length is big-endian: bytes 0x01 0x02 mean 258 bytes of data. A frame without
            // data is complete at once.
            p->left = (static_cast<uint64_t>(p->frameHeader[2]) << 8) | p->frameHeader[3];
            p->state = p->left ? S_FRAME_DATA : S_START;
        }
        return RTSP_PARSER_MORE;
    case S_FRAME_DATA: {
        // Skips frame data, as much as this input holds. It is neither stored nor counted against
        // the message limit.
        const size_t take = n - *i < p->left ? n - *i : static_cast<size_t>(p->left);
        *i += take;
        p->left -= take;
        if (p->left == 0) p->state = S_START;
        return RTSP_PARSER_MORE;
    }
    case S_BODY:
    case S_CHUNK_DATA: {
        size_t take = n - *i < p->left ? n - *i : static_cast<size_t>(p->left);
        // Take exactly what fits under the limit, so that where a message is
        // refused does not depend on how its bytes were split.
        const size_t used = footprint(p, 0);
        // The limit may have been lowered in the middle of a message, in which case no room is
        // left.
        const size_t room = used < p->maxSize ? p->maxSize - used : 0;
        const bool over = take > room;
        if (over) take = room;
        const int r = append(p, in + *i, take);
        if (r != RTSP_PARSER_MORE) return r;
        if (over) {
            *i += take;
            return RTSP_PARSER_NOMEM;
        }
        *i += take;
        p->left -= take;
        if (p->left > 0) return RTSP_PARSER_MORE;
        if (p->state == S_BODY) {
            p->state = S_DONE;
            return RTSP_PARSER_DONE;
        }
        // A chunk's data is followed by a line end of its own, which must be read before the next
        // size.
        p->state = S_CHUNK_DATA_END;
        return RTSP_PARSER_MORE;
    }
    case S_DONE:
        return RTSP_PARSER_DONE;
    default:
        break;
    }
    // Relies on the numbering of State: header states lie below S_CHUNK_SIZE_START, and the body
    // states above it were handled in the switch. A new state has to respect this.
    if (p->state >= S_CHUNK_SIZE_START) {
        (*i)++;
        return chunkByte(p, c);
    }
    // Offset the byte is about to get; headerByte() needs it to mark where names and values begin.
    const size_t pos = p->buf.size();
    const int r = append(p, &c, 1);
    // The byte is not passed over yet, so the caller still counts it as unread.
    if (r != RTSP_PARSER_MORE) return r;
    (*i)++;
    return headerByte(p, c, pos);
}

} // namespace

// Any mode but 1 reads replies. Gives null when memory is short; the caller owns the parser and
// ends it with rtsp_parser_destroy().
rtsp_parser_t* rtsp_parser_create(int mode)
{
    rtsp_parser_t* p = new (std::nothrow) rtsp_parser_t();
    if (!p) return nullptr;
    p->mode = mode == 1 ? 1 : 0;
    try {
        p->headers.reserve(16);
    } catch (const std::exception&) {
        delete p;
        return nullptr;
    }
    return p;
}

void rtsp_parser_destroy(rtsp_parser_t* parser)
{
    delete parser;
}

// Makes the parser ready for the next message, whatever the last result was. Mode and size limit
// survive. Text obtained from the getters is no longer valid, because its storage is used again.
void rtsp_parser_clear(rtsp_parser_t* p)
{
    if (!p) return;
    const int mode = p->mode;
    const size_t maxSize = p->maxSize;
    // Keep the storage for the next reply; only the contents go.
    std::string buf;
    std::vector<Header> headers;
    // Moves the storage out before the assignment that resets every field, which would otherwise
    // replace it.
    buf.swap(p->buf);
    headers.swap(p->headers);
    *p = rtsp_parser_t();
    p->mode = mode;
    p->maxSize = maxSize;
    buf.clear();
    headers.clear();
    p->buf.swap(buf);
    p->headers.swap(headers);
    if (p->headers.capacity() < 16) p->headers.reserve(16);
}

// On return *bytes holds the count not taken. With 100 bytes given and a reply that ends after 60,
// it is 40, and those belong to whatever follows.
int rtsp_parser_input(rtsp_parser_t* p, const void* data, size_t* bytes)
{
    if (!p || !bytes || (!data && *bytes > 0)) return RTSP_PARSER_BAD;
    // A finished or failed message takes nothing more; *bytes stays as it was, so the whole input
    // counts as unread.
    if (p->result != RTSP_PARSER_MORE) return p->result;
    const char* in = static_cast<const char*>(data);
    const size_t n = *bytes;
    size_t i = 0;
    while (i < n) {
        const int r = step(p, in, n, &i);
        if (r != RTSP_PARSER_MORE) {
            p->result = r;
            *bytes = n - i;
            return r;
        }
    }
    *bytes = 0;
    return RTSP_PARSER_MORE;
}

size_t rtsp_get_max_size(const rtsp_parser_t* p)
{
    return p ? p->maxSize : 0;
}

// Takes effect at once, also for a message being read. A limit of 0 is refused and the old one
// stays.
int rtsp_set_max_size(rtsp_parser_t* p, size_t bytes)
{
    if (!p || bytes == 0) return -1;
    p->maxSize = bytes;
    return 0;
}

int rtsp_get_version(const rtsp_parser_t* p, int* major, int* minor)
{
    if (!p) return -1;
    if (major) *major = p->major;
    if (minor) *minor = p->minor;
    return 0;
}

int rtsp_get_status_code(const rtsp_parser_t* p)
{
    return p ? p->status : 0;
}

// Null until a status line was read; a line without a reason gives an empty string.
const char* rtsp_get_status_reason(const rtsp_parser_t* p)
{
    return p && p->hasReason ? at(p, p->reason) : nullptr;
}

const char* rtsp_get_request_method(const rtsp_parser_t* p)
{
    return p && p->mode == 1 && p->hasUri ? p->method : nullptr;
}

const char* rtsp_get_request_uri(const rtsp_parser_t* p)
{
    return p && p->hasUri ? at(p, p->uri) : nullptr;
}

// Null until the headers are complete. During the body it points at what has arrived so far, and
// further input may move it.
const void* rtsp_get_content(const rtsp_parser_t* p)
{
    return p && p->headersDone ? at(p, p->body) : nullptr;
}

// Gives the announced length even while the body is still arriving; for a chunked body, the bytes
// gathered so far.
int64_t rtsp_get_content_length(const rtsp_parser_t* p)
{
    if (!p || !p->headersDone) return 0;
    if (p->contentLength >= 0) return p->contentLength;
    return static_cast<int64_t>(p->buf.size() - p->body);
}

int rtsp_get_header_count(const rtsp_parser_t* p)
{
    return p ? static_cast<int>(p->headers.size()) : 0;
}

// Fails with EINVAL, not -1, for an index out of range. Either output may be null when it is not
// wanted.
int rtsp_get_header(const rtsp_parser_t* p, int index, const char** name, const char** value)
{
    if (!p || index < 0 || static_cast<size_t>(index) >= p->headers.size()) return EINVAL;
    if (name) *name = at(p, p->headers[index].name);
    if (value) *value = at(p, p->headers[index].value);
    return 0;
}

// Compares names without regard to case and returns the first match in message order.
const char* rtsp_get_header_by_name(const rtsp_parser_t* p, const char* name)
{
    if (!p || !name) return nullptr;
    for (const Header& h : p->headers) {
        if (strcasecmp(at(p, h.name), name) == 0) return at(p, h.value);
    }
    return nullptr;
}

int rtsp_get_header_by_name2(const rtsp_parser_t* p, const char* name, int* value)
{
    const char* v = rtsp_get_header_by_name(p, name);
    if (!v || !value) return -1;
    char* end = nullptr;
    // strtoll() sets errno on overflow but does not clear it, so an old ERANGE would look like a
    // failure.
    errno = 0;
    const long long n = strtoll(v, &end, 10);
    // The whole value must be a number that fits an int: "12abc" and an empty value are refused,
    // and *value is left alone.
    if (end == v || *end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return -1;
    *value = static_cast<int>(n);
    return 0;
}

int rtsp_get_connection(const rtsp_parser_t* p)
{
    return p && p->connectionClose ? 1 : 0;
}

// Offset 0 can stand for an absent header because the start line lies there, never a value. The
// three getters below rely on the same rule.
const char* rtsp_get_content_encoding(const rtsp_parser_t* p)
{
    return p && p->contentEncoding ? at(p, p->contentEncoding) : nullptr;
}

const char* rtsp_get_transfer_encoding(const rtsp_parser_t* p)
{
    return p && p->transferEncoding ? at(p, p->transferEncoding) : nullptr;
}

const char* rtsp_get_cookie(const rtsp_parser_t* p)
{
    return p && p->cookie ? at(p, p->cookie) : nullptr;
}

const char* rtsp_get_location(const rtsp_parser_t* p)
{
    return p && p->location ? at(p, p->location) : nullptr;
}
