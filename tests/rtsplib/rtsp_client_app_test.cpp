// The stream client's glue in-process: starts that fail at every step leave
// no socket or thread behind, the transport checks, the parameter sets, NAL
// classification and injection, the audio codes and ADTS rates, and a whole
// interleaved session against the scripted peer.
#include "process_usage.h"
#include "quiet_output.h"
#include "rtp_packet_builder.h"
#include "rtsp_script_server.h"
#include "stream_recorder.h"

#include "rtsplib/src/rtsp/client/rtsp-client-app-internal.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {


// A UDP port nothing listens on now (a refused connect, free client ports).
uint16_t freePort(int type)
{
    // `type` chooses the protocol: SOCK_DGRAM gives a UDP port, SOCK_STREAM a TCP port. The
    // address leaves the port at 0, which makes bind take one picked by the kernel.
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The picked port is known only to the socket, so it is read back before the close gives it
    // up.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

const char kSps[] = "Z0IAKeKQFAe2AtwEBAaQeJEV"; // 18 bytes, type 7
const char kPps[] = "aM48gA==";                 // 4 bytes, type 8
// The decoded forms of the two texts above, without start codes. Tests that compare delivered
// units pass them through withStart first.
const Bytes kSpsBytes = {0x67, 0x42, 0x00, 0x29, 0xe2, 0x90, 0x14, 0x07, 0xb6,
                         0x02, 0xdc, 0x04, 0x04, 0x06, 0x90, 0x78, 0x91, 0x15};
const Bytes kPpsBytes = {0x68, 0xce, 0x3c, 0x80};

// Sized first: the 32-bit compiler's bounds warning misreads an insert
// behind a short initializer list.
Bytes withStart(const Bytes& b)
{
    // The buffer starts as zeros, so setting index 3 to 1 completes the start code 00 00 00 01.
    // The 4-byte PPS becomes 8 bytes.
    Bytes out(b.size() + 4, 0);
    out[3] = 1;
    std::copy(b.begin(), b.end(), out.begin() + 4);
    return out;
}

// H.264 with `sprop` (video first in the description) and AAC at `rate`.
std::string sdp(const std::string& sprop, int rate = 48000)
{
    // `sprop` goes into the text as it is, so malformed lists can be described too. `rate` changes
    // only the audio rtpmap; the fmtp config stays 1190 whatever the rate, so a test that sees
    // 44100 or 0 sees the rtpmap's value.
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=live\r\nt=0 0\r\na=control:*\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
           "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=" +
           sprop +
           "\r\na=control:trackID=0\r\n"
           "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/" +
           std::to_string(rate) +
           "/2\r\na=fmtp:97 streamtype=5;mode=AAC-hbr;config=1190;sizeLength=13;indexLength=3;indexDeltaLength=3\r\n"
           "a=control:trackID=1\r\n";
}

using Step = RtspScriptServer::Step;

// One scripted reply sent as a single segment. Anything appended to `bytes`, such as interleaved
// frames behind a PLAY reply, therefore goes out together with it. decltype takes the type of the
// `end` field without having to name it.
Step answer(const std::string& bytes, decltype(Step::end) end = Step::KEEP)
{
    Step s;
    s.segments.push_back({bytes, 0});
    s.end = end;
    return s;
}

std::string describeOk(const std::string& base, const std::string& body)
{
    // Content-Base is the URI that the relative trackID controls of the description are resolved
    // against, so callers pass the URL of the very server that runs the script.
    return RtspScriptServer::reply(200, "Content-Base: " + base + "\r\nContent-Type: application/sdp\r\n", body);
}

std::string setupOk(const std::string& transport)
{
    return RtspScriptServer::reply(200, "Transport: " + transport + "\r\nSession: 12345678;timeout=60\r\n");
}

std::string udpTransport(uint16_t base)
{
    // RTP takes the given port and RTCP the next one: a base of 5000 gives client_port=5000-5001.
    // The server's ports are fixed text.
    return "RTP/AVP;unicast;client_port=" + std::to_string(base) + "-" + std::to_string(base + 1) +
           ";server_port=6970-6971";
}

std::string tcpTransport(int media)
{
    // Two channels for each media, RTP then RTCP: media 0 gets 0-1 and media 1 gets 2-3. Tests
    // that build frames must use these same numbers.
    return "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(2 * media) + "-" + std::to_string(2 * media + 1);
}

// Shorter waits of the receive loops, so that a stop is quick.
struct QuickSinks {
    // Read by the member initializer, which runs before the constructor body, so it holds the
    // settings from before the change and the destructor can put them back.
    MediaSinkSettings saved = media_sink_settings_get();
    QuickSinks()
    {
        // A copy of the current settings with only the wait replaced, so the other values stay as
        // they were.
        MediaSinkSettings quick = saved;
        quick.s32WaitMs = 50;
        media_sink_settings_set(quick);
    }
    ~QuickSinks() { media_sink_settings_set(saved); }
};

const std::string kPlayOk = RtspScriptServer::reply(200, "Range: npt=0.000-\r\nSession: 12345678\r\n");
const std::string kTeardownOk = RtspScriptServer::reply(200);

bool sawSetup(const std::vector<std::string>& requests)
{
    // rfind with position 0 looks at the start of the string only, which makes it a prefix test.
    // "SETUP " inside a later header would not count.
    for (const std::string& r : requests)
        if (r.rfind("SETUP ", 0) == 0) return true;
    return false;
}

} // namespace

