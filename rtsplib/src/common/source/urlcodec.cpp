// Percent coding of URL query names and values for the stream client.
// Pure functions; safe from any thread.
#include "rtsplib/src/common/source/urlcodec.h"

#include <cstring>

namespace {

// Either case gives 0 to 15, so 'a' and 'A' are both 10; the -1 lets url_decode_n reject a bad
// escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool keepsAsIs(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Null text counts as empty whatever the length, and any negative length means up to the NUL.
size_t inputLength(const char* text, int length)
{
    if (!text) return 0;
    return length < 0 ? strlen(text) : static_cast<size_t>(length);
}

} // namespace

int url_encode(const char* text, int length, char* out, size_t size)
{
    static const char hex[] = "0123456789ABCDEF";
    if (!out || size == 0) return -1;
    const size_t n = inputLength(text, length);
    size_t w = 0;
    for (size_t i = 0; i < n; i++) {
        // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up: 0xE9 becomes
        // "%E9".
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (keepsAsIs(c) || c == ' ') {
            if (w + 1 >= size) return -1;
            out[w++] = c == ' ' ? '+' : static_cast<char>(c);
        } else {
            // Three characters and the later NUL must fit: from w = 0 a size of 4 is just enough.
            if (w + 3 >= size) return -1;
            out[w++] = '%';
            out[w++] = hex[c >> 4];
            out[w++] = hex[c & 0x0F];
        }
    }
    out[w] = '\0';
    return 0;
}

int url_decode_n(const char* text, int length, char* out, size_t size)
{
    if (!out || size == 0) return -1;
    const size_t n = inputLength(text, length);
    size_t w = 0;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            // The bounds are tested before reading, as the text need not end in a NUL; "%4" at the
            // end is refused.
            const int hi = i + 1 < n ? hexValue(text[i + 1]) : -1;
            const int lo = i + 2 < n ? hexValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0) return -1;
            c = static_cast<char>((hi << 4) | lo);
            // Skips both digits. The decoded byte is not looked at again, so "%2B" gives '+' and
            // not a space.
            i += 2;
        }
        if (w + 1 >= size) return -1;
        out[w++] = c;
    }
    out[w] = '\0';
    return static_cast<int>(w);
}

int url_decode(const char* text, int length, char* out, size_t size)
{
    return url_decode_n(text, length, out, size) < 0 ? -1 : 0;
}
