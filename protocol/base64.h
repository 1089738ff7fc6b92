// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) of the control
// protocol's envelope and its tunnel and firmware data.
// Pure functions: safe from any thread.
#pragma once
#include <cstddef>
#include <cstdint>

// Encodes `len` bytes of `in` into `out`, at most `outSize` characters; no
// terminator is written. Returns the number of characters, or -1 when they
// would not fit.
int base64_encode_tavik(char* out, size_t outSize, const uint8_t* in, size_t len);

// Decodes `len` characters of `in` (a multiple of 4) into `out`, at most
// `outSize` bytes; no terminator is written. A "=" in the third or fourth
// place of the last group shortens it; any character outside the alphabet
// counts as zero bits. Returns the number of bytes, or -1 for a length that is
// not a multiple of 4 or an output that would not fit.
int base64_decode_tavik(uint8_t* out, size_t outSize, const char* in, size_t len);

// Characters of the Base64 text of `len` bytes.
constexpr size_t base64_encoded_size(size_t len) { return (len + 2) / 3 * 4; }