TEST(RtspClientAppStart, FailingStartsLeaveNothingOpen)
{
    // Clearing the lowest bit gives an even number, as RTP ports are even with RTCP on the odd one
    // above: 40001 becomes 40000.
    const uint16_t udpA = freePort(SOCK_DGRAM) & ~1u, udpB = freePort(SOCK_DGRAM) & ~1u;
    const std::string body = sdp(std::string(kSps) + "," + kPps);
    // A multicast answer that names ports and a ttl but no destination address, so the client has
    // no group to join.
    const std::string mcNoDestination = "RTP/AVP;multicast;port=5000-5001;ttl=16";
    struct Case {
        const char* name;
        int transport;
        std::vector<Step> steps; // none: nothing listens
        bool setupSent;
        int infoResult;
    };
    // The cases for a server whose aggregate URI is `base`.
    auto cases = [&](const std::string& base) {
        // A lambda rather than a constant table, because the DESCRIBE reply must hold the URL of a
        // server that is created anew for each case.
        const Step describe = answer(describeOk(base, body)), teardown = answer(kTeardownOk);
        // The steps stand in the order of the requests they answer. The failure moves one stage
        // later from row to row: connecting, DESCRIBE, SETUP, the transport answered, a reset with
        // the sink running, and the callback's refusal. The last two rows carry transport values
        // that fail after DESCRIBE, before a SETUP is sent.
        return std::vector<Case>{
            {"connect refused", RTSP_CLIENT_TRANSPORT_UDP, {}, false, 0},
            {"DESCRIBE 404", RTSP_CLIENT_TRANSPORT_UDP, {answer(RtspScriptServer::reply(404)), teardown}, false, 0},
            {"SETUP refused", RTSP_CLIENT_TRANSPORT_UDP, {describe, answer(RtspScriptServer::reply(461)), teardown},
             true, 0},
            {"TCP answer to UDP", RTSP_CLIENT_TRANSPORT_UDP,
             {describe, answer(setupOk(tcpTransport(0))), answer(setupOk(tcpTransport(1))), teardown}, true, 0},
            {"UDP answer to TCP", RTSP_CLIENT_TRANSPORT_TCP,
             {describe, answer(setupOk(udpTransport(udpA))), answer(setupOk(udpTransport(udpB))), teardown}, true, 0},
            {"multicast without destination", RTSP_CLIENT_TRANSPORT_MULTICAST,
             {describe, answer(setupOk(mcNoDestination)), answer(setupOk(mcNoDestination)), teardown}, true, 0},
            {"reset after SETUP, UDP sink running", RTSP_CLIENT_TRANSPORT_UDP,
             {describe, answer(setupOk(udpTransport(udpA))), answer(setupOk(udpTransport(udpB)), Step::RESET)}, true,
             0},
            {"reset after SETUP, TCP sink running", RTSP_CLIENT_TRANSPORT_TCP,
             {describe, answer(setupOk(tcpTransport(0))), answer(setupOk(tcpTransport(1)), Step::RESET)}, true, 0},
            {"onStreamInfo refuses, UDP sink running", RTSP_CLIENT_TRANSPORT_UDP,
             {describe, answer(setupOk(udpTransport(udpA))), answer(setupOk(udpTransport(udpB))), answer(kPlayOk),
              teardown},
             true, -1},
            {"onStreamInfo refuses, TCP sink running", RTSP_CLIENT_TRANSPORT_TCP,
             {describe, answer(setupOk(tcpTransport(0))), answer(setupOk(tcpTransport(1))), answer(kPlayOk), teardown},
             true, -1},
            {"transport 0", 0, {describe, teardown}, false, 0},
            {"transport 4", 4, {describe, teardown}, false, 0},
        };
    };

    // Built with an empty base only to learn the number of cases; the base changes the text of the
    // replies, not the number of rows.
    const size_t count = cases("").size();
    // One thread count from before the loop serves all the cases, so a thread left behind by an
    // early case is not taken into the baseline of a later one.
    const size_t threads = Usage().threads;
    for (size_t i = 0; i < count; i++) {
        QuietUnlessFailed quiet;
        // Taken before the recorder and the server exist. The inner block below destroys the
        // server before the second snapshot, so its own sockets do not disturb the comparison.
        const Usage before;
        StreamRecorder rec;
        {
            RtspScriptServer server;
            ASSERT_TRUE(server.ok());
            const Case c = cases(server.url("/live/"))[i];
            SCOPED_TRACE(c.name);
            std::string url = server.url("/live");
            // An empty script means a refused connect. The server object is then not started, and
            // the URL points to a port that was just given up. Its request list stays empty, which
            // agrees with setupSent being false.
            if (c.steps.empty()) {
                url = "rtsp://127.0.0.1:" + std::to_string(freePort(SOCK_STREAM)) + "/live";
            } else {
                server.script(c.steps);
                server.start();
            }
            rec.setInfoResult(c.infoResult);
            const RTSP_CLIENT_STREAM_FUNC_S funcs = rec.funcs();
            // A value that no start would hand out. Finding it unchanged afterwards shows that a
            // failed start does not write to the caller's handle, not even a null.
            void* handle = reinterpret_cast<void*>(0x1);
            EXPECT_EQ(-1, RTSPCLIENT_LiveStreamStart(&handle, url.c_str(), c.transport, 1500, &funcs));
            EXPECT_EQ(reinterpret_cast<void*>(0x1), handle);
            rec.seal();
            EXPECT_EQ(c.setupSent, sawSetup(server.requests()));
            // The stream information is reported only in the two cases where the callback refuses
            // it with -1. The other failures come earlier, so the callback must not have run.
            EXPECT_EQ(c.infoResult ? 1 : 0, rec.infoCount());
        }
        const Usage after;
        // The server is gone by now, so a higher number of descriptors is one that the failed
        // start left open.
        EXPECT_EQ(before.fds, after.fds) << "case " << i;
        EXPECT_EQ(threads, process_threads_back_to(threads)) << "case " << i;
        // The recorder lives outside the inner block so that calls arriving after seal() can still
        // be counted here, when the server is already destroyed.
        EXPECT_EQ(0u, rec.late());
    }
}

