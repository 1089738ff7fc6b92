// The web interface's data procedure in-process: every query and simple
// setter, the setters with logic and the actions, requests that cannot be
// served, the PVT packets and the firmware hand-over. What the commands do to
// the machine shows in the command log, the watchdog model, the media
// stand-in and the configuration.
#include "main_protocol_fixture.h"
#include "net_checks.h"
#include "standin_trace.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/main_stream.h"
#include "app/main_services.h"
#include "app/main_web.h"
#include "firmware_image.h"
#include "hdmichip/av_edid.h"
#include "modules/Dhcpclient.h"
#include "modules/image.h"
#include "modules/lcd.h"
#include "modules/wdt.h"
#include "platform/box_cmd.h"
#include "platform/box_dev.h"
#include "platform/media_standin.h"
#include "webserver/Webserver.h"
#include "protocol/base64.h"

namespace {

std::string b64(const std::string& s)
{
    std::string out(base64_encoded_size(s.size()), '\0');
    base64_encode_tavik(&out[0], out.size(), reinterpret_cast<const uint8_t*>(s.data()), s.size());
    return out;
}

class MainWebTest : public MainProtocolTest {
protected:
    // The settings saved to app.ini, loaded again and saved once more give
    // the same file: no value broke its line or the keys after it.
    bool iniReloadsIntact()
    {
        const char* pMac = g_stMainServerAttr.stDeviceInfo.azMac;
        StdoutCapture quiet;
        // A value holding a line break would show here: on reading back, the part after the break
        // would become a line and perhaps a key of its own. The two logins are compared as values,
        // the rest through the second file, which must equal the first byte for byte.
        if (MAIN_CONFIG_Save_all(&g_stConfigAttr) != 0) return false;
        const std::string saved = readFile("/etc/app.ini");
        // The configuration module is taken down and started again, so that the values compared
        // come from the file.
        Config_deinit();
        ConfigAttr stLoaded{};
        if (Config_init("/etc/app.ini", pMac) != 0 || Config_get(&stLoaded, pMac) != 0) return false;
        if (strcmp(stLoaded.stMisc.azWebUser, g_stConfigAttr.stMisc.azWebUser) != 0 ||
            strcmp(stLoaded.stMisc.azWebPsw, g_stConfigAttr.stMisc.azWebPsw) != 0)
            return false;
        Config_set(&stLoaded);
        return readFile("/etc/app.ini") == saved;
    }
    void SetUp() override
    {
        // Environment settings of the machine that runs the tests must not steer the network code,
        // so they are dropped before the base set-up.
        unsetenv("BOX_NET_REAL");
        unsetenv("BOX_IFACE");
        MainProtocolTest::SetUp();
        // The revision flag is a global that outlives the test: kept here, put back in TearDown.
        m_s32Rev = g_t8100a_v2;
        g_t8100a_v2 = 0;
        ConfigAttr& c = g_stConfigAttr;
        // Luma, contrast, hue, saturation and scale index, in that order. All differ, so a reply
        // that mixed two of them up would fail.
        c.stOutAttr = {50, 51, 52, 53, 7};
        // s32ID_TX is what the replies call sourceid, and s32ID_RX is their localid.
        c.stManual.s32ID_TX = 12;
        c.stManual.s32ID_RX = 7;
        c.stManual.u32Permission = 0;
        c.stManual.u32VideoOutput = 1;
        c.stManual.u32LcdMode = 0;
        c.stManual.u32LedMode = 2;
        c.stManual.u32IrVoltage = 0;
        c.stManual.u32OsdFgColor = 3;
        c.stManual.u32InfoOsdMode = 1;
        c.stMisc.s32TransportType = 3;
        c.stMisc.u32SignalTimeout = 10;
        c.stMisc.u32VideoFixSource = 0;
        c.stVideoWall.bValid = 0;
        // The route is held twice, as this text and as the number 12 in s32ID_TX; the source tests
        // expect both to change together.
        snprintf(c.azVideoMatrixId, sizeof c.azVideoMatrixId, "12");
        c.u32VideoMatrixValid = 1;
        snprintf(g_stMainServerAttr.stDeviceInfo.azVersion, sizeof g_stMainServerAttr.stDeviceInfo.azVersion, "1.2.3");
        MainNetServer& n = g_stMainServerAttr.stNetServer;
        snprintf(n.stConifg.azHostIP, sizeof n.stConifg.azHostIP, "192.168.1.10");
        snprintf(n.stConifg.azMask, sizeof n.stConifg.azMask, "255.255.255.0");
        snprintf(n.stConifg.azGateway, sizeof n.stConifg.azGateway, "192.168.1.1");
        n.stConifg.u32HttpPort = 80;
        // The DHCP state is held in the running server's attributes and in the saved settings, so
        // both are set to off.
        n.stDhcpAttr.enDHCP = 0;
        c.stNetAttr.enDHCP = 0;
        snprintf(g_stMainWebAuthAttr.azUser, sizeof g_stMainWebAuthAttr.azUser, "admin");
        snprintf(g_stMainWebAuthAttr.azPasswd, sizeof g_stMainWebAuthAttr.azPasswd, "pw123");
        g_WebSetNetwork = 0;
        g_WebSetIP = 0;
        g_WebSet_enDHCP = 0;
        g_renew_pic = 0;
        g_stMainServerAttr.MainStreamState = 1;
        // The result is dropped: the call takes off a save armed during the set-up, so a later
        // saveArmed() speaks only of the test's own requests.
        saveArmed();
        box_cmd_clear();
        standin_calls_clear();
    }
    void TearDown() override
    {
        g_t8100a_v2 = m_s32Rev;
        g_WebSetNetwork = 0;
        g_WebSetIP = 0;
        g_renew_pic = 0;
        MainProtocolTest::TearDown();
    }
    // The reply text of a kind 6 request (no terminator sent).
    static std::string ask(const std::string& request)
    {
        char out[WEB_REPLY_SIZE];
        // The buffer starts without a zero byte, so the check for a terminator below can pass only
        // if the procedure wrote one.
        memset(out, 0x5A, sizeof out);
        // The copy is exactly as long as the request, with no terminator behind it: the procedure
        // has to go by the length.
        std::vector<char> body(request.begin(), request.end());
        // 0 is returned for refused requests too; the refusal is in the reply text, so tests
        // compare that.
        EXPECT_EQ(MAIN_Webserver_DataProc(6, body.data(), static_cast<int>(body.size()), out), 0);
        EXPECT_NE(memchr(out, '\0', sizeof out), nullptr);
        return std::string(out, strnlen(out, sizeof out));
    }
    static std::string reply(const std::string& name, int s32Result)
    {
        return "{\"comhead\":\"" + name + "\",\"result\":" + std::to_string(s32Result) + "}";
    }
    int m_s32Rev = 0;
};

std::string edid_hex()
{
    std::string s;
    char az[3];
    for (uint8_t b : Default_Edid_Block) {
        snprintf(az, sizeof az, "%02x", b);
        s += az;
    }
    return s;
}

std::string domain()
{
    char az[300] = "";
    MAIN_Get_Domain_Name(az, sizeof az);
    return az;
}

}  // namespace

