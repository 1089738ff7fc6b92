// Test side of an RTSP client session: a handler table that records what the
// session reports (errors, media, play values) and asks for the transport of
// a chosen kind, with the TCP transport under it. One per test.
#pragma once
#include "rtsplib/src/rtsp/client/rtsp-client.h"
#include "rtsplib/src/rtsp/source/rtsp-framer.h"

#include <cstring>
#include <string>
#include <vector>

// The same value goes to the harness, whose rtpport() picks the transport to ask for, and to
// transportReply(), which words the matching answer. Both treat an unlisted value as unicast UDP.
enum { MODE_UDP = 1, MODE_TCP = 2, MODE_MULTICAST = 3 };

class SessionHarness {
public:
    explicit SessionHarness(int mode, std::string user = "", std::string password = "")
        : m_mode(mode), m_user(std::move(user)), m_password(std::move(password))
    {
        RtspClientHandler h{};
        h.send = rtsp_client_tcp_transport_request;
        h.rtpport = &SessionHarness::rtpport;
        h.onsetup = &SessionHarness::onsetup;
        h.onauth = &SessionHarness::onauth;
        h.onteardown = &SessionHarness::onteardown;
        h.onplay = &SessionHarness::onplay;
        h.onerror = &SessionHarness::onerror;
        // The transport has to exist first because the client is created with it. The last
        // argument, this, comes back to the callbacks as p and is cast by self(), so the harness
        // must stay at one address while the client lives.
        transport = rtsp_client_tcp_transport_create(nullptr, nullptr);
        rtsp = rtsp_client_create(&h, transport, this);
    }
    ~SessionHarness()
    {
        // The client goes first, since it was created on top of the transport.
        rtsp_client_destroy(rtsp);
        rtsp_client_tcp_transport_destroy(transport);
    }

    // Connect, DESCRIBE and SETUPs.
    int open(const std::string& url)
    {
        // A failed connection gives -2, so a test that expects -1 from open() also shows that the
        // connection was made and the conversation failed.
        if (rtsp_client_connect(transport, url.c_str()) < 0) return -2;
        return rtsp_client_open(rtsp, url.c_str());
    }
    // npt counts milliseconds: 1005 is sent as "Range: npt=1.005-". With null the first PLAY asks
    // for "npt=0.000-".
    int play(const uint64_t* npt = nullptr) { return rtsp_client_play(rtsp, npt, nullptr); }
    int close() { return rtsp_client_close(rtsp); }
    RtspFramer* framer() { return rtsp_client_tcp_transport_framer(transport); }

    rtsp_client_tcp_transport_t* transport = nullptr;
    rtsp_client_t* rtsp = nullptr;
    std::vector<int> errors;
    std::vector<RtspMediaSetupInfo> media;
    int setupCalls = 0, authCalls = 0, teardownCalls = 0, playCalls = 0;
    bool hasStart = false, hasEnd = false, hasScale = false;
    // onplay() writes these only when it is given a value, so read them only where hasStart or
    // hasEnd is set.
    uint64_t start = 0, end = 0;
    std::vector<rtsp_header_rtp_info_t> rtpinfo;
    int setupResult = 0;
    uint16_t udpBase = 5000; // client ports of the first media; +4 for the next

private:
    static SessionHarness* self(void* p) { return static_cast<SessionHarness*>(p); }

    // media counts from 1. For the second media i is 1, which gives channels 2 and 3 over TCP, or
    // ports 5004 and 5005 with the default udpBase. udpBase is read during this call, so a test
    // has to change it before open().
    static int rtpport(void* p, int media, RtspTransportRequest* req)
    {
        const int i = media - 1;
        switch (self(p)->m_mode) {
        case MODE_TCP: *req = {2, 0, 0, 0, 2 * i, 2 * i + 1}; break;
        case MODE_MULTICAST:
            *req = {1, 1, static_cast<uint16_t>(self(p)->udpBase + 4 * i),
                    static_cast<uint16_t>(self(p)->udpBase + 1 + 4 * i), 0, 0};
            break;
        default:
            *req = {1, 0, static_cast<uint16_t>(self(p)->udpBase + 4 * i),
                    static_cast<uint16_t>(self(p)->udpBase + 1 + 4 * i), 0, 0};
        }
        return 0;
    }
    static int onsetup(void* p, const RtspMediaSetupInfo* m, int count)
    {
        self(p)->setupCalls++;
        self(p)->media.assign(m, m + count);
        return self(p)->setupResult;
    }
    static int onauth(void* p, char* user, char* password)
    {
        self(p)->authCalls++;
        // snprintf cuts a value that is too long and still terminates it, so both buffers must
        // hold RTSP_CLIENT_CREDENTIAL_SIZE characters.
        snprintf(user, RTSP_CLIENT_CREDENTIAL_SIZE, "%s", self(p)->m_user.c_str());
        snprintf(password, RTSP_CLIENT_CREDENTIAL_SIZE, "%s", self(p)->m_password.c_str());
        return 0;
    }
    static int onteardown(void* p)
    {
        self(p)->teardownCalls++;
        return 0;
    }
    static int onplay(void* p, const uint64_t* start, const uint64_t* end, const double* scale,
                      const rtsp_header_rtp_info_t* info, int count)
    {
        SessionHarness* h = self(p);
        h->playCalls++;
        // A null pointer means the reply gave no such value, as with "npt=now-", which has no
        // start.
        h->hasStart = start != nullptr;
        h->hasEnd = end != nullptr;
        h->hasScale = scale != nullptr;
        if (start) h->start = *start;
        if (end) h->end = *end;
        h->rtpinfo.assign(info, info + count);
        return 0;
    }
    static int onerror(void* p, int code)
    {
        self(p)->errors.push_back(code);
        return 0;
    }

