// Test side of an RTSP client session: a handler table that records what the
// session reports (errors, media, play values) and asks for the transport of
// a chosen kind, with the TCP transport under it. One per test.
#pragma once
#include "rtsplib/src/rtsp/client/rtsp-client.h"
#include "rtsplib/src/rtsp/source/rtsp-framer.h"

#include <cstring>
#include <string>
#include <vector>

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
        transport = rtsp_client_tcp_transport_create(nullptr, nullptr);
        rtsp = rtsp_client_create(&h, transport, this);
    }
    ~SessionHarness()
    {
        rtsp_client_destroy(rtsp);
        rtsp_client_tcp_transport_destroy(transport);
    }

    // Connect, DESCRIBE and SETUPs.
    int open(const std::string& url)
    {
        if (rtsp_client_connect(transport, url.c_str()) < 0) return -2;
        return rtsp_client_open(rtsp, url.c_str());
    }
    int play(const uint64_t* npt = nullptr) { return rtsp_client_play(rtsp, npt, nullptr); }
    int close() { return rtsp_client_close(rtsp); }
    RtspFramer* framer() { return rtsp_client_tcp_transport_framer(transport); }

    rtsp_client_tcp_transport_t* transport = nullptr;
    rtsp_client_t* rtsp = nullptr;
    std::vector<int> errors;
    std::vector<RtspMediaSetupInfo> media;
    int setupCalls = 0, authCalls = 0, teardownCalls = 0, playCalls = 0;
    bool hasStart = false, hasEnd = false, hasScale = false;
    uint64_t start = 0, end = 0;
    std::vector<rtsp_header_rtp_info_t> rtpinfo;
    int setupResult = 0;

private:
    static SessionHarness* self(void* p) { return static_cast<SessionHarness*>(p); }

    static int rtpport(void* p, int media, RtspTransportRequest* req)
    {
        const int i = media - 1;
        switch (self(p)->m_mode) {
        case MODE_TCP: *req = {2, 0, 0, 0, 2 * i, 2 * i + 1}; break;
        case MODE_MULTICAST:
            *req = {1, 1, static_cast<uint16_t>(5000 + 4 * i), static_cast<uint16_t>(5001 + 4 * i), 0, 0};
            break;
        default: *req = {1, 0, static_cast<uint16_t>(5000 + 4 * i), static_cast<uint16_t>(5001 + 4 * i), 0, 0};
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
