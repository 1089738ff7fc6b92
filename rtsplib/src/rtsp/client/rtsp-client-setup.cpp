// SETUP step of the RTSP client: one request per kept media in turn, the
// session identifier and Transport of each reply, then the media records
// handed to `onsetup`. Used only by the stream connection thread.
#include "rtsplib/src/rtsp/client/rtsp-client-internal.h"
#include "rtsplib/src/rtsp/source/rtsp-parser.h"

#include <cstdio>
#include <cstring>

namespace {

int setupOnreply(rtsp_client_t* rtsp, int result, rtsp_parser_t* reply)
{
    if (rtsp->status != RTSP_SETUP) {
        printf("[SETUP] status err!\n");
        return -1;
    }
    // Keeps the index into `media` below within range.
    if (rtsp->progress >= rtsp->media.size()) {
        printf("[SETUP] progress>media_count\n");
        return -1;
    }
    if (result != 0 || !reply) return -1;
    // Kept in the session so rtsp_client_setup_all can tell a refused port from other failures.
    // When no reply came, the line above returns first and the code stays 0.
    rtsp->setup_code = rtsp_get_status_code(reply);
    if (rtsp->setup_code != 200) {
        printf("[SETUP] status code %d\n", rtsp_get_status_code(reply));
        return -1;
    }
    const char* session = rtsp_get_header_by_name(reply, "Session");
    const char* transport = rtsp_get_header_by_name(reply, "Transport");
    if (!session) {
        printf("[%s]session %p!!!!!\n", "rtsp_client_media_setup_onreply", static_cast<const void*>(session));
        return -1;
    }
    rtsp_media_t& m = rtsp->media[rtsp->progress];
    rtsp_header_transport_t t;
    if (!transport || rtsp_header_transport(transport, &t) != 0) {
        printf("[%s]session %p,transport %p!!!!!\n", "rtsp_client_media_setup_onreply",
               static_cast<const void*>(session), static_cast<const void*>(transport));
        return -1;
    }
    // The identifier ends at the first ';' ("12345678;timeout=60").
    std::string id(session, strcspn(session, ";"));
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
    // A value such as ";timeout=60" has nothing before the ';' and ends here.
    if (id.empty()) {
        printf("[%s]session %p!!!!!\n", "rtsp_client_media_setup_onreply", static_cast<const void*>(session));
        return -1;
    }
    if (id.size() > RTSP_CLIENT_SESSION_MAX) {
        printf("session length > %d\n", RTSP_CLIENT_SESSION_MAX);
        return -1;
    }
    // Stored only once the whole reply has been accepted, so a refused one leaves the media record
    // as it was.
    m.session = id;
    m.transport = t;
    // Gets the full header value, since the timeout stands after the ';' where the identifier was
    // cut.
    rtsp_client_session_timeout_from(rtsp, session);
    // The first reply sets the session identifier that later SETUP requests and the aggregate PLAY
    // send.
    if (rtsp->progress == 0) {
        rtsp->session = id;
    } else if (id != rtsp->session) {
        // A differing identifier is reported as a SETUP error, but the step goes on: this media
        // keeps its own one for a per-media PLAY, and the session keeps the first.
        printf("first session %s\n", rtsp->session.c_str());
        printf("second session %s\n", id.c_str());
        rtsp_client_onerror(rtsp, RTSP_ERROR_SETUP);
    }
    // Marks this media as accepted; rtsp_client_setup_all checks for exactly this step forward.
    rtsp->progress++;
    return 0;
}

// `groupPort`: a multicast SETUP names the group's port pair it asks for.
int setup(rtsp_client_t* rtsp, size_t i, bool groupPort)
{
    const rtsp_media_t& m = rtsp->media[i];
    const RtspTransportRequest& r = m.request;
    std::string req;
    if (rtsp_client_request_head(rtsp, "SETUP", m.uri, &req) != 0) return -1;
    // The first request has no identifier to send yet; later ones join the session that the first
    // reply opened.
    if (i > 0) req += "Session: " + rtsp->session + "\r\n";
    // Large enough for every form below: the unicast line has 39 characters before its ports, so
    // two ten-digit numbers, the dash and the line end make 62.
    char transport[96];
    // Multicast is tested before the transport number, so a group request never takes the TCP or
    // unicast form.
    if (r.multicast && groupPort)
        snprintf(transport, sizeof transport, "Transport: RTP/AVP;multicast;port=%u-%u\r\n", unsigned(r.rtp_port),
                 unsigned(r.rtcp_port));
    else if (r.multicast)
        snprintf(transport, sizeof transport, "Transport: RTP/AVP;multicast\r\n");
    else if (r.transport == 2)
        snprintf(transport, sizeof transport, "Transport: RTP/AVP/TCP;interleaved=%u-%u\r\n",
                 unsigned(r.channel1), unsigned(r.channel2));
    else
        snprintf(transport, sizeof transport, "Transport: RTP/AVP;unicast;client_port=%u-%u\r\n",
                 unsigned(r.rtp_port), unsigned(r.rtcp_port));
    req += transport;
    req += std::string("User-Agent: ") + kRtspUserAgent + "\r\n\r\n";
    return rtsp_client_send(rtsp, m.uri, req, setupOnreply);
}

void copyText(char* out, size_t size, const char* in)
{
    // Cuts a text that is too long at size - 1 characters and ends it in either case.
    snprintf(out, size, "%s", in);
}

RtspMediaSetupInfo infoOf(const rtsp_media_t& m, int position)
{
    RtspMediaSetupInfo info{};
    const rtsp_header_transport_t& t = m.transport;
    info.kind = m.kind ? m.kind : position;
    info.payload = m.code;
    // The rate stays 0 when the media has no recognised format.
    if (m.format >= 0) info.clock_rate = m.formats[m.format].rate;
    // Uses the request's numbering: 1 for UDP, 2 for anything else.
    info.transport = t.transport == RTSP_TRANSPORT_RTP_UDP ? 1 : 2;
    info.multicast = t.multicast;
    // A reply that leaves out what was asked for keeps the request's values.
    info.client_rtp_port = t.client_port1 ? t.client_port1 : m.request.rtp_port;
    // Tests the first port, like the line above, so both ports come from the same side. A reply
    // naming 5000-5001 replaces a requested 6000-6001 as a pair.
    info.client_rtcp_port = t.client_port1 ? t.client_port2 : m.request.rtcp_port;
    if (t.multicast) {
        // A reply without a port pair keeps the one asked for.
        info.server_rtp_port = t.port1 ? t.port1 : m.request.rtp_port;
        info.server_rtcp_port = t.port1 ? t.port2 : m.request.rtcp_port;
    } else {
        // The request holds no server ports for unicast, so the reply's values are passed on as
        // they are.
        info.server_rtp_port = t.server_port1;
        info.server_rtcp_port = t.server_port2;
    }
    copyText(info.destination, sizeof info.destination, t.destination);
    copyText(info.source, sizeof info.source, t.source);
    info.ttl = t.ttl;
    // Channel 0 is valid, so a negative number, not zero, marks a reply without channels. The
    // second channel follows the same test to keep the pair together.
    info.interleaved1 = t.interleaved1 >= 0 ? t.interleaved1 : m.request.channel1;
    info.interleaved2 = t.interleaved1 >= 0 ? t.interleaved2 : m.request.channel2;
    if (m.code == RTSP_PAYLOAD_H264 && m.format >= 0)
        copyText(info.sprop, sizeof info.sprop, m.formats[m.format].sprop.c_str());
    if (m.code == RTSP_PAYLOAD_H265 && m.format >= 0) {
        const rtsp_media_format_t& f = m.formats[m.format];
        copyText(info.sprop_vps, sizeof info.sprop_vps, f.vps.c_str());
        copyText(info.sprop_sps, sizeof info.sprop_sps, f.sps.c_str());
        copyText(info.sprop_pps, sizeof info.sprop_pps, f.pps.c_str());
    }
    return info;
}

} // namespace

