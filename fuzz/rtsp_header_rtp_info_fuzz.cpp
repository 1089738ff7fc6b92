// Fuzz target: the RTP-Info entry parser on any text.
#include "rtsplib/src/rtsp/source/rtsp-header-rtp-info.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    rtsp_header_rtp_info_t info;
    if (rtsp_header_rtp_info(text.c_str(), &info) == 0) {
        // Sequence number and time stamp must fit the 16 and 32 bits they have in an RTP header,
        // and the URL its limit.
        if (strlen(info.url) > RTSP_RTP_INFO_URL_MAX || info.seq > 0xFFFF || info.rtptime > 0xFFFFFFFFu) abort();
    }
    return 0;
}
