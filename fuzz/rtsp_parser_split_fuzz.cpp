// Fuzz target: the RTSP parser must give the same result, the same untaken
// count and the same message whether an input comes whole or split.
#include "fuzz/fuzz_split.h"
#include "rtsplib/src/rtsp/source/rtsp-parser.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The defaults are the outcome of a feeding that never completes: MORE, nothing untaken, no
// digest.
struct Result {
    int code = RTSP_PARSER_MORE;
    size_t untaken = 0;
    std::string digest;
};

// Joins status code, headers in order and body into one text, so a difference in any of them shows
// in one comparison.
std::string digestOf(const rtsp_parser_t* p)
{
    std::string d = std::to_string(rtsp_get_status_code(p));
    for (int i = 0; i < rtsp_get_header_count(p); i++) {
        const char* name;
        const char* value;
        rtsp_get_header(p, i, &name, &value);
        d += std::string("|") + name + ":" + value;
    }
    const int64_t len = rtsp_get_content_length(p);
    // The explicit length keeps NUL bytes of the body in the digest.
    if (const char* c = static_cast<const char*>(rtsp_get_content(p))) d += "|" + std::string(c, len);
    return d;
}

Result feed(const uint8_t* data, size_t size, const std::vector<size_t>& pieces, size_t maxSize)
{
    rtsp_parser_t* p = rtsp_parser_create(0);
    rtsp_set_max_size(p, maxSize);
    Result r;
    size_t pos = 0;
    for (size_t piece : pieces) {
        size_t n = piece;
        r.code = rtsp_parser_input(p, data + pos, &n);
        pos += piece;
        if (r.code != RTSP_PARSER_MORE) {
            // Counts the rest of this piece and the pieces never fed. With size 100 cut into 60
            // and 40, a stop with n 10 in the first gives 10 + 40 = 50, just what the whole
            // feeding reports.
            r.untaken = n + (size - pos);
            break;
        }
    }
    if (r.code == RTSP_PARSER_DONE) r.digest = digestOf(p);
    rtsp_parser_destroy(p);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    // Gives limits from 128 to 128 + 16 * 255 = 4208 bytes.
    const size_t maxSize = 128 + 16 * static_cast<size_t>(data[0]);
    const uint8_t* sizes = data + 1;
    const uint8_t* in = data + 4;
    const size_t n = size - 4;
    const Result whole = feed(in, n, {n}, maxSize);
    const Result split = feed(in, n, fuzzPieces(sizes, 3, n), maxSize);
    if (whole.code != split.code || whole.digest != split.digest) abort();
    // Untaken bytes are compared for complete messages only.
    if (whole.code == RTSP_PARSER_DONE && whole.untaken != split.untaken) abort();
    return 0;
}
