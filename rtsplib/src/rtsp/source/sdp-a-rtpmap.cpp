// Reader of the SDP "rtpmap" attribute value: payload number, encoding name,
// clock rate and encoding parameters. Pure; safe from any thread.
#include "rtsplib/src/rtsp/source/sdp-a-rtpmap.h"

#include <cstdint>
#include <cstring>

namespace {

// Decimal digits only, at most `max`.
bool readNumber(std::string_view v, uint64_t max, uint64_t* out)
{
    if (v.empty()) return false;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
        // Both callers pass a max of at most UINT32_MAX, so stopping here keeps the next n * 10 +
        // 9 within 64 bits.
        if (n > max) return false;
    }
    *out = n;
    return true;
}

// `out` needs max + 1 bytes, as a text of exactly max characters is followed by its terminator.
bool copyText(std::string_view v, char* out, size_t max)
{
    if (v.size() > max) return false;
    if (!v.empty()) memcpy(out, v.data(), v.size());
    out[v.size()] = '\0';
    return true;
}

} // namespace

// "97 MPEG4-GENERIC/48000/2" is cut at the first space, then at two slashes, into 97, the name,
// 48000 and "2". Results are gathered in locals, so a refused value changes no output; null
// outputs are skipped.
int sdp_a_rtpmap(std::string_view value, int* payload, char encoding[SDP_RTPMAP_ENCODING_MAX + 1], unsigned* rate,
                 char parameters[SDP_RTPMAP_PARAMS_MAX + 1])
{
    const size_t space = value.find(' ');
    if (space == std::string_view::npos) return -1;
    uint64_t pt;
    if (!readNumber(value.substr(0, space), 127, &pt)) return -1;
    std::string_view rest = value.substr(space + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const size_t slash = rest.find('/');
    // A slash at position 0 would mean an empty encoding name.
    if (slash == std::string_view::npos || slash == 0) return -1;
    const std::string_view name = rest.substr(0, slash);
    rest = rest.substr(slash + 1);
    const size_t slash2 = rest.find('/');
    // Everything after the second slash is kept, further slashes included.
    const std::string_view params = slash2 == std::string_view::npos ? std::string_view() : rest.substr(slash2 + 1);
    uint64_t clock;
    if (!readNumber(rest.substr(0, slash2), UINT32_MAX, &clock)) return -1;
    char enc[SDP_RTPMAP_ENCODING_MAX + 1];
    char par[SDP_RTPMAP_PARAMS_MAX + 1];
    if (!copyText(name, enc, SDP_RTPMAP_ENCODING_MAX) || !copyText(params, par, SDP_RTPMAP_PARAMS_MAX)) return -1;
    if (payload) *payload = static_cast<int>(pt);
    // The whole array is copied, so the caller's buffer must have the full declared size even for
    // a short name.
    if (encoding) memcpy(encoding, enc, sizeof enc);
    if (rate) *rate = static_cast<unsigned>(clock);
    if (parameters) memcpy(parameters, par, sizeof par);
    return 0;
}
