// The RS-232 command language through the box's user port: a pseudo-terminal
// whose slave is ttyAMA1, read by the serial tunnel's local reader (matrix
// ID "0"), the replies read on the master. Remote requests go to the
// protocol client's send seam, which records them. Also the operations'
// local-or-remote table, in-process.
#include "main_tunnel_fixture.h"

#include "app/main_media.h"
#include "app/main_rs232.h"
#include "modules/wdt.h"
#include "platform/box_clock.h"
#include "platform/box_dev.h"
#include "protocol/test_table.h"

#include <cJSON.h>

#include <sys/stat.h>

#include <condition_variable>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A request the box sent: its command, its one target and its body members.
struct SentRequest {
    // Text that is missing from the frame, or is not a JSON string, is kept as "". The body is the
    // JSON left once "request" is taken out, printed without blanks, for example {"id":9}.
    std::string cmd, target, body;
};

// Makes this box decoder 5 with a ready protocol client. A line for decoder 5 is therefore carried
// out here, while one for decoder 12 ends up in m_sent.
class Rs232Test : public TunnelTest {
protected:
    void SetUp() override
    {
        TunnelTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it is checked here
        // before its state is built on.
        if (HasFatalFailure()) return;
        g_stConfigAttr.stManual.s32ID_RX = 5;
        serialId("0");
        m_client.state = PROTOCOL_CLIENT_READY;
        snprintf(m_client.azHostId, sizeof m_client.azHostId, "c0ffee000001");
        // Matrix requests carry the interface's address.
        snprintf(m_client.azEthName, sizeof m_client.azEthName, "lo");
        // The box calls this on its own thread when the command came through the port, so the test
        // thread must not touch m_sent without m_mutex.
        m_client.pfnSend = [this](const char* data, size_t len) {
            std::string json;
            size_t zeros = 0;
            testtable::decode_ack(std::string(data, len), &json, &zeros);
            cJSON* root = cJSON_Parse(json.c_str());
            const cJSON* req = cJSON_GetObjectItem(root, "request");
            SentRequest s;
            // The cJSON lookups accept null, so a frame that does not parse is recorded as an
            // empty request instead of crashing the test.
            const cJSON* cmd = cJSON_GetObjectItem(req, "cmd");
            s.cmd = cJSON_IsString(cmd) ? cmd->valuestring : "";
            // Only the first device entry is recorded, so a row can name just one target per
            // request.
            const cJSON* dev = cJSON_GetArrayItem(cJSON_GetObjectItem(req, "device"), 0);
            const cJSON* id = cJSON_GetObjectItem(dev, "id");
            s.target = cJSON_IsString(id) ? id->valuestring : "";
            // This frees the nodes that cmd, dev and id point into. It must stay below the two
            // copies into s.
            cJSON_DeleteItemFromObject(root, "request");
            char* body = cJSON_PrintUnformatted(root);
            s.body = body ? body : "";
            cJSON_free(body);
            cJSON_Delete(root);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sent.push_back(s);
            return 0;
        };
        ProtocolServerConfig& c = g_stMainServerAttr.stNetServer.stProtocolClient;
        // The global now points into the fixture, so TearDown has to clear it before m_client is
        // gone. The client's state, names and send seam are filled in before it is published here.
        c.hHandle = &m_client;
        c.bStarted = 1;
    }
    void TearDown() override
    {
        // The base is torn down only if the test was not skipped, but the two globals below are
        // reset either way, so the next test does not find a pointer to a dead client.
        if (!IsSkipped()) TunnelTest::TearDown();
        g_stMainServerAttr.stNetServer.stProtocolClient.hHandle = nullptr;
        g_stMainServerAttr.stNetServer.stProtocolClient.bStarted = 0;
    }
    // Starts the local reader of the user port.
    void reader()
    {
        ASSERT_EQ(MAIN_UartTcpClient_start(&g_stMainServerAttr.stUartB.s32Fd), 0);
        // The start call returns before the reader is known to run. Waiting for the flag keeps a
        // test from writing its first line too early.
        ASSERT_TRUE(waitFor([] { return g_bLocalUart.load() == 1; }, 3000));
    }
    // Nothing came for the lines before: the next bytes answer "GET MAC".
    void expectNoReplyBefore()
    {
        // Replies come in the order of their lines, so silence is shown without waiting for a
        // timeout. Had an earlier line been answered, its reply would be read here in place of the
        // MAC.
        rs232->write("GET MAC\r");
        const std::string r = nextReply();
        // rfind from position 0 matches only at the start of the reply. The MAC itself is left
        // open, since it differs with what the test stored before.
        EXPECT_EQ(r.rfind("[SUCCESS]MAC is ", 0), 0u) << r;
    }
    std::vector<SentRequest> sent()
    {
        // Returns a copy made under the lock, so the caller can walk it while the box goes on
        // sending.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }

    ProtocolClient m_client;
    std::mutex m_mutex;
    std::vector<SentRequest> m_sent;
};

// ---- Lines and their replies through the port.

struct LineRow {
    const char* name;
    // lines and replies run in parallel: the test reads replies[i] for every lines[i], so both
    // need the same length.
    std::vector<std::string> lines;
    std::vector<std::string> replies;  // per line; "" for none
};

class Rs232Lines : public Rs232Test, public ::testing::WithParamInterface<LineRow> {};

TEST_P(Rs232Lines, Reply)
{
    reader();
    const LineRow& r = GetParam();
    // Each line is written only after the one before was answered, so a later line sees what the
    // earlier one changed. MacCommas reads back the MAC it has just set this way.
    for (size_t i = 0; i < r.lines.size(); ++i) {
        ASSERT_TRUE(rs232->write(r.lines[i]));
        if (r.replies[i].empty())
            expectNoReplyBefore();
        else
            EXPECT_EQ(nextReply(), r.replies[i]) << r.lines[i];
    }
}

// IDs are printed with three digits, 5 as 005. The row that gets this reply also changes this
// box's own ID from 5 to 7.
const std::string kDecId = "[SUCCESS]Set decoder 005 ID to 007.\r\n\r\n";
const std::string kDecRange = "[ERROR]DEC range 1~762.\r\n\r\n";
const std::string kMacSet = "[SUCCESS]Set MAC aa:bb:cc:dd:ee:ff\r\n\r\n";

// The rows sit on the edges of the ranges: IDs 0 and 763 fail around 1 to 762, resolution 19
// passes and 20 fails, and EDID 6 is refused between valid numbers, as the help text leaves it
// out. The 20-digit number does not fit in 64 bits; it must end as a range error and not wrap
// round to a valid ID. Rows for decoder 12 or an encoder succeed because the recording seam
// returns 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, Rs232Lines,
    ::testing::Values(
        LineRow{"LowerCase", {"set dec 5 id 7\r"}, {kDecId}},
        LineRow{"NoBlanks", {"SETDEC5ID7\r"}, {kDecId}},
        LineRow{"DecZeroForId", {"SET DEC 0 ID 5\r"}, {kDecRange}},
        LineRow{"DecAboveRange", {"SET DEC 763 ID 5\r"}, {kDecRange}},
        LineRow{"IdAboveRange", {"SET DEC 5 ID 763\r"}, {"[ERROR]ID range 1~762.\r\n\r\n"}},
        LineRow{"Resolution19",
                {"SET DEC 5 OUTPUT RESOLUTION 19\r"},
                {"[SUCCESS]Set decoder 005 resolution to 1920x1200@60Hz.\r\n\r\n"}},
        LineRow{"Resolution20",
                {"SET DEC 5 OUTPUT RESOLUTION 20\r"},
                {"[ERROR]DEC parameter out of range. Type \"HELP\" for more information.\r\n\r\n"}},
        LineRow{"Permissions",
                {"SET DEC 5 PERMISSION 0\r", "SET DEC 5 PERMISSION 1\r", "SET DEC 5 PERMISSION 37\r"},
                {"[SUCCESS]Set decoder 005 permission to all encoder.\r\n\r\n",
                 "[SUCCESS]Set decoder 005 permission to encoder 001.\r\n\r\n",
                 "[SUCCESS]Set decoder 005 permission to encoder 001~037.\r\n\r\n"}},
        LineRow{"Switch", {"SET DEC 12 SWITCH 3 ALL\r"}, {"[SUCCESS]Set decoder 012 from encoder 003.\r\n\r\n"}},
        LineRow{"EdidDefault",
                {"SET ENC 3 EDID DEFAULT 6\r", "SET ENC 3 EDID DEFAULT 8\r"},
                {"[ERROR]EDID parameter out of range. Type \"HELP\" for more information.\r\n\r\n",
                 "[SUCCESS]Set encoder 003 edid to User EDID 2.\r\n\r\n"}},
        LineRow{"EdidCopy", {"SET ENC 3 EDID COPY 5\r"}, {"[SUCCESS]Copy decoder 005 edid to encoder 003.\r\n\r\n"}},
        LineRow{"MacUpperCase", {"SET MAC AA:BB:CC:DD:EE:FF\r"}, {kMacSet}},
        LineRow{"MacCommas", {"SET MAC aa,bb,cc,dd,ee,ff\r", "GET MAC\r"},
                {kMacSet, "[SUCCESS]MAC is aa:bb:cc:dd:ee:ff.\r\n\r\n"}},
        LineRow{"MacFivePairs", {"SET MAC AA:BB:CC:DD:EE\r"}, {"[ERROR]MAC format error\r\n\r\n"}},
        LineRow{"MacTooLong", {"SET MAC AA:BB:CC:DD:EE:FF0\r"}, {"[ERROR]MAC format error\r\n\r\n"}},
        LineRow{"LegacyMac", {"!MAC SET 00-11-22-33-44-55\r", "!MAC GET\r"},
                {"Set MAC 00:11:22:33:44:55\r\n\r\n", "[SUCCESS]MAC is 00:11:22:33:44:55.\r\n\r\n"}},
        LineRow{"UnknownWord", {"FOO\r"}, {""}},
        LineRow{"UnknownDecWord", {"SET DEC 5 FOO\r"}, {""}},
        LineRow{"UnknownEdidWord", {"SET ENC 3 EDID BAR 2\r"}, {""}},
        LineRow{"LongNumberSaturates", {"SET DEC 99999999999999999999 ID 5\r"}, {kDecRange}}),
    [](const auto& info) { return info.param.name; });

