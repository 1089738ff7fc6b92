// Fuzz target: the WWW-Authenticate challenge reader, and the Authorization
// value made from what it accepts.
#include "rtsplib/src/rtsp/client/rtsp-client-internal.h"

#include <cstdlib>
#include <cstring>
#include <string>

// Only an accepted challenge goes further: its scheme and sizes are checked, then its values build
// the authorization for a DESCRIBE.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    rtsp_auth_challenge_t c;
    if (rtsp_client_challenge_parse(text.c_str(), &c) != 0) return 0;
    if (c.scheme != RTSP_AUTH_BASIC && c.scheme != RTSP_AUTH_DIGEST) abort();
    if (c.realm.size() > RTSP_AUTH_REALM_MAX || c.nonce.size() > RTSP_AUTH_NONCE_MAX ||
        c.algorithm.size() > RTSP_AUTH_ALGORITHM_MAX)
        abort();
    rtsp_client_t rtsp;
    rtsp.auth_scheme = c.scheme;
    rtsp.realm = c.realm;
    rtsp.nonce = c.nonce;
    // The longest user name and password that leave the last byte for the terminator.
    memset(rtsp.usr, 'u', sizeof rtsp.usr - 1);
    memset(rtsp.pwd, 'p', sizeof rtsp.pwd - 1);
    std::string value;
    if (rtsp_client_authorization(&rtsp, "DESCRIBE", "rtsp://h/s", &value) == 0) {
        // A CR or LF copied from the challenge would end the header line and start another one in
        // the request.
        if (value.find_first_of("\r\n") != std::string::npos) abort();
    }
    return 0;
}
