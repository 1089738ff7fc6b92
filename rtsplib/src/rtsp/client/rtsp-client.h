// RTSP/1.0 client session of one presentation: DESCRIBE (Basic or Digest
// authentication), SETUP of the kept media, PLAY and TEARDOWN over one TCP
// connection, each request waiting for its reply. Everything runs in the
// caller's thread (the stream connection thread); a session has no locks.
#pragma once
#include "rtsplib/src/rtsp/source/rtsp-header-rtp-info.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct rtsp_client_t;
struct rtsp_parser_t;
class RtspFramer;

// Codes handed to `onerror`; 7 (PAUSE) is never raised.
enum {
    RTSP_ERROR_DESCRIBE = 4,
    RTSP_ERROR_SETUP = 5,
    RTSP_ERROR_PLAY = 6,
    RTSP_ERROR_PAUSE = 7,
    RTSP_ERROR_TEARDOWN = 8,
};

enum {
    RTSP_CLIENT_CREDENTIAL_SIZE = 128, // user name and password buffers of `onauth`
    RTSP_CLIENT_URI_MAX = 255,         // request URL, Content-Base, Content-Location, joined URIs
    RTSP_CLIENT_SESSION_MAX = 128,     // characters of a session identifier
    RTSP_CLIENT_SPROP_MAX = 511,       // characters of a parameter-set text
    RTSP_CLIENT_ADDRESS_MAX = 64,      // characters of a Transport destination or source
};

// Media kinds and payload codes (by encoding name) of RtspMediaSetupInfo.
enum {
    RTSP_MEDIA_VIDEO = 1,
    RTSP_MEDIA_AUDIO = 2,
};

enum {
    RTSP_PAYLOAD_PCMU = 0,
    RTSP_PAYLOAD_PCMA = 8,
    RTSP_PAYLOAD_G726_32 = 23,
    RTSP_PAYLOAD_H264 = 96,
    RTSP_PAYLOAD_MPEG4_GENERIC = 97,
    RTSP_PAYLOAD_H265 = 98,
    RTSP_PAYLOAD_WAV = 108,
};

// What the glue wants for one media, filled by `rtpport` before its SETUP.
struct RtspTransportRequest {
    int transport;      // 1 UDP, 2 TCP (interleaved)
    int multicast;      // 1 multicast (UDP only)
    uint16_t rtp_port;  // UDP: client RTP port (multicast: the group's port pair)
    uint16_t rtcp_port;
    int channel1;       // TCP: interleaved channels
    int channel2;
};

// One kept media after its SETUP, handed to `onsetup` (fields in this order).
struct RtspMediaSetupInfo {
    int kind;       // RTSP_MEDIA_VIDEO or RTSP_MEDIA_AUDIO
    int payload;    // RTSP_PAYLOAD_* of its last recognised format
    unsigned clock_rate;
    int transport;  // 1 UDP, 2 TCP
    int multicast;
    uint16_t client_rtp_port, client_rtcp_port; // unicast
    uint16_t server_rtp_port, server_rtcp_port; // unicast; multicast: the port pair
    char destination[RTSP_CLIENT_ADDRESS_MAX + 1];
    char source[RTSP_CLIENT_ADDRESS_MAX + 1];
    int ttl;        // multicast
    int interleaved1, interleaved2;
    char sprop[RTSP_CLIENT_SPROP_MAX + 1]; // "sprop-parameter-sets" of H.264; empty otherwise
    // "sprop-vps", "sprop-sps" and "sprop-pps" of H.265 (Base64 comma lists); empty otherwise.
    char sprop_vps[RTSP_CLIENT_SPROP_MAX + 1];
    char sprop_sps[RTSP_CLIENT_SPROP_MAX + 1];
    char sprop_pps[RTSP_CLIENT_SPROP_MAX + 1];
};

// Called by `send` with the exchange's result (0, or -1 when it failed) and
// the parsed reply (none on failure); returns the step's result.
using rtsp_client_onreply = int (*)(rtsp_client_t* rtsp, int result, rtsp_parser_t* reply);