// Has C linkage, so that the size can come from a source compiled as C and be compared with the
// one this C++ file sees.
extern "C" size_t rtsp_client_app_c_table_size(void);

TEST(RtspClientAppHeader, TheTableIsTheSameInC)
{
    // The table is an interface shared between two languages, so its layout is fixed here: eight
    // pointer-sized slots, which is 64 bytes with 64-bit pointers. The size alone would not show
    // two swapped members, hence the offsets of onState, onAuth and pOwner.
    EXPECT_EQ(sizeof(RTSP_CLIENT_STREAM_FUNC_S), rtsp_client_app_c_table_size());
    EXPECT_EQ(8 * sizeof(void*), rtsp_client_app_c_table_size());
    EXPECT_EQ(7 * sizeof(void*), offsetof(RTSP_CLIENT_STREAM_FUNC_S, pOwner));
    EXPECT_EQ(4 * sizeof(void*), offsetof(RTSP_CLIENT_STREAM_FUNC_S, onState));
    EXPECT_EQ(5 * sizeof(void*), offsetof(RTSP_CLIENT_STREAM_FUNC_S, onAuth));
}

TEST(RtspClientAppStart, RefusedAtOnce)
{
    RtspScriptServer server;
    ASSERT_TRUE(server.ok());
    // The server is running although no request is expected. A start that got past the argument
    // checks would leave its request in the list that is tested at the end.
    server.start();
    StreamRecorder rec;
    const RTSP_CLIENT_STREAM_FUNC_S funcs = rec.funcs();
    const std::string url = server.url("/live");
    void* handle = nullptr;
    StdoutCapture out;
    // Transports 5 and 1000 are refused before anything is sent. Transport 4, as the failing
    // starts above show, gets as far as DESCRIBE. The calls after these spoil one argument each:
    // the URL empty or null, the handle pointer null, the table null.
    EXPECT_EQ(-1, RTSPCLIENT_LiveStreamStart(&handle, url.c_str(), 5, 0, &funcs));
    EXPECT_EQ(-1, RTSPCLIENT_LiveStreamStart(&handle, url.c_str(), 1000, 0, &funcs));
    EXPECT_EQ(-1, RTSPCLIENT_LiveStreamStart(&handle, "", 1, 0, &funcs));
    EXPECT_EQ(-1, RTSPCLIENT_LiveStreamStart(&handle, nullptr, 1, 0, &funcs));
    EXPECT_EQ(-1, RTSPCLIENT_LiveStreamStart(nullptr, url.c_str(), 1, 0, &funcs));
    EXPECT_EQ(-1, RTSPCLIENT_LiveStreamStart(&handle, url.c_str(), 1, 0, nullptr));
    // Stopping a null handle counts as success, so a caller can stop without checking whether its
    // start worked.
    EXPECT_EQ(0, RTSPCLIENT_LiveStreamStop(nullptr));
    const std::string printed = out.text();
    EXPECT_NE(std::string::npos, printed.find("RTSPCLIENT_LiveStreamStart param err!"));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(nullptr, handle);
}

TEST(RtspClientAppHandlers, TransportRequests)
{
    RTSP_CLIENT_APP_S app;
    RtspTransportRequest r{};
    app.enTransport = RTSP_CLIENT_TRANSPORT_TCP;
    // With TCP the channels depend on the media number: 1 gives channels 0 and 1, while 2 and 3
    // both give 2 and 3. A third media gets no pair of its own.
    ASSERT_EQ(0, rtsp_onconnect(&app, 1, &r));
    EXPECT_EQ(2, r.transport);
    EXPECT_EQ(0, r.channel1);
    EXPECT_EQ(1, r.channel2);
    for (int media : {2, 3}) {
        ASSERT_EQ(0, rtsp_onconnect(&app, media, &r));
        EXPECT_EQ(2, r.channel1);
        EXPECT_EQ(3, r.channel2);
    }
    for (int transport : {RTSP_CLIENT_TRANSPORT_UDP, RTSP_CLIENT_TRANSPORT_MULTICAST}) {
        app.enTransport = transport;
        // Taken anew for each transport, since the port search opens sockets to find a pair.
        const Usage before;
        ASSERT_EQ(0, rtsp_onconnect(&app, 1, &r));
        EXPECT_EQ(1, r.transport);
        EXPECT_EQ(transport == RTSP_CLIENT_TRANSPORT_MULTICAST ? 1 : 0, r.multicast);
        // The RTP port must be even and RTCP directly above it. The numbers themselves depend on
        // what is free on the machine, so only their relation is tested.
        EXPECT_EQ(0, r.rtp_port % 2);
        EXPECT_EQ(r.rtp_port + 1, r.rtcp_port);
        EXPECT_EQ(before.fds, Usage().fds); // the probe sockets are closed again
    }
    StdoutCapture out;
    // The values just outside the valid range and a negative one. All three must be refused; the
    // text is looked for only with the 4.
    for (int transport : {0, 4, -1}) {
        app.enTransport = transport;
        EXPECT_EQ(-1, rtsp_onconnect(&app, 1, &r));
    }
    EXPECT_NE(std::string::npos, out.text().find("Transport type(4) err!"));
}