// A doubled backslash puts the two visible characters \r into the text, while a single one is the
// real carriage return. Any change to the help the box prints has to be repeated here byte for
// byte.
const char kHelpText[] =
    "/*Commands For Encoder And Decoder Control*/\r\n"
    "SET ENC [enc] ID [id]\\r : Set the index ID of the encoder.\r\n"
    "SET ENC [enc] EDID DEFAULT [edid]\\r : Set the encoder default EDID.\r\n"
    "SET ENC [enc] EDID COPY [dec]\\r : Set the encoder EDID copy from decoder.\r\n"
    "SET ENC [enc] REBOOT\\r : Set the encoder reboot.\r\n"
    "SET DEC [dec] SWITCH [enc] ALL\\r : Set the decoder switch all signals.\r\n"
    "SET DEC [dec] ID [id]\\r : Set the index ID of the decoder.\r\n"
    "SET DEC [dec] OUTPUT RESOLUTION [res]\\r : Set the decoder output resolution.\r\n"
    "SET DEC [dec] PERMISSION [enc]\\r : Set the maximum encoder ID number for the decoder to switch signals through "
    "buttons.\r\n"
    "SET DEC [dec] REBOOT\\r : Set the decoder reboot.\r\n"
    "GET MAC\\r : Get MAC of the encoder/decoder.\r\n"
    "\tdec=0: All decoder\r\n"
    "\tdec=[1...762]: One decoder\r\n"
    "\tenc=0: All encoder\r\n"
    "\tenc=[1...762]: One encoder\r\n"
    "\tedid=[00: HDMI 1080p@60Hz, Audio 2CH PCM\r\n"
    "\t      01: HDMI 720p@60Hz, Audio 2CH PCM\r\n"
    "\t      02: DVI 1280x1024@60Hz, Audio None\r\n"
    "\t      03: DVI 1920x1080@60Hz, Audio None\r\n"
    "\t      04: DVI 1920x1200@60Hz, Audio None\r\n"
    "\t      05: HDMI 1920x1200p@60Hz, Audio 2CH PCM\r\n"
    "\t      07: User EDID 1\r\n"
    "\t      08: User EDID 2]\r\n"
    "\tres=[0:Bypass 1:1080p@60 2:1080p@50 3:1080p@30 4:1080p@25 5:1080p@24]\r\n"
    "\t    [6:720@p60 7:720p@50 8:576p@50 9:480p@60]\r\n"
    "\t    [10:640x480@60 11:800x600@60 12:1024x768@60 13:1280x800@60]\r\n"
    "\t    [14:1280x1024@60 15:1366x768@60 16:1440x900@60 17:1600x1200@60]\r\n"
    "\t    [18:1680x1050@60 19:1920x1200@60]\r\n";

