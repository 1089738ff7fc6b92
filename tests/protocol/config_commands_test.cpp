// The "config ..." commands through the box's dispatch table with the
// recording fake behind it: the conformance sweep over rows 1-42 (per
// datagram), body errors, empty slots and the golden acknowledgements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/Protocolserver_config.h"
#include "protocol/box_table_fixture.h"
#include "support/box_fixture.h"

using boxtable::Dest;
using boxtable::SweepRow;
using boxtable::unanswered;
using testtable::request;

namespace {

// Sends the config commands through the box's dispatch table and checks which slots of the
// recording fake are called, with which arguments, and what is answered. The row helpers build
// sweep rows, config_sweep_rows lists them in dispatch order, and the fixture's sweep runs each as
// a datagram; the other tests call process or datagram themselves. A served command records slot 0
// first, then its own slots, then slot 1, so a list ending at slot 0 means that nothing was
// carried out. The helper here gives the fake's text of an all-zero struct, which is what a query
// slot is expected to be handed.
template <class R>
std::string zeroed()
{
    R r;
    memset(&r, 0, sizeof r);
    return protocol_fake_text(r);
}

// A setter row: `value` reaches `slot`, nothing is sent.
SweepRow set(const char* cmd, const char* member, int slot, int value)
{
    // For "config set hdcp mode" with member "hdcp" and value 102, the body is {"hdcp": 102} and
    // slot 5 must record "102". The number goes out without quotes because these setters refuse a
    // text.
    return unanswered(cmd, std::string("{\"") + member + "\": " + std::to_string(value) + "}", slot,
                      std::to_string(value));
}

// A query row: the fixture's value of `slot` comes back under `key`.
SweepRow get(const char* cmd, int slot, const char* payload, const char* key)
{
    // The expected value is 1000 plus the slot number: "config get osd" asks slot 7 and must
    // answer 1007, so a query wired to the wrong slot shows up. The member list "deviceid,osd"
    // also fixes the order inside the payload.
    return {cmd, "{}", {slot, 1}, {"<out>", "*"}, Dest::Sender, payload, std::string("deviceid,") + key, key,
            1000 + slot};
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ConfigCommands : public boxtable::BoxTableTest {};

}  // namespace

// Declared in the fixture header, so it needs external linkage and stands outside the unnamed
// namespace. The rows must keep the dispatch order, and a row added here also changes the count of
// 42 that the tests expect.
std::vector<SweepRow> boxtable::config_sweep_rows()
{
    // Slots that fill a struct must receive it cleared, so the recorded argument equals these zero
    // texts and a leftover value would fail the row.
    const std::string info = zeroed<ProtocolDeviceInfo>();
    const std::string net = zeroed<ProtocolNetParams>();
    // A single-value setter sends 100 plus its row number, for example 108 in row 8 and 139 in row
    // 39, so no two of them share a value and a mixed-up pair is noticed. Queries answer the
    // sender, except "config get device", which answers the group. Setters stay silent, except
    // "config set net params", which also answers the group. In the encode setter the texts
    // "H265", "VBR" and "AAC" must arrive as 2, 2 and 1.
    const std::vector<SweepRow> rows = {
        {"config get device", "{}", {41, 1}, {net, info}, Dest::Group, "device", "", "id", 0},
        set("config set hdcp mode", "hdcp", 5, 102),
        {"config get tx params", "{}", {37, 1}, {zeroed<ProtocolEncodeParams>(), info}, Dest::Sender, "txparams", "",
         "", 0},
        unanswered("config set tx params",
                   R"({"txparams": {"enctype": "H265", "encres": "1080", "fps": "60", "ratecontrol": "VBR",
                       "bitrate": "8000", "audioinput": "2", "audiocodec": "AAC", "audiofreq": "48000",
                       "audiobitrate": "128"}})",
                   38,
                   "enctype=2 encres=1080 fps=60 ratecontrol=2 bitrate=8000 audioinput=2 audiocodec=1 "
                   "audiofreq=48000 audiobitrate=128 videoresstatus= hdcpstatus="),
        {"config get rx params", "{}", {39, 41, 1}, {zeroed<ProtocolDecodeParams>(), net, info}, Dest::Sender,
         "rxparams", "", "", 0},
        unanswered("config set rx params",
                   R"({"rxparams": {"luma": "11", "contrast": "22", "hue": "33", "saturation": "44",
                       "videoformat": "5"}})",
                   40,
                   "luma=11 contrast=22 hue=33 saturation=44 videoformat=5 videoresstatus= hdcpstatus= osd=0 "
                   "rotate=0 voltage=0 lcd=0 led=0 button=0 ir=0"),
        unanswered("config set alias", R"({"alias": {"name": "Lobby west"}})", 3, "Lobby west"),
        set("config set osd color", "color", 23, 108),
        set("config set osd", "osd", 6, 109),
        get("config get osd", 7, "info", "osd"),
        set("config set info osd", "osdmode", 8, 111),
        get("config get info osd", 9, "info", "osdmode"),
        set("config set rxid", "id", 10, 113),
        set("config set rx scale", "scale", 12, 114),
        set("config set rx permission", "permission", 13, 115),
        set("config set id", "id", 10, 116),
        get("config get id", 11, "DevId", "id"),
        set("config set rotate", "rotate", 14, 118),
        get("config get rotate", 15, "info", "rotate"),
        set("config set stretch", "stretch", 16, 120),
        get("config get stretch", 17, "info", "stretch"),
        set("config set ir voltage", "voltage", 18, 122),
        get("config get ir voltage", 19, "info", "voltage"),
        set("config set display mode", "display", 20, 124),
        get("config get display mode", 21, "info", "display"),
        set("config set video lost time", "time", 22, 126),
        set("config set pwrled mode", "led", 24, 127),
        get("config get pwrled mode", 25, "info", "led"),
        set("config set buttons mode", "buttons", 26, 129),
        get("config get buttons mode", 27, "info", "buttons"),
        set("config set ir mode", "ir", 28, 131),
        get("config get ir mode", 29, "info", "ir"),
        set("config set video output", "output", 30, 133),
        get("config get video output", 31, "info", "output"),
        set("config set video mute", "mute", 32, 135),
        get("config get video mute", 33, "info", "mute"),
        set("config set video pause", "pause", 34, 137),
        get("config get video pause", 35, "info", "pause"),
        set("config set video transport protocol", "protocol", 36, 139),
        unanswered("config remove alias", "{}", 4, ""),
        {"config get net params", "{}", {41, 1}, {net, info}, Dest::Sender, "netparams",
         "hdcpserver,static,devaddr,devnetmask,devgateway,devmac", "", 0},
        {"config set net params",
         R"({"netparams": {"hdcpserver": "1", "static": "1", "devaddr": "192.168.1.10",
             "devnetmask": "255.255.255.0", "devgateway": "192.168.1.1", "devmac": "00:11:22:33:44:55"}})",
         {42, 1},
         {"hdcpserver=1 static=1 devaddr=192.168.1.10 devnetmask=255.255.255.0 devgateway=192.168.1.1 "
          "devmac=00:11:22:33:44:55 httpport=0",
          "*"},
         Dest::Group, "", "", "", 0},
    };
    return rows;
}

