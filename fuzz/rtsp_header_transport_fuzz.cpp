// Fuzz target: the Transport header parser on any text; what it accepts
// stays inside its fields and ranges.
#include "rtsplib/src/rtsp/source/rtsp-header-transport.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    rtsp_header_transport_t t;
    if (rtsp_header_transport(text.c_str(), &t) != 0) return 0;
    if (t.transport < 1 || t.transport > 3 || (t.multicast != 0 && t.multicast != 1)) abort();
    if (strlen(t.destination) > RTSP_TRANSPORT_ADDRESS_MAX || strlen(t.source) > RTSP_TRANSPORT_ADDRESS_MAX) abort();
    if (t.interleaved1 < -1 || t.interleaved1 > 255 || t.interleaved2 < -1 || t.interleaved2 > 255) abort();
    if (t.ttl < 0 || t.ttl > 255) abort();
    if (t.has_ssrc && t.multicast) abort();
    if (t.multicast && (t.client_port1 || t.server_port1)) abort();
    if (!t.multicast && (t.port1 || t.ttl)) abort();
    return 0;
}
