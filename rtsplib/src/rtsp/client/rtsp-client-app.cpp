// The stream client's face towards the core: start and stop of one live
// stream, the session handlers that bind the RTP sockets and run the sink,
// and the sink callbacks that hand NAL units and audio frames to the core.
// Start, stop and the session handlers run in the core's stream connection
// thread; the sink callbacks on "sink_udp" or "pool_worker".
#include "rtsplib/src/rtsp/client/rtsp-client-app-internal.h"

#include "protocol/Protocolenvelope.h"
#include "rtsplib/src/common/source/base64.h"
#include "rtsplib/src/rtsp/source/rtp-socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Builds one live stream object and drives it from connection to teardown.
// RTSPCLIENT_LiveStreamStart connects and opens the session, whose handlers choose the transport,
// bind the sockets and create the sink; rtsp_onplay then gives the core the description and sets
// the sink playing. From there the sink's callbacks turn units and frames into records for the
// core's table. One RTSP_CLIENT_APP_S holds all state and is the param of handlers and callbacks
// alike. Once that object is set up, a failed start and the stop both end in teardownStream, whose
// order of steps matters.
constexpr char kBoxIface[] = "eth0";
// One byte is kept back for the terminator; setupMedia uses the rest as the precision when it
// copies a media's source.
constexpr size_t kSourceMax = sizeof(MediaSinkUdpParam{}.azSource) - 1;

RTSP_CLIENT_APP_S* self(void* param) { return static_cast<RTSP_CLIENT_APP_S*>(param); }

// Closes the RTP and RTCP sockets only: the RTSP connection's descriptor is kept apart in
// s32CtrlSock and belongs to the transport. Each slot goes back to -1, so a second call does
// nothing and setupMedia sees the slot as free.
void closeSockets(RTSP_CLIENT_APP_S* app)
{
    for (int& fd : app->as32Sock) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

// Passes a state code to the core with the stream's own table. A nonzero result is only printed;
// it does not stop the stream.
void reportState(RTSP_CLIENT_APP_S* app, uint32_t code)
{
    if (app->stFunc.onState && app->stFunc.onState(&app->stFunc, code, 0) != 0) printf("Function onState err!\n");
}

// A socket on the group's port that has joined the group on the box
// interface only: nothing may reach another link. -1 on failure (printed).
int multicastSocket(const char* group, uint16_t port)
{
    const int fd = socket_udp_bind(nullptr, port);
    if (fd < 0) {
        printf("socket_udp_bind err!\n");
        printf("socket_udp_multicast_create err!\n");
        return -1;
    }
    ip_mreq mreq{};
    char local[INET_ADDRSTRLEN] = {};
    // Starts as a failure, so that an unreadable group or a missing interface address ends in the
    // same clean-up as a refused join.
    int r = -1;
    if (inet_pton(AF_INET, group, &mreq.imr_multiaddr) == 1 && getEthIP(kBoxIface, local, sizeof local) == 0 &&
        inet_pton(AF_INET, local, &mreq.imr_interface) == 1)
        r = setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq);
    if (r != 0) {
        printf("IP_ADD_MEMBERSHIP r=%d\n", r);
        printf("socket_multicast_join err!\n");
        close(fd);
        printf("socket_udp_multicast_create err!\n");
        return -1;
    }
    return fd;
}

// The expected (transport, multicast) of a transport code, or false.
bool expectedTransport(int code, int* transport, int* multicast)
{
    switch (code) {
    case RTSP_CLIENT_TRANSPORT_UDP: *transport = 1, *multicast = 0; return true;
    case RTSP_CLIENT_TRANSPORT_TCP: *transport = 2, *multicast = 0; return true;
    case RTSP_CLIENT_TRANSPORT_MULTICAST: *transport = 1, *multicast = 1; return true;
    default: return false;
    }
}