TEST(RtspClientAppHandlers, SetupRefusesWhatTheTransportCannotCarry)
{
    // A setup that the UDP transport has no complaint about: one H.264 video, then PCMU audio,
    // answered with transport 1. The cases spoil a copy of it at one point, so the text printed
    // tells which check refused it.
    RtspMediaSetupInfo m[3]{};
    for (RtspMediaSetupInfo& one : m) {
        one.kind = RTSP_MEDIA_AUDIO;
        one.payload = RTSP_PAYLOAD_PCMU;
        one.transport = 1;
    }
    m[0].kind = RTSP_MEDIA_VIDEO;
    m[0].payload = RTSP_PAYLOAD_H264;
    struct Case {
        const char* name;
        int transport;
        int count;
        // A plain function pointer; the lambdas below capture nothing and so convert to it. Null
        // leaves the base setup as it is, for cases where the count or the transport alone is
        // wrong.
        void (*edit)(RtspMediaSetupInfo*);
        const char* printed;
    } cases[] = {
        {"three media", RTSP_CLIENT_TRANSPORT_UDP, 3, nullptr, "count(3) err!"},
        {"no media", RTSP_CLIENT_TRANSPORT_UDP, 0, nullptr, "Transport (tcp udp) err!"},
        {"TCP answer", RTSP_CLIENT_TRANSPORT_UDP, 2, [](RtspMediaSetupInfo* x) { x[1].transport = 2; },
         "multicast(0)/transport(2) err!"},
        {"unicast answer to multicast", RTSP_CLIENT_TRANSPORT_MULTICAST, 2, nullptr, "multicast(0)/transport(1) err!"},
        {"multicast without destination", RTSP_CLIENT_TRANSPORT_MULTICAST, 2,
         [](RtspMediaSetupInfo* x) { x[0].multicast = x[1].multicast = 1; }, "multicast ip null"},
        {"unknown video payload", RTSP_CLIENT_TRANSPORT_TCP, 2,
         [](RtspMediaSetupInfo* x) {
             // Both media answer with transport 2 to match the TCP request. Left at 1, they would
             // not fit the transport, and the payload would not be what the case tests.
             x[0].transport = x[1].transport = 2;
             x[0].payload = 26;
         },
         "onvideo payload(26) err"},
        {"unknown audio payload", RTSP_CLIENT_TRANSPORT_TCP, 2,
         [](RtspMediaSetupInfo* x) {
             // The video keeps its valid payload here, so the refusal has to come from the audio.
             x[0].transport = x[1].transport = 2;
             x[1].payload = 14;
         },
         "onaudio payload(14) err"},
        {"transport 4", 4, 2, nullptr, "Transport type(4) err!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtspMediaSetupInfo media[3];
        // A fresh copy for each case, so an edit does not carry over to the next one.
        memcpy(media, m, sizeof media);
        if (c.edit) c.edit(media);
        RTSP_CLIENT_APP_S app;
        app.enTransport = c.transport;
        const Usage before;
        StdoutCapture out;
        EXPECT_EQ(-1, rtsp_onopen(&app, media, c.count));
        EXPECT_NE(std::string::npos, out.text().find(c.printed)) << out.text();
        // A refused setup must leave the app as it was constructed: no sink, and -1 in the socket
        // slots. The descriptor count then catches a socket that was opened but not recorded
        // there.
        EXPECT_EQ(nullptr, app.pSink);
        for (int fd : app.as32Sock) EXPECT_EQ(-1, fd);
        EXPECT_EQ(before.fds + 1, Usage().fds); // the capture's own file only
    }
}

TEST(RtspClientAppParamSets, SplitDecodeAndBounds)
{
    // Four characters decode to three bytes, and 'A' stands for zero bits. The PPS of 168
    // characters below is 126 bytes and is refused; the one of 164 is 123 zero bytes, 127 with the
    // start code, and still fits. Both lengths are multiples of 4, so only the size decides.
    const std::string longSet(700, 'A'); // 525 bytes decoded: more than either buffer
    struct Case {
        const char* name;
        std::string sprop;
        Bytes sps, pps; // without start codes; empty: length 0
    } cases[] = {
        {"two sets", std::string(kSps) + "," + kPps, kSpsBytes, kPpsBytes},
        {"three sets: the third ignored", std::string(kSps) + "," + kPps + ",aM48gB8=", kSpsBytes, kPpsBytes},
        {"no comma", kSps, {}, {}},
        {"empty", "", {}, {}},
        {"SPS not Base64", std::string("Z0IA*") + "," + kPps, {}, kPpsBytes},
        {"SPS length not a multiple of 4", std::string("Z0IAK") + "," + kPps, {}, kPpsBytes},
        {"SPS too long", longSet + "," + kPps, {}, kPpsBytes},
        {"PPS too long", std::string(kSps) + "," + longSet.substr(0, 168), kSpsBytes, {}},
        {"PPS at the limit", std::string(kSps) + "," + longSet.substr(0, 164), kSpsBytes, Bytes(123, 0)},
        {"empty PPS", std::string(kSps) + ",", kSpsBytes, {}},
    };
    // A bad set costs only itself: with an SPS that cannot be decoded the PPS is still taken, and
    // the other way round. Without a comma neither is taken, even if the one text is a valid SPS.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RTSP_CLIENT_APP_S app;
        app.u32SpsLen = app.u32PpsLen = 99; // stale values must go
        QuietUnlessFailed quiet;
        rtsp_app_param_sets(&app, c.sprop.c_str());
        // The stored length includes the 4-byte start code, so the 18-byte SPS gives 22. A missing
        // set must give 0, not the 4 of a bare start code.
        ASSERT_EQ(c.sps.empty() ? 0u : c.sps.size() + 4, app.u32SpsLen);
        ASSERT_EQ(c.pps.empty() ? 0u : c.pps.size() + 4, app.u32PpsLen);
        if (!c.sps.empty()) {
            EXPECT_EQ(withStart(c.sps), Bytes(app.au8Sps, app.au8Sps + app.u32SpsLen));
        }
        if (!c.pps.empty()) {
            EXPECT_EQ(withStart(c.pps), Bytes(app.au8Pps, app.au8Pps + app.u32PpsLen));
        }
    }
}

