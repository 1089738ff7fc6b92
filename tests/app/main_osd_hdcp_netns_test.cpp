// MAIN_get_hdcp_state against a real HTTP server on the remote host's port 80
// (tests/support/http_peer.py on 127.0.0.1 inside tools/netns-run): the
// request's path byte for byte, the answers taken and refused, and no
// connection while the box is not connected. Test thread plus the peer.
#include "support/box_fixture.h"
#include "support/http_peer.h"

#include "app/main_osd.h"
#include "app/main_server.h"
#include "platform/box_net.h"

#include <cstring>
#include <string>

namespace {

constexpr const char* kPath =
    "/cgi-bin/submit?cmd=hex(50,56,54,d5,f2,00,00,00,00,00,00,00,00,00,00,00,00,c1)";

class MainOsdHdcp : public BoxRootTest {
protected:
    void SetUp() override
    {
        // The request goes to port 80 itself, which the cases can count on only inside the network
        // namespace.
        if (!box_net_real()) GTEST_SKIP() << "runs inside tools/netns-run";
        BoxRootTest::SetUp();
        g_stMainServerAttr.u32Connected = 1;
        snprintf(g_stMainServerAttr.azRemoteHost, sizeof g_stMainServerAttr.azRemoteHost, "127.0.0.1");
    }
    void TearDown() override
    {
        g_stMainServerAttr.u32Connected = 0;
        memset(g_stMainServerAttr.azRemoteHost, 0, sizeof g_stMainServerAttr.azRemoteHost);
        BoxRootTest::TearDown();
    }
};

TEST_F(MainOsdHdcp, AnswersAreTakenOnlyWhole)
{
    // The five leading values are fixed; the sixth, 01, comes back as state 1 and the seventh, 03,
    // as mode 3.
    const std::string good = "hex(50,56,54,d5,f2,01,03,00,00,00,00,00,00,00,00,00,00,00)";
    struct Case {
        const char* name;
        std::vector<std::string> peer;
        int ret, state, mode;
    } cases[] = {
        {"good", {"--answer", good}, 0, 1, 3},
        {"wrong magic", {"--answer", "hex(50,56,55,d5,f2,01,03,00,00,00,00,00,00,00,00,00,00,00)"}, -1, -7, -7},
        {"17 values", {"--answer", "hex(50,56,54,d5,f2,01,03,00,00,00,00,00,00,00,00,00,00)"}, -1, -7, -7},
        {"a value of 1ff", {"--answer", "hex(50,56,54,d5,f2,1ff,03,00,00,00,00,00,00,00,00,00,00,00)"}, -1, -7, -7},
        {"closed", {"--close"}, -1, -7, -7},
        {"headers and body in two writes", {"--answer", good, "--split", "0.3"}, 0, 1, 3},
        {"the values only in a header", {"--answer", "busy", "--header", "X-Echo: " + good}, -1, -7, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--port", "80"};
        args.insert(args.end(), c.peer.begin(), c.peer.end());
        HttpPeer peer(args);
        // The function is given no port, so a peer listening elsewhere would never be asked.
        ASSERT_EQ(peer.port(), 80);
        // -7 is not a value any of these answers carries. Finding it afterwards shows that a
        // refused answer left both outputs alone.
        int state = -7, mode = -7;
        {
            StdoutCapture quiet;
            EXPECT_EQ(MAIN_get_hdcp_state(&state, &mode), c.ret);
        }
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(mode, c.mode);
        std::string method, path, body;
        // Checked for refused answers too: the request does not depend on what comes back.
        ASSERT_TRUE(peer.request(&method, &path, &body));
        EXPECT_EQ(method, "POST");
        EXPECT_EQ(path, kPath);
        EXPECT_EQ(body, "");
    }
}

TEST_F(MainOsdHdcp, NothingIsAskedWhileNotConnectedOrWithoutAnAddress)
{
    HttpPeer peer({"--port", "80", "--answer", "hex(50,56,54,d5,f2,01,03,00,00,00,00,00,00,00,00,00,00,00)"});
    ASSERT_EQ(peer.port(), 80);
    int state = -7, mode = -7;
    StdoutCapture quiet;
    g_stMainServerAttr.u32Connected = 0;
    EXPECT_EQ(MAIN_get_hdcp_state(&state, &mode), -1);
    g_stMainServerAttr.u32Connected = 1;
    // A host name in place of a dotted address: the call fails and no connection may be made.
    snprintf(g_stMainServerAttr.azRemoteHost, sizeof g_stMainServerAttr.azRemoteHost, "encoder.local");
    EXPECT_EQ(MAIN_get_hdcp_state(&state, &mode), -1);
    EXPECT_EQ(state, -7);
    std::string method, path, body;
    // One peer serves both attempts, so 500 ms without a request clears them together.
    EXPECT_FALSE(peer.request(&method, &path, &body, 500));
}

}  // namespace