// Binds the media's sockets and fills its half of the sink parameters.
// 0, or -1 (printed) with nothing of this media left open.
int setupMedia(RTSP_CLIENT_APP_S* app, const RtspMediaSetupInfo& m, MediaSinkUdpParam& udp, MediaSinkTcpParam& tcp)
{
    const bool video = m.kind == RTSP_MEDIA_VIDEO;
    // Points at a pair of slots: socks[0] is the RTP socket and socks[1] the RTCP socket, so the
    // RTCP slot of each kind has to follow its RTP slot directly in as32Sock.
    int* socks = &app->as32Sock[video ? RTSP_APP_VIDEO_RTP : RTSP_APP_AUDIO_RTP];
    // Interleaved media arrive over the RTSP connection, so no socket is opened and the slots stay
    // as they are; the sink tells the packets apart by the two channel numbers.
    if (m.transport == 2) {
        if (video) {
            tcp.bVideo = 1;
            tcp.s32VideoPayload = m.payload;
            tcp.s32VideoRtpChannel = m.interleaved1;
            tcp.s32VideoRtcpChannel = m.interleaved2;
        } else {
            tcp.bAudio = 1;
            tcp.s32AudioPayload = m.payload;
            tcp.s32AudioRtpChannel = m.interleaved1;
            tcp.s32AudioRtcpChannel = m.interleaved2;
        }
        return 0;
    }
    // Two media of one kind would share a slot: the first one's sockets
    // would be lost.
    if (socks[0] >= 0 || socks[1] >= 0) {
        printf("media kind(%d) twice err!\n", m.kind);
        return -1;
    }
    int rtp = -1, rtcp = -1;
    uint16_t ports[2];
    if (m.multicast) {
        if (!m.destination[0]) {
            printf("multicast ip null\n");
            return -1;
        }
        // Multicast packets are sent to the group's own port, so the server's RTP port is bound
        // here, not a client port. No RTCP socket is opened: rtcp stays -1 and is passed on like
        // that.
        rtp = multicastSocket(m.destination, m.server_rtp_port);
        if (rtp < 0) return -1;
        ports[0] = m.server_rtp_port;
        ports[1] = m.server_rtcp_port;
    } else {
        rtp = socket_udp_bind(nullptr, m.client_rtp_port);
        // Skipped when the RTP bind failed, so the one test of rtcp below covers both failures; an
        // RTP socket that did open is closed there.
        rtcp = rtp >= 0 ? socket_udp_bind(nullptr, m.client_rtcp_port) : -1;
        if (rtcp < 0) {
            if (rtp >= 0) close(rtp);
            printf("socket_udp_bind err!\n");
            return -1;
        }
        // The sockets sit on the client's ports, while the sink is given the server's ports, the
        // other end of each pair.
        ports[0] = m.server_rtp_port;
        ports[1] = m.server_rtcp_port;
    }
    if (m.source[0]) snprintf(udp.azSource, sizeof udp.azSource, "%.*s", static_cast<int>(kSourceMax), m.source);
    // The slots are filled only after every bind has succeeded. From here on the app owns the
    // sockets, and a later failure in rtsp_onopen closes them through closeSockets.
    socks[0] = rtp;
    socks[1] = rtcp;
    if (video) {
        udp.bVideo = 1;
        udp.s32VideoPayload = m.payload;
        udp.s32VideoRtpSock = rtp;
        udp.s32VideoRtcpSock = rtcp;
        udp.au16VideoPort[0] = ports[0];
        udp.au16VideoPort[1] = ports[1];
    } else {
        udp.bAudio = 1;
        udp.s32AudioPayload = m.payload;
        udp.s32AudioRtpSock = rtp;
        udp.s32AudioRtcpSock = rtcp;
        udp.au16AudioPort[0] = ports[0];
        udp.au16AudioPort[1] = ports[1];
    }
    return 0;
}

