// The routing, tunnel-data, video-wall, firmware, EDID and device commands
// through the box's dispatch table with the recording fake behind it: the
// conformance sweep over all 76 served commands (per datagram), the routing
// families (family x verb), body errors, hostile bodies and empty slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/Protocolserver_routing.h"
#include "protocol/box_table_fixture.h"
#include "support/box_fixture.h"
#include "support/quiet_output.h"

using boxtable::Dest;
using boxtable::SweepRow;
using boxtable::unanswered;
using testtable::request;

namespace {

// The fake notes a call's arguments as the call comes in, so a record that the handler zeroed
// reads as valid 0 with an empty txid. Twelve zeros are the text for "no source": a clear passes
// them on, and a query answers them when valid is 0.
const std::string kZeroMatrix = "valid=0 txid=";
const std::string kCleared = "valid=0 txid=000000000000";

// A set row: the body object's txid reaches `slot` as {1, txid}, nothing sent.
SweepRow set(const char* cmd, const char* object, int slot, const std::string& txid)
{
    // With "rxsource" and "12" the body is {"rxsource": {"txid": "12"}} and the slot must see
    // "valid=1 txid=12".
    return unanswered(cmd, std::string("{\"") + object + "\": {\"txid\": \"" + txid + "\"}}", slot,
                      "valid=1 txid=" + txid);
}

// A matrix query: answered to the sender with {rxid, txid}.
SweepRow get(const char* cmd, int slot, const char* object)
{
    // The slots of a row start after slot 0, which the tests below see first in each recorded
    // request; slot 1 comes last. The get slot must be handed a zeroed record, which it fills in.
    return {cmd, "{}", {slot, 1}, {kZeroMatrix, "*"}, Dest::Sender, object, "rxid,txid", "", 0};
}

// A clear: the get slot, then the clear slot with no source.
SweepRow clear(const char* cmd, int getSlot, int clearSlot)
{
    // The clear slot gets kCleared and not the record the get slot has just filled in, so the two
    // argument texts differ.
    return {cmd, "{}", {getSlot, clearSlot, 1}, {kZeroMatrix, kCleared, "*"}, Dest::None, "", "", "", 0};
}

// A command without body or payload.
SweepRow action(const char* cmd, int slot) { return unanswered(cmd, "{}", slot, ""); }

// Built from a range, so zero bytes stay in the text instead of ending it.
std::string b64(const std::vector<unsigned char>& bytes)
{
    return peer_base64_encode(std::string(bytes.begin(), bytes.end()));
}

std::string hex(const std::vector<unsigned char>& bytes)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    // The bytes are unsigned, so c >> 4 stays within 0 to 15: 0xFF gives "ff" and no negative
    // index.
    for (unsigned char c : bytes) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Shared by the tests below. A request's return value tells its fate: above 0 for a reply, 0 for a
// command done without one, -1 for a refused body, -2 for an empty slot.
class RoutingCommands : public boxtable::BoxTableTest {
protected:
    // One request through server_process, its output captured; the reply
    // lands in m_reply.
    int run(const std::string& cmd, const std::string& body, std::string* pOut = nullptr)
    {
        // Drops the calls of the request before, so slots() and calls() hold this one alone. What
        // a test has put into fixture, results or ongetEdid must outlive this, as it is set before
        // run().
        m_fake.clear();
        StdoutCapture out;
        // The capture has to exist before the request is processed, since the handlers print their
        // errors to stdout, and its text is read before it goes out of scope.
        int r = process(request(cmd, {"All"}, boxtable::kHost, 9, body));
        if (pOut) *pOut = out.text();
        return r;
    }
    // A member of the reply's payload object.
    std::string replyText(const char* object, const char* key)
    {
        testtable::JsonPtr root(cJSON_Parse(m_reply.c_str()), cJSON_Delete);
        return text(cJSON_GetObjectItem(root.get(), object), key);
    }
    // The ack is a member of the root beside the payload object, so the same lookup serves both.
    std::string replyStatus() { return replyText("ack", "status"); }
};

}  // namespace