TEST(RtspClientAppVideo, ClassificationAndInjection)
{
    StreamRecorder rec;
    RTSP_CLIENT_APP_S app;
    // The table is put into the app by hand, which lets sink_onvideo be called directly, without a
    // session or a thread. The units are therefore recorded by the time the call returns.
    app.stFunc = rec.funcs();
    app.stFunc.pOwner = &app;
    rtsp_app_param_sets(&app, (std::string(kSps) + "," + kPps + ",aM48gB8=").c_str());
    struct Case {
        int payload;
        uint8_t hdr;
        // The type delivered is not always the one in the header. For payload 96 it is the low
        // five bits, with 0x0C (12), 0x03 (3) and 0x1F (31) all becoming 9. For 98 it is the six
        // bits above the lowest: 0x26 gives 19, while 0x28 (20) and 0x2A (21) become 40. The key
        // flag is 0 in all the 98 rows, even for 19.
        uint32_t type, key;
        // All the rows share one app, so their order matters: the first 0x65 brings the sets, and
        // the same header in the next row does not. No H.265 sets were given, so 0x26 comes alone
        // as well.
        bool injectBefore; // the SDP's SPS and PPS come first
    } cases[] = {
        {96, 0x61, 1, 0, false},  {96, 0x06, 6, 0, false},  {96, 0x67, 7, 0, false}, {96, 0x68, 8, 0, false},
        {96, 0x00, 0, 0, false},  {96, 0x09, 9, 0, false},  {96, 0x0C, 9, 0, false}, {96, 0x03, 9, 0, false},
        {96, 0x1F, 9, 0, false},  {96, 0x65, 5, 1, true},   {96, 0x65, 5, 1, false}, {96, 0x22, 2, 1, false},
        {98, 0x26, 19, 0, false}, {98, 0x28, 40, 0, false}, {98, 0x40, 32, 0, false},
        {98, 0x42, 33, 0, false}, {98, 0x44, 34, 0, false}, {98, 0x4E, 39, 0, false}, {98, 0x02, 1, 0, false},
        {98, 0x04, 2, 0, false},  {98, 0x2A, 40, 0, false}, {98, 0x50, 40, 0, false},
    };
    uint64_t pts = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.payload) + " header " + std::to_string(c.hdr));
        rec.reset();
        const Bytes unit = withStart(make_nal(20, c.hdr));
        EXPECT_EQ(0, sink_onvideo(&app, c.payload, c.hdr, unit.data(), static_cast<uint32_t>(unit.size()), pts));
        const std::vector<RecordedUnit> got = rec.video();
        ASSERT_EQ(c.injectBefore ? 3u : 1u, got.size());
        // Injected sets come in front, so the unit that was passed in is the last one recorded in
        // either case.
        const RecordedUnit& u = got.back();
        EXPECT_EQ(c.type, u.type);
        EXPECT_EQ(c.key, u.key);
        EXPECT_EQ(uint32_t(c.payload), u.payload);
        EXPECT_EQ(unit, u.data);
        EXPECT_EQ(pts, u.pts);
        EXPECT_FALSE(u.injected);
        if (c.injectBefore) {
            EXPECT_EQ(7u, got[0].type);
            EXPECT_EQ(8u, got[1].type);
            EXPECT_EQ(withStart(kSpsBytes), got[0].data);
            EXPECT_EQ(withStart(kPpsBytes), got[1].data);
            // The injected sets take the time of the key unit they precede but are not key units
            // themselves, so a receiver that waits for the key flag still starts at the picture.
            for (int i : {0, 1}) {
                EXPECT_TRUE(got[i].injected);
                EXPECT_EQ(0u, got[i].key);
                EXPECT_EQ(pts, got[i].pts);
                EXPECT_EQ(96u, got[i].payload);
            }
        }
        // A new time for each row, so a unit delivered with the time of an earlier one would be
        // noticed.
        pts += 40;
    }
    EXPECT_TRUE(rec.tableIntact());

    StdoutCapture out;
    rec.reset();
    const Bytes unit = withStart(make_nal(20, 0x65));
    // 26 is neither of the two video payloads used above. The unit is refused with -1 and does not
    // reach the callback.
    EXPECT_EQ(-1, sink_onvideo(&app, 26, 0x65, unit.data(), static_cast<uint32_t>(unit.size()), 0));
    EXPECT_EQ(0u, rec.videoCount());
    EXPECT_NE(std::string::npos, out.text().find("onvideo payload(26) err"));
}

TEST(RtspClientAppVideo, NoSetsInTheDescriptionGiveTwoEmptyUnits)
{
    StreamRecorder rec;
    RTSP_CLIENT_APP_S app;
    app.stFunc = rec.funcs();
    app.stFunc.pOwner = &app;
    rtsp_app_param_sets(&app, "");
    const Bytes idr = withStart(make_nal(30, 0x65));
    sink_onvideo(&app, 96, 0x65, idr.data(), static_cast<uint32_t>(idr.size()), 5);
    const std::vector<RecordedUnit> got = rec.video();
    // The first key unit still has an SPS and a PPS unit in front when the description has none,
    // but both have length 0. A callback must therefore cope with an empty unit.
    ASSERT_EQ(3u, got.size());
    EXPECT_TRUE(got[0].data.empty());
    EXPECT_TRUE(got[1].data.empty());
    EXPECT_EQ(7u, got[0].type);
    EXPECT_EQ(8u, got[1].type);
    EXPECT_EQ(idr, got[2].data);
}