TEST_F(Rs232Test, HelpIsTheWholeText)
{
    reader();
    rs232->write("HELP\r");
    const std::string golden = kHelpText;
    // Reads by length, because this text does not close with the blank line that ends the other
    // replies.
    EXPECT_EQ(rs232->read(golden.size(), 5000), golden);
}

// ---- Building lines.

TEST_F(Rs232Test, TwoCommandsInOneWriteAreAnsweredInOrder)
{
    reader();
    // One write holds both lines, so the reader has to split them at the CR. The first makes this
    // box decoder 7, which turns the second into a remote request.
    rs232->write("SET DEC 5 ID 7\rSET DEC 5 PERMISSION 1\r");
    EXPECT_EQ(nextReply(), kDecId);
    // Decoder 5 is another box by now.
    EXPECT_EQ(nextReply(), "[SUCCESS]Set decoder 005 permission to encoder 001.\r\n\r\n");
}

TEST_F(Rs232Test, ASplitCommandIsAnsweredWhenItsCrArrives)
{
    reader();
    rs232->write("SET DEC 5");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The pause before gives the reader time to take in the first half, so an empty read here
    // means it was held and not merely late.
    EXPECT_EQ(rs232->read(1, 100), "");
    rs232->write(" ID 7\r");
    EXPECT_EQ(nextReply(), kDecId);
    // "GET" and its CR are too short to be a command yet.
    rs232->write("GET\r");
    EXPECT_EQ(rs232->read(1, 300), "");
    // The three letters and the CR stay in the receive buffer, waiting for more bytes.
    EXPECT_EQ(g_stMainServerAttr.stUartB.u32RecvLen, 4u);
}