// The second part of the sweep: 34 rows, which the conformance test appends to the config rows and
// compares with the dispatch table by index. A new command therefore needs its row at the same
// place here as in the table. The rows also show which commands share a slot: both updates use 72,
// "device reboot" and "device rx reboot" use 76.
std::vector<SweepRow> boxtable::routing_sweep_rows()
{
    // All numbers travel as texts. The key must stay "wigth": the handler looks for that spelling
    // and refuses a body that has "width" instead.
    const std::string vw = R"({"vwsource": {"txid": "12", "deviceid": "a0b1c2d3e4f5", "wigth": "1920",
        "height": "1080", "horcut": "10", "vercut": "20", "row": "2", "column": "3", "x": "1", "y": "2"}})";
    // Unlike "vw set", the bezel command takes no txid, only the device and the four sizes.
    const std::string bezel = R"({"vwsource": {"deviceid": "a0b1c2d3e4f5", "view_width": "900",
        "outer_width": "1000", "view_height": "950", "outer_height": "1010"}})";
    // "AQID" decodes to the bytes 01 02 03, so a length of 3 covers exactly what was sent.
    const std::string chunk = R"({"count": "2", "length": "3", "data": "AQID"})";
    return {
        get("matrix get", 43, "rxsource"),
        set("matrix set", "rxsource", 44, "12"),
        set("matrix set v2", "rxsource", 45, "13"),
        set("matrix set v3", "rxsource", 46, "14"),
        set("matrix fix set", "rxsource", 47, "15"),
        clear("matrix clear", 43, 48),
        {"serial get params", "{}", {49, 1}, {"baudrate=0 databits=0 parity=0 stopbits=0", "*"}, Dest::Sender,
         "serialparams", "baudrate,databits,parity,stopbits", "", 0},
        unanswered("serial set params",
                   R"({"serialparams": {"baudrate": "9600", "databits": "7", "parity": "2", "stopbits": "2"}})", 50,
                   "baudrate=9600 databits=7 parity=2 stopbits=2"),
        get("serial matrix get", 51, "serialsource"),
        set("serial matrix set", "serialsource", 52, "21"),
        set("serial matrix set v2", "serialsource", 53, "22"),
        set("serial matrix fix set", "serialsource", 54, "23"),
        clear("serial matrix clear", 51, 55),
        unanswered("serial data", R"({"data": "QVQNCg=="})", 56, "41540d0a|4"),
        get("ir matrix get", 57, "irsource"),
        set("ir matrix set", "irsource", 58, "31"),
        set("ir matrix set v2", "irsource", 59, "All_TX"),
        set("ir matrix fix set", "irsource", 60, "33"),
        clear("ir matrix clear", 57, 61),
        unanswered("ir data", R"({"data": "AQL/"})", 62, "0102ff|3"),
        set("usb matrix set", "usbsource", 64, "41"),
        set("usb matrix set v2", "usbsource", 65, "42"),
        set("usb matrix fix set", "usbsource", 66, "43"),
        clear("usb matrix clear", 63, 67),
        unanswered("vw set", vw, 68,
                   "width=1920 height=1080 horcut=10 vercut=20 row=2 column=3 x=1 y=2 txid=12 deviceid=a0b1c2d3e4f5"),
        action("vw remove", 69),
        unanswered("vw set bezel", bezel, 70,
                   "view_width=900 outer_width=1000 view_height=950 outer_height=1010 deviceid=a0b1c2d3e4f5"),
        {"update rx", chunk, {72, 1}, {"count=2 length=3 data=010203", "*"}, Dest::Sender, "", "", "", 0},
        {"update tx", chunk, {72, 1}, {"count=2 length=3 data=010203", "*"}, Dest::Sender, "", "", "", 0},
        {"edid get", "{}", {73, 1}, {"<ptr>", "*"}, Dest::Sender, "rxedid", "rxid,edid", "", 0},
        action("device showme", 75),
        action("device reboot", 76),
        action("device rx reboot", 76),
        action("device factory", 77),
    };
}