// The stream description's part of one media. 0, or -1 (printed).
int describeMedia(RTSP_CLIENT_APP_S* app, const RtspMediaSetupInfo& m)
{
    RTSP_CLIENT_STREAM_INFO_S& info = app->stInfo;
    if (m.kind == RTSP_MEDIA_VIDEO) {
        // Both decoders run whatever the payload is, since each only fills its own fields;
        // sink_onvideo later picks the sets that fit the payload it receives.
        rtsp_app_param_sets(app, m.sprop);
        rtsp_app_h265_sets(app, m.sprop_vps, m.sprop_sps, m.sprop_pps);
        info.u32Width = 1920;
        info.u32Height = 1080;
        info.u32FrameRate = 30;
        info.u32VideoParam4 = 4096;
        info.u32VideoParam5 = 0;
        info.u32VideoParam6 = 0;
        // An unknown payload fails the whole open, because sink_onvideo could not classify its
        // units either.
        if (m.payload != RTSP_PAYLOAD_H264 && m.payload != RTSP_PAYLOAD_H265) {
            printf("onvideo payload(%d) err\n", m.payload);
            return -1;
        }
        info.u32VideoPayload = static_cast<uint32_t>(m.payload);
        return 0;
    }
    // Also read later by sink_onaudio, which writes this rate into the ADTS headers.
    info.u32SampleRate = m.clock_rate;
    info.u32AudioParam1 = 2;
    info.u32AudioParam2 = 0;
    info.u32AudioParam3 = 0;
    info.u32BitWidth = 16;
    info.u32AudioParam5 = 0x10000;
    // The codes chosen here must agree with those sink_onaudio puts in each frame, or the core
    // would be told one format and handed another.
    switch (m.payload) {
    case RTSP_PAYLOAD_PCMU: info.u32AudioCode = RTSP_CLIENT_AUDIO_PCMU, info.u32SamplesPerFrame = 320; break;
    case RTSP_PAYLOAD_PCMA: info.u32AudioCode = RTSP_CLIENT_AUDIO_PCMA, info.u32SamplesPerFrame = 320; break;
    case RTSP_PAYLOAD_G726_32: info.u32AudioCode = RTSP_CLIENT_AUDIO_G726, info.u32SamplesPerFrame = 320; break;
    case RTSP_PAYLOAD_MPEG4_GENERIC: info.u32AudioCode = RTSP_CLIENT_AUDIO_AAC, info.u32SamplesPerFrame = 1024; break;
    case RTSP_PAYLOAD_WAV: info.u32AudioCode = RTSP_CLIENT_AUDIO_PCM, info.u32SamplesPerFrame = 1024; break;
    default: printf("onaudio payload(%d) err\n", m.payload); return -1;
    }
    return 0;
}

// One parameter set behind 00 00 00 01; its length with the start code, or
// 0 when it is empty, not Base64 or too long for `room` bytes.
uint32_t decodeSet(const char* name, const char* text, size_t length, uint8_t* out, size_t room)
{
    // The start code is written even when nothing follows it, so `out` needs four bytes beyond
    // `room` in every case.
    out[0] = 0, out[1] = 0, out[2] = 0, out[3] = 1;
    if (length == 0) return 0;
    const int n = base64_decode_rtsp(out + 4, room, text, length);
    if (n < 0) {
        printf("parameter sets: %s of %zu characters not decoded (not Base64, or more than %zu bytes)\n", name,
               length, room);
        return 0;
    }
    // A set that decodes to nothing counts as absent, so a nonzero length is at least 5 and
    // out[4], the unit's first header byte, can be read.
    return n > 0 ? static_cast<uint32_t>(n) + 4 : 0;
}

// Stops and destroys the sink, if any; its thread is joined once this returns.
void releaseSink(RTSP_CLIENT_APP_S* app)
{
    // Both pointers are set together and cleared together; the handlers test pSink alone and then
    // use pSinkFunc. As the sink's thread is joined, this must not be called from one of the
    // sink's callbacks.
    if (!app->pSink || !app->pSinkFunc) return;
    if (app->pSinkFunc->stop(app->pSink) != 0) printf("stop sink err!\n");
    if (app->pSinkFunc->destroy(app->pSink) != 0) printf("destroy sink err!\n");
    app->pSink = nullptr;
    app->pSinkFunc = nullptr;
}

// The one path out of a stream, for a failed start and for the stop: the
// sink stops reading before TEARDOWN (over TCP both read one connection),
// and is gone before its sockets close and before the object is freed.
void teardownStream(RTSP_CLIENT_APP_S* app, bool printClose)
{
    // The keep-alive thread uses the session and the connection: it goes first.
    rtsp_app_keepalive_stop(app);
    // Only stops the sink here and keeps the object: TEARDOWN's reply may still reach
    // rtsp_onclose, which releases it. Each member is tested because a failed start can arrive
    // with any later part still null.
    if (app->pSink && app->pSinkFunc && app->pSinkFunc->stop(app->pSink) != 0) printf("stop sink err!\n");
    // A failed start has already printed its own reason, so a failing close is reported only on
    // the stop.
    if (app->pRtspClient && rtsp_client_close(app->pRtspClient) != 0 && printClose) printf("rtsp_client_close err!\n");
    // TEARDOWN's reply destroys the sink, but a failed exchange may not.
    rtsp_app_release_media(app);
    if (app->pTransport) {
        if (rtsp_client_disconnect(app->pTransport) != 0) printf("rtsp_client_disconnect err!\n");
        if (rtsp_client_tcp_transport_destroy(app->pTransport) != 0) printf("rtsp_client_tcp_transport_destroy err!\n");
        app->pTransport = nullptr;
    }
    // The session was created on the transport and with the app as its param, so it is destroyed
    // after its last exchange and before the app is freed.
    if (app->pRtspClient) {
        rtsp_client_destroy(app->pRtspClient);
        app->pRtspClient = nullptr;
    }
    delete[] app->pszUrl;
    delete app;
}

} // namespace

