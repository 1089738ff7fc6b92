// RTSP client session against the scripted loopback peer: interleaved data
// around replies, replies cut anywhere, time-outs and late replies, failing
// steps, 401 limits, per-media PLAY and the PLAY reply's values.
#include "rtsp_session_harness.h"

#include "rtsplib/src/rtsp/source/rtsp-framer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Clock is the steady clock, so a change of the system time cannot upset the time limits.
int64_t msSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Without a line end find() gives npos, and substr() then returns the whole text.
std::string firstLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

} // namespace

TEST(RtspSessionData, FramesOfEverySizeAroundReplies)
{
    // 0 is a frame with a header and no payload, and 65535 is the largest length that the 16-bit
    // field of an interleaved frame can state.
    for (size_t size : {size_t(0), size_t(1449), size_t(4000), size_t(65535)}) {
        SCOPED_TRACE(size);
        RtspScriptServer server;
        ASSERT_TRUE(server.ok());
        const std::string base = server.url("/live/");
        // A frame before each reply, and for DESCRIBE one after it in the same segment.
        const std::string before = RtspScriptServer::frame(0, size, 'v');
        const std::string after = RtspScriptServer::frame(1, size, 'a');
        // The frame behind the DESCRIBE reply is still unread when the first SETUP is sent, so
        // that SETUP's reply comes after two frames in a row. The client has to pass over both to
        // find it.
        server.script({answer(before + describeOk(base) + after), answer(before + setupOk(MODE_TCP, 0)),
                       answer(before + setupOk(MODE_TCP, 1)), answer(before + playOk()),
                       answer(before + teardownOk())});
        server.start();
        SessionHarness h(MODE_TCP);
        ASSERT_EQ(0, h.open(server.url("/live")));
        ASSERT_EQ(0, h.play());
        EXPECT_EQ(0, h.close());
        EXPECT_TRUE(h.errors.empty());
        EXPECT_EQ(1, h.teardownCalls);
        ASSERT_EQ(2u, h.media.size());
        // The second media has the channels 2 and 3 that its own reply names, so the two SETUP
        // replies were not mixed up.
        EXPECT_EQ(2, h.media[1].interleaved1);
    }
}

TEST(RtspSessionData, DescribeReplySplitAtEveryByte)
{
    // Serves only for its length. The port of the real server is not known yet, so the probe uses
    // 65535, which has as many digits as a port can have.
    const std::string probe = describeOk("rtsp://127.0.0.1:65535/live/");
    for (size_t k = 1; k < probe.size(); k++) {
        RtspScriptServer server;
        ASSERT_TRUE(server.ok());
        const std::string reply = describeOk(server.url("/live/"));
        ScriptStep split;
        // The second piece follows 1 ms later so that the client can meet the first one alone.
        // Small k cuts the status line, larger k the headers or the description.
        split.segments = {{reply.substr(0, k), 0}, {reply.substr(k), 1}};
        // There is no answer for PLAY because only open() is run. Both SETUPs must succeed after
        // the split reply, which shows that no stray bytes of it were left over.
        server.script({split, answer(setupOk(MODE_UDP, 0)), answer(setupOk(MODE_UDP, 1)), answer(teardownOk())});
        server.start();
        SessionHarness h(MODE_UDP);
        ASSERT_EQ(0, h.open(server.url("/live"))) << "split at " << k;
        ASSERT_EQ(2u, h.media.size());
    }
}

