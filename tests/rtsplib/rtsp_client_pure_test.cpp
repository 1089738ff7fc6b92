// Pure pieces of the RTSP client session: URI joining, the challenge reader,
// the choice of media, each over a table, and what a request may carry of
// the server's texts (a session answered from canned replies, no socket).
#include "rtsplib/src/rtsp/client/rtsp-client-internal.h"
#include "rtsplib/src/rtsp/source/rtsp-parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

TEST(RtspClientUri, AggregateAndMediaUris)
{
    using opt = std::optional<std::string_view>;
    struct Case {
        const char* base;
        const char* location;
        const char* url;
        opt session;
        opt media;
        const char* aggregate;
        const char* uri;
    } cases[] = {
        // The usual case: no bases, relative track control.
        {"", "", "rtsp://h/s", opt(), opt("trackID=1"), "rtsp://h/s", "rtsp://h/s/trackID=1"},
        // A base with a trailing '/' (as the real server sends) gets no second one.
        {"rtsp://h/test/", "", "rtsp://h/test", opt("*"), opt("stream=0"), "rtsp://h/test/",
         "rtsp://h/test/stream=0"},
        // An absolute media control is used as it is.
        {"", "", "rtsp://h/s", opt("*"), opt("rtsp://h/s/trackID=0"), "rtsp://h/s", "rtsp://h/s/trackID=0"},
        // A relative session control is joined with one '/'.
        {"", "", "rtsp://h/s", opt("ctl"), opt("trackID=0"), "rtsp://h/s/ctl", "rtsp://h/s/ctl/trackID=0"},
        {"", "", "rtsp://h/s", opt("/ctl"), opt("/trackID=0"), "rtsp://h/s/ctl", "rtsp://h/s/ctl/trackID=0"},
        // An absolute session control wins over every base.
        {"rtsp://b/", "rtsp://l/", "rtsp://h/s", opt("rtsp://a/agg"), opt("t"), "rtsp://a/agg", "rtsp://a/agg/t"},
        // Bases in order: Content-Base, Content-Location, request URL.
        {"rtsp://b/x/", "rtsp://l/y", "rtsp://h/s", opt(), opt("t"), "rtsp://b/x/", "rtsp://b/x/t"},
        {"", "rtsp://l/y", "rtsp://h/s", opt(""), opt("t"), "rtsp://l/y", "rtsp://l/y/t"},
        // "*", empty or absent media control: the aggregate URI itself.
        {"", "", "rtsp://h/s", opt(), opt("*"), "rtsp://h/s", "rtsp://h/s"},
        {"", "", "rtsp://h/s", opt(), opt(""), "rtsp://h/s", "rtsp://h/s"},
        {"", "", "rtsp://h/s", opt(), opt(), "rtsp://h/s", "rtsp://h/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + std::string(c.media.value_or("(none)")));
        std::string agg, uri;
        ASSERT_EQ(0, rtsp_client_aggregate_uri(c.base, c.location, c.url, c.session, &agg));
        EXPECT_EQ(c.aggregate, agg);
        ASSERT_EQ(0, rtsp_client_media_uri(agg, c.media, &uri));
        EXPECT_EQ(c.uri, uri);
    }

    // A joined URI beyond 255 characters is refused, not cut.
    std::string out;
    const std::string base = "rtsp://h/" + std::string(240, 'p');
    EXPECT_EQ(0, rtsp_client_media_uri(base, std::string_view("12345"), &out));
    EXPECT_EQ(255u, out.size());
    EXPECT_EQ(-1, rtsp_client_media_uri(base, std::string_view("123456"), &out));
    EXPECT_EQ(-1, rtsp_client_aggregate_uri("", "", base, std::string_view("123456"), &out));
}

TEST(RtspClientAuth, ChallengeReader)
{
    struct Case {
        const char* value;
        int ret, scheme;
        const char* realm;
        const char* nonce;
        const char* algorithm;
        bool stale;
    } cases[] = {
        {"Digest realm=\"r\", nonce=\"n\"", 0, RTSP_AUTH_DIGEST, "r", "n", "", false},
        // A quoted "Basic" is a value, not a scheme.
        {"Digest realm=\"Basic area\", nonce=\"n1\"", 0, RTSP_AUTH_DIGEST, "Basic area", "n1", "", false},
        // RFC 2617 sends the algorithm unquoted; stale as token or quoted.
        {"Digest realm=\"r\", nonce=\"n\", algorithm=MD5, stale=TRUE", 0, RTSP_AUTH_DIGEST, "r", "n", "MD5", true},
        {"Digest nonce=\"a,b\", realm=\"x\\\"y\", stale=\"true\", opaque=\"o\"", 0, RTSP_AUTH_DIGEST, "x\"y", "a,b",
         "", true},
        // Basic wins whether it comes later or first.
        {"Digest realm=\"r\", nonce=\"n\", Basic realm=\"b\"", 0, RTSP_AUTH_BASIC, "r", "n", "", false},
        {"Basic realm=\"b\", Digest realm=\"r\", nonce=\"n\"", 0, RTSP_AUTH_BASIC, "", "", "", false},
        {"basic realm=\"GStreamer RTSP Server\"", 0, RTSP_AUTH_BASIC, "", "", "", false},
        {"Bearer realm=\"r\"", -1, 0, "", "", "", false},
        {"realm=\"r\"", -1, 0, "", "", "", false},
        {"Digest realm=\"unterminated", -1, 0, "", "", "", false},
        {"", -1, 0, "", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        rtsp_auth_challenge_t ch;
        ASSERT_EQ(c.ret, rtsp_client_challenge_parse(c.value, &ch));
        if (c.ret != 0) continue;
        EXPECT_EQ(c.scheme, ch.scheme);
        EXPECT_EQ(c.realm, ch.realm);
        EXPECT_EQ(c.nonce, ch.nonce);
        EXPECT_EQ(c.algorithm, ch.algorithm);
        EXPECT_EQ(c.stale, ch.stale);
    }
    // Values beyond their fields are refused: realm and nonce 127, algorithm 31.
    rtsp_auth_challenge_t ch;
    const std::string r127(127, 'r'), r128(128, 'r');
    EXPECT_EQ(0, rtsp_client_challenge_parse(("Digest realm=\"" + r127 + "\", nonce=\"n\"").c_str(), &ch));
    EXPECT_EQ(-1, rtsp_client_challenge_parse(("Digest realm=\"" + r128 + "\", nonce=\"n\"").c_str(), &ch));
    EXPECT_EQ(-1, rtsp_client_challenge_parse(("Digest nonce=" + r128).c_str(), &ch));
    EXPECT_EQ(-1, rtsp_client_challenge_parse(("Digest algorithm=" + std::string(32, 'a')).c_str(), &ch));
}

TEST(RtspClientSdp, MediaSelection)
{
    const int v = RTSP_MEDIA_VIDEO, a = RTSP_MEDIA_AUDIO, meta = 0;
    struct Case {
        const char* name;
        std::vector<int> kinds;
        std::vector<int> kept; // description positions, in SETUP order
    } cases[] = {
        {"[v,a]", {v, a}, {1, 0}},
        {"[a,v]", {a, v}, {1, 0}},
        {"[v]", {v}, {0}},
        {"[a]", {a}, {0}},
        {"[meta,v,a]", {meta, v, a}, {2, 1}},
        {"[a,v,a2]", {a, v, a}, {2, 1}},
        {"[meta,a,a2]", {meta, a, a}, {1}},
        {"[v,v2]", {v, v}, {1}},
        {"[meta]", {meta}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.kept, rtsp_client_select_media(c.kinds)) << c.name;
}

namespace {

// A transport that answers each request with the next canned reply.
struct CannedServer {
    std::vector<std::string> replies;
    std::vector<std::string> sent;
    rtsp_parser_t* parser = rtsp_parser_create(0);
    ~CannedServer() { rtsp_parser_destroy(parser); }
};

int cannedSend(void* transport, const char*, const void* req, size_t bytes, rtsp_client_t* rtsp,
               rtsp_client_onreply onreply)
{
    CannedServer* s = static_cast<CannedServer*>(transport);
    const size_t index = s->sent.size();
    s->sent.emplace_back(static_cast<const char*>(req), bytes);
    if (index >= s->replies.size()) return onreply(rtsp, -1, nullptr);
    rtsp_parser_clear(s->parser);
    size_t left = s->replies[index].size();
    if (rtsp_parser_input(s->parser, s->replies[index].data(), &left) != RTSP_PARSER_DONE)
        return onreply(rtsp, -1, nullptr);
    return onreply(rtsp, 0, s->parser);
}

int udpPorts(void*, int, RtspTransportRequest* req)
{
    *req = {1, 0, 5000, 5001, 0, 0};
    return 0;
}

} // namespace

// Found by fuzzing: a Content-Base or a session identifier holding a bare CR
// went into the next request, where a server could take it for a line end.
TEST(RtspClientSend, ServerTextWithABareCrIsNeverSent)
{
    const std::string sdp = "v=0\r\ns=x\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                            "a=control:t\r\n";
    auto describe = [&sdp](const std::string& base) {
        return "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Base: " + base +
               "\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    };
    auto setup = [](const std::string& session) {
        return "RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: " + session +
               "\r\nTransport: RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971\r\n\r\n";
    };
    const std::string ok = "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n";
    struct Case {
        const char* name;
        std::string base, session;
        int open, play;
        std::vector<std::string> methods; // of the requests sent
    } cases[] = {
        {"clean", "rtsp://h/s/", "1234", 0, 0, {"DESCRIBE", "SETUP", "PLAY", "TEARDOWN"}},
        {"base", "rtsp://h/s\rX/", "1234", -1, -1, {"DESCRIBE"}},
        {"session", "rtsp://h/s/", "12\rX", 0, -1, {"DESCRIBE", "SETUP"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer server;
        server.replies = {describe(c.base), setup(c.session), ok, ok};
        RtspClientHandler h{};
        h.send = cannedSend;
        h.rtpport = udpPorts;
        rtsp_client_t* rtsp = rtsp_client_create(&h, &server, nullptr);
        EXPECT_EQ(c.open, rtsp_client_open(rtsp, "rtsp://h/s"));
        EXPECT_EQ(c.play, rtsp_client_play(rtsp, nullptr, nullptr));
        rtsp_client_destroy(rtsp);
        std::vector<std::string> methods;
        for (const std::string& r : server.sent) {
            methods.push_back(r.substr(0, r.find(' ')));
            for (size_t i = r.find('\r'); i != std::string::npos; i = r.find('\r', i + 1))
                EXPECT_EQ('\n', r[i + 1]) << r;
        }
        EXPECT_EQ(c.methods, methods);
    }
}
