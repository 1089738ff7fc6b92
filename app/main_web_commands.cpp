// The JSON commands of the web interface (kind 6): queries, simple setters
// and actions are rows of tables, setters with logic one function each.
// Every request gets exactly one reply: an object whose first member
// "comhead" repeats the command, or {"comhead": name or "", "result": 0}
// for what cannot be served, so the CGI on the pipes never falls out of step.
// Runs on the caller's thread ("Pipe_Thread", or the embedded web server's).
#include "app/main_web.h"

#include "app/Config.h"
#include "app/main_matrix.h"
#include "app/main_net.h"
#include "app/main_panel.h"
#include "app/main_protocol.h"
#include "app/main_server.h"
#include "modules/Media.h"
#include "modules/image.h"
#include "modules/lcd.h"
#include "modules/wdt.h"
#include "protocol/base64.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The highest ID the setters accept, whichever ID is set. "set local id" takes 1..762, while "set
// source id" and "set max permission id" also take 0.
constexpr int kMaxId = 762;
constexpr size_t kText = 32;          // address texts and credentials (31 characters)
// The longest accepted text, 31 bytes, is 44 characters in Base64 (11 groups of 4), so it fits
// here with its terminator. A kText buffer would cut it.
constexpr size_t kBase64Text = 64;    // room to see a Base64 text too long for kText
const char kModifyPasswordKey[] = "ohzomfvg";

// Raised by credentials_match, read by get_network and MAIN_Web_LoginFlag. It is atomic because
// requests run on the caller's thread, which may be "Pipe_Thread" or the embedded web server's.
std::atomic<int> s_bLogin{0};

// ---- Fields of the tables -----------------------------------------------------

enum class Kind {
    U32,   // uint32_t, stored unchanged
    S32,   // int32_t
    Flag,  // uint32_t, 1 when non-zero
    Text,  // char[u32Width], cut to it
};

// Ties a JSON key to a live global field. pField has lost its type, so enKind must name the
// field's real one: add_member and take_member cast by it alone. u32Width is read for Text only. A
// null pKey marks an unused slot, which run() skips.
struct Member {
    const char* pKey;
    void* pField;
    Kind enKind;
    uint32_t u32Width;
};

// Takes the array by reference, so its size is deduced and the width in the table follows the
// field when its declaration changes. A plain pointer would lose the size.
template <size_t N>
constexpr Member text(const char* pKey, char (&az)[N])
{
    return {pKey, az, Kind::Text, N};
}
constexpr Member num(const char* pKey, uint32_t& u) { return {pKey, &u, Kind::U32, 4}; }
// Differs from num() only on the way in: take_member turns 5 or -3 into 1. Going out, both are
// sent as the stored number.
constexpr Member flag(const char* pKey, uint32_t& u) { return {pKey, &u, Kind::Flag, 4}; }

ManualAttr& manual() { return g_stConfigAttr.stManual; }
MiscAttr& misc() { return g_stConfigAttr.stMisc; }
// The running network state, not the saved one in g_stConfigAttr. A port change has to reach both,
// as apply_network does.
MainNetServer& net() { return g_stMainServerAttr.stNetServer; }

// Flag has no branch of its own and goes out as uint32_t. S32 needs its own, or a stored -1 would
// be sent as 4294967295.
void add_member(cJSON* pReply, const Member& m)
{
    if (m.enKind == Kind::Text)
        cJSON_AddStringToObject(pReply, m.pKey, static_cast<const char*>(m.pField));
    else if (m.enKind == Kind::S32)
        cJSON_AddNumberToObject(pReply, m.pKey, *static_cast<const int32_t*>(m.pField));
    else
        cJSON_AddNumberToObject(pReply, m.pKey, *static_cast<const uint32_t*>(m.pField));
}

// A present member is stored; a missing one (or one of the wrong type)
// leaves the field.
void take_member(const cJSON* pReq, const Member& m)
{
    if (m.enKind == Kind::Text) {
        char az[128];
        if (cJSON_GetString(pReq, m.pKey, az) == 0) return;
        // Cuts to the field, terminator included: a field 32 wide keeps the first 31 characters of
        // a longer text.
        snprintf(static_cast<char*>(m.pField), m.u32Width, "%s", az);
        return;
    }
    int32_t s32 = 0;
    if (cJSON_GetIntVal(pReq, m.pKey, &s32) == 0) return;
    // The value is read as signed and stored with the same bits, without a range check. A setting
    // that needs limits belongs in a function of kSetters, as set_csc does it.
    uint32_t u32 = static_cast<uint32_t>(s32);
    if (m.enKind == Kind::Flag) u32 = s32 != 0 ? 1 : 0;
    *static_cast<uint32_t*>(m.pField) = u32;
}

// ---- Queries ---------------------------------------------------------------------