TEST_F(Rs232Test, LongJunkIsDroppedAndTheNextCommandAnswered)
{
    reader();
    // 10240 bytes without a CR, far more than one line can hold. The CR that follows ends the
    // junk, so the next command starts on a line of its own.
    rs232->write(std::string(10 * 1024, 'x'));
    rs232->write("\r");
    expectNoReplyBefore();
    // A line above the 256-byte line buffer, ended by CR: dropped whole.
    rs232->write("SET DEC 5 ID 7 " + std::string(285, ' ') + "\r");
    // The line is 300 characters long with a valid command in its first 15. A reader that cut it
    // at 256 would carry the command out, and its reply would show up here.
    expectNoReplyBefore();
}

TEST_F(Rs232Test, BinaryJunkNeverStopsTheNextCommand)
{
    reader();
    // The length is given because the literal contains zero bytes; without it the string would be
    // empty, ending at the first one.
    std::string junk("\0\xff\r\n\r\rSET\0DEC 5 ID 7\r\n\xff\xfe", 24);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(38);
    for (int i = 0; i < 4096; ++i) junk += static_cast<char>(rng() & 0xff);
    // The random bytes may stop in the middle of a line, which is why the next write begins with a
    // CR of its own.
    rs232->write(junk);
    // Whatever the junk was answered with, the command after it is answered.
    rs232->write("\rGET MAC\r");
    std::string all;
    // The junk may have drawn replies of its own, so up to 20 are gathered, 500 ms each. They are
    // joined before the search, so a MAC reply split over two reads is still found.
    for (int i = 0; i < 20 && all.find("[SUCCESS]MAC is ") == std::string::npos; ++i) all += nextReply(500);
    EXPECT_NE(all.find("[SUCCESS]MAC is "), std::string::npos);
}