TEST_F(MainWebTest, GoldenRepliesOfVideoAndStatus)
{
    StdoutCapture quiet;
    EXPECT_EQ(ask(R"({"comhead":"get video"})"),
              R"({"comhead":"get video","power":1,"transtype":3,"Luma":50,"Contrast":51,"Hue":52,"Saturation":53,)"
              R"("sourceid":12,"maxid":0,"time":10,"localid":7,"sourceselecten":1,"videooutputswitch":1,)"
              R"("lcddisplaymode":0,"leddisplaymode":2})");
    EXPECT_EQ(ask(R"({"comhead":"get status"})"),
              R"({"comhead":"get status","power":1,"model":"KOM-T7300CUV","version":"V1.2.3V1",)"
              R"("ipaddress":"192.168.1.10","subnet":"255.255.255.0","gateway":"192.168.1.1",)"
              R"("macaddress":"00:11:22:33:44:55"})");
    // The version's suffix follows the revision flag, V1 for 0 and V2 for 1, and a fixed video
    // source turns sourceselecten from 1 to 0.
    g_t8100a_v2 = 1;
    g_stConfigAttr.stMisc.u32VideoFixSource = 4;
    EXPECT_NE(ask(R"({"comhead":"get status"})").find(R"("version":"V1.2.3V2")"), std::string::npos);
    EXPECT_NE(ask(R"({"comhead":"get video"})").find(R"("sourceselecten":0)"), std::string::npos);
    EXPECT_FALSE(saveArmed());
}

TEST_F(MainWebTest, QueriesAnswerWithoutChangingAnything)
{
    MiscAttr& m = g_stConfigAttr.stMisc;
    m.u32Telnet = 1;
    m.u32TelnetPort = 2323;
    m.u32Ssh = 1;
    m.u32Https = 0;
    m.u32Web = 1;
    m.u32Ports = 0;
    m.bStretchOn = 1;
    m.u32Dot1x = 1;
    snprintf(m.azDot1xUser, sizeof m.azDot1xUser, "alice");
    snprintf(m.azDot1xPwd, sizeof m.azDot1xPwd, "secret");
    snprintf(g_stConfigAttr.azBackImage, sizeof g_stConfigAttr.azBackImage, "logo.jpg");
    // The login flag is not cleared by a logout, so its value depends on the tests run before; it
    // is read here rather than assumed.
    const std::string login = std::to_string(MAIN_Web_LoginFlag());
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"get user", R"("username":"admin")"},
        {"get network", R"("power":1,"dhcp":0,"ipaddress":"192.168.1.10","subnet":"255.255.255.0",)"
                        R"("gateway":"192.168.1.1","tcpport":80,"macaddress":"00:11:22:33:44:55","username":)" +
                            login},
        {"get local id", R"("sourceid":12,"maxid":0,"localid":7)"},
        {"get IR Mode", R"("IR_Mode":0)"},
        {"get osd color", R"("color":3)"},
        {"GetInfoOsd", R"("osdmode":1)"},
        {"GetScaleIdx", R"("idx":7)"},
        {"GetStretch", R"("stretchswitch":1)"},
        {"GetTelnet", R"("telnetswitch":1,"port":2323)"},
        {"GetSsh", R"("sshswitch":1)"},
        {"GetHttps", R"("httpswitch":0)"},
        {"GetWeb", R"("webswitch":1)"},
        {"GetPorts", R"("portswitch":0)"},
        {"Get8021X", R"("xswitch":1,"user":"alice","password":"secret")"},
        {"get picname", R"("name":"logo.jpg")"},
        {"GetDN", R"("url":")" + domain() + "\""},
        // No display connected: the built-in EDID.
        {"download edid", R"("edid":")" + edid_hex() + "\""},
        // The audio outputs are not started: every count 0.
        {"GetAbuf", R"("total0":0,"free0":0,"busy0":0,"total1":0,"free1":0,"busy1":0,)"
                    R"("htotal0":0,"hfree0":0,"hbusy0":0,"htotal1":0,"hfree1":0,"hbusy1":0)"},
        {"GetUpgradeFW", R"("percent":0)"},
    };
    const ConfigAttr before = g_stConfigAttr;
    StdoutCapture quiet;
    for (const auto& r : rows) {
        EXPECT_EQ(ask("{\"comhead\":\"" + r.first + "\"}"), "{\"comhead\":\"" + r.first + "\"," + r.second + "}");
        // The whole structure is compared, so a query that touched an unrelated setting would fail
        // too.
        EXPECT_EQ(memcmp(&before, &g_stConfigAttr, sizeof before), 0) << r.first;
        EXPECT_FALSE(saveArmed()) << r.first;
    }
    // GetUpgradeFW is among the queries: it reboots the box once the upgrade has reached the end,
    // but not at 0 percent.
    EXPECT_EQ(box_wdt_host_state().s32Resets, 0);
    EXPECT_TRUE(box_cmd_log().empty());
}