TEST_F(ConfigCommands, ConformanceSweep)
{
    std::vector<SweepRow> rows = boxtable::config_sweep_rows();
    // Checked before the extra rows are appended, while the list still holds only the served
    // commands.
    ASSERT_EQ(rows.size(), 42u);
    const std::string info = zeroed<ProtocolDeviceInfo>();
    const std::string net = zeroed<ProtocolNetParams>();
    // A row with no slots still wants the slot 0 call, because sweep puts it in front of every
    // list.
    const std::vector<SweepRow> order = {
        // Order: a text containing a row's text is that row; "equals" rows
        // want the exact text; an unknown command is silence.
        {"config get device info", "{}", {41, 1}, {net, info}, Dest::Group, "device", "", "", 0},
        {"config set info osd extra", R"({"osdmode": 1})", {}, {}, Dest::None, "", "", "", 0},
        {"config set nothing", "{}", {}, {}, Dest::None, "", "", "", 0},
    };
    rows.insert(rows.end(), order.begin(), order.end());
    // Each row gets its own sequence number, 300 to 344 for the 45 rows, so an acknowledgement
    // carrying another request's number is caught.
    for (size_t i = 0; i < rows.size(); ++i) sweep(rows[i], static_cast<int>(300 + i));
}

TEST_F(ConfigCommands, TheTableIsTheConfigRowsInOrder)
{
    const ProtocolDispatchTable& t = protocol_server_box_table();
    const ProtocolDispatchTable& c = protocol_config_rows();
    // Stops the test before the loop could read past the end of a shorter box table.
    ASSERT_GE(t.count, c.count);
    EXPECT_EQ(c.count, 42u);
    for (size_t i = 0; i < c.count; ++i) EXPECT_STREQ(t.pRows[i].pCmd, c.pRows[i].pCmd) << i;
    // The loop only compares the two tables with each other, so a change made to both would pass
    // it. These fixed texts pin the first row and the 42nd, index 41.
    EXPECT_STREQ(t.pRows[0].pCmd, "config get device");
    EXPECT_STREQ(t.pRows[41].pCmd, "config set net params");
}

