// Fuzz target: the lenient Base64 decoder of Basic credentials; never writes
// past its bound.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webserver/libhttpd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    unsigned char out[499];
    if (b64_decode(text.c_str(), out, sizeof out) > sizeof out) abort();
    return 0;
}
