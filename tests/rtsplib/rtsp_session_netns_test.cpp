// RTSP client conversations checked byte for byte (the scripted peer on
// port 554, so URIs carry no port and Digest responses are fixed), and a
// multicast SETUP against the real peer. Both need a private network
// namespace: a fixed port, and multicast on its loopback.
#include "rtsp_real_server.h"
#include "rtsp_session_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// DESCRIBE is sent to this address as the caller gave it. SETUP, PLAY and TEARDOWN use the
// Content-Base of the reply instead, so the final slash in A tells the two apart in the expected
// bytes.
const std::string U = "rtsp://127.0.0.1/live";
const std::string A = "rtsp://127.0.0.1/live/"; // aggregate: the Content-Base
const std::string UA = "User-Agent: RTSP Lib\r\n";

// Digest of user "admin", password "s3cret", realm "box", nonce "abc123"
// per request; responses computed apart with Python's hashlib.
std::string digest(const std::string& uri, const char* response)
{
    // The header repeats the uri that the request line names, so it must be given the same string.
    // PLAY and TEARDOWN share the uri A and still need different responses, because the method is
    // part of what Digest hashes.
    return "Authorization: Digest username=\"admin\", realm=\"box\", nonce=\"abc123\", uri=\"" + uri +
           "\", response=\"" + response + "\"\r\n";
}

const std::string kBasic = "Authorization: Basic YWRtaW46czNjcmV0\r\n"; // admin:s3cret

} // namespace

