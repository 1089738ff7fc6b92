// Fuzz target: one whole RTSP client session against a hostile server. The
// input is everything the server sends; the session's own steps run on it:
// DESCRIBE (with a 401 challenge, Basic or Digest, and a retry), the
// description with its rtpmap and fmtp attributes and the media choice,
// SETUP of each kept media with its Transport and Session, PLAY with Range,
// Scale and RTP-Info, TEARDOWN; the glue's reading of the H.264 parameter
// sets the description gives. The exchange reads the bytes through a
// framer the way the TCP transport does ('$' frames and replies to other
// CSeqs skipped). Nothing the server says may split a request the session
// sends; every record the session hands over must hold terminated texts.
// Single-threaded.
//
// Input: one flags byte, then the server's bytes. Flags: bits 0-1 the
// transport asked for (0, 3 UDP, 1 TCP, 2 multicast); bit 2 PLAY from a
// position at a speed; bit 3 the core refuses the media (onsetup fails);
// bit 4 no credentials (onauth fails).
#include "rtsplib/src/rtsp/client/rtsp-client-app-internal.h"
#include "rtsplib/src/rtsp/client/rtsp-client-internal.h"
#include "rtsplib/src/rtsp/client/rtsp-client.h"
#include "rtsplib/src/rtsp/source/rtsp-framer.h"
#include "rtsplib/src/rtsp/source/rtsp-parser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Server {
    RtspFramer framer;
    uint8_t flags = 0;
    int requests = 0;
};

bool terminated(const char* p, size_t size) { return memchr(p, '\0', size) != nullptr; }

// Nothing the server said may split the request: no NUL, CR or LF but the
// CR LF line ends, and the one empty line only at its end.
void checkRequest(const void* req, size_t bytes)
{
    const std::string text(static_cast<const char*>(req), bytes);
    const size_t end = text.find("\r\n\r\n");
    bool ok = end != std::string::npos && end + 4 == text.size();
    for (size_t i = 0; ok && i < text.size(); i++) {
        const char c = text[i];
        if (c == '\0') ok = false;
        if (c == '\r') ok = i + 1 < text.size() && text[i + 1] == '\n';
        if (c == '\n') ok = i > 0 && text[i - 1] == '\r';
    }
    if (!ok) {
        fprintf(stderr, "malformed request:\n%s\n", text.c_str());
        abort();
    }
}

long cseqOf(const void* req, size_t bytes)
{
    const std::string text(static_cast<const char*>(req), bytes);
    const size_t at = text.find("\r\nCSeq:");
    return at == std::string::npos ? -1 : strtol(text.c_str() + at + 7, nullptr, 10);
}

int send(void* transport, const char* uri, const void* req, size_t bytes, rtsp_client_t* rtsp,
         rtsp_client_onreply onreply)
{
    Server* s = static_cast<Server*>(transport);
    if (uri == nullptr || ++s->requests > 64) abort();
    checkRequest(req, bytes);
    const long cseq = cseqOf(req, bytes);
    for (;;) {
        RtspFrame frame;
        const int item = s->framer.next(&frame);
        if (item == RTSP_FRAMER_FRAME) continue;
        if (item == RTSP_FRAMER_MESSAGE) {
            rtsp_parser_t* reply = s->framer.parser();
            const char* v = rtsp_get_header_by_name(reply, "CSeq");
            if (v && cseq >= 0) {
                char* end = nullptr;
                const long got = strtol(v, &end, 10);
                if (end != v && got != cseq) continue;
            }
            return onreply(rtsp, 0, reply);
        }
        // The server has nothing more to say, or said something malformed.
        break;
    }
    s->framer.drop_message();
    return onreply(rtsp, -1, nullptr);
}

int rtpport(void* param, int media, RtspTransportRequest* req)
{
    const Server* s = static_cast<Server*>(param);
    if (media < 1 || media > 2) abort();
    const uint16_t base = static_cast<uint16_t>(5000 + 4 * (media - 1));
    switch (s->flags & 3) {
    case 1: *req = {2, 0, 0, 0, 2 * (media - 1), 2 * (media - 1) + 1}; break;
    case 2: *req = {1, 1, base, static_cast<uint16_t>(base + 1), 0, 0}; break;
    default: *req = {1, 0, base, static_cast<uint16_t>(base + 1), 0, 0};
    }
    return 0;
}

int onsetup(void* param, const RtspMediaSetupInfo* media, int count)
{
    if (count < 1 || count > 2) abort();
    for (int i = 0; i < count; i++) {
        const RtspMediaSetupInfo& m = media[i];
        if (!terminated(m.destination, sizeof m.destination) || !terminated(m.source, sizeof m.source) ||
            !terminated(m.sprop, sizeof m.sprop))
            abort();
        if (m.transport != 1 && m.transport != 2) abort();
        // The glue keeps the H.264 parameter sets of "sprop-parameter-sets".
        static RTSP_CLIENT_APP_S* app = new RTSP_CLIENT_APP_S;
        rtsp_app_param_sets(app, m.sprop);
        if (app->u32SpsLen > sizeof app->au8Sps || app->u32PpsLen > sizeof app->au8Pps) abort();
    }
    return (static_cast<Server*>(param)->flags & 8) ? -1 : 0;
}

int onauth(void* param, char user[RTSP_CLIENT_CREDENTIAL_SIZE], char password[RTSP_CLIENT_CREDENTIAL_SIZE])
{
    if (static_cast<Server*>(param)->flags & 16) return -1;
    snprintf(user, RTSP_CLIENT_CREDENTIAL_SIZE, "admin");
    snprintf(password, RTSP_CLIENT_CREDENTIAL_SIZE, "secret");
    return 0;
}

int onteardown(void*) { return 0; }

int onplay(void*, const uint64_t* start, const uint64_t* end, const double* scale, const rtsp_header_rtp_info_t* info,
           int count)
{
    volatile uint64_t sink = 0;
    if (start) sink += *start;
    if (end) sink += *end;
    if (scale) sink += static_cast<uint64_t>(*scale != 0);
    if (count < 0 || count > 5 || (count > 0 && info == nullptr)) abort();
    for (int i = 0; i < count; i++)
        if (strlen(info[i].url) > RTSP_RTP_INFO_URL_MAX) abort();
    (void)sink;
    return 0;
}

int onpause(void*) { return 0; }
int onerror(void*, int) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    Server server;
    server.flags = data[0];
    if (!server.framer.ok() || server.framer.feed(data + 1, size - 1) != 0) abort();
    RtspClientHandler h{};
    h.send = send;
    h.rtpport = rtpport;
    h.onsetup = onsetup;
    h.onauth = onauth;
    h.onteardown = onteardown;
    h.onplay = onplay;
    h.onpause = onpause;
    h.onerror = onerror;
    rtsp_client_t* rtsp = rtsp_client_create(&h, &server, &server);
    if (rtsp == nullptr) abort();
    if (rtsp_client_open(rtsp, "rtsp://127.0.0.1:554/live") == 0) {
        const uint64_t npt = 61500;
        const float speed = 2.0f;
        if (server.flags & 4)
            rtsp_client_play(rtsp, &npt, &speed);
        else
            rtsp_client_play(rtsp, nullptr, nullptr);
    }
    rtsp_client_destroy(rtsp);
    return 0;
}
