// Base64 of the control protocol. The decoder table is built at compile time,
// so concurrent first calls from several threads need no care.
// Pure functions: safe from any thread.
#include "protocol/base64.h"

#include <array>
#include <climits>

namespace {

// Converts between bytes and base64 text in buffers the caller owns. Both directions work out the
// exact output size first and return -1 before writing anything if it does not fit; otherwise they
// return the count written, with no terminator. The encoder looks up six-bit values in this
// alphabet, and the decoder uses the reverse table built from it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every character outside the alphabet (and "=") decodes as zero bits.
constexpr std::array<uint8_t, 256> make_decode_table()
{
    // The braces zero all 256 entries, so the loop only has to set the 64 in the alphabet.
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return t;
}
constexpr std::array<uint8_t, 256> kDecode = make_decode_table();
static_assert(kDecode['A'] == 0 && kDecode['/'] == 63 && kDecode['='] == 0, "decoder table");

}  // namespace

int base64_encode_tavik(char* out, size_t outSize, const uint8_t* in, size_t len)
{
    if ((out == nullptr && outSize != 0) || (in == nullptr && len != 0)) return -1;
    // Keeps the encoded length within the int that is returned: at most INT_MAX / 4 groups of four
    // characters.
    if (len > static_cast<size_t>(INT_MAX) / 4 * 3) return -1;
    size_t need = base64_encoded_size(len);
    if (need > outSize) return -1;
    size_t o = 0, i = 0;
    for (; i + 3 <= len; i += 3) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 0x3F];
        out[o++] = kAlphabet[(v >> 12) & 0x3F];
        out[o++] = kAlphabet[(v >> 6) & 0x3F];
        out[o++] = kAlphabet[v & 0x3F];
    }
    // One byte left over: 0x4D gives the values 19 and 16, so "TQ==".
    if (len - i == 1) {
        uint32_t v = uint32_t(in[i]) << 16;
        out[o++] = kAlphabet[(v >> 18) & 0x3F];
        out[o++] = kAlphabet[(v >> 12) & 0x3F];
        out[o++] = '=';
        out[o++] = '=';
    } else if (len - i == 2) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        out[o++] = kAlphabet[(v >> 18) & 0x3F];
        out[o++] = kAlphabet[(v >> 12) & 0x3F];
        out[o++] = kAlphabet[(v >> 6) & 0x3F];
        out[o++] = '=';
    }
    return static_cast<int>(o);
}

int base64_decode_tavik(uint8_t* out, size_t outSize, const char* in, size_t len)
{
    if (len % 4 != 0) return -1;
    if ((in == nullptr && len != 0) || (out == nullptr && outSize != 0)) return -1;
    if (len > static_cast<size_t>(INT_MAX)) return -1;
    // Three bytes per group, less the padding: "TWFuTQ==" gives 6 - 2 = 4.
    size_t need = len / 4 * 3;
    if (len >= 4) {
        if (in[len - 2] == '=') need -= 2;
        else if (in[len - 1] == '=') need -= 1;
    }
    if (need > outSize) return -1;
    size_t o = 0;
    for (size_t i = 0; i < len; i += 4) {
        uint32_t v = (uint32_t(kDecode[static_cast<unsigned char>(in[i])]) << 18) |
                     (uint32_t(kDecode[static_cast<unsigned char>(in[i + 1])]) << 12) |
                     (uint32_t(kDecode[static_cast<unsigned char>(in[i + 2])]) << 6) |
                     uint32_t(kDecode[static_cast<unsigned char>(in[i + 3])]);
        uint8_t b[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        // Stopping at need drops the zero bytes that padding produces: "TQ==" yields 4D 00 00, but
        // only 4D is written.
        for (int k = 0; k < 3 && o < need; ++k) out[o++] = b[k];
    }
    return static_cast<int>(o);
}