TEST_F(ConfigCommands, BodyErrorsCallNothing)
{
    struct Case {
        // The message is text that must appear on standard output, since a refused body gives no
        // reply to inspect.
        std::string cmd, body, message;
    };
    std::vector<Case> cases;
    // Every single-value setter: member missing, a text, or true.
    const std::vector<std::vector<const char*>> setters = {
        {"config set hdcp mode", "hdcp", "get hdcp err!"},
        {"config set osd color", "color", "get color err!"},
        {"config set osd", "osd", "get osd mode err!"},
        {"config set info osd", "osdmode", "get infoosdmode err!"},
        {"config set rxid", "id", "get id err!"},
        {"config set id", "id", "get id err!"},
        {"config set rx scale", "scale", "get scale err!"},
        {"config set rx permission", "permission", "get permission err!"},
        {"config set rotate", "rotate", "get rotate err!"},
        {"config set stretch", "stretch", "get stretch err!"},
        {"config set ir voltage", "voltage", "get voltage err!"},
        {"config set display mode", "display", "get display err!"},
        {"config set video lost time", "time", "get time err!"},
        {"config set pwrled mode", "led", "get led err!"},
        {"config set buttons mode", "buttons", "get buttons err!"},
        {"config set ir mode", "ir", "get ir err!"},
        {"config set video output", "output", "get output err!"},
        {"config set video mute", "mute", "get mute err!"},
        {"config set video pause", "pause", "get pause err!"},
        {"config set video transport protocol", "protocol", "get protocol err!"},
    };
    // Three bodies for each of the 20 setters make 60 cases. The text "1" and true are included
    // because a setter must accept a JSON number only, not something that could be converted to
    // one.
    for (const auto& s : setters) {
        cases.push_back({s[0], "{}", s[2]});
        cases.push_back({s[0], std::string("{\"") + s[1] + "\": \"1\"}", s[2]});
        cases.push_back({s[0], std::string("{\"") + s[1] + "\": true}", s[2]});
    }
    // A tx params body with this enctype and audiocodec member ("" none).
    const auto tx = [](const std::string& enctype, const std::string& codec) {
        // codec is a whole member, name and value, so a caller can leave it out or give it the
        // wrong type. The remaining members are complete, which leaves enctype or audiocodec as
        // the only possible cause of a refusal.
        return "{\"txparams\": {\"enctype\": \"" + enctype +
               R"(", "encres": "1080", "fps": "60", "ratecontrol": "CBR", "bitrate": "8000", "audioinput": "1",
                   "audiofreq": "48000", "audiobitrate": "128")" +
               (codec.empty() ? "" : ", " + codec) + "}}";
    };
    // Four of the five members; each case below adds a bad videoformat or leaves it out.
    const std::string rx = R"("luma": "1", "contrast": "2", "hue": "3", "saturation": "4")";
    // The message shows how far the encode setter got: "get request err!" when its object is
    // missing or is not an object, "get cmd err!" when a member is missing or is not a text, and
    // the offending text itself when the type was right but the code is not accepted. The decode
    // setter names the member at fault instead.
    const std::vector<Case> compound = {
        {"config set tx params", "{}", "get request err!"},
        {"config set tx params", R"({"txparams": "H264"})", "get request err!"},
        {"config set tx params", tx("H264", ""), "get cmd err!"},
        {"config set tx params", tx("H264", R"("audiocodec": 1)"), "get cmd err!"},
        {"config set tx params", R"({"txparams": {"enctype": "H264", "encres": 1080, "fps": "60",
            "ratecontrol": "CBR", "bitrate": "8000", "audioinput": "1", "audiocodec": "AAC", "audiofreq": "48000",
            "audiobitrate": "128"}})",
         "get cmd err!"},
        // The query reports "PCM"; the setter refuses it, and unknown codes.
        {"config set tx params", tx("H264", R"("audiocodec": "PCM")"), "audiocodec(PCM) err!"},
        {"config set tx params", tx("H266", R"("audiocodec": "AAC")"), "enctype(H266)"},
        {"config set rx params", "{}", "get rxparams err!"},
        {"config set rx params", R"({"rxparams": [1]})", "get rxparams err!"},
        {"config set rx params", R"({"rxparams": {"contrast": "2", "hue": "3", "saturation": "4",
            "videoformat": "5"}})",
         "get luma err!"},
        {"config set rx params", "{\"rxparams\": {" + rx + "}}", "get videoformat err!"},
        {"config set rx params", "{\"rxparams\": {" + rx + R"(, "videoformat": 5}})", "get videoformat err!"},
        {"config set alias", "{}", "get request err!"},
        {"config set alias", R"({"alias": "Lobby"})", "get request err!"},
        {"config set alias", R"({"alias": {}})", "get cmd err!"},
        {"config set alias", R"({"alias": {"name": 7}})", "get cmd err!"},
    };
    // Both groups go through the same loop, because a single-value setter and a compound one must
    // fail alike: -1, a message and no slot call.
    cases.insert(cases.end(), compound.begin(), compound.end());
    for (const Case& c : cases) {
        m_fake.clear();
        // A new capture for each case, so a message printed for an earlier case cannot satisfy
        // this one.
        StdoutCapture out;
        EXPECT_EQ(process(request(c.cmd, {"All"}, boxtable::kHost, 3, c.body)), -1) << c.cmd << " " << c.body;
        EXPECT_NE(out.text().find(c.message), std::string::npos) << c.cmd << " " << c.body << ": " << out.text();
        // Only slot 0 ran: the setter's slot was not reached, and the device information was not
        // fetched either.
        EXPECT_EQ(m_fake.slots(), std::vector<int>{0}) << c.cmd << " " << c.body;
    }
}