// H.265 sets of the description: decoded from the three comma lists (a set
// that is no Base64 skipped), handed in front of the first IRAP unit only,
// and not at all when the stream brought its own sets first.
TEST(RtspClientAppVideo, H265SetsFromTheDescription)
{
    const Bytes vps = {0x40, 0x01, 0x0C}, sps1 = {0x42, 0x01, 0x01}, sps2 = {0x42, 0x01, 0x02}, pps = {0x44, 0x01};
    // Base64 of the sets above; the SPS list holds two entries, which must both arrive and in this
    // order.
    const std::string vpsText = "QAEM", spsText = "QgEB,QgEC", ppsText = "RAE=";
    struct Case {
        const char* name;
        std::vector<uint8_t> before; // header bytes of units ahead of the IRAP
        uint8_t irap;                // its first header byte
        bool injected;
    } cases[] = {
        {"CRA first", {0x02}, 0x2A, true},   // type 1, then 21
        {"IDR first", {}, 0x26, true},       // 19
        {"BLA first", {0x02}, 0x20, true},   // 16
        {"in-band VPS first", {0x40}, 0x2A, false},
        {"in-band PPS first", {0x44}, 0x26, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamRecorder rec;
        RTSP_CLIENT_APP_S app;
        app.stFunc = rec.funcs();
        app.stFunc.pOwner = &app;
        {
            QuietUnlessFailed quiet;
            // The added entry has the right length of four characters but none from the Base64
            // alphabet, so it tests the decoding itself. It must be dropped without losing the two
            // entries ahead of it.
            rtsp_app_h265_sets(&app, vpsText.c_str(), (spsText + ",!!!!").c_str(), ppsText.c_str());
        }
        uint64_t pts = 100;
        // A unit ahead of the IRAP moves the time on from 100 to 101, so the check on the injected
        // sets can tell the IRAP's time from that of the earlier unit.
        for (uint8_t hdr : c.before) {
            const Bytes u = withStart(make_nal(10, hdr));
            sink_onvideo(&app, 98, hdr, u.data(), static_cast<uint32_t>(u.size()), pts++);
        }
        const Bytes irap = withStart(make_nal(30, c.irap));
        // The IRAP is given twice: the first may bring the sets, the second must come alone.
        for (int twice = 0; twice < 2; twice++)
            sink_onvideo(&app, 98, c.irap, irap.data(), static_cast<uint32_t>(irap.size()), pts);
        std::vector<RecordedUnit> got = rec.video();
        // Drops the units that were sent ahead, so that index 0 is the first thing delivered
        // because of the IRAP.
        got.erase(got.begin(), got.begin() + static_cast<long>(c.before.size()));
        // One set within the stream, VPS or PPS, is enough to hold back all those of the
        // description. What remains is the two IRAP units.
        if (!c.injected) {
            ASSERT_EQ(2u, got.size());
            continue;
        }
        // Four sets and the IRAP twice. The sets come as VPS, both SPS, then PPS, the order in
        // which each can refer to the one before it.
        ASSERT_EQ(6u, got.size());
        const Bytes want[] = {vps, sps1, sps2, pps};
        const uint32_t types[] = {32, 33, 33, 34};
        for (size_t i = 0; i < 4; i++) {
            EXPECT_EQ(withStart(want[i]), got[i].data);
            EXPECT_EQ(types[i], got[i].type);
            EXPECT_TRUE(got[i].injected);
            EXPECT_EQ(0u, got[i].key);
            EXPECT_EQ(pts, got[i].pts);
        }
        EXPECT_EQ(irap, got[4].data);
        EXPECT_EQ(irap, got[5].data);
    }
}

TEST(RtspClientAppAudio, CodesAndAdtsRates)
{
    struct Code {
        int payload;
        // 23 and 97 are translated to 97 and 105, while 0, 8 and 108 keep their number. The last
        // three payloads are not audio that the client passes on.
        int code; // -1: dropped
    } codes[] = {{0, 0}, {8, 8}, {23, 97}, {97, 105}, {108, 108}, {96, -1}, {3, -1}, {98, -1}};
    StreamRecorder rec;
    RTSP_CLIENT_APP_S app;
    app.stFunc = rec.funcs();
    app.stFunc.pOwner = &app;
    // 48000 has ADTS index 3, which the third byte of the frame below, 0x4C, already holds. The
    // header rewrite for payload 97 thus changes nothing, and one comparison of the whole frame
    // serves all the codes.
    app.stInfo.u32SampleRate = 48000;
    for (const Code& c : codes) {
        SCOPED_TRACE(c.payload);
        rec.reset();
        Bytes frame = {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x02, 0x54, 0xAA};
        QuietUnlessFailed quiet;
        // The result is 0 for a dropped payload too, so only the missing callback tells the two
        // apart.
        EXPECT_EQ(0, sink_onaudio(&app, c.payload, frame.data(), static_cast<uint32_t>(frame.size()), 77));
        const std::vector<RecordedAudio> got = rec.audio();
        if (c.code < 0) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(uint32_t(c.code), got[0].code);
        EXPECT_EQ(77u, got[0].pts);
        EXPECT_EQ(frame, got[0].data);
    }

    // The thirteen ADTS rates in index order, then three that are not in the table. Only an exact
    // match counts: 44099 gives 3, the index of 48000, not the 4 of its near neighbour 44100.
    struct Rate {
        uint32_t rate;
        uint8_t index;
    } rates[] = {{96000, 0}, {88200, 1}, {64000, 2}, {48000, 3}, {44100, 4}, {32000, 5}, {24000, 6},
                 {22050, 7}, {16000, 8}, {12000, 9}, {11025, 10}, {8000, 11}, {7350, 12}, {0, 3},
                 {50000, 3}, {44099, 3}};
    for (const Rate& r : rates) {
        SCOPED_TRACE(r.rate);
        EXPECT_EQ(r.index, rtsp_app_adts_index(r.rate));
        rec.reset();
        app.stInfo.u32SampleRate = r.rate;
        // Profile bits (0x40) and channel bit (0x01) stay; only the index changes.
        Bytes frame = {0xFF, 0xF1, 0x7D, 0x80, 0x01, 0x02, 0x54};
        sink_onaudio(&app, 97, frame.data(), static_cast<uint32_t>(frame.size()), 0);
        ASSERT_EQ(1u, rec.audio().size());
        // 0x7D starts with index 15, which none of the rates gives, so a missing rewrite shows up
        // for all of them. Clearing the four index bits leaves 0x41; for 44100, 4 shifted by two
        // is 0x10, and the byte becomes 0x51.
        EXPECT_EQ(uint8_t(0x41 | (r.index << 2)), rec.audio()[0].data[2]);
    }
    // Shorter than an ADTS header: left as it is.
    for (size_t length : {size_t(0), size_t(3), size_t(6)}) {
        rec.reset();
        Bytes frame = {0xFF, 0xF1, 0x7D, 0x80, 0x01, 0x02};
        frame.resize(length);
        // The empty frame is passed as a null pointer with length 0 and still gives one callback.
        // At length 6 the rate byte is there, but the 7-byte header is not complete, so it stays
        // 0x7D.
        sink_onaudio(&app, 97, frame.empty() ? nullptr : frame.data(), static_cast<uint32_t>(length), 0);
        ASSERT_EQ(1u, rec.audio().size());
        EXPECT_EQ(frame, rec.audio()[0].data);
    }
}

TEST(RtspClientAppErrors, SinkAndSessionErrorsBecomeStates)
{
    StreamRecorder rec;
    RTSP_CLIENT_APP_S app;
    app.stFunc = rec.funcs();
    app.stFunc.pOwner = &app;
    // Fourteen codes go in through the two error handlers and eight states come out, so some codes
    // are not reported. The vector at the end also fixes the order, with the sink's codes given
    // first.
    for (int code : {0, 1, 2, 3, 4, 99}) sink_onerror(&app, code);
    QuietUnlessFailed quiet;
    for (int code : {1, 3, 4, 5, 6, 7, 8, 9}) rtsp_onerror(&app, code);
    std::vector<uint32_t> got;
    for (const RecordedState& s : rec.states()) got.push_back(s.code);
    EXPECT_EQ((std::vector<uint32_t>{2, 3, 4, 1, 1, 1, 1, 1}), got);
}

// A whole session over the RTSP connection: the parameter-set text holds
// three sets, the frames follow the PLAY reply in the same segment (so they
// wait in the framer for the sink), and TEARDOWN is read through the same
// framer after the sink has stopped.
TEST(RtspClientAppSession, InterleavedSessionThroughTheFramer)
{
    QuickSinks quick;
    RtspScriptServer server;
    ASSERT_TRUE(server.ok());
    const std::string base = server.url("/live/");
    // The objects keep the sequence and the time of the two streams across the frames built below,
    // so the packets of a stream follow on from each other.
    RtpStream video(96, 100, 90000), audio(97, 7, 44100);
    // Description order video, audio; SETUP order audio (channels 0-1), video (2-3).
    std::string frames;
    auto sendVideo = [&](uint8_t hdr) {
        frames += text(interleaved(2, video.next(make_nal(40, hdr), true)));
        // 3600 ticks of the 90 kHz video clock are 40 ms, the step expected between the first two
        // units' times below.
        video.setTs(video.ts() + 3600);
    };
    // Seven units: a plain one, the first key unit, then units that must come without injected
    // sets. 0x22 is type 2 and counts as a key; 0x0C is type 12 and comes out as 9.
    for (uint8_t hdr : {0x61, 0x65, 0x41, 0x65, 0x22, 0x09, 0x0C}) sendVideo(hdr);
    const Bytes au(50, 0x21);
    frames += text(interleaved(0, audio.next(aac_aus({au}), true)));
    frames += text(interleaved(0, audio.next(aac_aus({au}), true)));

    // The server object exists already but has not been started. Its thread is thus not in this
    // count and must have ended before the second one.
    const Usage before;
    {
        QuietUnlessFailed quiet;
        // One step for each request: DESCRIBE, two SETUPs, PLAY and TEARDOWN. The first SETUP is
        // for the audio, so the audio gets channels 0-1 although it comes second in the
        // description.
        server.script({answer(describeOk(base, sdp(std::string(kSps) + "," + kPps + ",aM48gB8=", 44100))),
                       answer(setupOk(tcpTransport(0))), answer(setupOk(tcpTransport(1))), answer(kPlayOk + frames),
                       answer(kTeardownOk)});
        server.start();
        StreamRecorder rec;
        const RTSP_CLIENT_STREAM_FUNC_S funcs = rec.funcs();
        void* handle = nullptr;
        ASSERT_EQ(0, RTSPCLIENT_LiveStreamStart(&handle, server.url("/live").c_str(), RTSP_CLIENT_TRANSPORT_TCP, 1500,
                                                &funcs));
        ASSERT_NE(nullptr, handle);
        EXPECT_EQ(1, rec.infoCount());
        const RTSP_CLIENT_STREAM_INFO_S info = rec.info();
        EXPECT_EQ(96u, info.u32VideoPayload);
        EXPECT_EQ(1920u, info.u32Width);
        EXPECT_EQ(1080u, info.u32Height);
        EXPECT_EQ(30u, info.u32FrameRate);
        EXPECT_EQ(4096u, info.u32VideoParam4);
        // The code is the translated one, 105 for payload 97, as in the audio callbacks. The rate
        // is the 44100 of the rtpmap.
        EXPECT_EQ(105u, info.u32AudioCode);
        EXPECT_EQ(44100u, info.u32SampleRate);
        EXPECT_EQ(1024u, info.u32SamplesPerFrame);
        EXPECT_EQ(2u, info.u32AudioParam1);
        EXPECT_EQ(16u, info.u32BitWidth);
        EXPECT_EQ(0x10000u, info.u32AudioParam5);

        // Seven units sent and two injected. Waiting for all of them before the stop matters, as
        // the stop would otherwise cut off frames still on their way.
        ASSERT_TRUE(rec.waitVideo(9, 3000));
        ASSERT_TRUE(rec.waitAudio(2, 3000));
        EXPECT_EQ(0, RTSPCLIENT_LiveStreamStop(handle));
        rec.seal();
        // The fifth request has index 4. It is waited for because the server's thread may record
        // it a little after the stop has returned.
        ASSERT_TRUE(server.waitRequests(5, 2000));
        EXPECT_EQ(0u, server.requests()[4].rfind("TEARDOWN ", 0));

        std::vector<uint32_t> types, keys;
        for (const RecordedUnit& u : rec.video()) {
            types.push_back(u.type);
            keys.push_back(u.key);
        }
        // The SDP's sets once, in front of the first key unit only.
        EXPECT_EQ((std::vector<uint32_t>{1, 7, 8, 5, 1, 5, 2, 9, 9}), types);
        EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 1, 0, 1, 1, 0, 0}), keys);
        const std::vector<RecordedUnit> units = rec.video();
        EXPECT_EQ(withStart(kSpsBytes), units[1].data);
        EXPECT_EQ(withStart(kPpsBytes), units[2].data);
        EXPECT_EQ(withStart(make_nal(40, 0x65)), units[3].data);
        EXPECT_EQ(units[3].pts, units[1].pts); // the injected sets carry the key unit's time
        EXPECT_EQ(units[0].pts + 40, units[3].pts);
        const std::vector<RecordedAudio> aac = rec.audio();
        ASSERT_EQ(2u, aac.size());
        // The 50 bytes of the access unit and a 7-byte ADTS header that the client puts in front.
        EXPECT_EQ(57u, aac[0].data.size());
        EXPECT_EQ(0x50, aac[0].data[2]); // 44100: index 4
        EXPECT_EQ(105u, aac[0].code);
        EXPECT_TRUE(rec.states().empty());
        EXPECT_TRUE(rec.tableIntact());
        EXPECT_EQ(0u, rec.late());
        // The server was declared outside this block and would outlive it, so it is stopped by
        // hand before threads and descriptors are counted again.
        server.stop();
    }
    const Usage after;
    EXPECT_EQ(before.fds, after.fds);
    EXPECT_EQ(before.threads, process_threads_back_to(before.threads));
}