void rtsp_app_release_media(RTSP_CLIENT_APP_S* app)
{
    // The sink goes first, since its thread reads these sockets. Calling this again is harmless:
    // the pointers are null and the slots -1 by then.
    releaseSink(app);
    closeSockets(app);
}

void rtsp_app_param_sets(RTSP_CLIENT_APP_S* app, const char* sprop)
{
    // Cleared first, so that a missing or broken description cannot leave the lengths of earlier
    // sets behind.
    app->u32SpsLen = 0;
    app->u32PpsLen = 0;
    const char* comma = sprop ? strchr(sprop, ',') : nullptr;
    if (!comma) return; // no pair of sets: the injected units stay empty
    // Takes the text up to the first comma as SPS and the next item as PPS; further items are
    // ignored. For "Z0I=,aM4=" the comma is at 4, each part decodes to two bytes, and both lengths
    // become 6 with the start code.
    const char* pps = comma + 1;
    const char* ppsEnd = strchr(pps, ',');
    const size_t ppsLength = ppsEnd ? static_cast<size_t>(ppsEnd - pps) : strlen(pps);
    app->u32SpsLen = decodeSet("SPS", sprop, static_cast<size_t>(comma - sprop), app->au8Sps, RTSP_APP_SPS_MAX);
    app->u32PpsLen = decodeSet("PPS", pps, ppsLength, app->au8Pps, RTSP_APP_PPS_MAX);
}

void rtsp_app_h265_sets(RTSP_CLIENT_APP_S* app, const char* vps, const char* sps, const char* pps)
{
    // The sets are packed one behind another in au8H265Sets, and au32H265SetEnd keeps where each
    // one ends. Sets of 24, 40 and 8 bytes take 28, 44 and 12 with their start codes, so the ends
    // are 28, 72 and 84.
    app->u32H265SetCount = 0;
    app->bH265InBand = false;
    const struct {
        const char* name;
        const char* list;
    } kLists[] = {{"sprop-vps", vps}, {"sprop-sps", sps}, {"sprop-pps", pps}};
    uint32_t used = 0;
    // The order of the lists is the order of injection: VPS before SPS before PPS, as each later
    // set refers to an earlier one.
    for (const auto& l : kLists) {
        for (const char* p = l.list; p && *p;) {
            const char* item = p;
            const char* comma = strchr(p, ',');
            const size_t length = comma ? static_cast<size_t>(comma - p) : strlen(p);
            // Moved on before any `continue`, so that an empty or refused item cannot hold the
            // loop in place.
            p = comma ? comma + 1 : p + length;
            if (length == 0) continue;
            // Asks for room for the start code and at least one byte; this also keeps the unsigned
            // subtraction below from wrapping. A skipped item does not end the loop, since a
            // shorter text may follow.
            if (app->u32H265SetCount == RTSP_APP_H265_SETS_MAX || used + 4 >= sizeof app->au8H265Sets) {
                printf("parameter sets: %s beyond room, skipped\n", l.name);
                continue;
            }
            const uint32_t n =
                decodeSet(l.name, item, length, app->au8H265Sets + used, sizeof app->au8H265Sets - used - 4);
            // `used` stays put on a failed decode, so the next set overwrites the start code just
            // written.
            if (n == 0) continue;
            used += n;
            app->au32H265SetEnd[app->u32H265SetCount++] = used;
        }
    }
}

// The position in the table is the sampling frequency index of an ADTS header, so the order of the
// rates must not change: 48000 gives 3, 16000 gives 8.
uint8_t rtsp_app_adts_index(uint32_t rate)
{
    static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
    for (uint8_t i = 0; i < sizeof kRates / sizeof kRates[0]; i++)
        if (kRates[i] == rate) return i;
    // An unlisted rate falls back to the index of 48 kHz, which leaves the depacketizer's header
    // as it was.
    return 3;
}