TEST_F(ConfigCommands, NetParamsBodyErrorsStillAnswerFailureOnTheGroup)
{
    // The addresses are shared so that each body below is wrong in one place only.
    const std::string addr = R"("devaddr": "192.168.1.10", "devnetmask": "255.255.255.0",
        "devgateway": "192.168.1.1")";
    // A bad hdcpserver or static has a message of its own, while a missing devmac and a numeric
    // devaddr share "get cmd err!".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "get request err!"},
        {R"({"netparams": 1})", "get request err!"},
        {"{\"netparams\": {\"static\": \"1\", " + addr + R"(, "devmac": "m"}})", "get hdcpserver err!"},
        {"{\"netparams\": {\"hdcpserver\": 0, \"static\": \"1\", " + addr + R"(, "devmac": "m"}})",
         "get hdcpserver err!"},
        {"{\"netparams\": {\"hdcpserver\": \"0\", \"static\": 1, " + addr + R"(, "devmac": "m"}})",
         "get static err!"},
        {"{\"netparams\": {\"hdcpserver\": \"0\", \"static\": \"1\", " + addr + "}}", "get cmd err!"},
        {R"({"netparams": {"hdcpserver": "0", "static": "1", "devaddr": 192, "devnetmask": "255.255.255.0",
            "devgateway": "192.168.1.1", "devmac": "m"}})",
         "get cmd err!"},
    };
    for (const auto& c : cases) {
        m_fake.clear();
        std::string json;
        StdoutCapture out;
        // Goes through datagram rather than process because the destination matters: unlike the
        // other setters, this one reports a bad body to the group.
        EXPECT_EQ(datagram(request("config set net params", {"All"}, boxtable::kHost, 4, c.first), &json),
                  Dest::Group)
            << c.first;
        EXPECT_NE(out.text().find(c.second), std::string::npos) << c.first;
        // Slot 42 is skipped, but slot 1 still runs because the failure acknowledgement is built
        // with the device information.
        EXPECT_EQ(m_fake.slots(), (std::vector<int>{0, 1})) << c.first;
        testtable::JsonPtr root(cJSON_Parse(json.c_str()), cJSON_Delete);
        // If the reply could not be parsed, root is null and text gives "<not a text>", so the
        // check fails instead of crashing.
        EXPECT_EQ(text(cJSON_GetObjectItem(root.get(), "ack"), "status"), "failure") << json;
    }
}