void add_net_texts(cJSON* r, bool bWithPort)
{
    char azIp[kText], azMask[kText], azGw[kText], azMac[48];
    uint32_t u32Port;
    {
        // The texts are copied out under the lock and the JSON is built after it is released, so
        // the addresses and the port belong to one state and the lock is not held while cJSON
        // allocates.
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        const MainNetConfig& c = net().stConifg;
        snprintf(azIp, sizeof azIp, "%s", c.azHostIP);
        snprintf(azMask, sizeof azMask, "%s", c.azMask);
        snprintf(azGw, sizeof azGw, "%s", c.azGateway);
        snprintf(azMac, sizeof azMac, "%s", c.azMac);
        u32Port = c.u32HttpPort;
    }
    cJSON_AddStringToObject(r, "ipaddress", azIp);
    cJSON_AddStringToObject(r, "subnet", azMask);
    cJSON_AddStringToObject(r, "gateway", azGw);
    // Only get_network asks for the port; the reply of get_status goes straight from "gateway" to
    // "macaddress".
    if (bWithPort) cJSON_AddNumberToObject(r, "tcpport", u32Port);
    cJSON_AddStringToObject(r, "macaddress", azMac);
}

void get_status(cJSON* r)
{
    cJSON_AddNumberToObject(r, "power", 1);
    cJSON_AddStringToObject(r, "model", "KOM-T7300CUV");
    char azVersion[64];
    // The hardware variant is put behind the version text: "1.0" becomes "V1.0V2" when g_t8100a_v2
    // is set and "V1.0V1" otherwise.
    snprintf(azVersion, sizeof azVersion, g_t8100a_v2 ? "V%sV2" : "V%sV1", g_stMainServerAttr.stDeviceInfo.azVersion);
    cJSON_AddStringToObject(r, "version", azVersion);
    add_net_texts(r, false);
}

void get_network(cJSON* r)
{
    cJSON_AddNumberToObject(r, "power", 1);
    cJSON_AddNumberToObject(r, "dhcp", MAIN_Dhcpclient_IsOn(&net().stDhcpAttr));
    add_net_texts(r, true);
    // Despite its key this member is a number: the login flag, 0 or 1. The name itself is sent by
    // "get user".
    cJSON_AddNumberToObject(r, "username", s_bLogin);
}

// Shared by get_video and get_local_id. It locks mtxStream itself, so a caller must not hold that
// mutex: std::mutex is not recursive and the thread would block on itself.
void add_ids(cJSON* r)
{
    int32_t s32Tx;
    {
        std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
        s32Tx = manual().s32ID_TX;
    }
    cJSON_AddNumberToObject(r, "sourceid", s32Tx);
    // 0 here means no limit, as set_source treats it.
    cJSON_AddNumberToObject(r, "maxid", manual().u32Permission);
}

void get_video(cJSON* r)
{
    const OutAttr& o = g_stConfigAttr.stOutAttr;
    uint32_t bSelect;
    {
        // This block must end before add_ids below, which locks the same mutex. Both conditions
        // are read under one lock so that they belong together.
        std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
        // 1 when neither a video wall nor a fixed source is active. These are the two states in
        // which set_source refuses a change, so a new condition there has to be repeated here.
        bSelect = g_stConfigAttr.stVideoWall.bValid == 0 && misc().u32VideoFixSource == 0 ? 1 : 0;
    }
    cJSON_AddNumberToObject(r, "power", 1);
    cJSON_AddNumberToObject(r, "transtype", misc().s32TransportType);
    cJSON_AddNumberToObject(r, "Luma", o.u32Luma);
    cJSON_AddNumberToObject(r, "Contrast", o.u32Contrast);
    cJSON_AddNumberToObject(r, "Hue", o.u32Hue);
    cJSON_AddNumberToObject(r, "Saturation", o.u32Saturation);
    add_ids(r);
    cJSON_AddNumberToObject(r, "time", misc().u32SignalTimeout);
    cJSON_AddNumberToObject(r, "localid", manual().s32ID_RX);
    cJSON_AddNumberToObject(r, "sourceselecten", bSelect);
    cJSON_AddNumberToObject(r, "videooutputswitch", manual().u32VideoOutput);
    cJSON_AddNumberToObject(r, "lcddisplaymode", manual().u32LcdMode);
    cJSON_AddNumberToObject(r, "leddisplaymode", manual().u32LedMode);
}

void get_local_id(cJSON* r)
{
    add_ids(r);
    cJSON_AddNumberToObject(r, "localid", manual().s32ID_RX);
}

void get_domain(cJSON* r)
{
    char azUrl[300];
    // A failed lookup still gives a reply with an empty "url": whatever the call may have left in
    // the buffer is dropped.
    if (MAIN_Get_Domain_Name(azUrl, sizeof azUrl) != 0) azUrl[0] = '\0';
    cJSON_AddStringToObject(r, "url", azUrl);
}

void get_edid(cJSON* r)
{
    unsigned char au8Edid[256];
    Main_Protocolserver_ongetEdid(nullptr, au8Edid);
    // Two digits for each of the 256 bytes and one terminator: 513 characters.
    char azHex[sizeof au8Edid * 2 + 1];
    // Each step writes two digits and a terminator, which the next step overwrites. Byte 0x0a
    // gives "0a"; the last byte fills positions 510 and 511 and its terminator lands on 512, the
    // end of the buffer.
    for (size_t i = 0; i < sizeof au8Edid; ++i) snprintf(azHex + 2 * i, 3, "%02x", au8Edid[i]);
    cJSON_AddStringToObject(r, "edid", azHex);
}