TEST_F(MainWebTest, SimpleSettersStoreAsGivenAndSaveEvenWithoutTheirMember)
{
    ConfigAttr& c = g_stConfigAttr;
    const std::string longName(200, 'n');
    struct Row {
        std::string name;
        std::string members;
        // Read through a function because it is needed before and after the requests; it returns
        // text, so numbers and strings share one table.
        std::function<std::string()> field;
        std::string want;
    };
    // Numbers such as LED mode 9 are stored as given, and a time of -2 becomes 4294967294 in the
    // unsigned field. Two rows store something else than they were sent: a picture name of 200
    // characters is cut to 127, and IR mode 7 becomes 1.
    const std::vector<Row> rows = {
        {"set picname", R"("name":"new.jpg")", [&] { return std::string(c.azBackImage); }, "new.jpg"},
        {"set picname", R"("name":")" + longName + "\"", [&] { return std::string(c.azBackImage); },
         longName.substr(0, 127)},
        {"SetLcdDisplay", R"("lcddisplaymode":1)", [&] { return std::to_string(c.stManual.u32LcdMode); }, "1"},
        {"SetLedDisplay", R"("leddisplaymode":9)", [&] { return std::to_string(c.stManual.u32LedMode); }, "9"},
        {"SetVideoOutput", R"("videooutputswitch":0)", [&] { return std::to_string(c.stManual.u32VideoOutput); },
         "0"},
        {"set IR Mode", R"("IR_Mode":7)", [&] { return std::to_string(c.stManual.u32IrVoltage); }, "1"},
        {"set video lost timeout", R"("time":-2)", [&] { return std::to_string(c.stMisc.u32SignalTimeout); },
         std::to_string(static_cast<uint32_t>(-2))},
        {"set osd color", R"("color":5)", [&] { return std::to_string(c.stManual.u32OsdFgColor); }, "5"},
        {"SetInfoOsd", R"("osdmode":2)", [&] { return std::to_string(c.stManual.u32InfoOsdMode); }, "2"},
        {"SetTelnet", R"("telnetswitch":1,"port":2323)",
         [&] { return std::to_string(c.stMisc.u32Telnet) + "/" + std::to_string(c.stMisc.u32TelnetPort); },
         "1/2323"},
        {"SetSsh", R"("sshswitch":1)", [&] { return std::to_string(c.stMisc.u32Ssh); }, "1"},
        {"SetHttps", R"("httpswitch":1)", [&] { return std::to_string(c.stMisc.u32Https); }, "1"},
        {"SetWeb", R"("webswitch":0)", [&] { return std::to_string(c.stMisc.u32Web); }, "0"},
        {"SetPorts", R"("portswitch":1)", [&] { return std::to_string(c.stMisc.u32Ports); }, "1"},
        {"Set8021X", R"("xswitch":1,"user":"bob","password":"p w")",
         [&] {
             return std::to_string(c.stMisc.u32Dot1x) + "/" + c.stMisc.azDot1xUser + "/" + c.stMisc.azDot1xPwd;
         },
         "1/bob/p w"},
        {"SetStretch", R"("stretchswitch":1)", [&] { return std::to_string(c.stMisc.bStretchOn); }, "1"},
    };
    StdoutCapture quiet;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string before = r.field();
        // A request without its member is still answered with 1 and still arms a save; only the
        // field stays as it was. The rows share one configuration, so the value from before is
        // whatever an earlier row left.
        EXPECT_EQ(ask("{\"comhead\":\"" + r.name + "\"}"), reply(r.name, 1));
        EXPECT_EQ(r.field(), before) << "no member, nothing stored";
        EXPECT_TRUE(saveArmed());
        EXPECT_EQ(ask("{\"comhead\":\"" + r.name + "\"," + r.members + "}"), reply(r.name, 1));
        EXPECT_EQ(r.field(), r.want);
        EXPECT_TRUE(saveArmed());
    }
    // A member of the wrong type counts as missing.
    EXPECT_EQ(ask(R"({"comhead":"SetLedDisplay","leddisplaymode":"4"})"), reply("SetLedDisplay", 1));
    // 9 is what the table's SetLedDisplay row stored; the text "4" did not replace it.
    EXPECT_EQ(c.stManual.u32LedMode, 9u);
}

