// Inside of the RTSP client session: the session record and the pieces the
// step files share (request heads, URI joining, media choice, challenges).
// Used only by the stream connection thread that owns the session.
#pragma once
#include "rtsplib/src/rtsp/client/rtsp-client.h"
#include "rtsplib/src/rtsp/source/rtsp-header-transport.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sdp_t;

inline constexpr char kRtspUserAgent[] = "RTSP Lib";

enum {
    RTSP_INIT = 1,
    RTSP_DESCRIBE = 2,
    RTSP_SETUP = 3,
    RTSP_PLAY = 4,
    RTSP_PAUSE = 5,
    RTSP_TEARDWON = 6,
};

enum {
    RTSP_AUTH_NONE = 0,
    RTSP_AUTH_BASIC = 1,
    RTSP_AUTH_DIGEST = 2,
};

enum {
    RTSP_AUTH_REALM_MAX = 127,
    RTSP_AUTH_NONCE_MAX = 127,
    RTSP_AUTH_ALGORITHM_MAX = 31,
    RTSP_MEDIA_FORMATS = 3, // payload numbers of a media line that are read
};

struct rtsp_media_format_t {
    int payload = -1;
    unsigned rate = 0;
    std::string encoding; // at most 31 characters
    std::string sprop;    // H.264 sets; at most RTSP_CLIENT_SPROP_MAX characters
    std::string vps, sps, pps; // H.265 sets (comma lists), each as long at most
};

struct rtsp_media_t {
    std::string uri;
    std::string session;
    rtsp_header_transport_t transport{};
    RtspTransportRequest request{};
    int format_count = 0;
    rtsp_media_format_t formats[RTSP_MEDIA_FORMATS];
    int kind = 0;   // RTSP_MEDIA_* of the last recognised format, 0 for none
    int code = -1;  // its RTSP_PAYLOAD_*
    int format = -1; // its index in `formats`
};

struct rtsp_client_t {
    RtspClientHandler handler{};
    void* transport = nullptr;
    void* param = nullptr;

    int status = RTSP_INIT;
    size_t progress = 0;

    char usr[RTSP_CLIENT_CREDENTIAL_SIZE] = {};
    char pwd[RTSP_CLIENT_CREDENTIAL_SIZE] = {};
    int auth_enabled = 0;
    int auth_scheme = RTSP_AUTH_NONE;
    std::string algorithm, realm, nonce;
    int auth_tries = 0;        // DESCRIBEs sent with credentials
    bool describe_again = false;

    unsigned cseq = 1;
    std::string session;
    int timeout_s = 0;         // the server's session timeout, 0 when none was announced
    int setup_code = 0;        // status of the last SETUP reply

    // Keep-alive during play (the keep-alive thread's alone between PLAY
    // and the stop): OPTIONS once GET_PARAMETER was refused, and the CSeqs
    // of the requests sent, with whether each was a GET_PARAMETER.
    bool keepalive_options = false;
    std::vector<std::pair<unsigned, bool>> keepalive_sent;
    std::vector<rtsp_media_t> media; // the kept media, in SETUP order

    int aggregate = 0;
    std::string aggregate_uri;
    bool play_per_media = false;
    bool teardown_handler_failed = false;

    std::string range, speed;
    std::string url, content_base, content_location;
};

// A parsed WWW-Authenticate value.
struct rtsp_auth_challenge_t {
    int scheme = RTSP_AUTH_NONE;
    std::string realm, nonce, algorithm;
    bool stale = false;
};

// Reads a challenge: schemes and their parameters (token or quoted values);
// Basic wins over Digest wherever it stands. 0, or -1 when no scheme is
// named, the text is malformed, or realm, nonce or algorithm is too long.
int rtsp_client_challenge_parse(const char* value, rtsp_auth_challenge_t* challenge);
// The Authorization value for one request. 0, or -1 when it cannot be made.
int rtsp_client_authorization(const rtsp_client_t* rtsp, const char* method, const std::string& uri,
                              std::string* value);

// "METHOD uri RTSP/1.0", the CSeq line and, after a challenge, the
// Authorization line. 0, or -1 (the step fails).
int rtsp_client_request_head(rtsp_client_t* rtsp, const char* method, const std::string& uri, std::string* out);
// Hands the request to the transport; -1 without sending when a text of the
// server in it holds a line break (CR, LF or NUL outside the line ends).
int rtsp_client_send(rtsp_client_t* rtsp, const std::string& uri, const std::string& req,
                     rtsp_client_onreply onreply);
int rtsp_client_onerror(rtsp_client_t* rtsp, int code);

// URI helpers. An absolute URI has a ':' before its first '/'.
bool rtsp_uri_is_absolute(std::string_view uri);
// `base` and `path` joined with exactly one '/'. 0, or -1 beyond 255 characters.
int rtsp_uri_join(std::string_view base, std::string_view path, std::string* out);
// The aggregate URI from the session-level control and the first nonempty of
// the three bases. 0, or -1 when it would be longer than 255 characters.
int rtsp_client_aggregate_uri(std::string_view content_base, std::string_view content_location,
                              std::string_view url, std::optional<std::string_view> control, std::string* out);
// A media's URI from the aggregate URI and its control. 0 or -1 as above.
int rtsp_client_media_uri(std::string_view aggregate, std::optional<std::string_view> control, std::string* out);
// Which media to set up, in SETUP order, given each media's kind in
// description order (RTSP_MEDIA_*, 0 for unrecognised).
std::vector<int> rtsp_client_select_media(const std::vector<int>& kinds);
// RTSP_PAYLOAD_* of an encoding name (any case), or -1.
int rtsp_client_payload_code(std::string_view encoding);

// Media records, aggregate URI, choice and `rtpport` from a description;
// status 3 on success. 0, or the failing result.
int rtsp_client_sdp(rtsp_client_t* rtsp, const sdp_t* sdp);
// SETUP of every kept media in turn, then `onsetup`. 0 or -1 (error 5 given).
int rtsp_client_setup_all(rtsp_client_t* rtsp);
// Keeps the `timeout=` of a Session header value, when it has one.
void rtsp_client_session_timeout_from(rtsp_client_t* rtsp, const char* session);