    int m_mode;
    std::string m_user, m_password;
};

// Script pieces: one H.264 video and one AAC audio media (video first), and
// replies the way an encoder words them. "{cseq}" is filled by the server.
#include "rtsp_script_server.h"

// Video comes first with trackID=0, but the session sets up the audio first, so the first SETUP
// names trackID=1.
inline const std::string kSessionSdp =
    "v=0\r\n"
    "o=- 1 1 IN IP4 127.0.0.1\r\n"
    "s=live\r\n"
    "t=0 0\r\n"
    "a=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAKeKQFAe2AtwEBAaQeJEV,aM48gA==\r\n"
    "a=control:trackID=0\r\n"
    "m=audio 0 RTP/AVP 97\r\n"
    "a=rtpmap:97 MPEG4-GENERIC/48000/2\r\n"
    "a=fmtp:97 streamtype=5;mode=AAC-hbr;config=1190;sizeLength=13;indexLength=3;indexDeltaLength=3\r\n"
    "a=control:trackID=1\r\n";

using ScriptStep = RtspScriptServer::Step;

inline ScriptStep answer(const std::string& bytes, int delayMs = 0)
{
    ScriptStep s;
    s.segments.push_back({bytes, delayMs});
    return s;
}

inline std::string describeOk(const std::string& base, const std::string& type = "application/sdp")
{
    return RtspScriptServer::reply(200, "Content-Base: " + base + "\r\nContent-Type: " + type + "\r\n", kSessionSdp);
}

// media is the place in the order of SETUPs, not the trackID. Place 1 gives interleaved=2-3, or
// client_port=5004-5005, or group 224.3.0.2. The ports repeat the harness's default udpBase and
// don't follow a changed one.
inline std::string transportReply(int mode, int media)
{
    const std::string i = std::to_string(2 * media), j = std::to_string(2 * media + 1);
    const std::string c = std::to_string(5000 + 4 * media) + "-" + std::to_string(5001 + 4 * media);
    switch (mode) {
    case MODE_TCP: return "RTP/AVP/TCP;unicast;interleaved=" + i + "-" + j + ";ssrc=5F3E2D1C;mode=\"PLAY\"";
    case MODE_MULTICAST:
        return "RTP/AVP;multicast;destination=224.3.0." + std::to_string(media + 1) + ";port=" + c +
               ";ttl=16;mode=\"PLAY\"";
    default: return "RTP/AVP;unicast;client_port=" + c + ";server_port=6970-6971;ssrc=1A2B3C4D;mode=\"PLAY\"";
    }
}

// The client sends back only the part before the semicolon: "12345678".
inline std::string setupOk(int mode, int media, const std::string& session = "12345678;timeout=60")
{
    return RtspScriptServer::reply(200, "Transport: " + transportReply(mode, media) + "\r\nSession: " + session +
                                            "\r\n");
}

inline std::string playOk(const std::string& headers = "Range: npt=now-\r\nSession: 12345678\r\n")
{
    return RtspScriptServer::reply(200, headers);
}

inline std::string teardownOk() { return RtspScriptServer::reply(200); }

// DESCRIBE, both SETUPs, PLAY and TEARDOWN answered plainly.
inline std::vector<ScriptStep> plainScript(int mode, const std::string& base)
{
    // The steps stand in the order of the requests, so tests that alter one rely on its index: 0
    // DESCRIBE, 1 and 2 SETUP, 3 PLAY, 4 TEARDOWN.
    return {answer(describeOk(base)), answer(setupOk(mode, 0)), answer(setupOk(mode, 1)), answer(playOk()),
            answer(teardownOk())};
}