TEST_F(MainWebTest, SettersWithLogic)
{
    ConfigAttr& c = g_stConfigAttr;
    MainNetConfig& n = g_stMainServerAttr.stNetServer.stConifg;
    // These are the user and password that SetUp puts into g_stMainWebAuthAttr, Base64-coded as
    // the login commands expect them.
    const std::string loginOk = R"("user":")" + b64("admin") + R"(","password":")" + b64("pw123") + "\"";
    struct Row {
        std::string label;
        std::function<void()> setup;
        // It has to begin with {"comhead":" exactly, because the loop cuts the command name out at
        // offset 12, the length of that start.
        std::string request;
        int s32Result;
        bool bSave;
        std::function<void()> check;
    };
    auto routed = [&](const char* id) {
        // A refused source is checked with routed("12"), the route from SetUp. The returned check
        // may outlive this lambda: it holds a reference to the global settings and a pointer to a
        // string literal.
        return [&c, id] {
            EXPECT_STREQ(c.azVideoMatrixId, id);
            EXPECT_EQ(c.stManual.s32ID_TX, atoi(id));
        };
    };
    auto none = [] {};
    // IDs up to 762 are taken and 763 is refused; a local ID of 0 is refused too. Setting the
    // value that is already there gives 1 without arming a save, so result and save flag are
    // separate columns.
    const std::vector<Row> rows = {
        {"permission 762", none, R"({"comhead":"set max permission id","maxid":762})", 1, true,
         [&] { EXPECT_EQ(c.stManual.u32Permission, 762u); }},
        {"permission 763", none, R"({"comhead":"set max permission id","maxid":763})", 0, false,
         [&] { EXPECT_EQ(c.stManual.u32Permission, 0u); }},
        {"permission unchanged", none, R"({"comhead":"set max permission id","maxid":0})", 1, false, none},
        {"source is the current one", none, R"({"comhead":"set source id","sourceid":12})", 1, false,
         routed("12")},
        {"source within the permission", [&] { c.stManual.u32Permission = 5; },
         R"({"comhead":"set source id","sourceid":3})", 1, true,
         [&] {
             // The returned check is called at once. An accepted source also goes into
             // azSerialMatrixId.
             routed("3")();
             EXPECT_STREQ(c.azSerialMatrixId, "3");
             int e = 0, v = 0;
             Lcd_Get_value(&e, &v);
             // Event and value are checked as one number: event 1 with value 3 gives 1 * 1000 + 3
             // = 1003.
             EXPECT_EQ(e * 1000 + v, 1003) << "display event 1 with the source";
         }},
        {"source above the permission", [&] { c.stManual.u32Permission = 5; },
         R"({"comhead":"set source id","sourceid":700})", 0, false, routed("12")},
        {"source with the current one above the permission",
         [&] {
             c.stManual.u32Permission = 5;
             c.stManual.s32ID_TX = 7;
         },
         R"({"comhead":"set source id","sourceid":4})", 1, true, routed("4")},
        {"source 763", none, R"({"comhead":"set source id","sourceid":763})", 0, false, routed("12")},
        {"source with a fixed video", [&] { c.stMisc.u32VideoFixSource = 9; },
         R"({"comhead":"set source id","sourceid":3})", 0, false, routed("12")},
        {"source on a video wall", [&] { c.stVideoWall.bValid = 1; }, R"({"comhead":"set source id","sourceid":3})",
         0, false, routed("12")},
        {"CSC 150 and 99",
         none, R"({"comhead":"set video CSC","Luma":150,"Contrast":99,"Hue":100,"Saturation":0})", 1, true,
         [&] {
             // Out-of-range picture values are limited, not refused: 150 becomes 100 here, and -5
             // becomes 0 in the next row.
             EXPECT_EQ(c.stOutAttr.u32Luma, 100u);
             EXPECT_EQ(c.stOutAttr.u32Contrast, 99u);
             EXPECT_EQ(standin_count("HI_MPI_VO_GetHdmiParam"), 1) << "applied at once";
         }},
        {"CSC -5", none, R"({"comhead":"set video CSC","Luma":-5,"Contrast":1,"Hue":2,"Saturation":3})", 1, true,
         [&] { EXPECT_EQ(c.stOutAttr.u32Luma, 0u); }},
        {"scale 25", none, R"({"comhead":"SetScaleIdx","idx":25})", 0, false,
         [&] { EXPECT_EQ(c.stOutAttr.u32Videoformat, 7u); }},
        {"scale 3", none, R"({"comhead":"SetScaleIdx","idx":3})", 1, true,
         [&] { EXPECT_EQ(c.stOutAttr.u32Videoformat, 3u); }},
        {"local ID 0", none, R"({"comhead":"set local id","localid":0})", 0, false,
         [&] { EXPECT_EQ(c.stManual.s32ID_RX, 7); }},
        {"local ID 763", none, R"({"comhead":"set local id","localid":763})", 0, false,
         [&] { EXPECT_EQ(c.stManual.s32ID_RX, 7); }},
        {"local ID 762", none, R"({"comhead":"set local id","localid":762})", 1, true,
         [&] { EXPECT_EQ(c.stManual.s32ID_RX, 762); }},
        {"local ID unchanged", none, R"({"comhead":"set local id","localid":7})", 1, false, none},
        {"https and local ID -3", none, R"({"comhead":"Set https and local id","httpswitch":1,"localid":-3})", 0,
         false,
         [&] {
             // The request carries a good and a bad member. Neither is stored, so the ID has to be
             // checked before https is written.
             EXPECT_EQ(c.stManual.s32ID_RX, 7);
             EXPECT_EQ(c.stMisc.u32Https, 0u);
         }},
        {"https and local ID", none, R"({"comhead":"Set https and local id","httpswitch":1,"localid":9})", 1, true,
         [&] {
             EXPECT_EQ(c.stManual.s32ID_RX, 9);
             EXPECT_EQ(c.stMisc.u32Https, 1u);
         }},
        {"transport 4", none, R"({"comhead":"set video transtype","transtype":4})", 0, false,
         [&] { EXPECT_EQ(c.stMisc.s32TransportType, 3); }},
        {"transport change while playing", [&] { g_stMainServerAttr.MainStreamState = 5; },
         R"({"comhead":"set video transtype","transtype":2})", 1, true,
         [&] {
             // The stream state goes from 5 back to 1. The decoder channel is reset before the
             // output's buffer is cleared, which the trace shows as "VC"; the other order would
             // give "CV".
             EXPECT_EQ(c.stMisc.s32TransportType, 2);
             EXPECT_EQ(g_stMainServerAttr.MainStreamState.load(), 1u);
             EXPECT_EQ(standin_trace({{"HI_MPI_VDEC_ResetChn", 'V'}, {"HI_MPI_VO_ClearChnBuffer", 'C'}}), "VC");
         }},
        {"network unchanged, new port", none,
         R"({"comhead":"set network","dhcp":0,"ipaddress":"192.168.1.10","subnet":"255.255.255.0",)"
         R"("gateway":"192.168.1.1","tcpport":8080})",
         1, true,
         [&] {
             // With the same address only the port is new: it goes into the running and the saved
             // settings, a save is armed and g_WebSetIP stays 0.
             EXPECT_EQ(n.u32HttpPort, 8080u);
             EXPECT_EQ(c.stNetAttr.u32HttpPort, 8080u);
             EXPECT_EQ(g_WebSetIP.load(), 0);
             EXPECT_EQ(g_WebSetNetwork.load(), 1);
             EXPECT_EQ(g_WebSet_enDHCP.load(), 0);
         }},
        {"network with a new address", none,
         R"({"comhead":"set network","dhcp":0,"ipaddress":"10.1.2.3","subnet":"255.0.0.0",)"
         R"("gateway":"10.0.0.1","tcpport":80})",
         1, false,
         [&] {
             // A new address is only noted and flagged: no save is armed and no command runs
             // inside the request.
             EXPECT_STREQ(n.azHostIP, "10.1.2.3");
             EXPECT_STREQ(n.azMask, "255.0.0.0");
             EXPECT_EQ(g_WebSetIP.load(), 1);
             EXPECT_EQ(g_WebSetNetwork.load(), 1);
             EXPECT_TRUE(box_cmd_log().empty()) << "the network-apply thread applies it";
         }},
        {"network port 0", none,
         R"({"comhead":"set network","dhcp":0,"ipaddress":"10.1.2.3","subnet":"255.0.0.0",)"
         R"("gateway":"10.0.0.1","tcpport":0})",
         0, false,
         [&] {
             // The address in this request is a good one, yet it is not taken either: one bad
             // member refuses the whole request.
             EXPECT_STREQ(n.azHostIP, "192.168.1.10");
             EXPECT_EQ(g_WebSetNetwork.load(), 0);
             EXPECT_EQ(g_WebSetIP.load(), 0);
         }},
        {"network port 70000", none,
         R"({"comhead":"set network","dhcp":0,"ipaddress":"192.168.1.10","subnet":"255.255.255.0",)"
         R"("gateway":"192.168.1.1","tcpport":70000})",
         0, false, [&] { EXPECT_EQ(n.u32HttpPort, 80u); }},
        {"network with a broadcast address", none,
         R"({"comhead":"set network","dhcp":0,"ipaddress":"192.168.1.255","subnet":"255.255.255.0",)"
         R"("gateway":"192.168.1.1","tcpport":80})",
         0, false, [&] { EXPECT_EQ(g_WebSetNetwork.load(), 0); }},
        {"defaults network", [&] { c.stMisc.u32Https = 1; }, R"({"comhead":"set defaults network"})", 1, true,
         [&] {
             // Defaults here mean https off and DHCP on, both set by one request that also arms a
             // save.
             EXPECT_EQ(c.stMisc.u32Https, 0u);
             EXPECT_EQ(g_WebSet_enDHCP.load(), 1);
             EXPECT_EQ(g_WebSetNetwork.load(), 1);
             EXPECT_STREQ(n.azHostIP, "192.168.1.10") << "DHCP on: the lease brings the address";
         }},
        {"modify username", none, R"({"comhead":"modify username","username":"root"})", 1, true,
         [&] {
             EXPECT_STREQ(g_stMainWebAuthAttr.azUser, "root");
             EXPECT_STREQ(c.stMisc.azWebUser, "root");
         }},
        {"wrong login", none,
         R"({"comhead":"login","user":")" + b64("admin") + R"(","password":")" + b64("nope") + "\"}", 0, false,
         none},
        {"login of 60 Base64 characters", none,
         R"({"comhead":"login","user":")" + b64(std::string(45, 'a')) + R"(","password":")" + b64("pw123") + "\"}",
         0, false, none},
        {"login that is not Base64", none, R"({"comhead":"login","user":"ad*n","password":"pw=1"})", 0, false, none},
        {"login", none, R"({"comhead":"login",)" + loginOk + "}", 1, false,
         [] { EXPECT_EQ(MAIN_Web_LoginFlag(), 1); }},
        {"logout", none, R"({"comhead":"logout",)" + loginOk + "}", 1, false,
         [] { EXPECT_EQ(MAIN_Web_LoginFlag(), 1) << "never cleared"; }},
        {"modify password with another key", none,
         R"({"comhead":"modify password",)" + loginOk + R"(,"newpassword":")" + b64("new") + "\"}", 0, false,
         [] { EXPECT_STREQ(g_stMainWebAuthAttr.azPasswd, "pw123"); }},
        // The only key it takes decodes to a2 1c e8 99 fb e0: a control byte
        // for an ini value, so nothing changes.
        {"modify password to control bytes", none,
         R"({"comhead":"modify password",)" + loginOk + R"(,"newpassword":"ohzomfvg"})", 0, false,
         [&] {
             // The login in use and the saved one differ here, because SetUp changes only
             // g_stMainWebAuthAttr. Both must stay as they were.
             EXPECT_STREQ(g_stMainWebAuthAttr.azPasswd, "pw123");
             EXPECT_STREQ(c.stMisc.azWebPsw, "dadev") << "the default, kept";
             EXPECT_TRUE(iniReloadsIntact());
         }},
        {"modify username to a shorter one", [] { memcpy(g_stMainWebAuthAttr.azUser, "administrator", 14); },
         R"({"comhead":"modify username","username":"bob"})", 1, true,
         [&] {
             EXPECT_EQ(MAIN_Webserver_AuthCheck("bob", "pw123", 3), 0);
             EXPECT_EQ(MAIN_Webserver_AuthCheck("administrator", "pw123", 3), -1);
             // Bytes 3 to 18 must be zero. "administrator" fills 13 bytes, so copying just "bob"
             // and its terminator over it would leave "nistrator" from byte 4 on.
             for (const char* field : {g_stMainWebAuthAttr.azUser, c.stMisc.azWebUser})
                 EXPECT_EQ(std::string(field + 3, 16), std::string(16, '\0')) << "cleared behind the name";
         }},
        {"modify username with a line break", none,
         R"({"comhead":"modify username","username":"bob\nwebpsw = x"})", 0, false,
         [&] {
             // Written to app.ini as it is, this name would put "webpsw = x" on a line of its own,
             // where it could be read as another key.
             EXPECT_STREQ(g_stMainWebAuthAttr.azUser, "admin");
             EXPECT_TRUE(iniReloadsIntact());
         }},
        {"modify username with a quote", none, R"({"comhead":"modify username","username":"a\"b"})", 0, false,
         [&] { EXPECT_STREQ(g_stMainWebAuthAttr.azUser, "admin"); }},
        {"802.1X user with a quote", none,
         R"({"comhead":"Set8021X","xswitch":1,"user":"a\"\nnetwork={","password":"p"})", 0, false,
         [&] { EXPECT_STREQ(c.stMisc.azDot1xUser, ""); }},
        {"802.1X password with a line break", none,
         R"({"comhead":"Set8021X","xswitch":1,"user":"a","password":"p\nq"})", 0, false,
         [&] { EXPECT_EQ(c.stMisc.u32Dot1x, 0u); }},
        {"remove bgimage", [&] { writeFile("/mnt/mtd/Video-over-IP-Default.jpg", "factory"); },
         R"({"comhead":"remove bgimage"})", 1, true,
         [&] {
             EXPECT_STREQ(c.azBackImage, "default.jpg");
             EXPECT_EQ(readFile("/mnt/mtd/Video-over-IP.jpg"), "factory");
             EXPECT_EQ(g_renew_pic.load(), 1);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        // Each row gets a fresh fixture by hand, since settings changed by one row would decide
        // the result of the next. The framework's own TearDown then takes down the last row's
        // SetUp.
        TearDown();
        SetUp();
        r.setup();
        // Whatever the row's preparation armed or recorded is dropped, so the checks below see the
        // request alone.
        saveArmed();
        standin_calls_clear();
        const std::string name = r.request.substr(12, r.request.find('"', 12) - 12);
        StdoutCapture out;
        EXPECT_EQ(ask(r.request), reply(name, r.s32Result));
        if (r.s32Result == 0) {
            // A refusal also has to leave a line with the command's name in the output.
            EXPECT_NE(out.text().find("command_name=" + name + ",result=0"), std::string::npos) << out.text();
        }
        // Asked before the row's own check, because some checks save the settings themselves.
        EXPECT_EQ(saveArmed(), r.bSave);
        r.check();
    }
}