// Handler table, copied into the session. Every handler except `send` gets
// the handler parameter first; `send` gets the transport.
struct RtspClientHandler {
    int (*send)(void* transport, const char* uri, const void* req, size_t bytes, rtsp_client_t* rtsp,
                rtsp_client_onreply onreply);
    int (*rtpport)(void* param, int media, RtspTransportRequest* req); // media counts from 1
    int (*onsetup)(void* param, const RtspMediaSetupInfo* media, int count);
    int (*onauth)(void* param, char user[RTSP_CLIENT_CREDENTIAL_SIZE], char password[RTSP_CLIENT_CREDENTIAL_SIZE]);
    int (*onteardown)(void* param);
    // start/end in ms and scale, each none when the reply gives none.
    int (*onplay)(void* param, const uint64_t* start, const uint64_t* end, const double* scale,
                  const rtsp_header_rtp_info_t* rtpinfo, int count);
    int (*onpause)(void* param);
    int (*onerror)(void* param, int code); // result ignored
};
static_assert(sizeof(RtspClientHandler) == 8 * sizeof(void*), "eight pointer-sized slots");

rtsp_client_t* rtsp_client_create(const RtspClientHandler* handler, void* transport, void* param);
// Sends TEARDOWN when the session was opened and not yet closed, then frees it.
void rtsp_client_destroy(rtsp_client_t* rtsp);
// DESCRIBE, then SETUP of every kept media and `onsetup`. 0 or -1.
int rtsp_client_open(rtsp_client_t* rtsp, const char* url);
// PLAY from `npt` ms (none: from 0) at `speed` (none: not sent). 0 or -1.
int rtsp_client_play(rtsp_client_t* rtsp, const uint64_t* npt, const float* speed);
// TEARDOWN, once. 0 or -1.
int rtsp_client_close(rtsp_client_t* rtsp);
int rtsp_media_count(const rtsp_client_t* rtsp);

// Keep-alive of a playing session, for servers that end a silent session
// after the timeout their Session header announced. Used by one thread at a
// time: the keep-alive thread between PLAY and the stop.
// The announced timeout in seconds (the PLAY reply's, else the SETUP
// reply's), or 0 when none was.
int rtsp_client_session_timeout(const rtsp_client_t* rtsp);
// The next keep-alive request on the aggregate URI with the session:
// GET_PARAMETER without a body, or OPTIONS once a server refused that. 0
// with the request and its CSeq, or -1.
int rtsp_client_keepalive_request(rtsp_client_t* rtsp, std::string* req, unsigned* cseq);
// A reply met during play: its CSeq and status. 405 or 501 to a
// GET_PARAMETER turns later keep-alives into OPTIONS; other failures are
// only printed. Replies to anything else are ignored.
void rtsp_client_keepalive_reply(rtsp_client_t* rtsp, unsigned cseq, int status);

// The TCP transport: one RTSP connection with its framer. Interleaved '$'
// frames met while waiting for a reply go to `ondata` when one is given and
// are dropped otherwise; bytes after a reply stay in the framer.
struct rtsp_client_tcp_transport_t;
using rtsp_client_ondata = void (*)(void* param, uint8_t channel, const void* data, size_t bytes);

rtsp_client_tcp_transport_t* rtsp_client_tcp_transport_create(rtsp_client_ondata ondata, void* param);
int rtsp_client_tcp_transport_destroy(rtsp_client_tcp_transport_t* transport);
// Connects to the URL's host and port (554 by default) within 2 s per
// address; an existing connection to the same place is kept. The socket, or -1.
int rtsp_client_connect(rtsp_client_tcp_transport_t* transport, const char* url);
int rtsp_client_disconnect(rtsp_client_tcp_transport_t* transport);
// The `send` handler: sends the request and waits for its reply (1 s per
// read, 10 s in all), skipping interleaved frames and replies to other CSeqs.
int rtsp_client_tcp_transport_request(void* transport, const char* uri, const void* req, size_t bytes,
                                      rtsp_client_t* rtsp, rtsp_client_onreply onreply);
// The connection's framer (none when not connected). Between PLAY and the
// sink's stop the TCP sink reads through it; the session reads it otherwise.
RtspFramer* rtsp_client_tcp_transport_framer(rtsp_client_tcp_transport_t* transport);