void get_audio_buffers(cJSON* r)
{
    // One output channel and the keys for its total, free and busy counts, in the order the loop
    // below sends them. Keys starting with "h" belong to device 1.
    struct Chn {
        int s32Dev, s32Chn;
        const char* apKeys[3];
    };
    static const Chn kChns[] = {{0, 0, {"total0", "free0", "busy0"}},
                                {0, 1, {"total1", "free1", "busy1"}},
                                {1, 0, {"htotal0", "hfree0", "hbusy0"}},
                                {1, 1, {"htotal1", "hfree1", "hbusy1"}}};
    for (const Chn& c : kChns) {
        // Cleared for each channel, since the query's result is not looked at: a query that fills
        // nothing is reported as zeros and not as the previous channel's counts.
        MediaAoChnState st{};
        HI_Media_AO_QueryChnStat(c.s32Dev, c.s32Chn, &st);
        cJSON_AddNumberToObject(r, c.apKeys[0], st.u32ChnTotalNum);
        cJSON_AddNumberToObject(r, c.apKeys[1], st.u32ChnFreeNum);
        cJSON_AddNumberToObject(r, c.apKeys[2], st.u32ChnBusyNum);
    }
}

void get_upgrade_progress(cJSON* r)
{
    // Stays 0 if the status call writes nothing, so the comparison with 100 below never reads an
    // unset value.
    int s32Percent = 0;
    getUpgareStatus(&s32Percent);
    // The flash is done: the watchdog resets the box about 1 s from now,
    // time enough for this reply.
    if (s32Percent == 100) WdtReboot();
    cJSON_AddNumberToObject(r, "percent", s32Percent);
}

// One read-only command. run() calls pfnBuild first, then adds the fields that have a key; slots
// left out of a row are null and skipped. The reply already holds "comhead" by then.
struct Query {
    const char* pName;
    void (*pfnBuild)(cJSON* pReply);  // first, when there is one
    Member astFields[3];
};

// The rows hold addresses, not values, so each request reads the settings as they are at that
// moment. Names are compared with strcmp: upper and lower case and the spaces count.
const Query kQueries[] = {
    {"get user", nullptr, {text("username", g_stMainWebAuthAttr.azUser)}},
    {"get status", get_status, {}},
    {"get network", get_network, {}},
    {"get video", get_video, {}},
    {"get local id", get_local_id, {}},
    {"get IR Mode", nullptr, {num("IR_Mode", g_stConfigAttr.stManual.u32IrVoltage)}},
    {"get osd color", nullptr, {num("color", g_stConfigAttr.stManual.u32OsdFgColor)}},
    {"GetInfoOsd", nullptr, {num("osdmode", g_stConfigAttr.stManual.u32InfoOsdMode)}},
    {"GetScaleIdx", nullptr, {num("idx", g_stConfigAttr.stOutAttr.u32Videoformat)}},
    {"GetStretch", nullptr, {num("stretchswitch", g_stConfigAttr.stMisc.bStretchOn)}},
    {"GetTelnet",
     nullptr,
     {num("telnetswitch", g_stConfigAttr.stMisc.u32Telnet), num("port", g_stConfigAttr.stMisc.u32TelnetPort)}},
    {"GetSsh", nullptr, {num("sshswitch", g_stConfigAttr.stMisc.u32Ssh)}},
    {"GetHttps", nullptr, {num("httpswitch", g_stConfigAttr.stMisc.u32Https)}},
    {"GetWeb", nullptr, {num("webswitch", g_stConfigAttr.stMisc.u32Web)}},
    {"GetPorts", nullptr, {num("portswitch", g_stConfigAttr.stMisc.u32Ports)}},
    {"Get8021X",
     nullptr,
     {num("xswitch", g_stConfigAttr.stMisc.u32Dot1x), text("user", g_stConfigAttr.stMisc.azDot1xUser),
      text("password", g_stConfigAttr.stMisc.azDot1xPwd)}},
    {"get picname", nullptr, {text("name", g_stConfigAttr.azBackImage)}},
    {"GetDN", get_domain, {}},
    {"download edid", get_edid, {}},
    {"GetAbuf", get_audio_buffers, {}},
    {"GetUpgradeFW", get_upgrade_progress, {}},
};

// ---- Simple setters --------------------------------------------------------------