TEST_F(MainWebTest, UploadedPictureReplyIsAnErrorNumber)
{
    StdoutCapture quiet;
    // These two commands answer with an errnum instead of a result, and there 0 means success.
    EXPECT_EQ(ask(R"({"comhead":"SetUpgradePic"})"), R"({"comhead":"SetUpgradePic","errnum":0})");
    EXPECT_EQ(g_renew_pic.load(), 1);
    // Nothing uploaded: "firmware error".
    EXPECT_EQ(ask(R"({"comhead":"SetUpgradeFW"})"), R"({"comhead":"SetUpgradeFW","errnum":1})");
}

TEST_F(MainWebTest, EveryBadRequestGetsOneRefusal)
{
    // The command name is repeated only if the request parses and holds it as text; otherwise the
    // reply carries an empty name.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {R"({"comhead":"no such command","x":1})", reply("no such command", 0)},
        {R"({"comhead":"Get Video"})", reply("Get Video", 0)},  // matched with its case
        {"not json", reply("", 0)},
        {R"({"comhead":"get video")", reply("", 0)},  // cut short
        {"{}", reply("", 0)},
        {R"({"comhead":5})", reply("", 0)},
        {R"(["comhead","get video"])", reply("", 0)},
        {"", reply("", 0)},
        // A name that does not fit the reply is left out of it.
        {"{\"comhead\":\"" + std::string(3000, 'x') + "\"}", reply("", 0)},
    };
    StdoutCapture quiet;
    for (const auto& r : rows) EXPECT_EQ(ask(r.first), r.second) << r.first.substr(0, 40);
    EXPECT_FALSE(saveArmed());
}

