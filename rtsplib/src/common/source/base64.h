// Base64 (RFC 4648, standard alphabet, '=' padding) of the stream client:
// H.264 parameter sets and Basic authentication. Safe from any thread.
#pragma once
#include <cstddef>

// Encodes `length` bytes into `out`, NUL-terminated. Returns the text length,
// or -1 when it and its NUL do not fit in `out_size` bytes.
int base64_encode_rtsp(char* out, size_t out_size, const void* in, size_t length);

// Decodes `length` characters into `out`. Returns the decoded length, or -1
// when the input is not Base64 (its length not a multiple of 4 included) or
// the result does not fit in `out_size` bytes.
int base64_decode_rtsp(void* out, size_t out_size, const char* in, size_t length);
