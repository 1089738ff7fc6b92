// Shared by the control-protocol fuzz targets: their input is one flags byte,
// then the datagram. Flag bit 0 takes the rest as it is (a raw datagram),
// else it is Base64-encoded first, so that the fuzzer works on the JSON text.
// Single-threaded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/base64.h"

struct FuzzDatagram {
    uint8_t flags = 0;
    std::string text;  // the datagram as it arrives
};

// False when the input has not even the flags byte.
inline bool fuzzDatagram(const uint8_t* data, size_t size, FuzzDatagram* out)
{
    if (size < 1) return false;
    out->flags = data[0];
    const uint8_t* in = data + 1;
    const size_t n = size - 1;
    if (out->flags & 1) {
        out->text.assign(reinterpret_cast<const char*>(in), n);
        return true;
    }
    out->text.resize(base64_encoded_size(n));
    const int k = base64_encode_tavik(&out->text[0], out->text.size(), in, n);
    if (k < 0) abort();
    out->text.resize(static_cast<size_t>(k));
    return true;
}