TEST_F(MainWebTest, InformationTextAndOtherKinds)
{
    const std::string info =
        "version = 7.21\nfirmware = 6.7.042.21\n\nproto = dhcp\nipaddr = 192.168.1.10\nnetmask = 255.255.255.0\n"
        "macaddr = 00:11:22:33:44:55\n\nuse_smart_pack = 0\nuse_proto_size = 13\n";
    StdoutCapture quiet;
    // The answer is plain text, not JSON, and kind 7 below gives the same text without a request.
    EXPECT_EQ(ask(R"({"comhead":"getinfo"})"), info);
    char out[WEB_REPLY_SIZE] = {};
    EXPECT_EQ(MAIN_Webserver_DataProc(7, nullptr, 0, out), 0);
    EXPECT_EQ(std::string(out), info);
    EXPECT_EQ(MAIN_Webserver_DataProc(5, nullptr, 0, out), 0);
    // A kind the procedure does not know gives 0 as well, and it must not touch the null reply
    // buffer.
    EXPECT_EQ(MAIN_Webserver_DataProc(99, nullptr, 0, nullptr), 0);
    // The board link is not open.
    uint8_t au8Ir[] = {1, 2, 3};
    EXPECT_EQ(MAIN_Webserver_DataProc(1, au8Ir, 3, nullptr), -1);
    // A chunk that is no upload's.
    UpdatePacket_S stChunk{UPDATE_PACKET_MAGIC, UPDATE_PACKET_LAST, 3, 0, nullptr};
    // The packet is marked as last although no first chunk came, so there is no upload to finish;
    // both chunk kinds refuse it with -1.
    EXPECT_EQ(MAIN_Webserver_DataProc(2, &stChunk, 16, nullptr), -1);
    EXPECT_EQ(MAIN_Webserver_DataProc(8, &stChunk, 16, nullptr), -1);
}

// ---- Reboot and reset: the reply is built first --------------------------------

TEST_F(MainWebTest, RebootAndFactoryResetReplyThenReset)
{
    for (const char* pName : {"reboot", "set factory"}) {
        SCOPED_TRACE(pName);
        // The model's counters start again for each command, so both expect exactly one reset.
        box_wdt_host_reset();
        StdoutCapture quiet;
        ASSERT_EQ(WdtStart(), 0);
        // On the box nothing would follow the reset, so the reply has to be complete when it is
        // triggered. With the model the call returns and the text can be compared.
        EXPECT_EQ(ask(std::string("{\"comhead\":\"") + pName + "\"}"), reply(pName, 1));
        EXPECT_EQ(box_wdt_host_state().s32Resets, 1);
        EXPECT_EQ(box_wdt_host_state().s32Timeout, 1);
    }
    EXPECT_EQ(g_bReset.load(), 1) << "the factory reset stops pending saves";
}

// ---- PVT packets --------------------------------------------------------------------

namespace {

std::vector<uint8_t> pvt(uint8_t u8Type, uint8_t u8Item, std::vector<uint8_t> data = {})
{
    // A packet is 18 bytes: PVT, type, item, 12 data bytes and the low byte of the sum of the
    // first 17. For pvt(0xD0, 1) the sum is 250 + 208 + 1 = 459, so the last byte is 203. Shorter
    // data is padded with zeros and anything past 12 bytes is cut off.
    std::vector<uint8_t> p = {'P', 'V', 'T', u8Type, u8Item};
    data.resize(12, 0);
    p.insert(p.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : p) sum += b;
    p.push_back(static_cast<uint8_t>(sum));
    return p;
}

class MainWebPvt : public MainWebTest {
protected:
    void SetUp() override
    {
        MainWebTest::SetUp();
        StdoutCapture quiet;
        ASSERT_EQ(MAIN_Dhcpclient_Start(&g_stMainServerAttr.stNetServer.stDhcpAttr), 0);
        // Starting the DHCP client may itself arm a save or run commands; both records are emptied
        // so that the tests see only what the packets did.
        saveArmed();
        box_cmd_clear();
    }
    void TearDown() override
    {
        MAIN_Dhcpclient_Stop(&g_stMainServerAttr.stNetServer.stDhcpAttr);
        MainWebTest::TearDown();
    }
    // The reply, or {} when none was written; *ps32Ret the result.
    static std::vector<uint8_t> send(std::vector<uint8_t> p, int* ps32Ret = nullptr)
    {
        // A reply begins with P, so a buffer that is still all zeros means that none was written.
        uint8_t out[WEB_PVT_SIZE] = {};
        const int s32Ret = MAIN_Webserver_DataProc(3, p.data(), static_cast<int>(p.size()), reinterpret_cast<char*>(out));
        if (ps32Ret) *ps32Ret = s32Ret;
        std::vector<uint8_t> v(out, out + sizeof out);
        return v == std::vector<uint8_t>(WEB_PVT_SIZE, 0) ? std::vector<uint8_t>{} : v;
    }
};

}  // namespace