// Checks the list of expectations against the real table first and only then sends anything, so a
// command added to the table without a row fails here.
TEST_F(RoutingCommands, ConformanceSweepOfAllServedCommands)
{
    // The config rows go first because the table lists those commands first; the comparison below
    // is by position.
    std::vector<SweepRow> rows = boxtable::config_sweep_rows();
    const std::vector<SweepRow> routing = boxtable::routing_sweep_rows();
    rows.insert(rows.end(), routing.begin(), routing.end());
    // Every served command, in the table's order.
    const ProtocolDispatchTable& t = protocol_server_box_table();
    // Both sizes are asserted, not just expected, because the loop indexes rows and table with the
    // same i and would run past the shorter one.
    ASSERT_EQ(t.count, 76u);
    ASSERT_EQ(rows.size(), 76u);
    for (size_t i = 0; i < t.count; ++i) EXPECT_EQ(rows[i].cmd, t.pRows[i].pCmd) << "row " << i + 1;
    // Order: exact rows want the exact text, "contains" rows take any text
    // holding theirs; there is no USB query.
    const std::vector<SweepRow> order = {
        {"x serial get params", "{}", {49, 1}, {"*", "*"}, Dest::Sender, "serialparams", "", "", 0},
        {"matrix set v4", R"({"rxsource": {"txid": "12"}})", {}, {}, Dest::None, "", "", "", 0},
        {"usb matrix get", "{}", {}, {}, Dest::None, "", "", "", 0},
        {"device reboot now", "{}", {}, {}, Dest::None, "", "", "", 0},
    };
    // Appended after the comparison, as these four are not table rows. "x serial get params" still
    // reaches slot 49 because its row matches any text containing the command, while "device
    // reboot now" reaches nothing because "device reboot" must match exactly.
    rows.insert(rows.end(), order.begin(), order.end());
    QuietUnlessFailed quiet;
    // Each row gets a number of its own, from 500 to 579 for the 76 commands and the four extra
    // rows.
    for (size_t i = 0; i < rows.size(); ++i) sweep(rows[i], static_cast<int>(500 + i));
}