// A command waiting on its remote requests holds no port: a restart of the
// port goes on meanwhile, and the reply still comes.
TEST_F(Rs232Test, ARemoteRequestUnderWayLeavesThePortFree)
{
    reader();
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool bEntered = false, bOpen = false;
    };
    // Shared with the send function, which stays in m_client after the test body has ended. A
    // reference to a local gate would dangle there.
    auto gate = std::make_shared<Gate>();
    // The first request waits (at most 10 s) until the test lets it go.
    m_client.pfnSend = [gate, record = m_client.pfnSend](const char* data, size_t len) {
        // Only the first request is held up: once bOpen is set, later ones find the condition true
        // and pass at once. Each is still handed to the fixture's recorder, copied before it was
        // replaced.
        std::unique_lock<std::mutex> lock(gate->m);
        gate->bEntered = true;
        gate->cv.notify_all();
        gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->bOpen; });
        return record(data, len);
    };
    rs232->write("SET DEC 12 SWITCH 3 ALL\r");
    {
        std::unique_lock<std::mutex> lock(gate->m);
        // Restarting before the request has entered the send function would prove nothing, so the
        // test waits for that first.
        EXPECT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(5), [&] { return gate->bEntered; }));
    }
    std::atomic<bool> bRestarted{false};
    std::thread restart([&] {
        MAIN_Uart_Restart();
        bRestarted = true;
    });
    // The 3 s limit is well under the gate's 10 s, so a restart that waited for the command would
    // fail here. It is EXPECT and not ASSERT because leaving the test with an unjoined thread
    // would end the whole program.
    EXPECT_TRUE(waitFor([&] { return bRestarted.load(); }, 3000));
    {
        // bOpen changes under the mutex, so the waiting request cannot miss it between testing the
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(gate->m);
        gate->bOpen = true;
        gate->cv.notify_all();
    }
    // The thread refers to locals of this test and must be finished before they go. It also means
    // the reply below is read from the restarted port.
    restart.join();
    EXPECT_EQ(nextReply(), "[SUCCESS]Set decoder 012 from encoder 003.\r\n\r\n");
}

// ---- Local or remote.

struct OpRow {
    const char* name;
    std::function<int()> op;
    // The order counts: the vectors are compared element by element.
    std::vector<std::string> sent;  // "cmd > target body"
    // An empty function marks a row that must leave this box as it was, and the test chooses its
    // checks by that.
    std::function<bool()> local;    // what changed here; none for remote rows
};

class Rs232Ops : public Rs232Test, public ::testing::WithParamInterface<OpRow> {};

TEST_P(Rs232Ops, LocalOrRemote)
{
    const OpRow& r = GetParam();
    const ConfigAttr before = g_stConfigAttr;
    // Done before the operation, so that saveArmed() below tells of this operation and not of an
    // earlier change.
    MAIN_CONFIG_Flush();
    {
        StdoutCapture quiet;
        r.op();
    }
    std::vector<std::string> got;
    for (const SentRequest& s : sent()) got.push_back(s.cmd + " > " + s.target + " " + s.body);
    EXPECT_EQ(got, r.sent);
    if (r.local) {
        EXPECT_TRUE(r.local());
        EXPECT_TRUE(saveArmed());
    } else {
        // Comparing the whole structure catches a change in any setting, without the row having to
        // name it.
        EXPECT_EQ(memcmp(&before, &g_stConfigAttr, sizeof before), 0);
        EXPECT_FALSE(saveArmed());
    }
}