// Fills in the transport that SETUP will ask for. For UDP and multicast it needs two port numbers,
// not open sockets.
int rtsp_onconnect(void* param, int media, RtspTransportRequest* req)
{
    RTSP_CLIENT_APP_S* app = self(param);
    if (!app || !req) return -1;
    switch (app->enTransport) {
    case RTSP_CLIENT_TRANSPORT_TCP:
        *req = media <= 1 ? RtspTransportRequest{2, 0, 0, 0, 0, 1} : RtspTransportRequest{2, 0, 0, 0, 2, 3};
        return 0;
    case RTSP_CLIENT_TRANSPORT_UDP:
    case RTSP_CLIENT_TRANSPORT_MULTICAST: {
        int fds[2] = {-1, -1};
        uint16_t ports[2] = {0, 0};
        if (rtp_socket_create(nullptr, fds, ports) != 0) {
            printf("rtp_socket_create err!\n");
            return -1;
        }
        // The pair served only to find free ports; setupMedia binds the ports named in the setup
        // result itself.
        rtp_socket_close(fds);
        *req = {1, app->enTransport == RTSP_CLIENT_TRANSPORT_MULTICAST ? 1 : 0, ports[0], ports[1], 0, 0};
        return 0;
    }
    default:
        printf("Transport type(%d) err!\n", app->enTransport);
        return -1;
    }
}

int rtsp_onopen(void* param, const RtspMediaSetupInfo* media, int count)
{
    RTSP_CLIENT_APP_S* app = self(param);
    if (!app || (!media && count > 0)) return -1;
    if (count > 2) {
        printf("count(%d) err!\n", count);
        return -1;
    }
    // The server's answer must match what was configured for every media. This is checked before
    // any socket is opened, so these early returns have nothing to undo.
    int transport = 0, multicast = 0;
    if (!expectedTransport(app->enTransport, &transport, &multicast)) {
        printf("Transport type(%d) err!\n", app->enTransport);
        return -1;
    }
    for (int i = 0; i < count; i++) {
        if (media[i].transport != transport || media[i].multicast != multicast) {
            printf("multicast(%d)/transport(%d) err!\n", media[i].multicast, media[i].transport);
            return -1;
        }
    }

    MediaSinkUdpParam udp{};
    MediaSinkTcpParam tcp{};
    udp.s32CtrlSock = app->s32CtrlSock;
    // Zero is a valid descriptor, so the zeroed struct is not enough: a kind of media that the
    // stream lacks has to show -1.
    udp.s32VideoRtpSock = udp.s32VideoRtcpSock = udp.s32AudioRtpSock = udp.s32AudioRtcpSock = -1;
    tcp.s32CtrlSock = app->s32CtrlSock;
    tcp.pFramer = rtsp_client_tcp_transport_framer(app->pTransport);

    bool ok = count > 0;
    if (!ok) printf("Transport (tcp udp) err!\n");
    // Stops at the first media that fails. Sockets of media set up before it are still in the
    // app's slots and are closed at the end of this method.
    for (int i = 0; ok && i < count; i++) ok = setupMedia(app, media[i], udp, tcp) == 0 && describeMedia(app, media[i]) == 0;

    if (ok && !app->pSink) {
        // Any media would do for this test, as all were checked against one transport above.
        const bool overTcp = media[count - 1].transport == 2;
        app->pSinkFunc = overTcp ? media_sink_tcp_func() : media_sink_udp_func();
        const MediaSinkCallbacks cb = {sink_onvideo, sink_onaudio, sink_onerror, sink_onreply};
        // The app is handed over as the context that comes back as `param` in each sink callback.
        // Both parameter structs are locals and end with this call.
        app->pSink = app->pSinkFunc->create(overTcp ? static_cast<const void*>(&tcp) : &udp, &cb, app);
        if (!app->pSink) {
            printf("create sink err!\n");
            // Restores the rule that pSinkFunc is set only together with pSink.
            app->pSinkFunc = nullptr;
            ok = false;
        } else if (app->pSinkFunc->start(app->pSink) != 0) {
            printf("start sink err!\n");
            releaseSink(app);
            ok = false;
        }
    }
    if (!ok) {
        closeSockets(app);
        return -1;
    }
    return 0;
}

// Without an onAuth callback this succeeds and leaves both buffers untouched, so a missing
// callback does not fail the session.
int rtsp_onauth(void* param, char user[RTSP_CLIENT_CREDENTIAL_SIZE], char password[RTSP_CLIENT_CREDENTIAL_SIZE])
{
    RTSP_CLIENT_APP_S* app = self(param);
    if (!app) return -1;
    return app->stFunc.onAuth ? app->stFunc.onAuth(&app->stFunc, user, password) : 0;
}

