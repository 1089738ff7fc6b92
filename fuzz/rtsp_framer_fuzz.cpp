// Fuzz target: the interleaved framer must give the same items and skip the
// same bytes whether the connection's bytes come whole or split.
#include "fuzz/fuzz_split.h"
#include "rtsplib/src/rtsp/source/rtsp-framer.h"
#include "rtsplib/src/rtsp/source/rtsp-parser.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Feeds the pieces in order to one fresh framer and turns each item into text, so that two runs
// compare with a plain !=. The pieces may not add up to more than size, since each one is copied
// from data.
std::vector<std::string> run(const uint8_t* data, size_t size, const std::vector<size_t>& pieces, uint8_t flags,
                             uint64_t* skipped)
{
    RtspFramer f;
    if (flags & 1) {
        const uint8_t channels[] = {0, 1, 2, 3};
        f.set_channels(channels, sizeof channels);
    }
    // The upper seven bits of flags set the limit, from 512 to 512 + 64 * 127 = 8640 bytes.
    rtsp_set_max_size(f.parser(), 512 + 64 * static_cast<size_t>(flags >> 1));
    std::vector<std::string> items;
    size_t pos = 0;
    for (size_t piece : pieces) {
        uint8_t* room = f.prepare(piece);
        if (!room) abort();
        memcpy(room, data + pos, piece);
        f.commit(piece);
        pos += piece;
        // One piece can complete several items, so the framer is emptied before the next piece
        // goes in.
        for (;;) {
            RtspFrame fr{};
            const int r = f.next(&fr);
            if (r == RTSP_FRAMER_MORE) break;
            // The result code alone stands for an item that is neither frame nor message, so
            // errors are compared too.
            std::string item = std::to_string(r);
            if (r == RTSP_FRAMER_FRAME) {
                // The length field of an interleaved frame has 16 bits.
                if (fr.length > 65535) abort();
                item += "/" + std::to_string(fr.channel) + "/" +
                        std::string(reinterpret_cast<const char*>(fr.data), fr.length);
            } else if (r == RTSP_FRAMER_MESSAGE) {
                item += "/" + std::to_string(rtsp_get_status_code(f.parser())) + "/" +
                        std::to_string(rtsp_get_header_count(f.parser()));
            }
            items.push_back(item);
        }
    }
    if (f.buffered() > size) abort();
    *skipped = f.skipped();
    return items;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    const uint8_t flags = data[0];
    const uint8_t* in = data + 4;
    const size_t n = size - 4;
    uint64_t skippedWhole = 0, skippedSplit = 0;
    const auto whole = run(in, n, {n}, flags, &skippedWhole);
    // Both runs need the same flags, or they would differ in channels and size limit.
    const auto split = run(in, n, fuzzPieces(data + 1, 3, n), flags, &skippedSplit);
    if (whole != split || skippedWhole != skippedSplit) abort();
    return 0;
}