// A text kept between quotes or as an ini value, one per line: a quote, a
// backslash or a control character would end it early or add lines.
bool line_safe(const char* pText)
{
    for (const char* c = pText; *c; ++c) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
        // there, fall below 0x20 and be refused. As unsigned it passes.
        const unsigned char u = static_cast<unsigned char>(*c);
        if (u == '"' || u == '\\' || u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

// wpa_supplicant's configuration takes the texts between quotes, one per line.
bool no_quote_breaking(const cJSON* pReq)
{
    for (const char* pKey : {"user", "password"}) {
        const cJSON* p = cJSON_GetObjectItem(pReq, pKey);
        // A missing member passes, because take_member then leaves the stored text alone and
        // nothing new reaches the configuration.
        if (!cJSON_IsString(p) || p->valuestring == nullptr) continue;
        if (!line_safe(p->valuestring)) return false;
    }
    return true;
}

// A command that only stores its members. pfnAccept sees the request before any field is written,
// so a refusal leaves all of the row's fields as they were. An accepted request answers 1 and
// saves the configuration even when it carried none of the members.
struct SimpleSetter {
    const char* pName;
    bool (*pfnAccept)(const cJSON* pReq);  // none: any request
    Member astMembers[3];
};

// These rows store and save but apply nothing themselves. A setting that has to be applied at
// once, checked against a range or guarded by a lock needs a function in kSetters.
const SimpleSetter kSimpleSetters[] = {
    {"set picname", nullptr, {text("name", g_stConfigAttr.azBackImage)}},
    {"SetLcdDisplay", nullptr, {num("lcddisplaymode", g_stConfigAttr.stManual.u32LcdMode)}},
    {"SetLedDisplay", nullptr, {num("leddisplaymode", g_stConfigAttr.stManual.u32LedMode)}},
    {"SetVideoOutput", nullptr, {flag("videooutputswitch", g_stConfigAttr.stManual.u32VideoOutput)}},
    {"set IR Mode", nullptr, {flag("IR_Mode", g_stConfigAttr.stManual.u32IrVoltage)}},
    {"set video lost timeout", nullptr, {num("time", g_stConfigAttr.stMisc.u32SignalTimeout)}},
    {"set osd color", nullptr, {num("color", g_stConfigAttr.stManual.u32OsdFgColor)}},
    {"SetInfoOsd", nullptr, {num("osdmode", g_stConfigAttr.stManual.u32InfoOsdMode)}},
    {"SetTelnet",
     nullptr,
     {num("telnetswitch", g_stConfigAttr.stMisc.u32Telnet), num("port", g_stConfigAttr.stMisc.u32TelnetPort)}},
    {"SetSsh", nullptr, {num("sshswitch", g_stConfigAttr.stMisc.u32Ssh)}},
    {"SetHttps", nullptr, {num("httpswitch", g_stConfigAttr.stMisc.u32Https)}},
    {"SetWeb", nullptr, {num("webswitch", g_stConfigAttr.stMisc.u32Web)}},
    {"SetPorts", nullptr, {num("portswitch", g_stConfigAttr.stMisc.u32Ports)}},
    {"Set8021X",
     no_quote_breaking,
     {num("xswitch", g_stConfigAttr.stMisc.u32Dot1x), text("user", g_stConfigAttr.stMisc.azDot1xUser),
      text("password", g_stConfigAttr.stMisc.azDot1xPwd)}},
    {"SetStretch", nullptr, {num("stretchswitch", g_stConfigAttr.stMisc.bStretchOn)}},
};

// ---- Setters with logic: each gives the result (1 done, 0 refused) ------------

bool get_int(const cJSON* pReq, const char* pKey, int32_t* ps32)
{
    // Turns the helper's 0 for "missing or of the wrong type" into false. The value may be used
    // only after true, since most callers pass an unset variable.
    return cJSON_GetIntVal(pReq, pKey, ps32) != 0;
}

// Reads all four values into a local array before it stores the first one, so a request that lacks
// one of them changes nothing. The picture output is set at once and the values are saved after
// that.
int set_csc(const cJSON* pReq)
{
    int32_t as32[4];
    const char* const apKeys[4] = {"Luma", "Contrast", "Hue", "Saturation"};
    for (int i = 0; i < 4; ++i) {
        if (!get_int(pReq, apKeys[i], &as32[i])) return 0;
        // Out of range is clamped, not refused: 150 becomes 100 and -5 becomes 0. The casts to
        // unsigned below rely on there being no negative value left.
        as32[i] = std::min(std::max(as32[i], 0), 100);
    }
    OutAttr& o = g_stConfigAttr.stOutAttr;
    o.u32Luma = static_cast<uint32_t>(as32[0]);
    o.u32Contrast = static_cast<uint32_t>(as32[1]);
    o.u32Hue = static_cast<uint32_t>(as32[2]);
    o.u32Saturation = static_cast<uint32_t>(as32[3]);
    const MainMediaAttr& m = g_stMainServerAttr.stMediaAttr;
    MediaPictureAttr stPic{o.u32Luma, o.u32Contrast, o.u32Hue, o.u32Saturation};
    HI_Media_Vo_SetVideoCSC(m.s32VoDev, m.s32VoChn, &stPic);
    MAIN_CONFIG_Update();
    return 1;
}

int set_scale(const cJSON* pReq)
{
    int32_t s32Idx;
    // The order of the && matters: s32Idx is unset until get_int succeeds. The range is judged by
    // the protocol server's setter, whose 0 for success becomes result 1 here.
    return get_int(pReq, "idx", &s32Idx) && Main_Protocolserver_onsetScale(nullptr, s32Idx) == 0 ? 1 : 0;
}

// The box's own ID: 1..762, as everywhere else it is set.
bool local_id(const cJSON* pReq, int32_t* ps32Id)
{
    if (!get_int(pReq, "localid", ps32Id)) return false;
    if (*ps32Id < 1 || *ps32Id > kMaxId) {
        printf("%s: local id %d invalid\n", __func__, *ps32Id);
        return false;
    }
    return true;
}

void store_local_id(int32_t s32Id)
{
    // An unchanged ID skips the save; the callers still answer 1.
    if (s32Id == manual().s32ID_RX) return;
    manual().s32ID_RX = s32Id;
    MAIN_CONFIG_Update();
}

int set_local_id(const cJSON* pReq)
{
    int32_t s32Id;
    if (!local_id(pReq, &s32Id)) return 0;
    store_local_id(s32Id);
    return 1;
}

int set_https_and_local_id(const cJSON* pReq)
{
    int32_t s32Id;
    // The ID is checked before "httpswitch" is stored, so a bad ID refuses the whole request and
    // leaves HTTPS untouched. The switch itself is optional: without it only the ID is set.
    if (!local_id(pReq, &s32Id)) return 0;
    int32_t s32Https;
    if (get_int(pReq, "httpswitch", &s32Https)) {
        misc().u32Https = static_cast<uint32_t>(s32Https);
        MAIN_CONFIG_Update();
    }
    store_local_id(s32Id);
    return 1;
}

int set_permission(const cJSON* pReq)
{
    int32_t s32Max;
    if (!get_int(pReq, "maxid", &s32Max)) return 0;
    printf("%s: maxid %d\n", __func__, s32Max);
    // Compared as unsigned, one test catches both ends: -1 becomes 4294967295 and is refused like
    // 763. 0 passes and lifts the limit.
    if (static_cast<uint32_t>(s32Max) > static_cast<uint32_t>(kMaxId)) {
        printf("%s: permission id %d invalid\n", __func__, s32Max);
        return 0;
    }
    if (manual().u32Permission != static_cast<uint32_t>(s32Max)) {
        manual().u32Permission = static_cast<uint32_t>(s32Max);
        MAIN_CONFIG_Update();
    }
    return 1;
}

// Changes the source of the box. The refusals are checked before Main_Matrix_RouteAll, so a
// refused request leaves the routing, the display and the saved configuration alone. ID 0 passes
// the range check, unlike for the local ID.
int set_source(const cJSON* pReq)
{
    int32_t s32Id;
    if (!get_int(pReq, "sourceid", &s32Id)) return 0;
    printf("%s: sourceid %d\n", __func__, s32Id);
    if (static_cast<uint32_t>(s32Id) > static_cast<uint32_t>(kMaxId)) {
        printf("%s: source id %d invalid\n", __func__, s32Id);
        return 0;
    }
    // Read once, so the value printed and the one compared below are the same. With a limit of
    // 100, source 150 is refused and 100 is taken; a limit of 0 lets 150 through.
    const uint32_t u32Permission = manual().u32Permission;
    {
        std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
        // Asking for the current source succeeds without doing anything, even with a fixed source,
        // a video wall or a limit below it. This test must stay ahead of those refusals to keep
        // that.
        if (s32Id == manual().s32ID_TX) return 1;
        if (misc().u32VideoFixSource != 0) {
            printf("%s: video fix, return\n", __func__);
            return 0;
        }
        if (g_stConfigAttr.stVideoWall.bValid != 0) {
            printf("%s: video wall, return\n", __func__);
            return 0;
        }
        printf("%s: s32Permisson %u s32ID_TX %d\n", __func__, u32Permission, manual().s32ID_TX);
    }
    // The permission limits what may be chosen, so the request is what it
    // is compared with.
    if (u32Permission != 0 && static_cast<uint32_t>(s32Id) > u32Permission) return 0;
    Main_Matrix_RouteAll(s32Id, true);
    Lcd_Set_value(1, s32Id);
    MAIN_CONFIG_Update();
    return 1;
}

int set_transport(const cJSON* pReq)
{
    int32_t s32Type;
    if (!get_int(pReq, "transtype", &s32Type)) return 0;
    printf("json_transtype->valueint=%d\n", s32Type);
    // Only 1, 2 and 3 are passed on; 0 or 4 is refused before the stream is touched.
    if (s32Type < 1 || s32Type > 3) return 0;
    MAIN_Stream_SetTransportType(s32Type);
    return 1;
}

// What set_network reads from the request and set_default_network fills in itself, so that both go
// through the same checks in apply_network.
struct NetRequest {
    int32_t s32Dhcp;
    char azIp[kText], azMask[kText], azGw[kText];
    int32_t s32Port;
};

// Checks the request, stores what can be stored here and leaves the rest to whoever reads the
// g_WebSet flags. The addresses are checked even with DHCP on. Nothing is written to the settings
// until both the addresses and the port have passed, and a refusal clears g_WebSetIP and
// g_WebSetNetwork.
int apply_network(NetRequest& q)
{
    printf("tmp_enDHCP=%d\n", q.s32Dhcp);
    printf("tmp_azIP=%s\n", q.azIp);
    printf("tmp_azMASK=%s\n", q.azMask);
    printf("tmp_azGateway=%s\n", q.azGw);
    printf("tmp_s32Port=%d\n", q.s32Port);
    MainNetConfig& c = net().stConifg;
    int bNewIp = 0;
    int s32Result = 0;
    // 0 from the check means the three texts are acceptable. The lock covers the comparison with
    // the running addresses and is released before the port check.
    if (checkIPMASKGW(q.azIp, q.azMask, q.azGw) == 0) {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        bNewIp = strcmp(q.azIp, c.azHostIP) != 0 || strcmp(q.azMask, c.azMask) != 0 || strcmp(q.azGw, c.azGateway) != 0;
        s32Result = 1;
    }
    printf("g_WebSetIP=%d\n", bNewIp);
    // A port of the HTTP server: 1..65535.
    if (s32Result == 1 && (q.s32Port < 1 || q.s32Port > 0xFFFF)) {
        printf("Http port(%d) err!\n", q.s32Port);
        s32Result = 0;
    }
    if (s32Result == 0) {
        g_WebSetIP.store(0, std::memory_order_release);
        g_WebSetNetwork.store(0, std::memory_order_release);
        return 0;
    }
    const int bDhcp = q.s32Dhcp != 0 ? 1 : 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        // A new port goes to the running and the saved configuration and is saved right here. The
        // addresses below change only the running one.
        if (static_cast<uint32_t>(q.s32Port) != c.u32HttpPort) {
            c.u32HttpPort = static_cast<uint32_t>(q.s32Port);
            g_stConfigAttr.stNetAttr.u32HttpPort = c.u32HttpPort;
            MAIN_CONFIG_Update();
        }
        // With DHCP on, the running addresses are kept and the request's texts are dropped after
        // the check.
        if (!bDhcp) {
            snprintf(c.azHostIP, sizeof c.azHostIP, "%s", q.azIp);
            snprintf(c.azMask, sizeof c.azMask, "%s", q.azMask);
            snprintf(c.azGateway, sizeof c.azGateway, "%s", q.azGw);
        }
    }
    // g_WebSetNetwork has to be stored last. A thread that reads its 1 with an acquire load then
    // also sees the g_WebSetIP and g_WebSet_enDHCP that belong to this request; set earlier, it
    // could be paired with old values.
    g_WebSetIP.store(bNewIp, std::memory_order_release);
    g_WebSet_enDHCP.store(bDhcp, std::memory_order_release);
    g_WebSetNetwork.store(1, std::memory_order_release);
    return 1;
}

int set_network(const cJSON* pReq)
{
    // Starts out all zero because the results of the reads below are not looked at. A port left at
    // 0 by a request without "tcpport" is then refused by the range check in apply_network.
    NetRequest q{};
    get_int(pReq, "dhcp", &q.s32Dhcp);
    cJSON_GetString(pReq, "ipaddress", q.azIp);
    cJSON_GetString(pReq, "subnet", q.azMask);
    cJSON_GetString(pReq, "gateway", q.azGw);
    get_int(pReq, "tcpport", &q.s32Port);
    return apply_network(q);
}

// Needs nothing from the request. DHCP is on, so the address texts pass through the check and the
// comparison in apply_network but are not copied into the running configuration; port 80 is.
int set_default_network(const cJSON*)
{
    NetRequest q{};
    q.s32Dhcp = 1;
    getDefaultIp(q.azIp, g_stMainServerAttr.stDeviceInfo.azMac);
    snprintf(q.azMask, sizeof q.azMask, "255.255.0.0");
    snprintf(q.azGw, sizeof q.azGw, "169.254.100.1");
    q.s32Port = 80;
    misc().u32Https = 0;
    MAIN_CONFIG_Update();
    return apply_network(q);
}

// A credential into its field, cleared first: nothing of a longer one stays
// behind the terminator.
template <size_t N>
void store_credential(char (&azField)[N], const char* pText)
{
    memset(azField, 0, N);
    snprintf(azField, N, "%s", pText);
}

int modify_username(const cJSON* pReq)
{
    char azUser[kText];
    if (cJSON_GetString(pReq, "username", azUser) == 0) return 0;
    printf("%s: username %s\n", __func__, azUser);
    if (!line_safe(azUser)) return 0;
    // The name already in use is answered with 1 and saves nothing.
    if (strcmp(azUser, g_stMainWebAuthAttr.azUser) != 0) {
        {
            // The embedded web server's credential check reads them on its own thread.
            std::lock_guard<std::mutex> lock(g_mutex_lock);
            store_credential(g_stMainWebAuthAttr.azUser, azUser);
        }
        // Two copies are kept: the one in g_stMainWebAuthAttr is what a login is compared with,
        // this one belongs to the configuration that the next line saves. Both must change
        // together.
        store_credential(misc().azWebUser, azUser);
        MAIN_CONFIG_Update();
    }
    return 1;
}

// A Base64 member decoded into a terminated text of at most 31 bytes: false
// when it is missing, too long, or not Base64.
bool decode_member(const cJSON* pReq, const char* pKey, char (&azOut)[kText])
{
    char azText[kBase64Text];
    if (cJSON_GetString(pReq, pKey, azText) == 0) return false;
    const size_t len = strlen(azText);
    for (size_t i = 0; i < len; ++i) {
        const char c = azText[i];
        // "=" counts as padding only in the last two places and only when the text also ends in
        // "=". In "TWE=" the one at position 3 passes; in "TW=E" the one at position 2 is refused
        // because the last character is "E".
        const bool bPad = c == '=' && i + 2 >= len && azText[len - 1] == '=';
        if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && !bPad) return false;
    }
    // One byte less than the buffer is offered, so n is at most 31 and the terminator written
    // below stays inside azOut.
    int n = base64_decode_tavik(reinterpret_cast<uint8_t*>(azOut), sizeof azOut - 1, azText, len);
    if (n < 0) return false;
    azOut[n] = '\0';
    return true;
}