// The four families share one behaviour and differ in prefix, body object, slots and printed
// names. The differences are kept in a table, and one loop runs the set verbs, the clear and the
// query of each family with the same checks.
TEST_F(RoutingCommands, RoutingFamiliesFamilyByVerb)
{
    struct Family {
        const char* prefix;  // "" for video
        const char* object;
        // get is filled in for USB too, although USB has no query command, because its clear calls
        // that slot first.
        int get, set, v2, v3, fix, clear;  // -1: no such command
        const char* fixPrint;              // printed by the fix set handler
        bool setsPrint;                    // the set handlers print their names
    };
    const Family families[] = {
        {"", "rxsource", 43, 44, 45, 46, 47, 48, nullptr, false},
        {"serial ", "serialsource", 51, 52, 53, -1, 54, 55, "serial_matrix_fix_set", false},
        {"ir ", "irsource", 57, 58, 59, -1, 60, 61, "ir_matrix_fix_set", false},
        {"usb ", "usbsource", 63, 64, 65, -1, 66, 67, "usb_matrix_fix_set", true},
    };
    // 40 characters, longer than the 32-byte txid field, which holds 31 and the terminating NUL.
    const std::string longId(40, '9');
    for (const Family& f : families) {
        SCOPED_TRACE(f.object);
        const std::string base = std::string(f.prefix) + "matrix ";
        // One set command with the slot it must reach; print is null where no printed name is
        // checked.
        struct Verb {
            std::string cmd;
            int slot;
            const char* print;
        };
        std::vector<Verb> verbs = {{base + "set", f.set, f.setsPrint ? "usb_matrix_set" : nullptr},
                                   {base + "set v2", f.v2, f.setsPrint ? "usb_matrix_set_v2" : nullptr},
                                   {base + "fix set", f.fix, f.fixPrint}};
        // Only video has a v3; for the other families -1 keeps the command out of the list.
        if (f.v3 >= 0) verbs.push_back({base + "set v3", f.v3, nullptr});
        for (const Verb& v : verbs) {
            SCOPED_TRACE(v.cmd);
            std::string out;
            // The txid reaches the slot, cut to 31 characters, with valid 1.
            EXPECT_EQ(run(v.cmd, std::string("{\"") + f.object + "\": {\"txid\": \"" + longId + "\"}}", &out), 0);
            EXPECT_EQ(m_fake.slots(), (std::vector<int>{0, v.slot, 1}));
            // Stops before calls()[1] is read if the command never reached its slot; calls()[0] is
            // slot 0.
            ASSERT_GE(m_fake.calls().size(), 2u);
            EXPECT_EQ(boxtable::join(m_fake.calls()[1].args), "valid=1 txid=" + longId.substr(0, 31));
            if (v.print) {
                // rfind with position 0 tests for a prefix. The newline belongs to it: without it
                // "usb_matrix_set" would also accept the output of "usb_matrix_set_v2".
                EXPECT_EQ(out.rfind(std::string(v.print) + "\n", 0), 0u) << out;
            }
            // Body errors call nothing but slot 0.
            const std::vector<std::pair<std::string, const char*>> errors = {
                {"{}", "get request err!"},
                {std::string("{\"") + f.object + "\": \"12\"}", "get request err!"},
                {std::string("{\"") + f.object + "\": {}}", "get cmd err!"},
                {std::string("{\"") + f.object + "\": {\"txid\": 12}}", "get cmd err!"},
                {R"({"othersource": {"txid": "12"}})", "get request err!"},
            };
            // The message tells how far the handler got: "get request err!" when the family's
            // object is missing or is no object, "get cmd err!" when the object is there but its
            // txid is missing or no string.
            for (const auto& e : errors) {
                EXPECT_EQ(run(v.cmd, e.first, &out), -1) << e.first;
                EXPECT_NE(out.find(e.second), std::string::npos) << e.first << ": " << out;
                EXPECT_EQ(m_fake.slots(), std::vector<int>{0}) << e.first;
            }
        }
        // Clear: the get slot into a zeroed record, then the clear slot with
        // no source, whatever the get slot answered.
        m_fake.fixture.stMatrix.valid = 1;
        // A source that is set, so a clear that passed on the answer of the get slot would show up
        // as "valid=1 txid=99".
        snprintf(m_fake.fixture.stMatrix.txid, sizeof m_fake.fixture.stMatrix.txid, "99");
        EXPECT_EQ(run(base + "clear", "{}"), 0);
        EXPECT_EQ(m_fake.slots(), (std::vector<int>{0, f.get, f.clear, 1}));
        ASSERT_EQ(m_fake.calls().size(), 4u);
        // Still zero although the fixture holds "99": the record is noted before the fake fills it
        // in.
        EXPECT_EQ(boxtable::join(m_fake.calls()[1].args), kZeroMatrix);
        EXPECT_EQ(boxtable::join(m_fake.calls()[2].args), kCleared);
        // Query (not for USB): valid 0 reads as no source whatever the text.
        if (std::string(f.prefix) == "usb ") continue;
        // 7 stands for a nonzero value other than 1, which must count as valid as well.
        for (int valid : {1, 0, 7}) {
            m_fake.fixture.stMatrix.valid = static_cast<uint8_t>(valid);
            // All 32 bytes become 'z' with no NUL among them, so the handler has to stop at the
            // end of the field by its size.
            memset(m_fake.fixture.stMatrix.txid, 'z', sizeof m_fake.fixture.stMatrix.txid);  // unterminated
            int n = run(base + "get", "{}");
            EXPECT_GT(n, 0);
            EXPECT_EQ(m_fake.slots(), (std::vector<int>{0, f.get, 1}));
            EXPECT_EQ(replyText(f.object, "rxid"), "a0b1c2d3e4f5");
            // The full 32 characters for valid 1 and 7. For valid 0 the answer is twelve zeros,
            // though the field is still full of 'z'.
            EXPECT_EQ(replyText(f.object, "txid"), valid ? std::string(32, 'z') : "000000000000") << valid;
            EXPECT_EQ(replyStatus(), "success");
        }
    }
}