TEST_F(MainWebPvt, ItemsReadAndSetTheNetwork)
{
    MainNetConfig& n = g_stMainServerAttr.stNetServer.stConifg;
    struct Row {
        std::string label;
        std::vector<uint8_t> packet;
        int s32Ret;
        std::vector<uint8_t> reply;  // {} for none
    };
    // Three broken packets are made from a good one: byte 17 is the checksum, byte 0 belongs to
    // the PVT mark, and the last has 17 bytes instead of 18. A wrong mark or length gives -1,
    // while a wrong checksum or an unhandled type is passed over with 0; none of them gets a
    // reply.
    std::vector<uint8_t> badSum = pvt(0xD0, 1);
    badSum[17] ^= 1;
    std::vector<uint8_t> noPvt = pvt(0xD0, 1);
    noPvt[0] = 'Q';
    std::vector<uint8_t> shortPacket = pvt(0xD0, 1);
    shortPacket.pop_back();
    // The rows run in order on one fixture: port 8080, sent high byte first as 0x1F 0x90 (31 * 256
    // + 144), is set before it is read. In the DHCP state 0xF0 is off and 0x0F on. An unknown item
    // comes back as it was sent, but item 3 of type 0xD5 comes back with its data zeroed.
    const std::vector<Row> rows = {
        {"wrong checksum", badSum, 0, {}},
        {"other type", pvt(0xD1, 1), 0, {}},
        {"no PVT", noPvt, -1, {}},
        {"17 bytes", shortPacket, -1, {}},
        {"DHCP state", pvt(0xD0, 1), 0, pvt(0xD0, 1, {0xF0})},
        {"MAC", pvt(0xD0, 3), 0, pvt(0xD0, 3, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55})},
        {"address", pvt(0xD0, 5), 0, pvt(0xD0, 5, {192, 168, 1, 10})},
        {"mask", pvt(0xD0, 7), 0, pvt(0xD0, 7, {255, 255, 255, 0})},
        {"gateway", pvt(0xD0, 9), 0, pvt(0xD0, 9, {192, 168, 1, 1})},
        {"set port 8080", pvt(0xD0, 20, {0x1F, 0x90}), 0, pvt(0xD0, 20, {0x1F, 0x90})},
        {"port", pvt(0xD0, 19), 0, pvt(0xD0, 19, {0x1F, 0x90})},
        {"set port 0", pvt(0xD0, 20), -1, {}},
        {"unknown item", pvt(0xD0, 0x33, {1, 2, 3}), 0, pvt(0xD0, 0x33, {1, 2, 3})},
        {"device value", pvt(0xD5, 3, {9, 9}), 0, pvt(0xD5, 3)},
        {"other device item", pvt(0xD5, 4, {9, 9}), 0, pvt(0xD5, 4, {9, 9})},
    };
    StdoutCapture quiet;
    for (const Row& r : rows) {
        int s32Ret = 99;
        EXPECT_EQ(send(r.packet, &s32Ret), r.reply) << r.label;
        EXPECT_EQ(s32Ret, r.s32Ret) << r.label;
    }
    // Still 8080, although a row after it asked for port 0: the refused port is not stored.
    EXPECT_EQ(n.u32HttpPort, 8080u);
    EXPECT_EQ(g_stConfigAttr.stNetAttr.u32HttpPort, 8080u);
    EXPECT_TRUE(saveArmed());
    // Kind 4: the last reply.
    uint8_t out[WEB_PVT_SIZE] = {};
    EXPECT_EQ(MAIN_Webserver_DataProc(4, nullptr, 0, reinterpret_cast<char*>(out)), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof out), pvt(0xD5, 4, {9, 9}));
}

TEST_F(MainWebPvt, MaskGatewayThenAddressApplyAndSave)
{
    MainNetConfig& n = g_stMainServerAttr.stNetServer.stConifg;
    StdoutCapture quiet;
    // Mask and gateway are answered at once but only kept; the address packet then applies all
    // three together. Applied singly, the new mask would for a time stand beside the old address.
    EXPECT_EQ(send(pvt(0xD0, 8, {255, 255, 0, 0})), pvt(0xD0, 8, {255, 255, 0, 0}));
    EXPECT_EQ(send(pvt(0xD0, 16, {10, 9, 0, 1})), pvt(0xD0, 16, {10, 9, 0, 1}));
    EXPECT_TRUE(box_cmd_log().empty()) << "kept for the address";
    EXPECT_FALSE(saveArmed());
    // A broadcast address would cut the box off: echoed, nothing applied.
    EXPECT_EQ(send(pvt(0xD0, 6, {255, 255, 255, 255})), pvt(0xD0, 6, {255, 255, 255, 255}));
    EXPECT_STREQ(n.azHostIP, "192.168.1.10");
    EXPECT_TRUE(box_cmd_log().empty());
    EXPECT_FALSE(saveArmed());
    EXPECT_EQ(send(pvt(0xD0, 6, {10, 9, 8, 7})), pvt(0xD0, 6, {10, 9, 8, 7}));
    EXPECT_EQ(net_cmd_log(), net_apply_lines("10.9.8.7", "255.255.0.0", "10.9.0.0", "10.9.0.1"));
    EXPECT_STREQ(n.azHostIP, "10.9.8.7");
    EXPECT_TRUE(saveArmed());
    const NetAttr& a = g_stConfigAttr.stNetAttr;
    EXPECT_STREQ(a.azIP, "10.9.8.7");
    EXPECT_STREQ(a.azSubmask, "255.255.0.0");
    EXPECT_STREQ(a.azGateway, "10.9.0.1");
    EXPECT_EQ(a.u32HttpPort, 80u);
    // DHCP on through item 2, then read back.
    EXPECT_EQ(send(pvt(0xD0, 2, {0x0F})), pvt(0xD0, 2, {0x0F}));
    EXPECT_EQ(send(pvt(0xD0, 1)), pvt(0xD0, 1, {0x0F}));
    EXPECT_EQ(g_stConfigAttr.stNetAttr.enDHCP, 1u);
    EXPECT_TRUE(saveArmed());
}

TEST_F(MainWebPvt, UnparsableMacGivesZeros)
{
    snprintf(g_stMainServerAttr.stNetServer.stConifg.azMac, 48, "zz:11");
    StdoutCapture quiet;
    // The reply is built on the request's own data: the six bytes of the address are cleared
    // because the text cannot be parsed, and the seventh, outside the address, keeps its 7.
    EXPECT_EQ(send(pvt(0xD0, 3, {7, 7, 7, 7, 7, 7, 7})), pvt(0xD0, 3, {0, 0, 0, 0, 0, 0, 7}));
}