bool credentials_match(const cJSON* pReq)
{
    char azUser[kText], azPasswd[kText];
    // The order of the && matters: the two buffers are unset until decode_member has succeeded,
    // and strcmp may only see them after that. The comparison is exact, upper and lower case
    // included.
    const bool bMatch = decode_member(pReq, "user", azUser) && decode_member(pReq, "password", azPasswd) &&
                        strcmp(azUser, g_stMainWebAuthAttr.azUser) == 0 &&
                        strcmp(azPasswd, g_stMainWebAuthAttr.azPasswd) == 0;
    printf("webauth_index %d\n", bMatch ? 0 : -1);
    if (bMatch) s_bLogin = 1;
    return bMatch;
}

int login(const cJSON* pReq) { return credentials_match(pReq) ? 1 : 0; }

int modify_password(const cJSON* pReq)
{
    // The current credentials are asked for before "newpassword" is looked at. A match raises the
    // login flag even if the new password is then refused.
    if (!credentials_match(pReq)) return 0;
    char azKey[kBase64Text];
    if (cJSON_GetString(pReq, "newpassword", azKey) == 0 || strcmp(azKey, kModifyPasswordKey) != 0) return 0;
    char azNew[kText];
    if (!decode_member(pReq, "newpassword", azNew) || !line_safe(azNew)) return 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        store_credential(g_stMainWebAuthAttr.azPasswd, azNew);
    }
    store_credential(misc().azWebPsw, azNew);
    MAIN_CONFIG_Update();
    return 1;
}