TEST_F(ConfigCommands, CallbackFailureAndDecimalTexts)
{
    // A failing callback turns the status into "failure" and changes nothing else.
    m_fake.results[PROTOCOL_SLOT_onsetNet] = -1;
    std::string json;
    EXPECT_EQ(datagram(request("config set net params", {"All"}, boxtable::kHost, 4,
                               R"({"netparams": {"hdcpserver": "7", "static": "0", "devaddr": "a", "devnetmask": "b",
                                   "devgateway": "c", "devmac": "d"}})"),
                       &json),
              Dest::Group);
    testtable::JsonPtr root(cJSON_Parse(json.c_str()), cJSON_Delete);
    EXPECT_EQ(text(cJSON_GetObjectItem(root.get(), "ack"), "status"), "failure");
    // "7" arrives as hdcpserver=0, whereas "1" in the sweep arrives as 1. The body has no
    // httpport, so that field stays 0.
    EXPECT_EQ(m_fake.calls()[1].args[0], "hdcpserver=0 static=0 devaddr=a devnetmask=b devgateway=c devmac=d httpport=0");
    m_fake.results[PROTOCOL_SLOT_onsetOsd] = -3;
    m_fake.clear();
    // The callback's -3 is not passed on. The result is 0, meaning nothing to send, even though
    // the reply text has been written and can be checked.
    EXPECT_EQ(process(request("config set osd", {"All"}, boxtable::kHost, 1, R"({"OSD": 4})")), 0);
    EXPECT_NE(m_reply.find("\"status\":\t\"failure\""), std::string::npos) << m_reply;
    EXPECT_EQ(m_fake.calls()[1].args[0], "4");  // members are found whatever their case

    // Decimal texts read as atoi does, saturated; texts cut to their field.
    m_fake.clear();
    // Longer than the alias field, to show where the text is cut.
    const std::string longName(40, 'n');
    process(request("config set rx params", {"All"}, boxtable::kHost, 1,
                    R"({"rxparams": {"luma": " -12abc", "contrast": "99999999999", "hue": "-99999999999",
                        "saturation": "x", "videoformat": "+7"}})"));
    process(request("config set alias", {"All"}, boxtable::kHost, 1, "{\"alias\": {\"name\": \"" + longName + "\"}}"));
    auto calls = m_fake.calls();
    // Two requests ran after one clear, each adding three calls. That puts the decode parameters
    // at index 1 and the alias at index 4.
    ASSERT_EQ(m_fake.slots(), (std::vector<int>{0, 40, 1, 0, 3, 1}));
    // A leading blank is skipped and reading stops at the first letter, so " -12abc" is -12 and
    // "x" is 0. Values beyond the int range stop at its ends, and "+7" is 7. Only the start of the
    // text is compared; the blank after the 7 keeps 70 from matching.
    EXPECT_EQ(calls[1].args[0].find("luma=-12 contrast=2147483647 hue=-2147483648 saturation=0 videoformat=7 "), 0u)
        << calls[1].args[0];
    // 31 of the 40 characters remain.
    EXPECT_EQ(calls[4].args[0], longName.substr(0, 31));
}

