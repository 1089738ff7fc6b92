// A dispatch table of the protocol tests' own, handed to the server in place
// of the box's, and a request builder. The handlers (most of them shared with
// the fuzz targets) reach the recording fake through the server's callbacks,
// as real handlers do.
#pragma once
#include <cjson/cJSON.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "app/app_up.h"
#include "protocol/Protocolserver.h"
#include "support/net_peer.h"
#include "support/protocol_test_handlers.h"

namespace testtable {

using JsonPtr = std::unique_ptr<cJSON, void (*)(cJSON*)>;

using protocol_test::ack;
using protocol_test::fail;
using protocol_test::get_osd;
using protocol_test::reply;
using protocol_test::set_osd;

// An ack carrying a "pad" text of the body's "padlen" characters.
inline int pad(ProtocolServer* s, RequestHead* h, const char* req, char* out, size_t size)
{
    JsonPtr root(cJSON_Parse(req), cJSON_Delete);
    int32_t n = 0;
    cJSON_GetIntVal(root.get(), "padlen", &n);
    return reply(s, h, "success", cJSON_CreateString(std::string(static_cast<size_t>(n), 'x').c_str()), "pad", out,
                 size);
}

inline const ProtocolDispatchTable& table()
{
    static const ProtocolDispatchRow rows[] = {
        {PROTOCOL_MATCH_CONTAINS, "config get device", ack},
        {PROTOCOL_MATCH_CONTAINS, "config set osd", set_osd},
        {PROTOCOL_MATCH_CONTAINS, "config get osd", get_osd},
        {PROTOCOL_MATCH_EQUALS, "config set info osd", set_osd},
        {PROTOCOL_MATCH_CONTAINS, "config get rotate", fail},
        {PROTOCOL_MATCH_CONTAINS, "config get stretch", pad},
        {PROTOCOL_MATCH_CONTAINS, "config set net params", ack},
    };
    static const ProtocolDispatchTable t{rows, sizeof rows / sizeof rows[0]};
    return t;
}

// Moves the members of the JSON object text `members` to the end of `root`,
// in order.
inline void append_members(cJSON* root, const std::string& members)
{
    JsonPtr extra(cJSON_Parse(members.c_str()), cJSON_Delete);
    while (extra && extra->child) {
        cJSON* m = cJSON_DetachItemViaPointer(extra.get(), extra->child);
        cJSON_AddItemToObject(root, m->string, m);
    }
}

// The JSON text, formatted (cJSON_Print) or compact.
inline std::string print(const cJSON* root, bool formatted = true)
{
    char* text = formatted ? cJSON_Print(root) : cJSON_PrintUnformatted(root);
    std::string s(text);
    cJSON_free(text);
    return s;
}

// A request as a controller sends it, formatted (cJSON_Print) or compact;
// `body` is a JSON object whose members follow "request".
inline std::string request(const std::string& cmd, std::initializer_list<const char*> ids,
                           const std::string& hostid = "c0ffee000001", int seq = 5, const std::string& body = "{}",
                           bool formatted = true)
{
    JsonPtr root(cJSON_CreateObject(), cJSON_Delete);
    cJSON* req = cJSON_AddObjectToObject(root.get(), "request");
    cJSON_AddStringToObject(req, "cmd", cmd.c_str());
    cJSON_AddStringToObject(req, "hostid", hostid.c_str());
    cJSON_AddNumberToObject(req, "seq", seq);
    cJSON* dev = cJSON_AddArrayToObject(req, "device");
    for (const char* id : ids) {
        cJSON* e = cJSON_CreateObject();
        cJSON_AddStringToObject(e, "id", id);
        cJSON_AddItemToArray(dev, e);
    }
    append_members(root.get(), body);
    return print(root.get(), formatted);
}

// Splits an acknowledgement datagram into its JSON text and the count of
// zero bytes after it; false when it is not Base64 or has other trailing
// bytes.
inline bool decode_ack(const std::string& datagram, std::string* pJson, size_t* pZeros)
{
    std::string bytes;
    if (!peer_base64_decode(datagram, &bytes)) return false;
    size_t text = bytes.find('\0');
    if (text == std::string::npos) text = bytes.size();
    if (bytes.find_first_not_of('\0', text) != std::string::npos) return false;
    *pJson = bytes.substr(0, text);
    *pZeros = bytes.size() - text;
    return true;
}

// The names of an object's members, in order, joined by commas.
inline std::string member_order(const cJSON* obj)
{
    std::string s;
    for (const cJSON* m = obj ? obj->child : nullptr; m; m = m->next) s += std::string(s.empty() ? "" : ",") + m->string;
    return s;
}

}  // namespace testtable