TEST(RtspSessionBytes, Conversations)
{
    // Each row is one whole conversation. CSeq rises by one per request, the repeated DESCRIBE
    // included, so TEARDOWN has CSeq 5 without a challenge and 6 with one. The first SETUP carries
    // no Session header, because the identifier comes with its reply; the later requests do.
    struct Case {
        const char* name;
        int mode;
        const char* challenge; // WWW-Authenticate of a first 401, or none
        // Complete requests up to the blank line. They are compared as strings, so a change in the
        // order of headers fails the test as surely as a wrong value.
        std::vector<std::string> requests;
    } cases[] = {
        {"udp",
         MODE_UDP,
         nullptr,
         {"DESCRIBE " + U + " RTSP/1.0\r\nCSeq: 1\r\n" + UA + "Accept: application/sdp\r\n\r\n",
          "SETUP " + A + "trackID=1 RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP;unicast;client_port=5000-5001\r\n" + UA +
              "\r\n",
          "SETUP " + A + "trackID=0 RTSP/1.0\r\nCSeq: 3\r\nSession: 12345678\r\n"
                         "Transport: RTP/AVP;unicast;client_port=5004-5005\r\n" +
              UA + "\r\n",
          "PLAY " + A + " RTSP/1.0\r\nCSeq: 4\r\nSession: 12345678\r\nRange: npt=0.000-\r\n" + UA + "\r\n",
          "TEARDOWN " + A + " RTSP/1.0\r\nCSeq: 5\r\nSession: 12345678\r\n" + UA + "\r\n"}},
        {"tcp",
         MODE_TCP,
         nullptr,
         {"DESCRIBE " + U + " RTSP/1.0\r\nCSeq: 1\r\n" + UA + "Accept: application/sdp\r\n\r\n",
          "SETUP " + A + "trackID=1 RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n" + UA + "\r\n",
          "SETUP " + A + "trackID=0 RTSP/1.0\r\nCSeq: 3\r\nSession: 12345678\r\nTransport: RTP/AVP/TCP;interleaved=2-3\r\n" +
              UA + "\r\n",
          "PLAY " + A + " RTSP/1.0\r\nCSeq: 4\r\nSession: 12345678\r\nRange: npt=0.000-\r\n" + UA + "\r\n",
          "TEARDOWN " + A + " RTSP/1.0\r\nCSeq: 5\r\nSession: 12345678\r\n" + UA + "\r\n"}},
        {"multicast",
         MODE_MULTICAST,
         nullptr,
         {"DESCRIBE " + U + " RTSP/1.0\r\nCSeq: 1\r\n" + UA + "Accept: application/sdp\r\n\r\n",
          "SETUP " + A + "trackID=1 RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP;multicast;port=5000-5001\r\n" + UA +
              "\r\n",
          "SETUP " + A + "trackID=0 RTSP/1.0\r\nCSeq: 3\r\nSession: 12345678\r\nTransport: RTP/AVP;multicast;port=5004-5005\r\n" +
              UA + "\r\n",
          "PLAY " + A + " RTSP/1.0\r\nCSeq: 4\r\nSession: 12345678\r\nRange: npt=0.000-\r\n" + UA + "\r\n",
          "TEARDOWN " + A + " RTSP/1.0\r\nCSeq: 5\r\nSession: 12345678\r\n" + UA + "\r\n"}},
        {"basic",
         MODE_UDP,
         "Basic realm=\"box\"",
         {"DESCRIBE " + U + " RTSP/1.0\r\nCSeq: 1\r\n" + UA + "Accept: application/sdp\r\n\r\n",
          "DESCRIBE " + U + " RTSP/1.0\r\nCSeq: 2\r\n" + kBasic + UA + "Accept: application/sdp\r\n\r\n",
          "SETUP " + A + "trackID=1 RTSP/1.0\r\nCSeq: 3\r\n" + kBasic +
              "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n" + UA + "\r\n",
          "SETUP " + A + "trackID=0 RTSP/1.0\r\nCSeq: 4\r\n" + kBasic +
              "Session: 12345678\r\nTransport: RTP/AVP;unicast;client_port=5004-5005\r\n" + UA + "\r\n",
          "PLAY " + A + " RTSP/1.0\r\nCSeq: 5\r\n" + kBasic + "Session: 12345678\r\nRange: npt=0.000-\r\n" + UA +
              "\r\n",
          "TEARDOWN " + A + " RTSP/1.0\r\nCSeq: 6\r\n" + kBasic + "Session: 12345678\r\n" + UA + "\r\n"}},
        {"digest",
         MODE_TCP,
         "Digest realm=\"box\", nonce=\"abc123\", algorithm=MD5",
         {"DESCRIBE " + U + " RTSP/1.0\r\nCSeq: 1\r\n" + UA + "Accept: application/sdp\r\n\r\n",
          "DESCRIBE " + U + " RTSP/1.0\r\nCSeq: 2\r\n" + digest(U, "b26119faaa99cf02b0460c27d2c7eddc") + UA +
              "Accept: application/sdp\r\n\r\n",
          "SETUP " + A + "trackID=1 RTSP/1.0\r\nCSeq: 3\r\n" +
              digest(A + "trackID=1", "d1359758d69f006d287d4a353c1da283") +
              "Transport: RTP/AVP/TCP;interleaved=0-1\r\n" + UA + "\r\n",
          "SETUP " + A + "trackID=0 RTSP/1.0\r\nCSeq: 4\r\n" +
              digest(A + "trackID=0", "53fc6024b6404102103bb1fd228e498a") +
              "Session: 12345678\r\nTransport: RTP/AVP/TCP;interleaved=2-3\r\n" + UA + "\r\n",
          "PLAY " + A + " RTSP/1.0\r\nCSeq: 5\r\n" + digest(A, "2a58c7bfa50b109008a63bd0562823d1") +
              "Session: 12345678\r\nRange: npt=0.000-\r\n" + UA + "\r\n",
          "TEARDOWN " + A + " RTSP/1.0\r\nCSeq: 6\r\n" + digest(A, "e1fe4593fee150b7a6aff0c110c59e79") +
              "Session: 12345678\r\n" + UA + "\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server and the harness live for one turn of the loop. The harness is declared later
        // and so is destroyed first, and port 554 has to be free again when the next row starts.
        RtspScriptServer server(554);
        ASSERT_TRUE(server.ok()) << "port 554 is free only inside the test's own namespace";
        std::vector<ScriptStep> steps = plainScript(c.mode, A);
        // The 401 has to come before the other steps, since the script answers requests in order.
        // It makes six steps of five: the first DESCRIBE is refused and its repetition gets the
        // description.
        if (c.challenge)
            steps.insert(steps.begin(),
                         answer(RtspScriptServer::reply(401, std::string("WWW-Authenticate: ") + c.challenge + "\r\n")));
        server.script(steps);
        server.start();
        // The rows without a challenge get credentials too. Their expected requests hold no
        // Authorization header, which shows that the client waits for a 401 before it sends any.
        SessionHarness h(c.mode, "admin", "s3cret");
        ASSERT_EQ(0, h.open(U));
        ASSERT_EQ(0, h.play());
        ASSERT_EQ(0, h.close());
        EXPECT_TRUE(h.errors.empty());
        const auto got = server.requests();
        // The sizes must agree before the loop, which indexes the expected requests by the
        // position of the received ones.
        ASSERT_EQ(c.requests.size(), got.size());
        for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(c.requests[i], got[i]) << "request " << i;
    }
}

TEST(RtspSessionRealMulticast, SetupParsesGroupPortsAndTtl)
{
    // The server hands out groups from this pool, and the prefix check on the destination below
    // depends on it.
    std::vector<std::string> args = {"--multicast-pool", "224.3.0.1-224.3.0.10"};
    const auto mount = RealRtspServer::h264AacMount("/test", "multicast");
    args.insert(args.end(), mount.begin(), mount.end());
    RealRtspServer server(args);
    ASSERT_TRUE(server.ok()) << server.output();
    // The port comes first: a script may take the first line's number.
    EXPECT_EQ(0u, server.output().rfind("port ", 0)) << server.output();
    SessionHarness h(MODE_MULTICAST);
    ASSERT_EQ(0, h.open(server.url("/test"))) << server.output();
    ASSERT_EQ(2u, h.media.size());
    for (const RtspMediaSetupInfo& m : h.media) {
        EXPECT_EQ(1, m.transport);
        EXPECT_EQ(1, m.multicast);
        // rfind with position 0 can match only at the start of the string, so this tests for a
        // prefix.
        EXPECT_EQ(0u, std::string(m.destination).rfind("224.3.0.", 0)) << m.destination;
        // RTP takes an even port and its RTCP the next one up, the usual pairing. Ports parsed in
        // the wrong order, or only one of them, would fail here.
        EXPECT_EQ(0, m.server_rtp_port % 2);
        EXPECT_EQ(m.server_rtp_port + 1, m.server_rtcp_port);
        // 5000 is the lowest port the harness asks for: 5000 for the first media and 5004 for the
        // second.
        EXPECT_GE(m.server_rtp_port, 5000);
        EXPECT_GT(m.ttl, 0);
    }
    // PLAY and TEARDOWN show that the session is still usable after the multicast SETUPs. No media
    // is received in this test.
    EXPECT_EQ(0, h.play());
    EXPECT_EQ(0, h.close());
    EXPECT_TRUE(h.errors.empty());
}