int rtsp_onclose(void* param)
{
    RTSP_CLIENT_APP_S* app = self(param);
    if (!app) return -1;
    // With no sink there is nothing to stop here; teardownStream releases the media in any case.
    if (app->pSink) rtsp_app_release_media(app);
    return 0;
}

int rtsp_onplay(void* param, const uint64_t* start, const uint64_t* end, const double* scale,
                const rtsp_header_rtp_info_t* rtpinfo, int count)
{
    (void)start, (void)scale, (void)rtpinfo, (void)count;
    RTSP_CLIENT_APP_S* app = self(param);
    if (!app) return -1;
    if (!app->pSink) return 0;
    bool ok = true;
    // The core gets the description before the sink is set playing, so it knows the format when
    // frames come. `end` is passed on as it is, and a refusal by the core keeps the sink from
    // playing.
    if (app->stFunc.onStreamInfo && app->stFunc.onStreamInfo(&app->stFunc, &app->stInfo, end) != 0) {
        printf("Function onStreamInfo err!\n");
        ok = false;
    } else if (app->pSinkFunc->play(app->pSink) != 0) {
        printf("play sink err!\n");
        ok = false;
    }
    if (ok) return 0;
    // The sink's thread reads the sockets: it goes before they close.
    rtsp_app_release_media(app);
    return -1;
}

int rtsp_onpause(void* param)
{
    RTSP_CLIENT_APP_S* app = self(param);
    if (!app) return -1;
    if (app->pSink && app->pSinkFunc->pause(app->pSink) != 0) {
        printf("pause sink err!\n");
        return -1;
    }
    return 0;
}

// Relies on the error codes being in the order of the steps, from DESCRIBE to TEARDOWN; a code
// outside that range is printed and dropped.
int rtsp_onerror(void* param, int code)
{
    RTSP_CLIENT_APP_S* app = self(param);
    printf("code %d\n", code);
    if (!app || code < RTSP_ERROR_DESCRIBE || code > RTSP_ERROR_TEARDOWN) return 0;
    // From PLAY on, a sink may be running, and it is gone before the core hears of the error. For
    // earlier steps rtsp_onopen closes what it opened itself.
    if (code >= RTSP_ERROR_PLAY) rtsp_app_release_media(app);
    reportState(app, RTSP_CLIENT_STATE_RTSP_ERR);
    return 0;
}

// Only translates and reports: releasing the sink from its own callback would mean joining the
// thread it runs in. Unlisted codes are ignored.
int sink_onerror(void* param, int code)
{
    RTSP_CLIENT_APP_S* app = self(param);
    if (!app) return 0;
    switch (code) {
    case MEDIA_SINK_ERR_WAIT: reportState(app, RTSP_CLIENT_STATE_RECV_ERR); break;
    case MEDIA_SINK_ERR_NODATA: reportState(app, RTSP_CLIENT_STATE_NO_DATA); break;
    case MEDIA_SINK_ERR_DROPPED: reportState(app, RTSP_CLIENT_STATE_FRAME_DROPPED); break;
    default: break;
    }
    return 0;
}

int sink_onaudio(void* param, int payload, const uint8_t* data, uint32_t length, uint64_t pts)
{
    RTSP_CLIENT_APP_S* app = self(param);
    if (!app) return 0;
    uint32_t code;
    switch (payload) {
    case RTSP_PAYLOAD_PCMU: code = RTSP_CLIENT_AUDIO_PCMU; break;
    case RTSP_PAYLOAD_PCMA: code = RTSP_CLIENT_AUDIO_PCMA; break;
    case RTSP_PAYLOAD_G726_32: code = RTSP_CLIENT_AUDIO_G726; break;
    case RTSP_PAYLOAD_WAV: code = RTSP_CLIENT_AUDIO_PCM; break;
    case RTSP_PAYLOAD_MPEG4_GENERIC:
        code = RTSP_CLIENT_AUDIO_AAC;
        // The depacketizer writes 48 kHz into every ADTS header: the stream's
        // own rate goes there, when the frame holds a whole header. The
        // frame is the depacketizer's own (writable) buffer.
        if (data && length >= 7) {
            uint8_t* adts = const_cast<uint8_t*>(data);
            // The mask keeps the bits around the four-bit rate index in bits 2 to 5. At 16 kHz the
            // index is 8: 0x4C becomes 0x40, and 8 << 2 adds 0x20, giving 0x60.
            adts[2] = static_cast<uint8_t>((adts[2] & 0xC3) | (rtsp_app_adts_index(app->stInfo.u32SampleRate) << 2));
        }
        break;
    default: printf("onaudio payload(%d) err\n", payload); return 0;
    }
    if (!app->stFunc.onAudioStream) return 0;
    RTSP_CLIENT_AUDIO_FRAME_S frame{};
    frame.pu8Data = data;
    frame.u32Len = length;
    frame.u64Pts = pts;
    frame.u32Seq = 0;
    frame.u32AudioCode = code;
    // The data pointer goes out twice, in the record and as an argument of its own. The core's
    // result is not used.
    app->stFunc.onAudioStream(&app->stFunc, &frame, data);
    return 0;
}