// The bodies with several members: one good query, then a table of bodies each lacking or
// mistyping one member, then one accepted body that shows how the texts are turned into numbers.
TEST_F(RoutingCommands, SerialParamsAndVideoWallBodies)
{
    // The query answers decimal texts.
    m_fake.fixture.stSerial = {115200, 8, 2, 1};
    // The record holds numbers, in the order baudrate, databits, parity, stopbits; parity 2 and
    // stopbits 1 differ so that a swap of the two would be seen.
    EXPECT_GT(run("serial get params", "{}"), 0);
    EXPECT_EQ(replyText("serialparams", "baudrate"), "115200");
    EXPECT_EQ(replyText("serialparams", "parity"), "2");
    EXPECT_EQ(replyText("serialparams", "stopbits"), "1");

    // This and the next two texts are the inside of an object without its last member: stopbits, y
    // and outer_height. A case closes the text as it is to test the missing member, or appends the
    // member as a bare number to test the wrong type.
    const std::string params = R"("baudrate": "9600", "databits": "8", "parity": "0")";
    const std::string vw = R"("txid": "12", "deviceid": "d", "wigth": "1920", "height": "1080", "horcut": "0",
        "vercut": "0", "row": "2", "column": "2", "x": "1")";
    const std::string bz = R"("deviceid": "d", "view_width": "900", "outer_width": "1000", "view_height": "900")";
    struct Case {
        std::string cmd, body, message;
    };
    // Members are looked up in a fixed order and the first bad one is named. A "vw set" with only
    // a deviceid fails on txid, and with only a txid it fails on deviceid.
    const std::vector<Case> cases = {
        {"serial set params", "{}", "get serialparams err!"},
        {"serial set params", R"({"serialparams": 9600})", "get serialparams err!"},
        {"serial set params", "{\"serialparams\": {" + params + "}}", "get cmd err!"},
        {"serial set params", "{\"serialparams\": {" + params + R"(, "stopbits": 1}})", "get cmd err!"},
        {"vw set", "{}", "get vwsource err!"},
        {"vw set", R"({"vwsource": [1]})", "get vwsource err!"},
        {"vw set", R"({"vwsource": {"deviceid": "d"}})", "get txid err!"},
        {"vw set", R"({"vwsource": {"txid": "12"}})", "get deviceid err!"},
        {"vw set", R"({"vwsource": {"txid": "12", "deviceid": "d", "width": "1920"}})", "get wigth err!"},
        {"vw set", "{\"vwsource\": {" + vw + "}}", "get y err!"},
        {"vw set", "{\"vwsource\": {" + vw + R"(, "y": 1}})", "get y err!"},
        {"vw set bezel", "{}", "get vwsource err!"},
        {"vw set bezel", R"({"vwsource": {"view_width": "900"}})", "get deviceid err!"},
        {"vw set bezel", R"({"vwsource": {"deviceid": "d"}})", "get view_width err!"},
        {"vw set bezel", R"({"vwsource": {"deviceid": "d", "view_width": "9"}})", "get outer_width err!"},
        {"vw set bezel", "{\"vwsource\": {" + bz + "}}", "get outer_height err!"},
        {"serial data", "{}", "get cmd err!"},
        {"serial data", R"({"data": 5})", "get cmd err!"},
        {"ir data", R"({"data": null})", "get cmd err!"},
        {"update rx", R"({"length": "1", "data": "AQ=="})", "get count err!"},
        {"update rx", R"({"count": "1", "data": "AQ=="})", "get length err!"},
        {"update tx", R"({"count": "1", "length": "1"})", "get data err!"},
        {"update tx", R"({"count": 1, "length": "1", "data": "AQ=="})", "get count err!"},
    };
    // A refused body returns -1 and must leave the command's slot uncalled, so the box never gets
    // half a setting.
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(run(c.cmd, c.body, &out), -1) << c.cmd << " " << c.body;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.cmd << " " << c.body << ": " << out;
        EXPECT_EQ(m_fake.slots(), std::vector<int>{0}) << c.cmd << " " << c.body;
    }
    // Decimal texts saturate; "wigth" goes into width.
    EXPECT_EQ(run("vw set", "{\"vwsource\": {" + vw + R"(, "y": "99999999999"}})"), 0);
    // Slot 0, the command's slot 68 and slot 1.
    ASSERT_EQ(m_fake.calls().size(), 3u);
    // 99999999999 is above the 32-bit range and becomes 2147483647 instead of wrapping to some
    // other position.
    EXPECT_EQ(boxtable::join(m_fake.calls()[1].args),
              "width=1920 height=1080 horcut=0 vercut=0 row=2 column=2 x=1 y=2147483647 txid=12 deviceid=d");
}