int rtsp_client_setup_all(rtsp_client_t* rtsp)
{
    for (size_t i = 0; i < rtsp->media.size(); i++) {
        rtsp->progress = i;
        // Cleared before each media, so a request that fails without any reply is not taken for a
        // refused port.
        rtsp->setup_code = 0;
        int r = setup(rtsp, i, true);
        // Servers that choose the group's ports themselves refuse a port
        // asked for (551 or 461): asked once more without one, the reply
        // names the group and its ports.
        const RtspTransportRequest& req = rtsp->media[i].request;
        // Only a request that named a port is worth repeating; with rtp_port 0 the refusal stands.
        if (r != 0 && req.multicast && req.rtp_port != 0 &&
            (rtsp->setup_code == 551 || rtsp->setup_code == 461)) {
            printf("[SETUP] multicast port refused (%d): again without one\n", rtsp->setup_code);
            // setupOnreply indexes the media with this, so the repeated request must start from
            // the same value.
            rtsp->progress = i;
            r = setup(rtsp, i, false);
        }
        // A result of 0 alone is not enough: progress shows that a reply was really accepted for
        // this media.
        if (r != 0 || rtsp->progress != i + 1) return rtsp_client_onerror(rtsp, RTSP_ERROR_SETUP);
    }
    // Built after the last reply, in SETUP order, so the positions from 1 match those given to
    // `rtpport`.
    std::vector<RtspMediaSetupInfo> infos;
    for (size_t i = 0; i < rtsp->media.size(); i++) infos.push_back(infoOf(rtsp->media[i], static_cast<int>(i + 1)));
    // The array is freed when this function returns, so the handler must copy whatever it wants to
    // keep.
    if (rtsp->handler.onsetup &&
        rtsp->handler.onsetup(rtsp->param, infos.data(), static_cast<int>(infos.size())) != 0)
        return rtsp_client_onerror(rtsp, RTSP_ERROR_SETUP);
    return 0;
}