// ---- Actions ----------------------------------------------------------------------

int remove_bgimage(const cJSON*)
{
    snprintf(g_stConfigAttr.azBackImage, sizeof g_stConfigAttr.azBackImage, "default.jpg");
    {
        // The stream thread reads the idle picture under this lock.
        std::lock_guard<std::mutex> lock(jpg_mutex);
        MAIN_CopyFile("/mnt/mtd/Video-over-IP-Default.jpg", "/mnt/mtd/Video-over-IP.jpg");
    }
    // Set after the copy is finished and the lock released, so that whoever acts on the flag finds
    // the default picture already in place.
    g_renew_pic = 1;
    MAIN_CONFIG_Update();
    return 1;
}

int upgrade_pic(const cJSON*)
{
    g_renew_pic = 1;
    // Sent as "errnum", where 0 means no error; under "result" the same 0 would be a refusal.
    return 0;
}

// Passes the hand-over's own code on as "errnum": 0 when a firmware file was accepted or one
// already is, 1 when none passed.
int upgrade_fw(const cJSON*) { return MAIN_Web_handle_upgrade(); }
// For commands whose whole work is in pfnAfter: it lets the reply with result 1 be built first.
int done(const cJSON*) { return 1; }
void factory_reset() { MAIN_FACTORY_RESET(); }
void reboot() { WdtReboot(); }

