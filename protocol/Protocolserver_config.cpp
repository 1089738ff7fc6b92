// The "config ..." commands: the single-value setters and queries as rows of
// two tables, the compound handlers, and their place in the dispatch order.
// Run on "protocolServer", one request at a time.
#include "protocol/Protocolserver_config.h"

#include "protocol/Protocolserver_frame.h"

#include <cstdio>
#include <cstring>

namespace {

using SetSlot = int (*ProtocolServerCallbacks::*)(void*, int);
using GetSlot = int (*ProtocolServerCallbacks::*)(void*, int*);

// A setter: one JSON number member handed to one slot.
struct SetterRow {
    // The key looked up at the top level of the request body. In the hdcp row, a body of {"hdcp":
    // 1} passes 1 to onsetHdcpMode.
    const char* pMember;
    // Which callback to run, held as a pointer to member. The table can therefore be a
    // compile-time constant, and the actual function is looked up in the server's callback record
    // on each request.
    SetSlot pfnSlot;
    // Number of the same callback as pfnSlot, in the form ProtocolRequest::need() takes. The two
    // must name one callback. Otherwise the check would cover one slot and the call would go
    // through another.
    int slot;
    const char* pMissing;  // printed when the member is missing or not a number
    bool bEmptyIsSilent;   // an empty slot gives 0 instead of -2
};

// Builds the member pointer and the slot number from the single name N, so they cannot drift
// apart. It also fixes bEmptyIsSilent to false, which is why the hdcp row, needing true, is
// spelled out by hand.
#define SET_ROW(N, M, MSG) \
    { M, &ProtocolServerCallbacks::N, PROTOCOL_SLOT_##N, MSG, false }

// Positions in kSetters, so both lists must keep the same order. Swapping two entries in just one
// of them still compiles, but makes a command read another command's member and call another
// command's slot.
enum SetterIndex {
    SET_HDCP,
    SET_OSD_COLOR,
    SET_OSD,
    SET_INFO_OSD,
    SET_ID,
    SET_SCALE,
    SET_PERMISSION,
    SET_ROTATE,
    SET_STRETCH,
    SET_IR_VOLTAGE,
    SET_DISPLAY,
    SET_LOST_TIME,
    SET_PWRLED,
    SET_BUTTONS,
    SET_IR_MODE,
    SET_OUTPUT,
    SET_MUTE,
    SET_PAUSE,
    SET_PROTOCOL,
    // Must stay last, because it sizes kSetters. An enumerator added without a row would leave the
    // final row zero-filled, with null pointers for its member and callback.
    SET_COUNT
};

constexpr SetterRow kSetters[SET_COUNT] = {
    {"hdcp", &ProtocolServerCallbacks::onsetHdcpMode, PROTOCOL_SLOT_onsetHdcpMode, "get hdcp err!", true},
    SET_ROW(onsetOsdColor, "color", "get color err!"),
    SET_ROW(onsetOsd, "osd", "get osd mode err!"),
    SET_ROW(onsetInfoOsd, "osdmode", "get infoosdmode err!"),
    SET_ROW(onsetId, "id", "get id err!"),
    SET_ROW(onsetScale, "scale", "get scale err!"),
    SET_ROW(onsetPermission, "permission", "get permission err!"),
    SET_ROW(onsetRotate, "rotate", "get rotate err!"),
    SET_ROW(onsetStretch, "stretch", "get stretch err!"),
    SET_ROW(onsetIrVoltage, "voltage", "get voltage err!"),
    SET_ROW(onsetDisplayMode, "display", "get display err!"),
    SET_ROW(onsetVideoLostTime, "time", "get time err!"),
    SET_ROW(onsetPwrLedMode, "led", "get led err!"),
    SET_ROW(onsetButtonsMode, "buttons", "get buttons err!"),
    SET_ROW(onsetIrMode, "ir", "get ir err!"),
    SET_ROW(onsetVideoOutput, "output", "get output err!"),
    SET_ROW(onsetVideoMute, "mute", "get mute err!"),
    SET_ROW(onsetVideoPause, "pause", "get pause err!"),
    SET_ROW(onsetVideoTransportProtocol, "protocol", "get protocol err!"),
};
#undef SET_ROW

// A query: one int from one slot, answered as {"deviceid", key: value}.
struct QueryRow {
    // The callback writes its value through the int pointer. Its own return value is not looked at
    // by run_query.
    GetSlot pfnSlot;
    int slot;
    // Name under which the payload object is attached to the reply, beside "ack". It is "info" in
    // these rows except for the id query, which uses "DevId", so clients have to look there for
    // the id.
    const char* pPayload;
    const char* pKey;
};

// Works like SET_ROW: one name yields both the callback pointer and its slot number, keeping the
// checked slot and the called slot identical.
#define GET_ROW(N, PAYLOAD, KEY) \
    { &ProtocolServerCallbacks::N, PROTOCOL_SLOT_##N, PAYLOAD, KEY }

// Positions in kQueries, under the same rule as SetterIndex: the order here and the order of the
// rows must match, and GET_COUNT stays last.
enum QueryIndex {
    GET_OSD,
    GET_INFO_OSD,
    GET_ID,
    GET_ROTATE,
    GET_STRETCH,
    GET_IR_VOLTAGE,
    GET_DISPLAY,
    GET_PWRLED,
    GET_BUTTONS,
    GET_IR_MODE,
    GET_OUTPUT,
    GET_MUTE,
    GET_PAUSE,
    GET_COUNT
};

constexpr QueryRow kQueries[GET_COUNT] = {
    GET_ROW(ongetOsd, "info", "osd"),
    GET_ROW(ongetInfoOsd, "info", "osdmode"),
    GET_ROW(ongetId, "DevId", "id"),
    GET_ROW(ongetRotate, "info", "rotate"),
    GET_ROW(ongetStretch, "info", "stretch"),
    GET_ROW(ongetIrVoltage, "info", "voltage"),
    GET_ROW(ongetDisplayMode, "info", "display"),
    GET_ROW(ongetPwrLedMode, "info", "led"),
    GET_ROW(ongetButtonsMode, "info", "buttons"),
    GET_ROW(ongetIrMode, "info", "ir"),
    GET_ROW(ongetVideoOutput, "info", "output"),
    GET_ROW(ongetVideoMute, "info", "mute"),
    GET_ROW(ongetVideoPause, "info", "pause"),
};
#undef GET_ROW

// Shared body of the table-driven setters. It checks the slots, parses the body, reads one number
// and calls the callback. A reply is written just on that last path; the earlier returns leave the
// reply buffer untouched and report through the return code.
int run_setter(const SetterRow& row, ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    // need() also fails when slot 0 or 1 is empty, so a row with bEmptyIsSilent returns 0 in those
    // cases too, not just when its own callback is absent.
    if (r.need({row.slot}) != 0) return row.bEmptyIsSilent ? 0 : -2;
    const cJSON* body = r.body();
    if (body == nullptr) return -1;
    int v = 0;
    // Presence is judged by the returned bool and not by the value, so an explicit 0 in the
    // request is accepted and handed on. A member such as "rotate": "1" is a string, not a number,
    // and ends here with -1.
    if (!protocol_member_int(body, row.pMember, &v)) return protocol_body_error(row.pMissing);
    // A negative callback result becomes the status "failure" inside the reply. The handler's own
    // return value tells how writing the reply went, not whether the setting was applied.
    return r.ackResult((r.cb.*row.pfnSlot)(r.user, v));
}

// Shared body of the table-driven queries. The request body is never parsed, so a query works
// without one. For the rotate row and a value of 2, the "info" object carries the device id and
// "rotate": 2.
int run_query(const QueryRow& row, ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    if (int e = r.need({row.slot})) return e;
    // Starts at -1 so that a callback which writes nothing is reported to the client as -1, not as
    // an undefined value.
    int v = -1;
    (r.cb.*row.pfnSlot)(r.user, &v);
    // Fetched once and used twice: for the payload's deviceid and, through the pointer given to
    // answer(), for the acknowledgement. Without that pointer ack() would call the device info
    // callback a second time.
    ProtocolDeviceInfo info;
    r.deviceInfo(&info);
    return r.answer(ProtocolPayload().field("deviceid", info.deviceid).number(row.pKey, v).take(), row.pPayload,
                    &info);
}

// Turns a table row into a function of its own, because a dispatch row stores a plain function
// pointer and has no room for an index. config_set_value<SET_ROTATE>, for instance, always runs
// kSetters[7].
template <int I>
int config_set_value(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    return run_setter(kSetters[I], s, h, req, reply, size);
}

// The query counterpart of config_set_value. config_get_value<GET_ROTATE> runs kQueries[3]; the
// index differs from the setter's, so the two enums are not interchangeable.
template <int I>
int config_get_value(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    return run_query(kQueries[I], s, h, req, reply, size);
}

// The protocol's names of the encoder's codes.
bool code_of(const char* pText, std::initializer_list<const char*> names, int* pCode)
{
    // Codes count from 1 in list order: with {"H264", "H265"}, the text "H265" gives 2. The order
    // of the names at a call is therefore part of the meaning and must not be rearranged.
    int c = 1;
    for (const char* n : names) {
        // The comparison is exact and case-sensitive, so "h264" is not found. On no match the
        // function returns false and leaves *pCode as it was.
        if (strcmp(pText, n) == 0) {
            *pCode = c;
            return true;
        }
        ++c;
    }
    return false;
}

}  // namespace

// Merges two records in one payload: addresses, mac, http port and the static flag come from the
// net callback, the rest from the device info. The static flag is reduced to 0 or 1 here, so a
// stored 5 is sent as 1.
int config_get_device(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    if (int e = r.need({PROTOCOL_SLOT_ongetNet})) return e;
    ProtocolNetParams net = r.fetch(&ProtocolServerCallbacks::ongetNet);
    ProtocolDeviceInfo d;
    r.deviceInfo(&d);
    // The chain needs no checks between its calls, since the builder remembers a failed addition.
    // take() then yields null and answer() returns -1 without writing a reply.
    cJSON* payload = ProtocolPayload()
                         .field("deviceid", d.deviceid)
                         .field("devtype", d.devtype)
                         .field("alias", d.alias)
                         .field("chip", d.chip)
                         .number("id", d.id)
                         .number("static", net.static_ != 0 ? 1 : 0)
                         .field("devaddr", net.devaddr)
                         .field("devnetmask", net.devnetmask)
                         .field("devgateway", net.devgateway)
                         .field("devmac", net.devmac)
                         .field("status", d.status)
                         .field("version", d.version)
                         .ints("up", d.up, 3)
                         .number("voltage", d.voltage)
                         .number("lcd", d.lcd)
                         .number("led", d.led)
                         .number("edid", d.edid)
                         .number("audioinput", d.audioinput)
                         .field("tx", d.tx)
                         .number("scale", d.scale)
                         .number("videomode", d.videomode)
                         .number("button", d.button)
                         .number("ir", d.ir)
                         .number("rotate", d.rotate)
                         .number("osd", d.osd)
                         .number("videooutput", d.videooutput)
                         .number("videomute", d.videomute)
                         .number("videopause", d.videopause)
                         .number("osp", d.osp)
                         .number("httpport", net.httpport)
                         .number("stretch", d.stretch)
                         .number("protocol", d.protocol)
                         .number("color", d.color)
                         .number("videolosttimeout", d.videolosttimeout)
                         .number("osdmode", d.osdmode)
                         .take();
    return r.answer(payload, "device", &d);
}

// Numbers in this payload travel as decimal text, so an fps of 30 is sent as "30". Code 1 selects
// "H264" or "CBR", and any other value, 0 included, is shown as "H265" or "VBR". These codes agree
// with those config_set_tx_params stores.
int config_get_tx_params(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    if (int e = r.need({PROTOCOL_SLOT_ongetEncodeparams})) return e;
    ProtocolEncodeParams p = r.fetch(&ProtocolServerCallbacks::ongetEncodeparams);
    ProtocolDeviceInfo d;
    r.deviceInfo(&d);
    // The audio codec is always reported as PCM, whatever the record says.
    cJSON* payload = ProtocolPayload()
                         .field("alias", d.alias)
                         .field("deviceid", d.deviceid)
                         .text("enctype", p.enctype == 1 ? "H264" : "H265")
                         .decimal("encres", p.encres)
                         .decimal("fps", p.fps)
                         .text("ratecontrol", p.ratecontrol == 1 ? "CBR" : "VBR")
                         .decimal("bitrate", p.bitrate)
                         .decimal("audioinput", p.audioinput)
                         .text("audiocodec", "PCM")
                         .decimal("audiofreq", p.audiofreq)
                         .decimal("audiobitrate", p.audiobitrate)
                         .field("videoresstatus", p.videoresstatus)
                         .field("hdcpstatus", p.hdcpstatus)
                         .take();
    return r.answer(payload, "txparams", &d);
}

int config_set_tx_params(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    // An empty slot gives 0 here, with no reply written, where most other compound handlers pass
    // on the -2 from need().
    if (r.need({PROTOCOL_SLOT_onsetEncodeparams}) != 0) return 0;
    const cJSON* o = r.bodyObject("txparams", "get request err!");
    if (o == nullptr) return -1;
    ProtocolEncodeParams p;
    // The request does not carry every field of the record, for example videoresstatus and
    // hdcpstatus. Clearing it first means the callback sees zeros there and not leftover stack
    // contents.
    memset(&p, 0, sizeof p);
    char azEnc[32], azRate[32], azAudio[32];
    // Every listed member is required. Evaluation stops at the first one that fails, and the
    // callback is not called, so a partial request changes nothing. The same message is printed
    // whichever member was at fault.
    if (!protocol_member_text(o, "enctype", azEnc) || !protocol_member_decimal(o, "encres", &p.encres) ||
        !protocol_member_decimal(o, "fps", &p.fps) || !protocol_member_text(o, "ratecontrol", azRate) ||
        !protocol_member_decimal(o, "bitrate", &p.bitrate) ||
        !protocol_member_decimal(o, "audioinput", &p.audioinput) || !protocol_member_text(o, "audiocodec", azAudio) ||
        !protocol_member_decimal(o, "audiofreq", &p.audiofreq) ||
        !protocol_member_decimal(o, "audiobitrate", &p.audiobitrate))
        return protocol_body_error("get cmd err!");
    // Only these names are taken; "PCM", which the query reports, is not.
    if (!code_of(azEnc, {"H264", "H265"}, &p.enctype) || !code_of(azRate, {"CBR", "VBR"}, &p.ratecontrol) ||
        !code_of(azAudio, {"AAC"}, &p.audiocodec)) {
        // All three texts have been read by this point, so the line can show them together even
        // though just one may be wrong. The client gets no acknowledgement, only the -1 return. A
        // request with "H265", "CBR" and "AAC" passes with codes 2, 1 and 1.
        printf("txparams enctype(%s) ratecontrol(%s) audiocodec(%s) err!\n", azEnc, azRate, azAudio);
        return -1;
    }
    return r.ackResult(r.cb.onsetEncodeparams(r.user, &p));
}

int config_get_rx_params(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    // Both slots are checked before either is fetched, because the payload needs the decoder
    // record and the net addresses. If one is empty, the whole query ends with -2 and no partial
    // reply is sent.
    if (int e = r.need({PROTOCOL_SLOT_ongetDecodeparams, PROTOCOL_SLOT_ongetNet})) return e;
    ProtocolDecodeParams p = r.fetch(&ProtocolServerCallbacks::ongetDecodeparams);
    ProtocolNetParams net = r.fetch(&ProtocolServerCallbacks::ongetNet);
    ProtocolDeviceInfo d;
    r.deviceInfo(&d);
    // Two number formats are mixed and clients depend on which is which. The picture values luma
    // to videoformat are sent as text, so 50 becomes "50", while id, button, ir, voltage, lcd,
    // led, osd and rotate are JSON numbers.
    cJSON* payload = ProtocolPayload()
                         .field("alias", d.alias)
                         .field("deviceid", d.deviceid)
                         .number("id", d.id)
                         .field("devaddr", net.devaddr)
                         .field("devnetmask", net.devnetmask)
                         .field("devgateway", net.devgateway)
                         .decimal("luma", p.luma)
                         .decimal("contrast", p.contrast)
                         .decimal("hue", p.hue)
                         .decimal("saturation", p.saturation)
                         .decimal("videoformat", p.videoformat)
                         .field("videoresstatus", p.videoresstatus)
                         .field("hdcpstatus", p.hdcpstatus)
                         .number("button", p.button)
                         .number("ir", p.ir)
                         .number("voltage", p.voltage)
                         .number("lcd", p.lcd)
                         .number("led", p.led)
                         .number("osd", p.osd)
                         .number("rotate", p.rotate)
                         .take();
    return r.answer(payload, "rxparams", &d);
}

int config_set_rx_params(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    if (int e = r.need({PROTOCOL_SLOT_onsetDecodeparams})) return e;
    const cJSON* o = r.bodyObject("rxparams", "get rxparams err!");
    if (o == nullptr) return -1;
    ProtocolDecodeParams p;
    // Only the five picture values are read below. The other fields of the record, such as button,
    // ir or rotate, reach the callback as 0.
    memset(&p, 0, sizeof p);
    // Nothing is printed here on failure because protocol_member_decimals already names the member
    // it stopped at. Members are tried in list order, and all five must be present.
    if (!protocol_member_decimals(o, {{"luma", &p.luma},
                                      {"contrast", &p.contrast},
                                      {"hue", &p.hue},
                                      {"saturation", &p.saturation},
                                      {"videoformat", &p.videoformat}}))
        return -1;
    return r.ackResult(r.cb.onsetDecodeparams(r.user, &p));
}

int config_set_alias(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    if (int e = r.need({PROTOCOL_SLOT_onsetAlias})) return e;
    // The name sits one level down, as in {"alias": {"name": "Lobby"}}. bodyObject() prints either
    // the parse error or the given message, so the null return needs no further output.
    const cJSON* o = r.bodyObject("alias", "get request err!");
    if (o == nullptr) return -1;
    // Lives on the stack, so the pointer given to the callback is valid just for that call. A
    // callback that wants to keep the name has to copy it.
    char azName[32];
    if (!protocol_member_text(o, "name", azName)) return protocol_body_error("get cmd err!");
    return r.ackResult(r.cb.onsetAlias(r.user, azName));
}

// The command text alone is enough: body() is not called, so whatever JSON accompanies the request
// is neither parsed nor checked.
int config_remove_alias(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    if (int e = r.need({PROTOCOL_SLOT_onremoveAlias})) return e;
    return r.ackResult(r.cb.onremoveAlias(r.user, ""));
}

// Unlike config_get_device, this sends the static flag unchanged and as text. A stored 5 appears
// here as "5", but there as the number 1.
int config_get_net_params(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    if (int e = r.need({PROTOCOL_SLOT_ongetNet})) return e;
    ProtocolNetParams net = r.fetch(&ProtocolServerCallbacks::ongetNet);
    cJSON* payload = ProtocolPayload()
                         .decimal("hdcpserver", net.hdcpserver)
                         .decimal("static", net.static_)
                         .field("devaddr", net.devaddr)
                         .field("devnetmask", net.devnetmask)
                         .field("devgateway", net.devgateway)
                         .field("devmac", net.devmac)
                         .take();
    // No device info was fetched for this payload, so none is passed and ack() obtains it itself
    // for the deviceid.
    return r.answer(payload, "netparams");
}

int config_set_net_params(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    if (int e = r.need({PROTOCOL_SLOT_onsetNet})) return e;
    // Text that does not parse as JSON still ends with -1 and no reply. The "failure" answer below
    // is for a body that parses but lacks a needed member.
    const cJSON* body = r.body();
    if (body == nullptr) return -1;
    ProtocolNetParams net;
    // httpport is not among the members read below, so the callback receives 0 in it.
    memset(&net, 0, sizeof net);
    int hdcp = 0, stat = 0;
    // The one setter that answers, also when its body is wrong.
    const cJSON* o = protocol_member_object(body, "netparams");
    // Serves as both flag and message: null after the chain means every member was read. Since the
    // chain is else-if, the first failing step decides the text, and later members are not
    // touched.
    const char* pMissing = nullptr;
    if (o == nullptr)
        pMissing = "get request err!";
    else if (!protocol_member_decimal(o, "hdcpserver", &hdcp))
        pMissing = "get hdcpserver err!";
    else if (!protocol_member_decimal(o, "static", &stat))
        pMissing = "get static err!";
    else if (!protocol_member_text(o, "devaddr", net.devaddr) ||
             !protocol_member_text(o, "devnetmask", net.devnetmask) ||
             !protocol_member_text(o, "devgateway", net.devgateway) || !protocol_member_text(o, "devmac", net.devmac))
        pMissing = "get cmd err!";
    if (pMissing != nullptr) {
        // Called for its printed line only. Its -1 is dropped because the handler returns the
        // outcome of the acknowledgement instead.
        protocol_body_error(pMissing);
        return r.ack("failure");
    }
    // Only an exact 1 switches the option on, so a request with 2 is stored as 0. This is stricter
    // than config_get_device, which reports any nonzero static flag as 1.
    net.hdcpserver = hdcp == 1 ? 1 : 0;
    net.static_ = stat == 1 ? 1 : 0;
    return r.ackResult(r.cb.onsetNet(r.user, &net));
}

const ProtocolDispatchTable& protocol_config_rows()
{
    // Order matters for the CONTAINS rows. "config set osd color" contains the text "config set
    // osd", so its row has to come first or the shorter one could claim the command. "config set
    // rxid" and "config set id" share one setter row, so a change to SET_ID affects both.
    static const ProtocolDispatchRow rows[] = {
        {PROTOCOL_MATCH_CONTAINS, "config get device", config_get_device},
        {PROTOCOL_MATCH_CONTAINS, "config set hdcp mode", config_set_value<SET_HDCP>},
        {PROTOCOL_MATCH_CONTAINS, "config get tx params", config_get_tx_params},
        {PROTOCOL_MATCH_CONTAINS, "config set tx params", config_set_tx_params},
        {PROTOCOL_MATCH_CONTAINS, "config get rx params", config_get_rx_params},
        {PROTOCOL_MATCH_CONTAINS, "config set rx params", config_set_rx_params},
        {PROTOCOL_MATCH_CONTAINS, "config set alias", config_set_alias},
        {PROTOCOL_MATCH_CONTAINS, "config set osd color", config_set_value<SET_OSD_COLOR>},
        {PROTOCOL_MATCH_CONTAINS, "config set osd", config_set_value<SET_OSD>},
        {PROTOCOL_MATCH_CONTAINS, "config get osd", config_get_value<GET_OSD>},
        {PROTOCOL_MATCH_EQUALS, "config set info osd", config_set_value<SET_INFO_OSD>},
        {PROTOCOL_MATCH_EQUALS, "config get info osd", config_get_value<GET_INFO_OSD>},
        {PROTOCOL_MATCH_CONTAINS, "config set rxid", config_set_value<SET_ID>},
        {PROTOCOL_MATCH_CONTAINS, "config set rx scale", config_set_value<SET_SCALE>},
        {PROTOCOL_MATCH_CONTAINS, "config set rx permission", config_set_value<SET_PERMISSION>},
        {PROTOCOL_MATCH_CONTAINS, "config set id", config_set_value<SET_ID>},
        {PROTOCOL_MATCH_CONTAINS, "config get id", config_get_value<GET_ID>},
        {PROTOCOL_MATCH_CONTAINS, "config set rotate", config_set_value<SET_ROTATE>},
        {PROTOCOL_MATCH_CONTAINS, "config get rotate", config_get_value<GET_ROTATE>},
        {PROTOCOL_MATCH_CONTAINS, "config set stretch", config_set_value<SET_STRETCH>},
        {PROTOCOL_MATCH_CONTAINS, "config get stretch", config_get_value<GET_STRETCH>},
        {PROTOCOL_MATCH_CONTAINS, "config set ir voltage", config_set_value<SET_IR_VOLTAGE>},
        {PROTOCOL_MATCH_CONTAINS, "config get ir voltage", config_get_value<GET_IR_VOLTAGE>},
        {PROTOCOL_MATCH_CONTAINS, "config set display mode", config_set_value<SET_DISPLAY>},
        {PROTOCOL_MATCH_CONTAINS, "config get display mode", config_get_value<GET_DISPLAY>},
        {PROTOCOL_MATCH_CONTAINS, "config set video lost time", config_set_value<SET_LOST_TIME>},
        {PROTOCOL_MATCH_CONTAINS, "config set pwrled mode", config_set_value<SET_PWRLED>},
        {PROTOCOL_MATCH_CONTAINS, "config get pwrled mode", config_get_value<GET_PWRLED>},
        {PROTOCOL_MATCH_CONTAINS, "config set buttons mode", config_set_value<SET_BUTTONS>},
        {PROTOCOL_MATCH_CONTAINS, "config get buttons mode", config_get_value<GET_BUTTONS>},
        {PROTOCOL_MATCH_CONTAINS, "config set ir mode", config_set_value<SET_IR_MODE>},
        {PROTOCOL_MATCH_CONTAINS, "config get ir mode", config_get_value<GET_IR_MODE>},
        {PROTOCOL_MATCH_CONTAINS, "config set video output", config_set_value<SET_OUTPUT>},
        {PROTOCOL_MATCH_CONTAINS, "config get video output", config_get_value<GET_OUTPUT>},
        {PROTOCOL_MATCH_CONTAINS, "config set video mute", config_set_value<SET_MUTE>},
        {PROTOCOL_MATCH_CONTAINS, "config get video mute", config_get_value<GET_MUTE>},
        {PROTOCOL_MATCH_CONTAINS, "config set video pause", config_set_value<SET_PAUSE>},
        {PROTOCOL_MATCH_CONTAINS, "config get video pause", config_get_value<GET_PAUSE>},
        {PROTOCOL_MATCH_CONTAINS, "config set video transport protocol", config_set_value<SET_PROTOCOL>},
        {PROTOCOL_MATCH_CONTAINS, "config remove alias", config_remove_alias},
        {PROTOCOL_MATCH_CONTAINS, "config get net params", config_get_net_params},
        {PROTOCOL_MATCH_CONTAINS, "config set net params", config_set_net_params},
    };
    // Adding or removing a row stops the build until this count is changed too, a reminder that
    // other places describe these commands by row number.
    static_assert(sizeof rows / sizeof rows[0] == 42, "the config commands are rows 1-42");
    // Static like the rows it points to, so the returned reference and the pointer inside it stay
    // valid after the function returns.
    static const ProtocolDispatchTable t{rows, sizeof rows / sizeof rows[0]};
    return t;
}
