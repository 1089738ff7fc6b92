// Fuzz target: the framed TCP server's frame reader must give, for any cut of
// a client's byte stream, exactly the frames (and the close) that a plain
// reading of the whole stream gives, and never reach outside its buffer.
#include "fuzz/fuzz_split.h"
#include "modules/Tcpserver_frame.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string frame_text(uint8_t cmd, const uint8_t* p, size_t len)
{
    return std::to_string(cmd) + ":" + std::string(reinterpret_cast<const char*>(p), len);
}

// The stream read in one go: frames, then "close" or "open" when it ends out
// of step or inside a frame.
std::vector<std::string> reference(const uint8_t* s, size_t n)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < n) {
        if (s[pos] != '$') {
            out.push_back("close");
            return out;
        }
        if (n - pos < 4) break;
        const size_t len = s[pos + 2] | (static_cast<size_t>(s[pos + 3]) << 8);
        if (n - pos - 4 < len) break;
        if (len <= 4096) out.push_back(frame_text(s[pos + 1], s + pos + 4, len));
        pos += 4 + len;
    }
    if (pos < n) out.push_back("open");
    return out;
}

std::vector<std::string> split_read(const uint8_t* s, const std::vector<size_t>& pieces)
{
    static TcpFrameReader r;
    tcp_frame_reset(&r);
    std::vector<std::string> out;
    size_t pos = 0;
    for (size_t piece : pieces) {
        const size_t end = pos + piece;
        while (pos < end) {
            uint32_t want = 0;
            uint8_t* room = tcp_frame_prepare(&r, &want);
            if (want == 0 || room < r.au8Buf || room + want > r.au8Buf + sizeof r.au8Buf) abort();
            const size_t k = want < end - pos ? want : end - pos;
            memcpy(room, s + pos, k);
            pos += k;
            const TcpFrameResult res = tcp_frame_commit(&r, static_cast<uint32_t>(k));
            if (res == TCP_FRAME_CLOSE) {
                out.push_back("close");
                return out;
            }
            if (res == TCP_FRAME_READY) {
                const TcpFrame f = tcp_frame_get(&r);
                if (f.u32Len > TCP_FRAME_MAX_PAYLOAD || f.pu8Data != r.au8Buf + TCP_FRAME_HEAD) abort();
                out.push_back(frame_text(f.u8Cmd, f.pu8Data, f.u32Len));
            }
        }
    }
    if (tcp_frame_open(&r)) out.push_back("open");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const uint8_t* in = data + 3;
    const size_t n = size - 3;
    const auto want = reference(in, n);
    if (split_read(in, {n}) != want) abort();
    if (split_read(in, fuzzPieces(data, 3, n)) != want) abort();
    return 0;
}