// A command with logic of its own. pResultKey decides how the return value of pfnRun is read, so a
// function moved between "result" and "errnum" has to turn its meaning round. pfnAfter is for work
// that would otherwise cut off the reply.
struct Setter {
    const char* pName;
    int (*pfnRun)(const cJSON* pReq);
    const char* pResultKey;   // "result" (1 done, 0 refused) or "errnum"
    void (*pfnAfter)();       // once the reply is built
};

const Setter kSetters[] = {
    {"set video CSC", set_csc, "result", nullptr},
    {"SetScaleIdx", set_scale, "result", nullptr},
    {"set local id", set_local_id, "result", nullptr},
    {"Set https and local id", set_https_and_local_id, "result", nullptr},
    {"set max permission id", set_permission, "result", nullptr},
    {"set source id", set_source, "result", nullptr},
    {"set video transtype", set_transport, "result", nullptr},
    {"set network", set_network, "result", nullptr},
    {"set defaults network", set_default_network, "result", nullptr},
    {"modify username", modify_username, "result", nullptr},
    {"login", login, "result", nullptr},
    {"logout", login, "result", nullptr},
    {"modify password", modify_password, "result", nullptr},
    {"set factory", done, "result", factory_reset},
    {"reboot", done, "result", reboot},
    {"remove bgimage", remove_bgimage, "result", nullptr},
    {"SetUpgradePic", upgrade_pic, "errnum", nullptr},
    {"SetUpgradeFW", upgrade_fw, "errnum", nullptr},
};

// ---- Dispatch ---------------------------------------------------------------------

void refused(cJSON* pReply, const char* pName)
{
    printf("[%s]: command_name=%s,result=0,return\n", __func__, pName);
    cJSON_AddNumberToObject(pReply, "result", 0);
}