TEST_F(ConfigCommands, EmptySlotsGiveMinusTwo)
{
    // slot is the callback removed for the case, and result is what process must then return.
    struct Case {
        const char* cmd;
        const char* body;
        int slot;
        int result;
    };
    // Several bodies are "{}", which with all slots filled is a body error giving -1, as for
    // "config set alias". Here that command gives -2, so the slots are looked at before the body.
    // The hdcp mode and encode setters are the exceptions: they return 0 when a slot is empty.
    const Case cases[] = {
        {"config set osd", R"({"osd": 1})", PROTOCOL_SLOT_onsetOsd, -2},
        {"config set osd", R"({"osd": 1})", PROTOCOL_SLOT_ongetDeviceinfo, -2},
        {"config get osd", "{}", PROTOCOL_SLOT_ongetOsd, -2},
        {"config get osd", "{}", PROTOCOL_SLOT_ongetDeviceinfo, -2},
        {"config get device", "{}", PROTOCOL_SLOT_ongetNet, -2},
        {"config get device", "{}", PROTOCOL_SLOT_ongetDeviceinfo, -2},
        {"config get rx params", "{}", PROTOCOL_SLOT_ongetDecodeparams, -2},
        {"config get rx params", "{}", PROTOCOL_SLOT_ongetNet, -2},
        {"config get tx params", "{}", PROTOCOL_SLOT_ongetEncodeparams, -2},
        {"config set rx params", "{}", PROTOCOL_SLOT_onsetDecodeparams, -2},
        {"config set alias", "{}", PROTOCOL_SLOT_onsetAlias, -2},
        {"config remove alias", "{}", PROTOCOL_SLOT_onremoveAlias, -2},
        {"config get net params", "{}", PROTOCOL_SLOT_ongetNet, -2},
        {"config set net params", "{}", PROTOCOL_SLOT_onsetNet, -2},
        {"config set net params", "{}", PROTOCOL_SLOT_ongetDeviceinfo, -2},
        {"config set hdcp mode", R"({"hdcp": 1})", PROTOCOL_SLOT_onsetHdcpMode, 0},
        {"config set hdcp mode", R"({"hdcp": 1})", PROTOCOL_SLOT_ongetDeviceinfo, 0},
        {"config set tx params", "{}", PROTOCOL_SLOT_onsetEncodeparams, 0},
        {"config set tx params", "{}", PROTOCOL_SLOT_ongetDeviceinfo, 0},
    };
    for (const Case& c : cases) {
        // A full table is taken for each case, so the slot removed in the previous one is back.
        ProtocolServerCallbacks t = m_fake.table();
        ProtocolServerCallbacks empty{};
        // Empties one slot by copying it from an empty table.
#define EMPTY_SLOT(I, N, P, A) \
    if (c.slot == I) t.N = empty.N;
        // The slot number is known only at run time, so the list macro expands to one comparison
        // per slot. Copying from the empty table works whatever the callback's type.
        PROTOCOL_SERVER_SLOTS(EMPTY_SLOT)
#undef EMPTY_SLOT
        protocol_server_attach(&m_srv, t, &m_fake);
        m_fake.clear();
        EXPECT_EQ(process(request(c.cmd, {"All"}, boxtable::kHost, 1, c.body)), c.result) << c.cmd << " " << c.slot;
        // With slot 1 empty the setter's own slot is not called either, so no setting changes when
        // the acknowledgement could not be built.
        EXPECT_EQ(m_fake.slots(), std::vector<int>{0}) << c.cmd << " " << c.slot;
    }
}

namespace {

// The fixed fixture of the golden acknowledgements.
void golden_fixture(ProtocolFakeFixture* f)
{
    // The golden texts below are written from these values, so a change here must be made there
    // too.
    ProtocolDeviceInfo& d = f->stDeviceInfo;
    snprintf(d.deviceid, sizeof d.deviceid, "a0b1c2d3e4f5");
    snprintf(d.alias, sizeof d.alias, "Lobby west");
    snprintf(d.chip, sizeof d.chip, "kt8100a_16m");
    d.id = 12;
    snprintf(d.devtype, sizeof d.devtype, "decoder");
    snprintf(d.status, sizeof d.status, "1");
    snprintf(d.version, sizeof d.version, "2.3.4");
    d.up[0] = 3;
    d.up[1] = 4;
    d.up[2] = 5;
    // Absent from every golden text, which shows that this field does not leave the box.
    d.reserved = 77;
    d.voltage = 1;
    d.lcd = 2;
    d.led = 3;
    d.edid = 0;
    d.audioinput = 0;
    // A text, unlike id above: it is printed in quotes, "17", where id is printed as a bare 12.
    snprintf(d.tx, sizeof d.tx, "17");
    d.scale = 6;
    d.videomode = 0;
    d.rotate = 2;
    d.button = 1;
    d.ir = 1;
    d.osd = 1;
    d.videooutput = 1;
    d.videomute = 0;
    d.videopause = 0;
    d.osp = 1;
    d.stretch = 0;
    d.protocol = 1;
    d.color = 4;
    d.videolosttimeout = 30;
    d.osdmode = 1;
    ProtocolNetParams& n = f->stNet;
    n.hdcpserver = 0;
    // Neither 0 nor 1 on purpose of comparison: the device acknowledgement prints it as the number
    // 1, the network one as the text "5".
    n.static_ = 5;
    snprintf(n.devaddr, sizeof n.devaddr, "192.168.1.10");
    snprintf(n.devnetmask, sizeof n.devnetmask, "255.255.255.0");
    snprintf(n.devgateway, sizeof n.devgateway, "192.168.1.1");
    snprintf(n.devmac, sizeof n.devmac, "00:11:22:33:44:55");
    // Appears in the device acknowledgement only; the network one has no such member.
    n.httpport = 80;
    ProtocolEncodeParams& e = f->stEncode;
    // Codes come out as names, 1 as "H264" and ratecontrol 2 as "VBR", while plain numbers such as
    // 1080 come out as quoted texts.
    e.enctype = 1;
    e.encres = 1080;
    e.fps = 60;
    e.ratecontrol = 2;
    e.bitrate = 8000;
    // Differs from the 0 in the device information, so the golden text shows which struct the
    // value was taken from.
    e.audioinput = 1;
    e.audiocodec = 1;
    e.audiofreq = 48000;
    e.audiobitrate = 128;
    snprintf(e.videoresstatus, sizeof e.videoresstatus, "1920X1080P60 RGB444");
    snprintf(e.hdcpstatus, sizeof e.hdcpstatus, "NONE");
    ProtocolDecodeParams& r = f->stDecode;
    r.luma = 50;
    r.contrast = 51;
    r.hue = 52;
    r.saturation = 53;
    r.videoformat = 1;
    snprintf(r.videoresstatus, sizeof r.videoresstatus, "1920X1080P60 RGB444");
    snprintf(r.hdcpstatus, sizeof r.hdcpstatus, "NONE");
    r.osd = 1;
    r.rotate = 2;
    r.voltage = 1;
    r.lcd = 2;
    r.led = 3;
    r.button = 1;
    // Also unlike the device information, which has 1: the decode acknowledgement must print this
    // 0.
    r.ir = 0;
}

// Used as a printf format whose one argument is the command, so a literal percent sign would have
// to be doubled. The sequence number 21 must match the one sent in the golden test, and the
// closing comma leaves the text open for the payload.
const char* const kAckHead = "{\n\t\"ack\":\t{\n\t\t\"cmd\":\t\"%s\",\n\t\t\"status\":\t\"success\",\n"
                             "\t\t\"hostid\":\t\"c0ffee000001\",\n\t\t\"deviceid\":\t\"a0b1c2d3e4f5\",\n"
                             "\t\t\"seq\":\t21\n\t},\n";

std::string head(const char* cmd)
{
    char buf[512];
    snprintf(buf, sizeof buf, kAckHead, cmd);
    return buf;
}

}  // namespace