// Serial and IR data are tested with the same inputs, as both hand their slot decoded bytes and an
// 8-bit count.
TEST_F(RoutingCommands, TunnelDataGoesWholeOrNotAtAll)
{
    std::vector<unsigned char> bytes(256);
    // XOR with a constant maps 0 to 255 onto themselves in another order, so each byte value
    // occurs once. The zero byte is at index 0x5A, where a handler that treated the data as a C
    // string would stop.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i ^ 0x5A);
    // The longest run the count can hold; one byte more would wrap it to 0.
    const std::vector<unsigned char> max(bytes.begin(), bytes.begin() + 255);
    for (const char* cmd : {"serial data", "ir data"}) {
        SCOPED_TRACE(cmd);
        const int slot = std::string(cmd) == "ir data" ? 62 : 56;
        // 255 bytes pass whole.
        EXPECT_EQ(run(cmd, "{\"data\": \"" + b64(max) + "\"}"), 0);
        EXPECT_EQ(m_fake.slots(), (std::vector<int>{0, slot, 1}));
        ASSERT_GE(m_fake.calls().size(), 2u);
        // The fake records the bytes in hex and then the count, so a cut would show in both.
        EXPECT_EQ(m_fake.calls()[1].args, (std::vector<std::string>{hex(max), "255"}));
        // An empty text is no bytes.
        EXPECT_EQ(run(cmd, R"({"data": ""})"), 0);
        ASSERT_GE(m_fake.calls().size(), 2u);
        EXPECT_EQ(m_fake.calls()[1].args, (std::vector<std::string>{"", "0"}));
        // 256 bytes do not fit the 8-bit count; texts that do not decode, or
        // decode to more than the buffer, are refused as well.
        const std::vector<std::string> refused = {b64(bytes), "AQIDB", "AQI", std::string(2004, 'A')};
        // "AQIDB" and "AQI" have 5 and 3 characters, no multiple of 4. The 2004 characters are 501
        // groups of four and would decode to 1503 bytes.
        for (const std::string& data : refused) {
            std::string out;
            EXPECT_EQ(run(cmd, "{\"data\": \"" + data + "\"}", &out), -1) << data.size();
            EXPECT_EQ(m_fake.slots(), std::vector<int>{0}) << data.size();
            EXPECT_FALSE(out.empty());
        }
    }
    // Characters outside the alphabet count as zero bits.
    EXPECT_EQ(run("serial data", R"({"data": "AQ!D"})"), 0);
    ASSERT_GE(m_fake.calls().size(), 2u);
    // A, Q, ! and D count as 0, 16, 0 and 3, and these 24 bits are the bytes 01 00 03. The stream
    // client's own decoder, by contrast, refuses such a character.
    EXPECT_EQ(m_fake.calls()[1].args, (std::vector<std::string>{"010003", "3"}));
}