// Fills the reply of a known command; false for an unknown one. *ppfnAfter
// gets what runs once the reply is out.
bool run(const char* pName, const cJSON* pReq, cJSON* pReply, void (**ppfnAfter)())
{
    // The three tables are searched in turn and the first equal name wins, so a name repeated in a
    // later table would never be reached.
    for (const Query& q : kQueries) {
        if (strcmp(pName, q.pName) != 0) continue;
        if (q.pfnBuild) q.pfnBuild(pReply);
        for (const Member& m : q.astFields)
            if (m.pKey) add_member(pReply, m);
        return true;
    }
    for (const SimpleSetter& s : kSimpleSetters) {
        if (strcmp(pName, s.pName) != 0) continue;
        if (s.pfnAccept && !s.pfnAccept(pReq)) {
            refused(pReply, pName);
            // True although refused: the command is known and its reply is complete. False would
            // make the caller report an unknown command.
            return true;
        }
        for (const Member& m : s.astMembers)
            if (m.pKey) take_member(pReq, m);
        cJSON_AddNumberToObject(pReply, "result", 1);
        MAIN_CONFIG_Update();
        return true;
    }
    for (const Setter& s : kSetters) {
        if (strcmp(pName, s.pName) != 0) continue;
        const int s32Result = s.pfnRun(pReq);
        // Only "result" treats 0 as a refusal. For "errnum" the 0 is a normal answer and is sent
        // as it is: "SetUpgradeFW" with an accepted file gives "errnum": 0. A refusal also returns
        // before *ppfnAfter is set, so no follow-up runs.
        if (strcmp(s.pResultKey, "result") == 0 && s32Result == 0) {
            refused(pReply, pName);
            return true;
        }
        cJSON_AddNumberToObject(pReply, s.pResultKey, s32Result);
        *ppfnAfter = s.pfnAfter;
        return true;
    }
    // Nothing has been added to pReply here; the caller drops it and builds a refusal instead.
    return false;
}

// The reply text into pOut, or false when it does not fit.
bool print_reply(const cJSON* pReply, char* pOut, size_t size)
{
    char* pText = cJSON_PrintUnformatted(pReply);
    // Strictly less, because the terminator needs a byte too: a buffer of 2048 takes a text of at
    // most 2047 characters. A null text, when cJSON could not allocate, counts as not fitting, and
    // pOut is then left untouched.
    const bool bFits = pText != nullptr && strlen(pText) < size;
    if (bFits) memcpy(pOut, pText, strlen(pText) + 1);
    cJSON_free(pText);
    return bFits;
}

// Builds a fresh object, so it also serves when the intended reply was too long. It calls itself
// at most once, since the second call has an empty name. That shortest reply is 25 characters; in
// a buffer under 26 bytes pOut keeps the empty text set by MAIN_Web_JsonCommand.
void reply_refused(const char* pName, char* pOut, size_t size)
{
    cJSON* pReply = cJSON_CreateObject();
    cJSON_AddStringToObject(pReply, "comhead", pName);
    cJSON_AddNumberToObject(pReply, "result", 0);
    // A name too long to repeat leaves the reply without it.
    if (!print_reply(pReply, pOut, size) && pName[0] != '\0') reply_refused("", pOut, size);
    cJSON_Delete(pReply);
}

}  // namespace

int MAIN_Web_LoginFlag() { return s_bLogin; }

int MAIN_Web_JsonCommand(const char* pData, size_t len, char* pOut, size_t size)
{
    // The one case without a reply: there is nowhere to write it.
    if (pOut == nullptr || size == 0) return -1;
    pOut[0] = '\0';
    // The request is not terminated, so the parser is given its length. Empty or unparsable input
    // leaves pReq null, which the cJSON type tests below answer with false and cJSON_Delete
    // accepts, so it ends in the refusal like a request without "comhead".
    cJSON* pReq = pData != nullptr && len > 0 ? cJSON_ParseWithLength(pData, len) : nullptr;
    const cJSON* pHead = cJSON_IsObject(pReq) ? cJSON_GetObjectItem(pReq, "comhead") : nullptr;
    if (!cJSON_IsString(pHead) || pHead->valuestring == nullptr) {
        printf("%s: no command in the request\n", __func__);
        reply_refused("", pOut, size);
        cJSON_Delete(pReq);
        return 0;
    }
    // Points into pReq, so the request must not be deleted before the last use of the name,
    // including the refusals below.
    const char* pName = pHead->valuestring;
    printf("name:%s\n", pName);
    // Answered outside the tables because its reply is the plain information text, not a JSON
    // object with "comhead".
    if (strcmp(pName, "getinfo") == 0) {
        MAIN_Web_Info(pOut, size);
        cJSON_Delete(pReq);
        return 0;
    }
    cJSON* pReply = cJSON_CreateObject();
    // Added before run() fills in the rest, which is what makes "comhead" the first member of the
    // reply.
    cJSON_AddStringToObject(pReply, "comhead", pName);
    void (*pfnAfter)() = nullptr;
    if (!run(pName, pReq, pReply, &pfnAfter)) {
        printf("[%s]: no this command:%s\n", __func__, pName);
        reply_refused(pName, pOut, size);
    } else if (!print_reply(pReply, pOut, size)) {
        printf("%s: the reply of %s does not fit %zu bytes\n", __func__, pName, size);
        reply_refused(pName, pOut, size);
    }
    cJSON_Delete(pReply);
    cJSON_Delete(pReq);
    // The reply is in pOut by now, but the caller sends it only after this function returns. A
    // follow-up therefore has to leave time for that, as WdtReboot does with its delay of about 1
    // s.
    if (pfnAfter) pfnAfter();
    return 0;
}
