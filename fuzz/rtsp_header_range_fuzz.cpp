// Fuzz target: the Range header parser on any text.
#include "rtsplib/src/rtsp/source/rtsp-header-range.h"

#include <cstdlib>
#include <string>

// Accepted text must give a type from the SMPTE to the clock constant and kinds of 1 to 3 for both
// ends; refused text leaves nothing to check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    rtsp_header_range_t range;
    if (rtsp_header_range(text.c_str(), &range) == 0) {
        if (range.type < RTSP_RANGE_SMPTE || range.type > RTSP_RANGE_CLOCK) abort();
        if (range.from_value < 1 || range.from_value > 3 || range.to_value < 1 || range.to_value > 3) abort();
    }
    return 0;
}