TEST_F(ConfigCommands, GoldenAcknowledgements)
{
    golden_fixture(&m_fake.fixture);
    // Each text holds the payload and the final brace. Whole strings are compared, so member
    // order, quotes around numbers and the tab layout are all fixed by it.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"config get device",
         "\t\"device\":\t{\n"
         "\t\t\"deviceid\":\t\"a0b1c2d3e4f5\",\n\t\t\"devtype\":\t\"decoder\",\n\t\t\"alias\":\t\"Lobby west\",\n"
         "\t\t\"chip\":\t\"kt8100a_16m\",\n\t\t\"id\":\t12,\n\t\t\"static\":\t1,\n"
         "\t\t\"devaddr\":\t\"192.168.1.10\",\n\t\t\"devnetmask\":\t\"255.255.255.0\",\n"
         "\t\t\"devgateway\":\t\"192.168.1.1\",\n\t\t\"devmac\":\t\"00:11:22:33:44:55\",\n"
         "\t\t\"status\":\t\"1\",\n\t\t\"version\":\t\"2.3.4\",\n\t\t\"up\":\t[3, 4, 5],\n"
         "\t\t\"voltage\":\t1,\n\t\t\"lcd\":\t2,\n\t\t\"led\":\t3,\n\t\t\"edid\":\t0,\n\t\t\"audioinput\":\t0,\n"
         "\t\t\"tx\":\t\"17\",\n\t\t\"scale\":\t6,\n\t\t\"videomode\":\t0,\n\t\t\"button\":\t1,\n\t\t\"ir\":\t1,\n"
         "\t\t\"rotate\":\t2,\n\t\t\"osd\":\t1,\n\t\t\"videooutput\":\t1,\n\t\t\"videomute\":\t0,\n"
         "\t\t\"videopause\":\t0,\n\t\t\"osp\":\t1,\n\t\t\"httpport\":\t80,\n\t\t\"stretch\":\t0,\n"
         "\t\t\"protocol\":\t1,\n\t\t\"color\":\t4,\n\t\t\"videolosttimeout\":\t30,\n\t\t\"osdmode\":\t1\n\t}\n}"},
        {"config get tx params",
         "\t\"txparams\":\t{\n"
         "\t\t\"alias\":\t\"Lobby west\",\n\t\t\"deviceid\":\t\"a0b1c2d3e4f5\",\n\t\t\"enctype\":\t\"H264\",\n"
         "\t\t\"encres\":\t\"1080\",\n\t\t\"fps\":\t\"60\",\n\t\t\"ratecontrol\":\t\"VBR\",\n"
         "\t\t\"bitrate\":\t\"8000\",\n\t\t\"audioinput\":\t\"1\",\n\t\t\"audiocodec\":\t\"PCM\",\n"
         "\t\t\"audiofreq\":\t\"48000\",\n\t\t\"audiobitrate\":\t\"128\",\n"
         "\t\t\"videoresstatus\":\t\"1920X1080P60 RGB444\",\n\t\t\"hdcpstatus\":\t\"NONE\"\n\t}\n}"},
        {"config get rx params",
         "\t\"rxparams\":\t{\n"
         "\t\t\"alias\":\t\"Lobby west\",\n\t\t\"deviceid\":\t\"a0b1c2d3e4f5\",\n\t\t\"id\":\t12,\n"
         "\t\t\"devaddr\":\t\"192.168.1.10\",\n\t\t\"devnetmask\":\t\"255.255.255.0\",\n"
         "\t\t\"devgateway\":\t\"192.168.1.1\",\n\t\t\"luma\":\t\"50\",\n\t\t\"contrast\":\t\"51\",\n"
         "\t\t\"hue\":\t\"52\",\n\t\t\"saturation\":\t\"53\",\n\t\t\"videoformat\":\t\"1\",\n"
         "\t\t\"videoresstatus\":\t\"1920X1080P60 RGB444\",\n\t\t\"hdcpstatus\":\t\"NONE\",\n"
         "\t\t\"button\":\t1,\n\t\t\"ir\":\t0,\n\t\t\"voltage\":\t1,\n\t\t\"lcd\":\t2,\n\t\t\"led\":\t3,\n"
         "\t\t\"osd\":\t1,\n\t\t\"rotate\":\t2\n\t}\n}"},
        {"config get net params",
         "\t\"netparams\":\t{\n"
         "\t\t\"hdcpserver\":\t\"0\",\n\t\t\"static\":\t\"5\",\n\t\t\"devaddr\":\t\"192.168.1.10\",\n"
         "\t\t\"devnetmask\":\t\"255.255.255.0\",\n\t\t\"devgateway\":\t\"192.168.1.1\",\n"
         "\t\t\"devmac\":\t\"00:11:22:33:44:55\"\n\t}\n}"},
    };
    for (const auto& c : cases) {
        int r = process(request(c.first, {"All"}, boxtable::kHost, 21));
        EXPECT_EQ(m_reply, head(c.first) + c.second) << c.first;
        // For a query the result is the length of the reply without its terminator.
        EXPECT_EQ(r, static_cast<int>(m_reply.size())) << c.first;
    }
}