// The same call is local for decoder 5 and a request for decoder 12. EncoderId uses 5 too and
// still goes out, since this box's 5 is a decoder ID. A remote pair takes four requests, for
// video, serial, IR and USB, with the encoder ID as a string. ID 763 must do nothing at all, so
// its row has neither requests nor a local check.
INSTANTIATE_TEST_SUITE_P(
    Rows, Rs232Ops,
    ::testing::Values(
        OpRow{"LocalId", [] { return MAIN_RS232_SET_anyRX_ID(5, 9); }, {},
              [] { return g_stConfigAttr.stManual.s32ID_RX == 9; }},
        OpRow{"LocalPermission", [] { return MAIN_RS232_SET_anyRXPermission(5, 37); }, {},
              [] { return g_stConfigAttr.stManual.u32Permission == 37u; }},
        OpRow{"LocalScale", [] { return MAIN_RS232_SET_anyRXScale(5, 19); }, {},
              [] { return g_stConfigAttr.stOutAttr.u32Videoformat == 19u && g_bSet_scale.load() == 1; }},
        OpRow{"LocalPair", [] { return MAIN_RS232_SET_PAIR(5, 3); }, {},
              [] {
                  // A local pair writes the encoder ID as text into all four matrix settings.
                  const ConfigAttr& c = g_stConfigAttr;
                  return std::string(c.azVideoMatrixId) == "3" && std::string(c.azSerialMatrixId) == "3" &&
                         std::string(c.azIrMatrixId) == "3" && std::string(c.azUsbMatrixId) == "3";
              }},
        OpRow{"RemoteId", [] { return MAIN_RS232_SET_anyRX_ID(12, 9); }, {"config set rxid > 12 {\"id\":9}"}, {}},
        OpRow{"RemotePermission", [] { return MAIN_RS232_SET_anyRXPermission(12, 37); },
              {"config set rx permission > 12 {\"permission\":37}"}, {}},
        OpRow{"RemoteScale", [] { return MAIN_RS232_SET_anyRXScale(12, 19); },
              {"config set rx scale > 12 {\"scale\":19}"}, {}},
        OpRow{"RemotePair", [] { return MAIN_RS232_SET_PAIR(12, 3); },
              {"matrix set v3 > 12 {\"rxsource\":{\"txid\":\"3\"}}",
               "serial matrix set v2 > 12 {\"serialsource\":{\"txid\":\"3\"}}",
               "ir matrix set v2 > 12 {\"irsource\":{\"txid\":\"3\"}}",
               "usb matrix set v2 > 12 {\"usbsource\":{\"txid\":\"3\"}}"},
              {}},
        OpRow{"EncoderId", [] { return MAIN_RS232_SET_anyTX_ID(5, 9); }, {"config set txid > 5 {\"id\":9}"}, {}},
        OpRow{"EncoderEdid", [] { return MAIN_RS232_SET_anyTX_EDID(3, 2); },
              {"edid index set > 3 {\"txedid\":{\"edidindex\":2}}"}, {}},
        OpRow{"EncoderEdidCopy", [] { return MAIN_RS232_Copy_anyTX_EDID_to_anyRX(3, 5); },
              {"edid copy > 3 {\"txedid\":{\"rxid\":5}}"}, {}},
        OpRow{"OutOfRangeDoesNothing", [] { return MAIN_RS232_SET_anyRX_ID(763, 9); }, {}, {}}),
    [](const auto& info) { return info.param.name; });

// ---- Reboots: decoder 0 asks every decoder first, whatever this box's own
// ID, then reboots this box too.

struct RebootRow {
    const char* name;
    // own is this box's decoder ID and dec the one asked to reboot, where 0 stands for all
    // decoders.
    int own, dec;
    std::vector<std::string> sent;  // "cmd > target"
    bool local;
};

class Rs232Reboot : public Rs232Test, public ::testing::WithParamInterface<RebootRow> {};