// A clock rate of 0 is passed on as it is and writes index 3 into the ADTS
// headers; an audio media without rtpmap is not set up, and the stream
// information keeps its audio part empty.
TEST(RtspClientAppSession, WhatTheDescriptionGives)
{
    QuickSinks quick;
    // This description has no sprop-parameter-sets either, so the key unit is preceded by two
    // empty units. That keeps the number of video units at 3 in both cases.
    const std::string noRtpmap = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=live\r\nt=0 0\r\na=control:*\r\n"
                                 "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n"
                                 "m=audio 0 RTP/AVP 97\r\na=control:trackID=1\r\n";
    struct Case {
        const char* name;
        std::string description;
        // Drives the script as well as the checks: it sets how many SETUP replies are given, which
        // channel the video uses and whether audio is sent at all.
        int setups;
        uint32_t rate, code;
    } cases[] = {
        {"clock rate 0", sdp(std::string(kSps) + "," + kPps, 0), 2, 0, 105},
        {"audio without rtpmap", noRtpmap, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuietUnlessFailed quiet;
        RtspScriptServer server;
        ASSERT_TRUE(server.ok());
        RtpStream audio(97, 7, 48000), video(96, 1, 0);
        // The audio, when set up, comes first (channels 0-1).
        const uint8_t videoChannel = c.setups == 2 ? 2 : 0;
        std::string frames = text(interleaved(videoChannel, video.next(make_nal(40, 0x65), true)));
        if (c.setups == 2) frames += text(interleaved(0, audio.next(aac_aus({Bytes(30, 0x11)}), true)));
        std::vector<Step> steps = {answer(describeOk(server.url("/live/"), c.description))};
        // The replies hand out 0-1 and then 2-3; with a single SETUP only the first pair is used.
        for (int i = 0; i < c.setups; i++) steps.push_back(answer(setupOk(tcpTransport(i))));
        steps.push_back(answer(kPlayOk + frames));
        steps.push_back(answer(kTeardownOk));
        server.script(steps);
        server.start();
        StreamRecorder rec;
        const RTSP_CLIENT_STREAM_FUNC_S funcs = rec.funcs();
        void* handle = nullptr;
        ASSERT_EQ(0, RTSPCLIENT_LiveStreamStart(&handle, server.url("/live").c_str(), RTSP_CLIENT_TRANSPORT_TCP, 1500,
                                                &funcs));
        ASSERT_TRUE(rec.waitVideo(3, 3000)); // the two injected units (empty without sets) and the key unit
        if (c.setups == 2) {
            ASSERT_TRUE(rec.waitAudio(1, 3000));
        }
        EXPECT_EQ(0, RTSPCLIENT_LiveStreamStop(handle));
        const RTSP_CLIENT_STREAM_INFO_S info = rec.info();
        EXPECT_EQ(96u, info.u32VideoPayload);
        // The rate is not replaced by a default: 0 in the description is 0 here, and only the ADTS
        // header falls back to index 3.
        EXPECT_EQ(c.rate, info.u32SampleRate);
        EXPECT_EQ(c.code, info.u32AudioCode);
        if (c.setups == 2) {
            ASSERT_EQ(1u, rec.audio().size());
            // Index 3 shifted by two is 0x0C, and with the profile bit 0x40 the byte is 0x4C, the
            // same as for 48000.
            EXPECT_EQ(0x4C, rec.audio()[0].data[2]); // index 3
        } else {
            // Without a usable audio media the fields that describe it stay 0, so a callback can
            // tell from them that no audio will come.
            EXPECT_EQ(0u, info.u32SamplesPerFrame);
            EXPECT_EQ(0u, info.u32BitWidth);
            EXPECT_EQ(0u, rec.audioCount());
        }
    }
}