TEST_F(ConfigCommands, QueriesStartAtMinusOneAndAcksAreNeverCut)
{
    int seen = 0;
    // Replaces the fake's own answer with one that first notes what the integer held on entry.
    m_fake.ongetOsd = [&seen](void*, int* p) {
        seen = *p;
        *p = 4;
        return 0;
    };
    ASSERT_GT(process(request("config get osd", {"All"})), 0);
    // An integer query starts at -1, unlike the struct queries of the sweep, which start cleared.
    EXPECT_EQ(seen, -1);
    EXPECT_NE(m_reply.find("\"osd\":\t4"), std::string::npos);

    // An acknowledgement longer than the reply buffer is refused whole.
    const std::string text = request("config get device", {"All"});
    RequestHead h;
    // The handler is called directly below because process always offers a buffer of
    // PROTOCOL_REPLY_SIZE. It therefore needs the parsed head that the dispatcher would otherwise
    // supply.
    ASSERT_EQ(request_head_parse(text.c_str(), &h), 0);
    char buf[200];
    // Filled with a visible character so that the terminator checked at the end must have been
    // written by the handler.
    memset(buf, 'x', sizeof buf);
    StdoutCapture out;
    EXPECT_EQ(config_get_device(&m_srv, &h, text.c_str(), buf, sizeof buf), -1);
    EXPECT_NE(out.text().find("does not fit"), std::string::npos);
    // The refused reply leaves an empty text, so a caller reading the buffer finds no half-written
    // JSON.
    EXPECT_EQ(buf[0], '\0');
}