TEST(RtspSessionData, BytesAfterPlayReplyStayInFramer)
{
    RtspScriptServer server;
    ASSERT_TRUE(server.ok());
    // The tail ends inside a frame header: the dollar sign, the channel and one of the two length
    // bytes. The framer must keep such a fragment too, or the receiver that reads on would lose
    // its place in the stream.
    const std::string tail = RtspScriptServer::frame(0, 100, 'a') + RtspScriptServer::frame(1, 3000, 'b') +
                             RtspScriptServer::frame(2, 9000, 'c') + std::string("$\x02\x10", 3);
    auto steps = plainScript(MODE_TCP, server.url("/live/"));
    // The reply and the tail go out as one segment, so a single read can take in bytes beyond the
    // end of the reply.
    steps[3] = answer(playOk() + tail);
    server.script(steps);
    server.start();
    SessionHarness h(MODE_TCP);
    ASSERT_EQ(0, h.open(server.url("/live")));
    ASSERT_EQ(0, h.play());
    RtspFramer* framer = h.framer();
    ASSERT_NE(nullptr, framer);
    // What the framer kept, then what is still in the socket, is the tail.
    std::string got(reinterpret_cast<const char*>(framer->buffered_data()), framer->buffered());
    const int sock = rtsp_client_connect(h.transport, server.url("/live").c_str());
    // How much of the tail is already in the framer depends on how the reads fell, so the loop
    // fetches just what is missing. The comparison then shows that no byte was lost, repeated or
    // moved.
    while (got.size() < tail.size()) {
        pollfd p{sock, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 2000), 0);
        char buf[4096];
        const ssize_t n = recv(sock, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(tail, got);
    framer->reset(); // the test took the bytes itself: TEARDOWN reads afresh
}

TEST(RtspSessionFailure, LateReplyTimesOutThenIsSkippedByCseq)
{
    RtspScriptServer server;
    ASSERT_TRUE(server.ok());
    auto steps = plainScript(MODE_UDP, server.url("/live/"));
    // The delay is longer than the client waits for a reply, about one second, so play() gives up
    // while the answer is still to come.
    steps[3] = answer(playOk(), 1200);
    server.script(steps);
    server.start();
    SessionHarness h(MODE_UDP);
    ASSERT_EQ(0, h.open(server.url("/live")));
    const auto t0 = Clock::now();
    EXPECT_EQ(-1, h.play());
    EXPECT_GE(msSince(t0), 950);
    // Together with the lower bound this shows that play() ended by its own time limit and not
    // because the reply came.
    EXPECT_LT(msSince(t0), 1200);
    EXPECT_EQ(std::vector<int>{RTSP_ERROR_PLAY}, h.errors);
    EXPECT_EQ(0, h.playCalls);
    // The PLAY reply (CSeq 4) arrives before the TEARDOWN's (CSeq 5) and is skipped.
    EXPECT_EQ(0, h.close());
    EXPECT_EQ(1, h.teardownCalls);
    // The late 200 must not be reported as a successful PLAY after the failure has been returned.
    EXPECT_EQ(0, h.playCalls);
    EXPECT_EQ(std::vector<int>{RTSP_ERROR_PLAY}, h.errors);
}

TEST(RtspSessionFailure, StepFailures)
{
    using End = decltype(ScriptStep::end);
    // Builds a step without any segments, so the connection ends with nothing sent in reply.
    auto ended = [](End end) {
        ScriptStep s;
        s.end = end;
        return s;
    };
    // A usable Transport header, so that the row without a Session header fails for that reason
    // alone.
    const std::string transport = "Transport: " + transportReply(MODE_UDP, 0) + "\r\n";
    struct Case {
        const char* name;
        size_t at; // 0 DESCRIBE, 1 first SETUP, 2 second SETUP
        ScriptStep step;
        // 5 is the failed SETUP and 4 the failed DESCRIBE. When a SETUP fails, open() as a whole
        // fails too, so 5 is reported first and 4 after it.
        std::vector<int> errors;
    } cases[] = {
        {"DESCRIBE 404", 0, answer(RtspScriptServer::reply(404)), {4}},
        {"DESCRIBE closed", 0, ended(ScriptStep::CLOSE), {4}},
        {"DESCRIBE reset", 0, ended(ScriptStep::RESET), {4}},
        {"malformed reply", 0, answer("RTSP/1.0 abc\r\nCSeq: 1\r\n\r\n"), {4}},
        {"Content-Type text/html", 0, answer(describeOk("rtsp://127.0.0.1/live/", "text/html")), {4}},
        {"Content-Base of 256", 0, answer(describeOk("rtsp://127.0.0.1/" + std::string(239, 'b'))), {4}},
        {"SETUP without Session", 1, answer(RtspScriptServer::reply(200, transport)), {5, 4}},
        {"SETUP without Transport", 1, answer(RtspScriptServer::reply(200, "Session: 1\r\n")), {5, 4}},
        {"SETUP port out of range", 1,
         answer(RtspScriptServer::reply(200, "Session: 1\r\nTransport: RTP/AVP;unicast;client_port=70000\r\n")),
         {5, 4}},
        {"SETUP session of 129", 1, answer(setupOk(MODE_UDP, 0, std::string(129, 's'))), {5, 4}},
        {"SETUP 401", 1, answer(RtspScriptServer::reply(401, "WWW-Authenticate: Basic realm=\"r\"\r\n")), {5, 4}},
        {"SETUP reset", 2, ended(ScriptStep::RESET), {5, 4}},
        {"SETUP closed", 2, ended(ScriptStep::CLOSE), {5, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtspScriptServer server;
        ASSERT_TRUE(server.ok());
        auto steps = plainScript(MODE_UDP, server.url("/live/"));
        // Only this one step is replaced, so the steps before it succeed and the failure belongs
        // to the step under test.
        steps[c.at] = c.step;
        server.script(steps);
        server.start();
        SessionHarness h(MODE_UDP);
        const auto t0 = Clock::now();
        EXPECT_EQ(-1, h.open(server.url("/live")));
        // Well under the one-second reply limit: the client must recognise each of these failures
        // itself and not run into a time-out.
        EXPECT_LT(msSince(t0), 500);
        EXPECT_EQ(c.errors, h.errors);
        // onsetup() comes only after all media are set up. In the rows that fail at the second
        // SETUP the first has already succeeded, and still nothing is reported.
        EXPECT_EQ(0, h.setupCalls);
    }
    // A session identifier of exactly 128 characters is taken.
    RtspScriptServer server;
    ASSERT_TRUE(server.ok());
    const std::string id(128, 's');
    // The first reply adds ";timeout=60" to the 128 characters, so the limit must apply to the
    // identifier without its parameters.
    server.script({answer(describeOk(server.url("/live/"))), answer(setupOk(MODE_UDP, 0, id + ";timeout=60")),
                   answer(setupOk(MODE_UDP, 1, id)), answer(playOk()), answer(teardownOk())});
    server.start();
    SessionHarness h(MODE_UDP);
    EXPECT_EQ(0, h.open(server.url("/live")));
    EXPECT_EQ(0, h.play());
    ASSERT_TRUE(server.waitRequests(4, 1000));
    // Request 3 is PLAY. The line end right after the identifier shows that it was neither cut nor
    // sent with the timeout.
    EXPECT_NE(std::string::npos, server.requests()[3].find("Session: " + id + "\r\n"));
}

TEST(RtspSessionFailure, RepeatedChallengeIsAnsweredAtMostTwice)
{
    // stale=true says that the nonce was too old, not that the password was wrong, so one more try
    // is worthwhile. Without it the client sends the bare DESCRIBE and one with credentials, two
    // in all; with it there are three.
    for (bool stale : {false, true}) {
        SCOPED_TRACE(stale);
        RtspScriptServer server;
        ASSERT_TRUE(server.ok());
        const std::string challenge = std::string("WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\"") +
                                      (stale ? ", stale=true" : "") + "\r\n";
        const std::string deny = RtspScriptServer::reply(401, challenge);
        // Four refusals are ready, more than the client should use up, so a request too many would
        // be answered and counted.
        server.script({answer(deny), answer(deny), answer(deny), answer(deny)});
        server.start();
        SessionHarness h(MODE_UDP, "user", "wrong");
        EXPECT_EQ(-1, h.open(server.url("/live")));
        EXPECT_EQ(std::vector<int>{RTSP_ERROR_DESCRIBE}, h.errors);
        // The second answer to a challenge uses the same credentials again without asking for
        // them.
        EXPECT_EQ(1, h.authCalls);
        const auto requests = server.requests();
        EXPECT_EQ(stale ? 3u : 2u, requests.size());
        for (const std::string& r : requests) EXPECT_EQ(0u, r.find("DESCRIBE "));
    }
}

TEST(RtspSessionPlay, AggregateRefusedPlaysEachMedia)
{
    RtspScriptServer server;
    ASSERT_TRUE(server.ok());
    // 459 means that an aggregate operation is not allowed, so the client has to go on with one
    // PLAY for each media. The two replies differ in their Range, which lets the test tell which
    // of them is reported.
    server.script({answer(describeOk(server.url("/live/"))), answer(setupOk(MODE_UDP, 0, "AAAA;timeout=60")),
                   answer(setupOk(MODE_UDP, 1, "AAAA")), answer(RtspScriptServer::reply(459)), answer(playOk()),
                   answer(playOk("Range: npt=0.000-\r\n")), answer(teardownOk())});
    server.start();
    SessionHarness h(MODE_UDP);
    ASSERT_EQ(0, h.open(server.url("/live")));
    ASSERT_EQ(0, h.play());
    // Three PLAY requests were sent, but the caller sees a single result.
    EXPECT_EQ(1, h.playCalls);
    EXPECT_TRUE(h.hasStart); // the last reply's Range
    EXPECT_TRUE(h.errors.empty());
    const auto r = server.requests();
    // One DESCRIBE, two SETUPs, the refused PLAY and one PLAY per media. The media follow in the
    // order of their SETUPs, audio before video, and share one session.
    ASSERT_EQ(6u, r.size());
    EXPECT_EQ("PLAY " + server.url("/live/") + " RTSP/1.0", firstLine(r[3]));
    EXPECT_EQ("PLAY " + server.url("/live/trackID=1") + " RTSP/1.0", firstLine(r[4]));
    EXPECT_EQ("PLAY " + server.url("/live/trackID=0") + " RTSP/1.0", firstLine(r[5]));
    for (size_t i = 3; i < 6; i++) EXPECT_NE(std::string::npos, r[i].find("\r\nSession: AAAA\r\n"));
}

TEST(RtspSessionPlay, ReplyValuesAndRequestedPosition)
{
    // Times are in milliseconds: npt=1.005-2.5 gives a start of 1005 and an end of 2500. Zeros in
    // rows without a value are placeholders that are not compared.
    struct Case {
        const char* headers;
        bool hasStart;
        uint64_t start;
        bool hasEnd;
        uint64_t end;
        // Number of RTP-Info entries, which a comma separates.
        size_t rtpinfo;
    } cases[] = {
        {"Range: npt=now-\r\n", false, 0, false, 0, 0}, // live servers: no start
        {"Range: npt=1.005-2.5\r\nScale: 1.0\r\n", true, 1005, true, 2500, 0},
        {"Range: npt=soon\r\n", false, 0, false, 0, 0}, // not understood: played on without one
        {"RTP-Info: url=rtsp://127.0.0.1/live/trackID=1;seq=17;rtptime=9000,url=rtsp://127.0.0.1/live/trackID=0;"
         "seq=5;rtptime=1\r\n",
         false, 0, false, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        RtspScriptServer server;
        ASSERT_TRUE(server.ok());
        auto steps = plainScript(MODE_UDP, server.url("/live/"));
        // A Content-Type with parameters is still a description.
        steps[0] = answer(describeOk(server.url("/live/"), "application/sdp; charset=utf-8"));
        steps[3] = answer(playOk(c.headers));
        server.script(steps);
        server.start();
        SessionHarness h(MODE_UDP);
        ASSERT_EQ(0, h.open(server.url("/live")));
        // 1005 tests the padding of the fraction: it has to be written as 1.005, since 1.5 would
        // be another position.
        const uint64_t from = 1005;
        ASSERT_EQ(0, h.play(&from));
        // A second play() succeeds at once and makes no further onplay() call, as the count below
        // confirms.
        EXPECT_EQ(0, h.play()); // already playing
        ASSERT_EQ(1, h.playCalls);
        EXPECT_EQ(c.hasStart, h.hasStart);
        EXPECT_EQ(c.hasEnd, h.hasEnd);
        if (c.hasStart) {
            EXPECT_EQ(c.start, h.start);
        }
        if (c.hasEnd) {
            EXPECT_EQ(c.end, h.end);
        }
        EXPECT_EQ(c.rtpinfo, h.rtpinfo.size());
        ASSERT_TRUE(server.waitRequests(4, 1000));
        EXPECT_NE(std::string::npos, server.requests()[3].find("\r\nRange: npt=1.005-\r\n"));
    }
}

TEST(RtspSessionFailure, ConnectRefusedAtOnce)
{
    // A port nobody listens on: bound, never listening.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The socket stays open to the end of the test, so the port remains taken and no other program
    // can start listening on it.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len));
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/live";
    // The transport is used without a harness here, so the test sees the result of the connection
    // itself and not the -2 that open() would make of it.
    rtsp_client_tcp_transport_t* t = rtsp_client_tcp_transport_create(nullptr, nullptr);
    const auto t0 = Clock::now();
    EXPECT_EQ(-1, rtsp_client_connect(t, url.c_str()));
    EXPECT_LT(msSince(t0), 200);
    // There is no framer without a connection, so a caller has to be ready for null.
    EXPECT_EQ(nullptr, rtsp_client_tcp_transport_framer(t));
    rtsp_client_tcp_transport_destroy(t);
    close(fd);
}

TEST(RtspSessionFailure, TeardownToClosedServer)
{
    RtspScriptServer server;
    ASSERT_TRUE(server.ok());
    auto steps = plainScript(MODE_TCP, server.url("/live/"));
    // The PLAY answer is still sent and the connection is closed after it, so play() succeeds and
    // only the TEARDOWN meets a closed connection.
    steps[3].end = ScriptStep::CLOSE; // the server goes away after PLAY
    steps.pop_back();
    server.script(steps);
    server.start();
    SessionHarness h(MODE_TCP);
    ASSERT_EQ(0, h.open(server.url("/live")));
    ASSERT_EQ(0, h.play());
    ASSERT_TRUE(server.waitRequests(4, 1000));
    // The request count says that PLAY has arrived, not that the close has reached the client; the
    // pause leaves time for that.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t0 = Clock::now();
    EXPECT_EQ(-1, h.close());
    EXPECT_LT(msSince(t0), 1500);
    EXPECT_EQ(std::vector<int>{RTSP_ERROR_TEARDOWN}, h.errors);
    EXPECT_EQ(0, h.teardownCalls);
    // The failed close() already ended the session, so a second call has nothing left to do: it
    // returns 0 and does not report the error again.
    EXPECT_EQ(0, h.close()); // once only
}

TEST(RtspSessionData, HalfReadItemsAfterTimeOut)
{
    // PLAY's answer stops half-way and times out; then TEARDOWN's answer
    // comes (with the rest of a frame first where one was cut).
    const std::string reply = playOk();
    const std::string frame = RtspScriptServer::frame(0, 3000, 'f');
    struct Case {
        const char* name;
        // The two kinds of remainder need opposite treatment. Half a reply is never completed, so
        // the client must drop it before TEARDOWN's reply. Half a frame is completed later, so its
        // missing bytes must still be counted off, or payload would be read as the start of a
        // reply.
        std::string playPart;      // sent for PLAY, then nothing for 1.2 s
        std::string beforeTeardown; // sent ahead of TEARDOWN's reply
    } cases[] = {
        {"half reply", reply.substr(0, reply.size() / 2), RtspScriptServer::frame(1, 10)},
        {"half frame", frame.substr(0, 1000), frame.substr(1000) + RtspScriptServer::frame(1, 10)},
        {"frame then half reply", frame + reply.substr(0, 20), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtspScriptServer server;
        ASSERT_TRUE(server.ok());
        auto steps = plainScript(MODE_TCP, server.url("/live/"));
        // The server then waits for the next request, so play() ends by its time limit with the
        // fragment still in the framer.
        steps[3] = answer(c.playPart);
        steps[4] = answer(c.beforeTeardown + teardownOk());
        server.script(steps);
        server.start();
        SessionHarness h(MODE_TCP);
        ASSERT_EQ(0, h.open(server.url("/live")));
        EXPECT_EQ(-1, h.play());
        // close() must find the TEARDOWN reply behind the remainder, which shows that a timed-out
        // PLAY leaves the connection usable.
        EXPECT_EQ(0, h.close());
        EXPECT_EQ(1, h.teardownCalls);
        EXPECT_EQ(std::vector<int>{RTSP_ERROR_PLAY}, h.errors);
    }
}

TEST(RtspSessionData, LongRequestsAreSentWhole)
{
    RtspScriptServer server;
    ASSERT_TRUE(server.ok());
    const std::string path = "/" + std::string(219, 'p'); // media URIs reach 252 of 255 characters
    // Realm, nonce, user name and password have 127 characters each and the uri appears twice,
    // which pushes a request beyond 1024 bytes.
    const std::string challenge = "WWW-Authenticate: Digest realm=\"" + std::string(127, 'r') + "\", nonce=\"" +
                                  std::string(127, 'n') + "\"\r\n";
    auto steps = plainScript(MODE_UDP, server.url(path + "/"));
    steps.insert(steps.begin(), answer(RtspScriptServer::reply(401, challenge)));
    server.script(steps);
    server.start();
    SessionHarness h(MODE_UDP, std::string(127, 'u'), std::string(127, 'w'));
    ASSERT_EQ(0, h.open(server.url(path)));
    ASSERT_EQ(0, h.play());
    ASSERT_EQ(0, h.close());
    const auto r = server.requests();
    ASSERT_EQ(6u, r.size());
    // Starts at 1 because request 0 is the DESCRIBE sent before the challenge, which has no
    // Authorization header and is shorter.
    for (size_t i = 1; i < r.size(); i++) {
        SCOPED_TRACE(r[i]);
        EXPECT_GT(r[i].size(), 1024u);
        EXPECT_NE(std::string::npos, r[i].find("\", response=\""));
        // DESCRIBE ends with its Accept header and the other requests with User-Agent. Finding
        // that text at the very end shows that the request was neither cut nor followed by extra
        // bytes.
        const std::string end = i == 1 ? "Accept: application/sdp\r\n\r\n" : "User-Agent: RTSP Lib\r\n\r\n";
        EXPECT_EQ(r[i].size() - end.size(), r[i].rfind(end));
    }
}

TEST(RtspSessionSetup, MulticastPortRefusedIsAskedAgainWithoutOne)
{
    // VLC answers a multicast SETUP that names a port with 551 and takes its
    // own group and ports; its reply names no "multicast".
    const std::string vlc = "RTP/AVP/UDP;destination=239.1.2.3;port=5006-5007;ttl=1;mode=play";
    RtspScriptServer server;
    ASSERT_TRUE(server.ok());
    // Both media are refused once, with 551 and with 461, and then accepted. This covers both
    // codes, each followed by a SETUP that names no port.
    server.script({answer(describeOk(server.url("/live/"))), answer(RtspScriptServer::reply(551)),
                   answer(RtspScriptServer::reply(200, "Transport: " + vlc + "\r\nSession: 77;timeout=60\r\n")),
                   answer(RtspScriptServer::reply(461)),
                   answer(RtspScriptServer::reply(200, "Transport: RTP/AVP;multicast;destination=239.1.2.3\r\n"
                                                       "Session: 77\r\n")),
                   answer(playOk()), answer(teardownOk())});
    server.start();
    SessionHarness h(MODE_MULTICAST);
    ASSERT_EQ(0, h.open(server.url("/live")));
    EXPECT_TRUE(h.errors.empty());
    ASSERT_EQ(2u, h.media.size());
    // Set because multicast was asked for, although the reply does not say the word.
    EXPECT_EQ(1, h.media[0].multicast);
    EXPECT_STREQ("239.1.2.3", h.media[0].destination);
    EXPECT_EQ(5006, h.media[0].server_rtp_port);
    EXPECT_EQ(5007, h.media[0].server_rtcp_port);
    // A reply without a port pair keeps the one asked for first.
    EXPECT_EQ(5004, h.media[1].server_rtp_port);
    const auto r = server.requests();
    // One DESCRIBE and two SETUPs for each media. The second media again names its port first: the
    // refusal of the first one is not carried over.
    ASSERT_EQ(5u, r.size());
    EXPECT_NE(std::string::npos, r[1].find("\r\nTransport: RTP/AVP;multicast;port=5000-5001\r\n"));
    EXPECT_NE(std::string::npos, r[2].find("\r\nTransport: RTP/AVP;multicast\r\n"));
    EXPECT_NE(std::string::npos, r[3].find("\r\nTransport: RTP/AVP;multicast;port=5004-5005\r\n"));
    EXPECT_NE(std::string::npos, r[4].find("\r\nTransport: RTP/AVP;multicast\r\n"));
}

TEST(RtspSessionSetup, RefusalsThatAreNotAskedAgain)
{
    struct Row {
        const char* name;
        int mode;
        // Each row changes one condition of the second try. 551 would be asked again for multicast
        // but not for unicast, and 454 is not a refusal of the transport, so it ends the attempt
        // even for multicast.
        int code;
    } rows[] = {{"unicast 551", MODE_UDP, 551}, {"multicast 454", MODE_MULTICAST, 454}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RtspScriptServer server;
        ASSERT_TRUE(server.ok());
        server.script({answer(describeOk(server.url("/live/"))), answer(RtspScriptServer::reply(row.code)),
                       answer(teardownOk())});
        server.start();
        SessionHarness h(row.mode);
        EXPECT_NE(0, h.open(server.url("/live")));
        EXPECT_EQ(std::vector<int>({RTSP_ERROR_SETUP, RTSP_ERROR_DESCRIBE}), h.errors);
        const auto r = server.requests();
        // Counts the requests that begin with "SETUP ". A second try would make it two, as the
        // script still has an answer left.
        EXPECT_EQ(1, std::count_if(r.begin(), r.end(), [](const std::string& q) { return q.rfind("SETUP ", 0) == 0; }));
    }
}

TEST(RtspSessionKeepAlive, TimeoutRequestAndFallbackToOptions)
{
    RtspScriptServer server;
    ASSERT_TRUE(server.ok());
    server.script({answer(describeOk(server.url("/live/"))), answer(setupOk(MODE_UDP, 0, "S1;timeout=60")),
                   answer(setupOk(MODE_UDP, 1, "S1")), answer(playOk("Session: S1; timeout = 4\r\n"))});
    server.start();
    SessionHarness h(MODE_UDP);
    EXPECT_EQ(0, rtsp_client_session_timeout(h.rtsp));
    ASSERT_EQ(0, h.open(server.url("/live")));
    // The second SETUP reply names no timeout, and that does not wipe out the 60 seconds from the
    // first.
    EXPECT_EQ(60, rtsp_client_session_timeout(h.rtsp));
    ASSERT_EQ(0, h.play());
    EXPECT_EQ(4, rtsp_client_session_timeout(h.rtsp)); // the PLAY reply's

    std::string req;
    unsigned first = 0, second = 0, third = 0;
    // This call only builds the text and returns its CSeq; the test sends nothing and makes up the
    // replies itself. 5 follows DESCRIBE, two SETUPs and PLAY, so keep-alives share the session's
    // count.
    ASSERT_EQ(0, rtsp_client_keepalive_request(h.rtsp, &req, &first));
    EXPECT_EQ(5u, first);
    EXPECT_EQ("GET_PARAMETER " + server.url("/live/") + " RTSP/1.0\r\nCSeq: 5\r\nSession: S1\r\nUser-Agent: RTSP Lib\r\n\r\n",
              req);
    // Takes CSeq 6 and is left unanswered for now, so that its refusal can come after a newer
    // request has been made.
    ASSERT_EQ(0, rtsp_client_keepalive_request(h.rtsp, &req, &second));
    // Replies to other requests, and success, change nothing.
    rtsp_client_keepalive_reply(h.rtsp, 3, 501);
    rtsp_client_keepalive_reply(h.rtsp, first, 200);
    ASSERT_EQ(0, rtsp_client_keepalive_request(h.rtsp, &req, &third));
    EXPECT_EQ(0u, req.find("GET_PARAMETER "));
    // A refused GET_PARAMETER (even answered late) turns the next into OPTIONS.
    rtsp_client_keepalive_reply(h.rtsp, second, 501);
    // CSeq 8, after 5, 6 and 7 for the three GET_PARAMETER requests.
    ASSERT_EQ(0, rtsp_client_keepalive_request(h.rtsp, &req, &first));
    EXPECT_EQ(0u, req.find("OPTIONS " + server.url("/live/") + " RTSP/1.0\r\nCSeq: 8\r\nSession: S1\r\n"));
    // An error to OPTIONS is only printed.
    rtsp_client_keepalive_reply(h.rtsp, first, 454);
    // The change to OPTIONS lasts: neither the error nor a new request brings GET_PARAMETER back.
    ASSERT_EQ(0, rtsp_client_keepalive_request(h.rtsp, &req, &first));
    EXPECT_EQ(0u, req.find("OPTIONS "));
}
