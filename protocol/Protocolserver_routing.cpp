// Routing, tunnel data, video wall, firmware chunks, EDID and device actions:
// the four routing families as rows of one table (family x verb), the other
// handlers, and their place in the dispatch order. Run on "protocolServer",
// one request at a time.
#include "protocol/Protocolserver_routing.h"

#include "protocol/Protocolserver_frame.h"
#include "protocol/base64.h"

#include <cstdio>
#include <cstring>

namespace {

// Each handler here turns one request into a callback call and a reply. It builds a
// ProtocolRequest on its own stack and calls need() before it uses a slot. It then reads the body
// if the command has one, fills a zeroed record, calls the slot and replies through ackResult() or
// answer(). Routing commands reach three shared functions through the routing template, which
// picks their row of kFamilies; the other commands have handlers of their own.
// protocol_routing_rows() ties the command texts to these functions. Nothing is kept between
// requests, so a handler depends only on its arguments and the constant tables.
const char kNoSource[] = "000000000000";

// ---- The routing families ---------------------------------------------------

using MatrixSlot = int (*ProtocolServerCallbacks::*)(void*, ProtocolMatrixSource*);

// These values index astVerb, and the rows of kFamilies are filled by position. A verb added or
// moved here needs the same change in all four rows, or commands would call the wrong slot.
enum RoutingVerb { VERB_GET, VERB_SET, VERB_SET_V2, VERB_SET_V3, VERB_FIX, VERB_CLEAR, VERB_COUNT };

struct RoutingSlot {
    MatrixSlot pfnSlot;  // null: the family has no such verb
    // The number need() checks before pfnSlot is called, so both must refer to the same callback.
    int slot;
    const char* pPrint;  // printed on a line first, or null
};

struct RoutingFamily {
    const char* pObject;  // the body object and the query's payload
    RoutingSlot astVerb[VERB_COUNT];
};

// Member pointer and slot number are both made from the one name N, so the slot that is checked
// and the slot that is called cannot drift apart.
#define ROUTE(N, PRINT) \
    { &ProtocolServerCallbacks::N, PROTOCOL_SLOT_##N, PRINT }
// The -1 lies outside the slot range 0..77; it only fills the place of a verb the family lacks.
#define NO_ROUTE \
    { nullptr, -1, nullptr }

// The order must match the rows of kFamilies, as routing() uses these values to index it.
enum RoutingFamilyIndex { FAMILY_VIDEO, FAMILY_SERIAL, FAMILY_IR, FAMILY_USB, FAMILY_COUNT };

// The USB family has no query command; its clear still reads slot 63 first.
const RoutingFamily kFamilies[FAMILY_COUNT] = {
    {"rxsource",
     {ROUTE(ongetMatrix, nullptr), ROUTE(onsetMatrix, nullptr), ROUTE(onsetMatrixV2, nullptr),
      ROUTE(onsetMatrixV3, nullptr), ROUTE(onsetFixMatrix, nullptr), ROUTE(onclearMatrix, nullptr)}},
    {"serialsource",
     {ROUTE(ongetSerialMatrix, nullptr), ROUTE(onsetSerialMatrix, nullptr), ROUTE(onsetSerialMatrixV2, nullptr),
      NO_ROUTE, ROUTE(onsetFixSerialMatrix, "serial_matrix_fix_set"), ROUTE(onclearSerialMatrix, nullptr)}},
    {"irsource",
     {ROUTE(ongetIrMatrix, nullptr), ROUTE(onsetIrMatrix, nullptr), ROUTE(onsetIrMatrixV2, nullptr), NO_ROUTE,
      ROUTE(onsetFixIrMatrix, "ir_matrix_fix_set"), ROUTE(onclearIrMatrix, nullptr)}},
    {"usbsource",
     {ROUTE(ongetUsbMatrix, nullptr), ROUTE(onsetUsbMatrix, "usb_matrix_set"),
      ROUTE(onsetUsbMatrixV2, "usb_matrix_set_v2"), NO_ROUTE, ROUTE(onsetFixUsbMatrix, "usb_matrix_fix_set"),
      ROUTE(onclearUsbMatrix, nullptr)}},
};
#undef ROUTE
#undef NO_ROUTE

// Answers with this decoder's id and the id of its source. fetch() drops the callback's result and
// zeroes the record first, so a callback that fills nothing leaves valid at 0 and the reply
// carries kNoSource.
int routing_get(const RoutingFamily& f, ProtocolRequest& r)
{
    const RoutingSlot& get = f.astVerb[VERB_GET];
    // need() also checks slots 0 and 1 itself, so the deviceInfo() call below is covered although
    // only the family's slot is listed. Its -2 goes back to the caller unchanged.
    if (int e = r.need({get.slot})) return e;
    ProtocolMatrixSource src = r.fetch(get.pfnSlot);
    ProtocolDeviceInfo d;
    r.deviceInfo(&d);
    ProtocolPayload payload;
    payload.field("rxid", d.deviceid);
    // Whatever text a record without a source holds, it reads as none.
    if (src.valid != 0)
        payload.field("txid", src.txid);
    else
        payload.text("txid", kNoSource);
    // Passing &d lets the acknowledgement take its deviceid from the record already read, so it
    // matches rxid and slot 1 is not asked again. A payload that failed to build arrives as null
    // and gives -1.
    return r.answer(payload.take(), f.pObject, &d);
}

// Serves the set, v2, v3 and fix verbs, which differ only in the slot called and the line printed.
// A body without the family's object or without a text "txid" ends in -1, with neither the
// callback called nor an acknowledgement written.
int routing_set(const RoutingFamily& f, RoutingVerb v, ProtocolRequest& r)
{
    const RoutingSlot& set = f.astVerb[v];
    if (int e = r.need({set.slot})) return e;
    // Printed after the slot check but before the body is parsed, so the line also appears for a
    // request whose body is then refused.
    if (set.pPrint != nullptr) printf("%s\n", set.pPrint);
    const cJSON* o = r.bodyObject(f.pObject, "get request err!");
    if (o == nullptr) return -1;
    ProtocolMatrixSource src;
    memset(&src, 0, sizeof src);
    // txid holds 32 bytes with its terminator, so a longer text is cut to 31 characters rather
    // than refused.
    if (!protocol_member_text(o, "txid", src.txid)) return protocol_body_error("get cmd err!");
    src.valid = 1;
    return r.ackResult((r.cb.*set.pfnSlot)(r.user, &src));
}

// Both slots are required, since the get slot is called as well: a table with only the clear slot
// set gives -2.
int routing_clear(const RoutingFamily& f, ProtocolRequest& r)
{
    const RoutingSlot& get = f.astVerb[VERB_GET];
    const RoutingSlot& clear = f.astVerb[VERB_CLEAR];
    if (int e = r.need({get.slot, clear.slot})) return e;
    // The current source is read first; the clear slot gets none.
    ProtocolMatrixSource src = r.fetch(get.pfnSlot);
    // Wipes what the get slot wrote, so the clear slot receives valid 0 and the text of twelve
    // zeros, whatever source was set before.
    memset(&src, 0, sizeof src);
    snprintf(src.txid, sizeof src.txid, "%s", kNoSource);
    return r.ackResult((r.cb.*clear.pfnSlot)(r.user, &src));
}

// Family and verb are template arguments so that each pair becomes a plain function with the
// handler signature, which a dispatch row can point to. For example, routing<FAMILY_IR, VERB_FIX>
// uses kFamilies[2].astVerb[4], which is onsetFixIrMatrix.
template <int F, int V>
int routing(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    // Checks the ranges only. A pair marked NO_ROUTE, such as FAMILY_SERIAL with VERB_SET_V3,
    // compiles too, so it must be kept out of the dispatch rows.
    static_assert(F >= 0 && F < FAMILY_COUNT && V >= 0 && V < VERB_COUNT, "a family's verb");
    ProtocolRequest r(s, h, req, reply, size);
    const RoutingFamily& f = kFamilies[F];
    if (V == VERB_GET) return routing_get(f, r);
    if (V == VERB_CLEAR) return routing_clear(f, r);
    return routing_set(f, static_cast<RoutingVerb>(V), r);
}

// ---- Body helpers ---------------------------------------------------------------

// The "data" text decoded into `pu8Out` (zeroed, PROTOCOL_CHUNK_MAX bytes).
// -2 when the member is missing or not a text, -1 when it does not decode
// (length not a multiple of 4, or more bytes than the buffer holds), else the
// decoded byte count.
int decode_data(const cJSON* body, unsigned char* pu8Out)
{
    // Cleared before any check, so the bytes after the decoded ones are zero and a failed decode
    // leaves no stale stack data.
    memset(pu8Out, 0, PROTOCOL_CHUNK_MAX);
    const cJSON* d = cJSON_GetObjectItem(body, "data");
    // cJSON_IsString gives false for a null item, so this one test covers both a missing member
    // and one of another type.
    if (!cJSON_IsString(d) || d->valuestring == nullptr) return -2;
    // 2000 characters decode to at most 1500 bytes and just fit. 2004 characters give at least
    // 1501 even with two "=" at the end, and are refused.
    int n = base64_decode_tavik(pu8Out, PROTOCOL_CHUNK_MAX, d->valuestring, strlen(d->valuestring));
    if (n < 0) printf("data of %zu characters does not decode into %d bytes\n", strlen(d->valuestring),
                      PROTOCOL_CHUNK_MAX);
    return n;
}

using DataSlot = int (*ProtocolServerCallbacks::*)(void*, const unsigned char*, unsigned char);

// "serial data" and "ir data": the bytes go whole or not at all, as the
// slot's count is 8 bits wide.
int tunnel_data(DataSlot pfnSlot, int slot, ProtocolServer* s, RequestHead* h, const char* req, char* reply,
                size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    if (int e = r.need({slot})) return e;
    const cJSON* body = r.body();
    if (body == nullptr) return -1;
    unsigned char au8Data[PROTOCOL_CHUNK_MAX];
    int n = decode_data(body, au8Data);
    // Only -2 needs a message here; decode_data() has already printed one for -1.
    if (n == -2) return protocol_body_error("get cmd err!");
    if (n < 0) return -1;
    // Must come before the cast below: 256 bytes would otherwise reach the callback as a count of
    // 0.
    if (n > PROTOCOL_TUNNEL_DATA_MAX) {
        printf("data of %d bytes is over %d, refused\n", n, PROTOCOL_TUNNEL_DATA_MAX);
        return -1;
    }
    // The bytes lie in this function's stack buffer, so the pointer is valid only until the
    // callback returns.
    return r.ackResult((r.cb.*pfnSlot)(r.user, au8Data, static_cast<unsigned char>(n)));
}

// ---- Device actions ---------------------------------------------------------------

using ActionSlot = int (*ProtocolServerCallbacks::*)(void*);

template <ActionSlot A, int I>
int device_action(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    if (int e = r.need({I})) return e;
    return r.ackResult((r.cb.*A)(r.user));
}

#define DEVICE_ACTION(N) device_action<&ProtocolServerCallbacks::N, PROTOCOL_SLOT_##N>

}  // namespace

// ---- Serial parameters --------------------------------------------------------------

int serial_get_params(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    if (int e = r.need({PROTOCOL_SLOT_ongetSerialparams})) return e;
    ProtocolSerialParams p = r.fetch(&ProtocolServerCallbacks::ongetSerialparams);
    // take() passes the object out before the temporary ProtocolPayload is destroyed at the end of
    // this statement; answer() then takes it over. The numbers go out as decimal texts, the same
    // form serial_set_params() reads.
    cJSON* payload = ProtocolPayload()
                         .decimal("baudrate", p.baudrate)
                         .decimal("databits", p.databits)
                         .decimal("parity", p.parity)
                         .decimal("stopbits", p.stopbits)
                         .take();
    return r.answer(payload, "serialparams");
}

// All four members are required, and each must be a JSON string: "9600" is accepted, the bare
// number 9600 is not.
int serial_set_params(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    if (int e = r.need({PROTOCOL_SLOT_onsetSerialparams})) return e;
    const cJSON* o = r.bodyObject("serialparams", "get serialparams err!");
    if (o == nullptr) return -1;
    ProtocolSerialParams p;
    memset(&p, 0, sizeof p);
    // The first bad member stops the chain, so the callback never sees a partly filled record.
    if (!protocol_member_decimal(o, "baudrate", &p.baudrate) || !protocol_member_decimal(o, "databits", &p.databits) ||
        !protocol_member_decimal(o, "parity", &p.parity) || !protocol_member_decimal(o, "stopbits", &p.stopbits))
        return protocol_body_error("get cmd err!");
    return r.ackResult(r.cb.onsetSerialparams(r.user, &p));
}

// ---- Tunnel data ------------------------------------------------------------------------

int serial_data(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    return tunnel_data(&ProtocolServerCallbacks::onrecvSerialData, PROTOCOL_SLOT_onrecvSerialData, s, h, req, reply,
                       size);
}

int ir_data(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    return tunnel_data(&ProtocolServerCallbacks::onrecvIrData, PROTOCOL_SLOT_onrecvIrData, s, h, req, reply, size);
}

// ---- Video wall ---------------------------------------------------------------------------

int ir_vw_set(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    if (int e = r.need({PROTOCOL_SLOT_onsetVideoWall})) return e;
    const cJSON* o = r.bodyObject("vwsource", "get vwsource err!");
    if (o == nullptr) return -1;
    // Filled in a fixed order: the two texts, then the eight numbers. The first member that fails
    // ends the request before the callback is called. Each text has its own message here, while
    // protocol_member_decimals() prints the name of the failing number itself, so that path only
    // returns -1.
    ProtocolVideoWall w;
    memset(&w, 0, sizeof w);
    if (!protocol_member_text(o, "txid", w.txid)) return protocol_body_error("get txid err!");
    if (!protocol_member_text(o, "deviceid", w.deviceid)) return protocol_body_error("get deviceid err!");
    // "wigth" is how the controllers spell it.
    if (!protocol_member_decimals(o, {{"wigth", &w.width},
                      {"height", &w.height},
                      {"horcut", &w.horcut},
                      {"vercut", &w.vercut},
                      {"row", &w.row},
                      {"column", &w.column},
                      {"x", &w.x},
                      {"y", &w.y}}))
        return -1;
    return r.ackResult(r.cb.onsetVideoWall(r.user, &w));
}

// A named wrapper around the shared action template, so this command also has a handler that the
// header can declare.
int ir_vw_remove(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    return DEVICE_ACTION(onremoveVideoWall)(s, h, req, reply, size);
}

// Reads the same body object name as ir_vw_set() but fills another record: it needs deviceid and
// the four sizes, and no txid.
int vw_set_bezel(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    if (int e = r.need({PROTOCOL_SLOT_onsetVideoWallBezel})) return e;
    const cJSON* o = r.bodyObject("vwsource", "get vwsource err!");
    if (o == nullptr) return -1;
    ProtocolVideoWallBezel b;
    memset(&b, 0, sizeof b);
    if (!protocol_member_text(o, "deviceid", b.deviceid)) return protocol_body_error("get deviceid err!");
    if (!protocol_member_decimals(o, {{"view_width", &b.view_width},
                      {"outer_width", &b.outer_width},
                      {"view_height", &b.view_height},
                      {"outer_height", &b.outer_height}}))
        return -1;
    return r.ackResult(r.cb.onsetVideoWallBezel(r.user, &b));
}

// ---- Firmware chunks ------------------------------------------------------------------------

int update_rx(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    // Handles both "update rx" and "update tx". A missing member gives -1 with no acknowledgement,
    // whereas data that does not decode or a length that does not fit is acknowledged as
    // "failure".
    ProtocolRequest r(s, h, req, reply, size);
    if (int e = r.need({PROTOCOL_SLOT_onupdateFirmware})) return e;
    const cJSON* body = r.body();
    if (body == nullptr) return -1;
    ProtocolUpdateChunk c;
    // Also leaves c.data null until the length has been checked.
    memset(&c, 0, sizeof c);
    if (!protocol_member_decimal(body, "count", &c.count)) return protocol_body_error("get count err!");
    if (!protocol_member_decimal(body, "length", &c.length)) return protocol_body_error("get length err!");
    unsigned char au8Data[PROTOCOL_CHUNK_MAX];
    int n = decode_data(body, au8Data);
    if (n == -2) return protocol_body_error("get data err!");
    // The sender's length must lie within what it sent: the chunk is never
    // read past its decoded bytes.
    if (n < 0) return r.ack("failure");
    // "AAAA" decodes to 3 bytes: a length of 2 passes and hands over the first two, while 4 is
    // refused. The negative test is needed because length is a signed value from the sender.
    if (c.length < 0 || c.length > n) {
        printf("chunk length %d err! (%d bytes sent)\n", c.length, n);
        return r.ack("failure");
    }
    // Points into the stack buffer, so a callback that needs the chunk later has to copy it.
    c.data = au8Data;
    return r.ackResult(r.cb.onupdateFirmware(r.user, &c));
}

// ---- EDID ------------------------------------------------------------------------------------

int edid_get_rx(ProtocolServer* s, RequestHead* h, const char* req, char* reply, size_t size)
{
    ProtocolRequest r(s, h, req, reply, size);
    if (int e = r.need({PROTOCOL_SLOT_ongetEdid})) return e;
    unsigned char au8Edid[256];
    memset(au8Edid, 0, sizeof au8Edid);
    // The callback is given no size, so it must write no more than 256 bytes. Its result is not
    // used; bytes it leaves alone are sent as zeros.
    r.cb.ongetEdid(r.user, au8Edid);
    // All 256 bytes, whatever part the callback filled.
    char azEdid[base64_encoded_size(sizeof au8Edid) + 1];
    // 256 bytes make 85 full groups and one byte over, 86 * 4 = 344 characters. The size passed is
    // one less than the array because the encoder writes no terminator; the next lines add it at
    // n.
    int n = base64_encode_tavik(azEdid, sizeof azEdid - 1, au8Edid, sizeof au8Edid);
    if (n < 0) return -1;
    azEdid[n] = '\0';
    ProtocolDeviceInfo d;
    r.deviceInfo(&d);
    return r.answer(ProtocolPayload().field("rxid", d.deviceid).text("edid", azEdid).take(), "rxedid", &d);
}

// ---- The rows -----------------------------------------------------------------------------

const ProtocolDispatchTable& protocol_routing_rows()
{
    // Some command texts are part of others, such as "matrix set" within "serial matrix set v2",
    // so these rows match by equality. The array is static because the returned table points into
    // it.
    static const ProtocolDispatchRow rows[] = {
        {PROTOCOL_MATCH_EQUALS, "matrix get", routing<FAMILY_VIDEO, VERB_GET>},
        {PROTOCOL_MATCH_EQUALS, "matrix set", routing<FAMILY_VIDEO, VERB_SET>},
        {PROTOCOL_MATCH_EQUALS, "matrix set v2", routing<FAMILY_VIDEO, VERB_SET_V2>},
        {PROTOCOL_MATCH_EQUALS, "matrix set v3", routing<FAMILY_VIDEO, VERB_SET_V3>},
        {PROTOCOL_MATCH_EQUALS, "matrix fix set", routing<FAMILY_VIDEO, VERB_FIX>},
        {PROTOCOL_MATCH_EQUALS, "matrix clear", routing<FAMILY_VIDEO, VERB_CLEAR>},
        {PROTOCOL_MATCH_CONTAINS, "serial get params", serial_get_params},
        {PROTOCOL_MATCH_CONTAINS, "serial set params", serial_set_params},
        {PROTOCOL_MATCH_EQUALS, "serial matrix get", routing<FAMILY_SERIAL, VERB_GET>},
        {PROTOCOL_MATCH_EQUALS, "serial matrix set", routing<FAMILY_SERIAL, VERB_SET>},
        {PROTOCOL_MATCH_EQUALS, "serial matrix set v2", routing<FAMILY_SERIAL, VERB_SET_V2>},
        {PROTOCOL_MATCH_EQUALS, "serial matrix fix set", routing<FAMILY_SERIAL, VERB_FIX>},
        {PROTOCOL_MATCH_EQUALS, "serial matrix clear", routing<FAMILY_SERIAL, VERB_CLEAR>},
        {PROTOCOL_MATCH_EQUALS, "serial data", serial_data},
        {PROTOCOL_MATCH_EQUALS, "ir matrix get", routing<FAMILY_IR, VERB_GET>},
        {PROTOCOL_MATCH_EQUALS, "ir matrix set", routing<FAMILY_IR, VERB_SET>},
        {PROTOCOL_MATCH_EQUALS, "ir matrix set v2", routing<FAMILY_IR, VERB_SET_V2>},
        {PROTOCOL_MATCH_EQUALS, "ir matrix fix set", routing<FAMILY_IR, VERB_FIX>},
        {PROTOCOL_MATCH_EQUALS, "ir matrix clear", routing<FAMILY_IR, VERB_CLEAR>},
        {PROTOCOL_MATCH_EQUALS, "ir data", ir_data},
        {PROTOCOL_MATCH_EQUALS, "usb matrix set", routing<FAMILY_USB, VERB_SET>},
        {PROTOCOL_MATCH_EQUALS, "usb matrix set v2", routing<FAMILY_USB, VERB_SET_V2>},
        {PROTOCOL_MATCH_EQUALS, "usb matrix fix set", routing<FAMILY_USB, VERB_FIX>},
        {PROTOCOL_MATCH_EQUALS, "usb matrix clear", routing<FAMILY_USB, VERB_CLEAR>},
        {PROTOCOL_MATCH_EQUALS, "vw set", ir_vw_set},
        {PROTOCOL_MATCH_EQUALS, "vw remove", ir_vw_remove},
        {PROTOCOL_MATCH_EQUALS, "vw set bezel", vw_set_bezel},
        {PROTOCOL_MATCH_EQUALS, "update rx", update_rx},
        {PROTOCOL_MATCH_EQUALS, "update tx", update_rx},
        {PROTOCOL_MATCH_EQUALS, "edid get", edid_get_rx},
        {PROTOCOL_MATCH_EQUALS, "device showme", DEVICE_ACTION(onshowMe)},
        {PROTOCOL_MATCH_EQUALS, "device reboot", DEVICE_ACTION(onReboot)},
        {PROTOCOL_MATCH_EQUALS, "device rx reboot", DEVICE_ACTION(onReboot)},
        {PROTOCOL_MATCH_EQUALS, "device factory", DEVICE_ACTION(onFactory)},
    };
    // Rows 43 to 76 are 34 entries. Adding or removing a command stops the build here until the
    // count, and with it the stated range, is updated.
    static_assert(sizeof rows / sizeof rows[0] == 34, "the routing commands are rows 43-76");
    static const ProtocolDispatchTable t{rows, sizeof rows / sizeof rows[0]};
    return t;
}