// The length in the body is only a claim. It must lie between 0 and the number of bytes the data
// decodes to, or the firmware slot would be told to read beyond them. Count is passed on without
// such a comparison.
TEST_F(RoutingCommands, FirmwareChunkLengthsWithinWhatWasSent)
{
    const std::vector<unsigned char> three = {0xAA, 0xBB, 0xCC};
    // As long as the largest chunk that is accepted; its row below expects a length of 1500.
    const std::vector<unsigned char> full(PROTOCOL_CHUNK_MAX, 0x11);
    struct Case {
        std::string count, length, data;
        bool reaches;
        std::string args;  // what slot 72 gets
    };
    // A length below the decoded size shortens the chunk: 2 of the bytes AA BB CC gives "aabb",
    // and 0 gives no data. In the last row the length of 1500 would fit, but the 1501 decoded
    // bytes do not, so the size of the data is checked apart from the length.
    const std::vector<Case> cases = {
        {"1", "3", b64(three), true, "count=1 length=3 data=aabbcc"},
        {"32768", "2", b64(three), true, "count=32768 length=2 data=aabb"},
        {"2", "0", b64(three), true, "count=2 length=0 data="},
        {"3", "1500", b64(full), true, "count=3 length=1500 data=" + hex(full)},
        {"2", "-1", b64(three), false, ""},
        {"2", "4", b64(three), false, ""},
        {"2", "-2147483648", b64(three), false, ""},
        {"2", "99999999999", b64(three), false, ""},
        {"2", "3", "qrvM!", false, ""},                                        // not a multiple of 4
        {"2", "1500", b64(std::vector<unsigned char>(1501, 1)), false, ""},  // over the buffer
    };
    for (const std::string cmd : {"update rx", "update tx"}) {
        for (const Case& c : cases) {
            // Names the data by its size only, as the full chunk is 2000 characters of Base64.
            SCOPED_TRACE(cmd + " " + c.count + " " + c.length + " " + std::to_string(c.data.size()));
            m_fake.clear();
            const std::string req = request(cmd, {"All"}, boxtable::kHost, 77,
                                            "{\"count\": \"" + c.count + "\", \"length\": \"" + c.length +
                                                "\", \"data\": \"" + c.data + "\"}");
            std::string json;
            QuietUnlessFailed quiet;
            // The data is Base64 inside the JSON and the whole request is encoded once more, so
            // the 2000 characters of a full chunk alone grow to about 2670.
            if (peer_base64_encode(req).size() <= PROTOCOL_DATAGRAM_MAX) {
                EXPECT_EQ(datagram(req, &json), Dest::Sender);
            } else {
                // Too long for a datagram: straight to the dispatch instead.
                EXPECT_GT(process(req), 0);
                json = m_reply;
            }
            testtable::JsonPtr root(cJSON_Parse(json.c_str()), cJSON_Delete);
            const cJSON* ack = cJSON_GetObjectItem(root.get(), "ack");
            // A bad length is still answered, with a "failure" ack, so the sender learns of it. A
            // missing count, length or data gives -1 and no call after slot 0, as the test of the
            // bodies shows.
            EXPECT_EQ(text(ack, "status"), c.reaches ? "success" : "failure") << json;
            EXPECT_EQ(number(ack, "seq"), 77);
            // The ack is the only member: an update reply carries no payload object.
            EXPECT_EQ(testtable::member_order(root.get()), "ack");
            if (c.reaches) {
                EXPECT_EQ(m_fake.slots(), (std::vector<int>{0, 72, 1}));
                ASSERT_GE(m_fake.calls().size(), 2u);
                EXPECT_EQ(boxtable::join(m_fake.calls()[1].args), c.args);
            } else {
                // The refusal skips slot 72 but goes on to slot 1, because there is an answer.
                EXPECT_EQ(m_fake.slots(), (std::vector<int>{0, 1}));
            }
        }
    }
    // The slot's failure is the ack's status.
    m_fake.results[PROTOCOL_SLOT_onupdateFirmware] = -1;
    // The result stays above 0 even when the slot fails, since the reply itself was made.
    EXPECT_GT(run("update rx", "{\"count\": \"1\", \"length\": \"3\", \"data\": \"" + b64(three) + "\"}"), 0);
    EXPECT_EQ(replyStatus(), "failure");
}