TEST_P(Rs232Reboot, RequestFirstThenThisBox)
{
    const RebootRow& r = GetParam();
    // Replaces the ID 5 from SetUp before the operation compares it with r.dec.
    g_stConfigAttr.stManual.s32ID_RX = r.own;
    box_clock_test(true, 1000);  // the logic reset's pulse passes at once
    // This box reboots through its watchdog.
    ASSERT_EQ(WdtStart(), 0);
    bool bRebootedFirst = false;
    const ProtocolClientSend record = m_client.pfnSend;
    m_client.pfnSend = [&](const char* data, size_t len) {
        // Looks at the reset count while the request is being sent. If it is no longer zero, this
        // box rebooted before asking the others.
        if (box_wdt_host_state().s32Resets != 0) bRebootedFirst = true;
        return record(data, len);
    };
    {
        StdoutCapture quiet;
        MAIN_RS232_SET_anyRXReboot(r.dec);
    }
    std::vector<std::string> got;
    for (const SentRequest& s : sent()) got.push_back(s.cmd + " > " + s.target);
    EXPECT_EQ(got, r.sent);
    EXPECT_FALSE(bRebootedFirst);
    EXPECT_EQ(box_wdt_host_state().s32Resets, r.local ? 1 : 0);
    // The function installed above refers to locals of this test, so the recorder is put back
    // before they go out of scope.
    m_client.pfnSend = record;
}

// With own and dec both 0 the two IDs are equal, yet the request to All must still go out first.
// Decoder 7 is asked without a reset here, and decoder 5 resets this box without a request.
INSTANTIATE_TEST_SUITE_P(
    Rows, Rs232Reboot,
    ::testing::Values(RebootRow{"AllFromFactoryIdZero", 0, 0, {"device rx reboot > All"}, true},
                      RebootRow{"AllFromIdFive", 5, 0, {"device rx reboot > All"}, true},
                      RebootRow{"AnotherDecoder", 5, 7, {"device rx reboot > 7"}, false},
                      RebootRow{"ThisDecoder", 5, 5, {}, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(Rs232Test, LocalPairLeavesAFixedOrWallVideoAndRoutesFreeTunnels)
{
    // One round has a fixed video source and no wall, the other a valid wall and no fixed source,
    // so each has to hold the video on its own.
    for (int wall = 0; wall < 2; ++wall) {
        SCOPED_TRACE(wall ? "video wall" : "fixed video");
        ConfigAttr& c = g_stConfigAttr;
        snprintf(c.azVideoMatrixId, sizeof c.azVideoMatrixId, "7");
        snprintf(c.azIrMatrixId, sizeof c.azIrMatrixId, "7");
        c.stMisc.u32VideoFixSource = wall ? 0 : 7;
        c.stVideoWall.bValid = wall ? 1 : 0;
        // IR is fixed in both rounds and must stay at 7, while serial and USB have no fixed source
        // and follow the pair to 3.
        c.stMisc.u32IrFixSource = 7;
        StdoutCapture quiet;
        // The call reports success even though two of the four settings were left alone.
        EXPECT_EQ(MAIN_RS232_SET_PAIR(5, 3), 0);
        EXPECT_STREQ(c.azVideoMatrixId, "7");
        EXPECT_STREQ(c.azIrMatrixId, "7");
        EXPECT_STREQ(c.azSerialMatrixId, "3");
        EXPECT_STREQ(c.azUsbMatrixId, "3");
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(Rs232Test, AFailedMacStoreOrReadIsAnError)
{
    reader();
    // "/etc/mac" can be neither written nor read: a folder stands in its place.
    ASSERT_EQ(mkdir(real("/etc/mac").c_str(), 0755), 0);
    // Opening a folder for writing fails even for root, which taking away file permissions would
    // not ensure.
    rs232->write("SET MAC AA:BB:CC:DD:EE:FF\r");
    EXPECT_EQ(nextReply(), "[ERROR]Set MAC failed.\r\n\r\n");
    // The older spelling has a success reply without a tag, but its failures carry the same
    // [ERROR] text as the newer one.
    rs232->write("!MAC SET AA:BB:CC:DD:EE:FF\r");
    EXPECT_EQ(nextReply(), "[ERROR]Set MAC failed.\r\n\r\n");
    // Not a new MAC in place of the one that cannot be read.
    rs232->write("GET MAC\r");
    EXPECT_EQ(nextReply(), "[ERROR]Get MAC failed.\r\n\r\n");
    rs232->write("!MAC GET\r");
    EXPECT_EQ(nextReply(), "[ERROR]Get MAC failed.\r\n\r\n");
}

}  // namespace
