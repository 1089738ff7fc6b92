// Base64 (RFC 4648, standard alphabet, '=' padding) of the stream client:
// H.264 parameter sets and Basic authentication. Safe from any thread.
#include "rtsplib/src/common/source/base64.h"

#include <mbedtls/base64.h>

#include <climits>

int base64_encode_rtsp(char* out, size_t out_size, const void* in, size_t length)
{
    if (!out || (!in && length > 0)) return -1;
    size_t written = 0;
    // The library writes no terminator for empty input: the text is "" then.
    if (out_size > 0) out[0] = '\0';
    if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out), out_size, &written,
                              static_cast<const unsigned char*>(in), length) != 0 ||
        written > INT_MAX)
        return -1;
    return static_cast<int>(written);
}

int base64_decode_rtsp(void* out, size_t out_size, const char* in, size_t length)
{
    if (!out || (!in && length > 0)) return -1;
    // Groups of four only: a cut element must not decode to a shorter set.
    if (length % 4 != 0) return -1;
    for (size_t i = 0; i < length; i++) {
        // The library would skip line breaks and spaces; a parameter set has none.
        if (in[i] == ' ' || in[i] == '\r' || in[i] == '\n') return -1;
    }
    size_t written = 0;
    if (mbedtls_base64_decode(static_cast<unsigned char*>(out), out_size, &written,
                              reinterpret_cast<const unsigned char*>(in), length) != 0 ||
        written > INT_MAX)
        return -1;
    return static_cast<int>(written);
}
