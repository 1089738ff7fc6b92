// The core's table behind the box's dispatch, without sockets: routing read
// back through the query, a refused video wall that leaves the configuration
// alone, tunnel data reaching the core, and the display's EDID as Base64.
#include "main_protocol_fixture.h"
#include "pty_pair.h"

#include <cstring>
#include <string>
#include <vector>

#include "modules/uart.h"
#include "platform/media_standin.h"
#include "protocol/Protocolserver.h"
#include "protocol/test_table.h"
#include "support/net_peer.h"

namespace {

// Sends whole JSON requests through server_process instead of calling slots, so parsing, dispatch
// and the reply text are tested together with the core's callbacks.
class MainProtocolDispatch : public MainProtocolTest {
protected:
    void SetUp() override
    {
        MainProtocolTest::SetUp();
        // The server itself is passed as the user argument. The attach comes after the base SetUp,
        // which prepares the configuration the callbacks work on.
        ASSERT_EQ(protocol_server_attach(&m_srv, MAIN_Protocolserver_table(), &m_srv), 0);
    }
    // One request from a controller; the acknowledgement's JSON in m_reply.
    int request(const std::string& cmd, const std::string& body = "{}")
    {
        std::string buf(PROTOCOL_REPLY_SIZE, '\0');
        StdoutCapture quiet;
        // In these tests a set command returns 0 and a query a value above 0, which is how the
        // callers below tell the two outcomes.
        int r = server_process(&m_srv, testtable::request(cmd, {"All"}, "c0ffee000001", 4, body).c_str(), &buf[0],
                               PROTOCOL_REPLY_SIZE);
        // Assigning from c_str() ends the text at the first NUL, so the unused rest of the reply
        // buffer stays out of the JSON parser.
        m_reply = buf.c_str();
        return r;
    }
    std::string payload(const char* object, const char* key)
    {
        testtable::JsonPtr root(cJSON_Parse(m_reply.c_str()), cJSON_Delete);
        const cJSON* v = cJSON_GetObjectItem(cJSON_GetObjectItem(root.get(), object), key);
        return cJSON_IsString(v) ? v->valuestring : "<none>";
    }

    ProtocolServer m_srv;
    std::string m_reply;
};

}  // namespace

TEST_F(MainProtocolDispatch, RoutingReadsBackThroughTheQueries)
{
    // The reply's rxid comes from the configured device id, so it is set to a known value first.
    snprintf(g_stConfigAttr.azDeviceId, sizeof g_stConfigAttr.azDeviceId, "001122334455");
    EXPECT_EQ(request("matrix set", R"({"rxsource": {"txid": "12"}})"), 0);
    EXPECT_GT(request("matrix get"), 0);
    EXPECT_EQ(payload("rxsource", "rxid"), "001122334455");
    EXPECT_EQ(payload("rxsource", "txid"), "12");
    EXPECT_EQ(request("ir matrix set", R"({"irsource": {"txid": "9"}})"), 0);
    EXPECT_EQ(request("ir matrix clear"), 0);
    EXPECT_GT(request("ir matrix get"), 0);
    EXPECT_EQ(payload("irsource", "txid"), "000000000000");
    // The clear has to reach the IR tunnel client itself and not only the configuration behind the
    // query.
    EXPECT_STREQ(g_stIrTcpClient.azId, "000000000000");
    // A video wall ends the video matrix: the query then reports none.
    const std::string vw = R"({"vwsource": {"txid": "12", "deviceid": "001122334455", "wigth": "1920",
        "height": "1080", "horcut": "0", "vercut": "0", "row": "1", "column": "2", "x": "1", "y": "1"}})";
    // The wall request names this box's own device id and a position inside a grid of one row and
    // two columns.
    EXPECT_EQ(request("vw set", vw), 0);
    EXPECT_GT(request("matrix get"), 0);
    EXPECT_EQ(payload("rxsource", "txid"), "000000000000");
}

