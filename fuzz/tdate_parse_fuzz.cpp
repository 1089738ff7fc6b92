// Fuzz target: the HTTP date parser on any text, up to a request's size.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webserver/tdate_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 50100) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const time_t t = tdate_parse(text.c_str());
    // Nothing before 1970 and nothing wrapped.
    if (t < -1) abort();
    return 0;
}
