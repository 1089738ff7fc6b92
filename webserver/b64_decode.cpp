// Lenient Base64 for Basic credentials: bytes outside the standard alphabet
// are skipped, padding ends nothing, output is bounded. Pure; any thread.
#include <cstring>

#include "libhttpd.h"

size_t b64_decode(const char* str, unsigned char* space, size_t max)
{
    size_t n = 0;
    int phase = 0;
    int prev = 0;
    for (const char* p = str; *p; ++p) {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = strchr(kAlphabet, *p);
        if (!at || *p == '\0') continue;
        const int d = static_cast<int>(at - kAlphabet);
        switch (phase) {
        case 0: phase = 1; break;
        case 1:
            if (n < max) space[n++] = static_cast<unsigned char>((prev << 2) | ((d & 0x30) >> 4));
            phase = 2;
            break;
        case 2:
            if (n < max) space[n++] = static_cast<unsigned char>(((prev & 0xf) << 4) | ((d & 0x3c) >> 2));
            phase = 3;
            break;
        case 3:
            if (n < max) space[n++] = static_cast<unsigned char>(((prev & 0x03) << 6) | d);
            phase = 0;
            break;
        }
        prev = d;
    }
    return n;
}