// Classifies one unit, puts the description's parameter sets in front of the first one a decoder
// can start from, and hands all of them to the core in order, in the sink's thread.
int sink_onvideo(void* param, int payload, uint8_t nalhdr, const uint8_t* data, uint32_t length, uint64_t pts)
{
    RTSP_CLIENT_APP_S* app = self(param);
    if (!app) return -1;
    RTSP_CLIENT_VIDEO_FRAME_S frame{};
    frame.pu8Data = data;
    frame.u32Len = length;
    frame.u64Pts = pts;
    frame.u32Seq = 0;
    frame.u32Payload = static_cast<uint32_t>(payload);
    if (payload == RTSP_PAYLOAD_H264) {
        // The low five bits of the H.264 header byte: 0x67 gives 7 (SPS), 0x65 gives 5 (IDR),
        // which is also marked as key.
        const uint32_t type = nalhdr & 31;
        switch (type) {
        case 0: case 1: case 6: case 7: case 8: frame.u32NalType = type; break;
        case 2: case 5: frame.u32NalType = type, frame.u32Key = 1; break;
        default: frame.u32NalType = 9; break;
        }
    } else if (payload == RTSP_PAYLOAD_H265) {
        // H.265 keeps the type in the six bits above the lowest one of its first header byte: 0x40
        // gives 32 (VPS), 0x26 gives 19.
        const uint32_t type = (nalhdr >> 1) & 63;
        switch (type) {
        case 1: case 2: case 19: case 32: case 33: case 34: case 39: frame.u32NalType = type; break;
        default: frame.u32NalType = 40; break;
        }
    } else {
        printf("onvideo payload(%d) err\n", payload);
        return -1;
    }
    auto hand = [app](const RTSP_CLIENT_VIDEO_FRAME_S& f) {
        if (app->stFunc.onVideoStream) app->stFunc.onVideoStream(&app->stFunc, &f);
    };
    if (payload == RTSP_PAYLOAD_H265 && app->bParamSetPending) {
        // A server may give its VPS, SPS and PPS only in the description and
        // repeat them in-band only now and then: the description's go in front
        // of the first IRAP unit (types 16 to 21), unless the stream brought
        // its own first (those stand, as they may be newer).
        const uint32_t type = (nalhdr >> 1) & 63;
        if (type >= 32 && type <= 34) app->bH265InBand = true;
        // Tested on the type from the header, not on u32NalType, where 16, 17, 18, 20 and 21 have
        // all become 40.
        if (type >= 16 && type <= 21) {
            if (!app->bH265InBand) {
                uint32_t begin = 0;
                for (uint32_t i = 0; i < app->u32H265SetCount; i++) {
                    // A copy of the frame, so each set carries the time stamp and payload of the
                    // unit it precedes.
                    RTSP_CLIENT_VIDEO_FRAME_S unit = frame;
                    const uint8_t* set = app->au8H265Sets + begin;
                    const uint32_t setType = (set[4] >> 1) & 63;
                    unit.u32Key = 0;
                    unit.pu8Data = set;
                    unit.u32Len = app->au32H265SetEnd[i] - begin;
                    unit.u32NalType = setType >= 32 && setType <= 34 ? setType : 40;
                    begin = app->au32H265SetEnd[i];
                    hand(unit);
                }
            }
            // Cleared at the first IRAP unit even when nothing was injected, so the sets go out at
            // most once per stream.
            app->bParamSetPending = 0;
        }
    }
    // Reached for H.264 only, as u32Key stays 0 for H.265. Unlike there, sets seen in-band do not
    // hold back the injection, and a set that was not decoded is still handed over, with u32Len 0.
    if (frame.u32Key && app->bParamSetPending) {
        // The description's sets go first, so that a decoder can start at
        // the first key unit even when the stream repeats none in-band.
        RTSP_CLIENT_VIDEO_FRAME_S set = frame;
        set.u32Key = 0;
        set.pu8Data = app->au8Sps;
        set.u32Len = app->u32SpsLen;
        set.u32NalType = 7;
        hand(set);
        set.pu8Data = app->au8Pps;
        set.u32Len = app->u32PpsLen;
        set.u32NalType = 8;
        hand(set);
        app->bParamSetPending = 0;
    }
    hand(frame);
    return 0;
}