// ---- Firmware hand-over ----------------------------------------------------------

namespace {

int stay_up() { return 0; }

class MainWebUpgrade : public MainWebTest {
protected:
    void SetUp() override
    {
        MainWebTest::SetUp();
        writeFile("/proc/mtd", kTestMtd);
        for (const TestMtdPart& p : kTestMtdParts) writeFile("/dev/mtd" + std::to_string(p.s32Mtd), "");
        g_upgradeimg_flag = 0;
        g_upgrade_start_flag = 0;
        StdoutCapture quiet;
        ASSERT_EQ(ImageInit(), 0);
        std::filesystem::create_directories(real("/build"));
        std::filesystem::create_directories(real("/tmp/upgrade"));
        m_img = build_three(real("/build"));
        // An image that could not be built would make the tests below fail for the wrong reason,
        // so the set-up stops here.
        ASSERT_FALSE(m_img.bytes.empty());
    }
    void TearDown() override
    {
        ImageDeinit();
        box_mtd_host_reset();
        g_upgradeimg_flag = 0;
        g_upgrade_start_flag = 0;
        // The accepted path and the flags are globals and would make the next test's scan look
        // finished.
        memset(g_azUpgradeFilepath, 0, sizeof g_azUpgradeFilepath);
        g_bRun = 1;
        MainWebTest::TearDown();
    }
    FirmwareImage m_img;
};

}  // namespace

TEST_F(MainWebUpgrade, KeepsTheGoodImageDeletesTheBad)
{
    StdoutCapture quiet;
    // 1 means that no usable image was found, 0 that one is ready. The start flag is raised even
    // when the folder is empty.
    EXPECT_EQ(MAIN_Web_handle_upgrade(), 1) << "an empty folder";
    EXPECT_EQ(g_upgrade_start_flag.load(), 1);
    std::string bad(m_img.bytes.begin(), m_img.bytes.end());
    // One changed byte is enough to spoil the image; XOR with 0x55 changes it whatever its value
    // was.
    bad[100] ^= 0x55;
    writeFile("/tmp/upgrade/a_bad.bin", bad);
    writeFile("/tmp/upgrade/b_good.bin", std::string(m_img.bytes.begin(), m_img.bytes.end()));
    std::filesystem::create_directories(real("/tmp/upgrade/c_dir"));
    EXPECT_EQ(ask(R"({"comhead":"SetUpgradeFW"})"), R"({"comhead":"SetUpgradeFW","errnum":0})");
    EXPECT_STREQ(g_azUpgradeFilepath, "/tmp/upgrade/b_good.bin");
    EXPECT_EQ(g_upgradeimg_flag.load(), 1);
    EXPECT_TRUE(exists("/tmp/upgrade/b_good.bin"));
    EXPECT_TRUE(exists("/tmp/upgrade/c_dir")) << "only regular files are checked";
    // Directory order is the file system's: a bad file read before the good
    // one is gone, one after it stays unread.
    if (exists("/tmp/upgrade/a_bad.bin")) {
        // This runs only if the scan met the good file first. Without the good file the next scan
        // must reach the bad one, and the accepted flag has to be cleared or nothing would be
        // scanned. Afterwards the good file is restored and accepted again, so both paths go on in
        // the same state.
        std::filesystem::remove(real("/tmp/upgrade/b_good.bin"));
        g_upgradeimg_flag = 0;
        EXPECT_EQ(MAIN_Web_handle_upgrade(), 1);
        EXPECT_FALSE(exists("/tmp/upgrade/a_bad.bin"));
        writeFile("/tmp/upgrade/b_good.bin", std::string(m_img.bytes.begin(), m_img.bytes.end()));
        EXPECT_EQ(MAIN_Web_handle_upgrade(), 0);
    }
    // Already accepted: nothing is scanned, the bad file stays.
    writeFile("/tmp/upgrade/z_bad.bin", bad);
    EXPECT_EQ(MAIN_Web_handle_upgrade(), 0);
    EXPECT_TRUE(exists("/tmp/upgrade/z_bad.bin"));
    EXPECT_STREQ(g_azUpgradeFilepath, "/tmp/upgrade/b_good.bin");
}

TEST_F(MainWebUpgrade, ProgressAtTheEndRebootsAndStillAnswers)
{
    writeFile("/tmp/upgrade/fw.bin", std::string(m_img.bytes.begin(), m_img.bytes.end()));
    StdoutCapture quiet;
    // The hand-over comes first, because it sets the flag that keeps the box up during the upgrade
    // below.
    ASSERT_EQ(MAIN_Web_handle_upgrade(), 0);
    ASSERT_EQ(WdtStart(), 0);
    ASSERT_EQ(upgrade_file(stay_up, 0), 0);  // the flag is set: the box stays up
    // Counted after the upgrade itself, so the one further reset is caused by the progress query.
    // The reply is still given in full, with 100 percent.
    const int s32Resets = box_wdt_host_state().s32Resets;
    EXPECT_EQ(ask(R"({"comhead":"GetUpgradeFW"})"), R"({"comhead":"GetUpgradeFW","percent":100})");
    EXPECT_EQ(box_wdt_host_state().s32Resets, s32Resets + 1);
}

// ---- The embedded web server's stop ---------------------------------------------

TEST_F(MainWebTest, WebserverStartThenStopOnlyWhenStarted)
{
    uint32_t bStarted = 0;
    // With bStarted at 0 a stop does nothing and still succeeds, so it can be called without a
    // start.
    EXPECT_EQ(MAIN_Webserver_Stop(&bStarted), 0);
    MainNetConfig cfg{};
    cfg.u32HttpPort = 0;  // any free port: the test machine's 80 is not ours
    snprintf(cfg.azWebConfFile, sizeof cfg.azWebConfFile, "webd.conf");
    g_stConfigAttr.stMisc.u32Https = 0;
    mkdir(real("/mnt/mtd/web").c_str(), 0755);
    StdoutCapture out;
    ASSERT_EQ(MAIN_Webserver_Start(&cfg, &bStarted), 0);
    EXPECT_EQ(bStarted, 1u);
    EXPECT_GT(webd_getport(), 0);
    EXPECT_EQ(MAIN_Webserver_Stop(&bStarted), 0);
    EXPECT_EQ(bStarted, 0u);
    EXPECT_EQ(webd_getport(), 0);
    EXPECT_NE(out.text().find("WebServer is stopped !"), std::string::npos);
}