TEST_F(MainProtocolDispatch, ARefusedWallLeavesTheConfigurationAlone)
{
    // Writes out any pending save, so the check at the end sees only saves caused by the refused
    // requests.
    saveArmed();
    const ConfigAttr before = g_stConfigAttr;
    // Covers a zero on either axis, a negative row and a column count of 10.
    for (const char* grid : {R"("row": "1", "column": "0")", R"("row": "0", "column": "1")",
                             R"("row": "-3", "column": "2")", R"("row": "1", "column": "10")"}) {
        // A refusal does not show in the dispatch result, which is 0 here too. Only the comparison
        // with the saved copy reveals it.
        EXPECT_EQ(request("vw set", std::string(R"({"vwsource": {"txid": "12", "deviceid": "d", "wigth": "1920",
            "height": "1080", "horcut": "0", "vercut": "0", "x": "0", "y": "0", )") + grid + "}}"),
                  0)
            << grid;
    }
    EXPECT_EQ(request("vw set bezel", R"({"vwsource": {"deviceid": "d", "view_width": "-1", "outer_width": "1000",
        "view_height": "900", "outer_height": "1000"}})"),
              0);
    // The bytes of the whole structure are compared, so a change to a field this test does not
    // name is caught too.
    EXPECT_EQ(memcmp(&before, &g_stConfigAttr, sizeof before), 0);
    EXPECT_FALSE(saveArmed());
}

TEST_F(MainProtocolDispatch, TunnelDataReachesTheCore)
{
    // The pseudo-terminals stand in for the two serial devices and must exist before
    // MAIN_Uart_Init opens the ports.
    PtyPair rs232("/dev/ttyAMA1"), board("/dev/ttyAMA2");
    ASSERT_TRUE(rs232.ok() && board.ok());
    MainServerAttr& m = g_stMainServerAttr;
    {
        StdoutCapture quiet;
        ASSERT_EQ(MAIN_Hal_DefConifg(&m.stUartA, &m.stUartB), 0);
        ASSERT_EQ(MAIN_Uart_Init(&m.stUartA), 0);
        ASSERT_EQ(MAIN_Uart_Init(&m.stUartB), 0);
    }
    EXPECT_EQ(request("serial data", R"({"data": "QVQNCg=="})"), 0);
    EXPECT_EQ(request("ir data", R"({"data": "AQL/"})"), 0);
    // Serial data must leave on the first device and IR data on the second; different bytes for
    // each show a swap. The Base64 has to be decoded on the way, so four and three raw bytes
    // arrive.
    EXPECT_EQ(rs232.read(4, 2000), "AT\r\n");
    EXPECT_EQ(board.read(3, 2000), "\x01\x02\xff");
    MAIN_Uart_DeInit(&m.stUartA);
    MAIN_Uart_DeInit(&m.stUartB);
}

TEST_F(MainProtocolDispatch, EdidOfALongDisplayEdidIsItsFirstBlockPair)
{
    ASSERT_EQ(HI_MPI_HDMI_Init(), 0);
    std::vector<uint8_t> display(512);
    // The display offers 512 bytes, twice what the reply should carry, so a missing cut would show
    // in the length.
    for (size_t i = 0; i < display.size(); ++i) display[i] = static_cast<uint8_t>(i * 13 + 5);
    standin_sink_set_edid(display);
    standin_sink_plug(true);
    standin_hdmi_wait_idle();
    EXPECT_GT(request("edid get"), 0);
    const std::string edid = payload("rxedid", "edid");
    // Base64 turns every started group of 3 bytes into 4 characters: 256 bytes make 86 groups, 344
    // characters. All 512 bytes would have made 684.
    EXPECT_EQ(edid.size(), 344u);
    EXPECT_EQ(edid, peer_base64_encode(std::string(display.begin(), display.begin() + 256)));
    standin_sink_unplug();
    standin_hdmi_wait_idle();
}