int RTSPCLIENT_LiveStreamStart(void** ppHandle, const char* pszUrl, int s32Transport, uint32_t u32UserParam,
                               const RTSP_CLIENT_STREAM_FUNC_S* pstFunc)
{
    // A transport number below 5 that names no transport gets past this test and is refused in
    // rtsp_onconnect.
    if (!ppHandle || !pszUrl || !pszUrl[0] || s32Transport >= 5 || !pstFunc) {
        printf("RTSPCLIENT_LiveStreamStart param err!\n");
        return -1;
    }
    RTSP_CLIENT_APP_S* app = new (std::nothrow) RTSP_CLIENT_APP_S();
    const size_t urlLength = strlen(pszUrl);
    char* url = app ? new (std::nothrow) char[urlLength + 1] : nullptr;
    if (!app || !url) {
        printf("malloc(RTSP_CLIENT_APP_S) err!\n");
        // Reached with either allocation missing; deleting a null app does nothing. From the next
        // step on, failures go through teardownStream, which also frees the URL.
        delete app;
        return -1;
    }
    memcpy(url, pszUrl, urlLength + 1);
    app->pszUrl = url;
    // Set before the session opens, because the sink's callbacks read it from their own thread.
    app->bParamSetPending = 1;
    app->enTransport = s32Transport;
    app->u32UserParam = u32UserParam;
    app->stFunc = *pstFunc;
    // Only the stream's copy gets the owner; the caller's table is left unchanged and need not
    // outlive this call.
    app->stFunc.pOwner = app;

    // Static, as the session is given its address and goes on calling through it after this method
    // has returned.
    static const RtspClientHandler kHandler = {rtsp_client_tcp_transport_request,
                                               rtsp_onconnect,
                                               rtsp_onopen,
                                               rtsp_onauth,
                                               rtsp_onclose,
                                               rtsp_onplay,
                                               rtsp_onpause,
                                               rtsp_onerror};
    app->pTransport = rtsp_client_tcp_transport_create(nullptr, nullptr);
    if (!app->pTransport) {
        printf("rtsp_client_tcp_transport_create err!\n");
        teardownStream(app, false);
        return -1;
    }
    // The descriptor is kept for the sink, which receives it in its parameters when rtsp_onopen
    // runs.
    app->s32CtrlSock = rtsp_client_connect(app->pTransport, app->pszUrl);
    if (app->s32CtrlSock < 0) {
        printf("connect url(%s) err!\n", app->pszUrl);
        teardownStream(app, false);
        return -1;
    }
    app->pRtspClient = rtsp_client_create(&kHandler, app->pTransport, app);
    if (!app->pRtspClient) {
        printf("rtsp_client_create err!\n");
        teardownStream(app, false);
        return -1;
    }
    if (rtsp_client_open(app->pRtspClient, app->pszUrl) != 0) {
        printf("rtsp_client_open err!\n");
        teardownStream(app, false);
        return -1;
    }
    // The sink can deliver frames before this method returns, and so before *ppHandle is written;
    // a callback that needs the stream has to use pOwner.
    if (rtsp_client_play(app->pRtspClient, nullptr, nullptr) != 0) {
        printf("rtsp_client_play err!\n");
        teardownStream(app, false);
        return -1;
    }
    // Started last, when the session is playing, since its thread uses the same session and
    // connection as the requests above.
    rtsp_app_keepalive_start(app);
    *ppHandle = app;
    return 0;
}

// Joins the sink's thread and frees the object, so it must not be called from a stream callback,
// and the handle is dead afterwards. A null handle is printed and still gives 0.
int RTSPCLIENT_LiveStreamStop(void* pHandle)
{
    RTSP_CLIENT_APP_S* app = self(pHandle);
    if (!app) {
        printf("RTSPCLIENT_LiveStreamStop param err!\n");
        return 0;
    }
    teardownStream(app, true);
    return 0;
}
