// Fuzz target: URL splitting, writing back, the RTSP view and query coding.
#include "rtsplib/src/common/source/url.h"
#include "rtsplib/src/common/source/urlcodec.h"

#include <cstdlib>
#include <cstring>
#include <string>

// Puts the same text through the general URL parser, the RTSP one and both coders; none depends on
// another's success.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (url_t* url = url_parse(text.c_str())) {
        const int port = url_getport(url);
        if (port < 0 || port > 65535) abort();
        // An '@' ends the user information, so one left in the host would mean a wrong split.
        if (strchr(url_gethost(url), '@')) abort();
        for (int i = 0; i < url_getparam_count(url); i++) {
            const char* name;
            const char* value;
            if (url_getparam(url, i, &name, &value) != 0) abort();
            if (strlen(name) > URL_PARAM_TEXT_MAX || strlen(value) > URL_PARAM_TEXT_MAX) abort();
        }
        if (url_getparam_count(url) > URL_PARAM_MAX) abort();
        char small[16];
        // The result is the length without terminator. Below 16 the whole text must be in the
        // small buffer; otherwise it gives the size for the second call.
        const int need = url_geturl(url, small, sizeof small);
        if (need >= 0 && static_cast<size_t>(need) < sizeof small && strlen(small) != static_cast<size_t>(need)) abort();
        // A length of 40 makes 41 bytes, and the second call must return 40 again. A negative
        // length skips that call.
        std::string big(static_cast<size_t>(need > 0 ? need : 0) + 1, '\0');
        if (need >= 0 && url_geturl(url, &big[0], big.size()) != need) abort();
        url_geturlpath(url, small, sizeof small);
        url_free(url);
    }
    char host[RTSP_URL_HOST_MAX + 1];
    uint16_t port;
    int transport;
    if (rtsp_url_parse(text.c_str(), &transport, host, &port) == 0 && strlen(host) > RTSP_URL_HOST_MAX) abort();

    char out[64];
    // Success promises a terminated text, so at most 63 characters in the 64 bytes, however long
    // the input.
    if (url_decode(text.data(), static_cast<int>(text.size()), out, sizeof out) == 0 && strlen(out) >= sizeof out)
        abort();
    if (url_encode(text.data(), static_cast<int>(text.size()), out, sizeof out) == 0 && strlen(out) >= sizeof out)
        abort();
    return 0;
}