// The reply must carry the full 256 bytes whatever the callback wrote, so the handler has to zero
// its buffer before the call; otherwise leftover memory would be sent.
TEST_F(RoutingCommands, EdidIsAllOfItsBytesInBase64)
{
    std::vector<unsigned char> edid(256);
    for (size_t i = 0; i < edid.size(); ++i) edid[i] = static_cast<unsigned char>(255 - i);
    // The callback fills only the first half; the rest goes as zeros.
    m_fake.ongetEdid = [&](void*, unsigned char* p) {
        // Bytes 255 down to 128, none of them zero, so the end of the filled half is plain in the
        // result.
        memcpy(p, edid.data(), 128);
        return 0;
    };
    EXPECT_GT(run("edid get", "{}"), 0);
    std::vector<unsigned char> want(edid.begin(), edid.begin() + 128);
    want.resize(256, 0);
    const std::string e = replyText("rxedid", "edid");
    // 256 bytes are 86 groups of three, the last one padded, and each group becomes four
    // characters: 86 * 4 = 344.
    EXPECT_EQ(e.size(), 344u);
    EXPECT_EQ(e, b64(want));
    EXPECT_EQ(replyText("rxedid", "rxid"), "a0b1c2d3e4f5");
}

// The handlers look at the slots they need before they read the body or call anything. That is why
// most bodies here are just "{}", and why "matrix clear" is tried without its get slot and without
// its clear slot: neither may run if the other is empty.
TEST_F(RoutingCommands, EmptySlotsGiveMinusTwoAndSendNothing)
{
    struct Case {
        const char* cmd;
        std::string body;
        int slot;  // emptied
    };
    const std::vector<Case> cases = {
        {"matrix get", "{}", 43},
        {"matrix set", R"({"rxsource": {"txid": "1"}})", 44},
        {"matrix clear", "{}", 43},
        {"matrix clear", "{}", 48},
        {"usb matrix clear", "{}", 63},
        {"serial get params", "{}", 49},
        {"serial set params", "{}", 50},
        {"serial data", R"({"data": "AQ=="})", 56},
        {"ir data", R"({"data": "AQ=="})", 62},
        {"vw set", "{}", 68},
        {"vw remove", "{}", 69},
        {"vw set bezel", "{}", 70},
        {"update rx", "{}", 72},
        {"edid get", "{}", 73},
        {"device showme", "{}", 75},
        {"device rx reboot", "{}", 76},
        {"device factory", "{}", 77},
        {"device reboot", "{}", 1},
    };
    // Kept complete and copied for each case, so exactly one slot is empty at a time.
    const ProtocolServerCallbacks full = m_fake.table();
    for (const Case& c : cases) {
        ProtocolServerCallbacks t = full;
        switch (c.slot) {
// PROTOCOL_SERVER_SLOTS expands this once per slot, giving a case label with the slot's number and
// the member to empty. For slot 43 that clears the member listed under 43, so the table above
// needs numbers only.
#define EMPTY_SLOT(I, N, P, A) \
    case I: t.N = nullptr; break;
            PROTOCOL_SERVER_SLOTS(EMPTY_SLOT)
#undef EMPTY_SLOT
        }
        // Replaces the callbacks of the running server. Asserted, because after a failed attach
        // the checks below would test the table of the case before.
        ASSERT_EQ(protocol_server_attach(&m_srv, t, &m_fake), 0);
        // -2 and not -1, even for "vw set" with "{}", whose missing vwsource would be a body error
        // if the slot were there.
        EXPECT_EQ(run(c.cmd, c.body), -2) << c.cmd << " without " << c.slot;
        EXPECT_EQ(m_fake.slots(), std::vector<int>{0}) << c.cmd;
        std::string json;
        // The same request as a datagram: even a query such as "matrix get" leaves its sender
        // without an answer.
        EXPECT_EQ(datagram(request(c.cmd, {"All"}, boxtable::kHost, 3, c.body), &json), Dest::None) << c.cmd;
    }
}
