// Small command handlers of the protocol tests' and fuzz targets' own
// dispatch tables: they answer as the box's handlers do ({"ack": ...,
// <name>: payload}) and reach the callbacks through the server. Header-only,
// so that the fuzz targets use it without the test support library. Run on
// whichever thread dispatches (the server's, or the test's).
#pragma once
#include <cjson/cJSON.h>

#include <cstdio>
#include <memory>

#include "app/app_up.h"
#include "protocol/Protocolserver.h"

namespace protocol_test {

// {"ack": {...}, <payloadName>: payload} printed into the reply.
inline int reply(ProtocolServer* s, const RequestHead* h, const char* status, cJSON* payload,
                 const char* payloadName, char* out, size_t size)
{
    std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_CreateObject(), cJSON_Delete);
    ResponseHead r{};
    snprintf(r.cmd, sizeof r.cmd, "%s", h->cmd);
    snprintf(r.status, sizeof r.status, "%s", status);
    snprintf(r.hostid, sizeof r.hostid, "%s", h->hostid);
    char type[32] = {0};
    int id = 0;
    s->stCallbacks.ongetDeviceid(s->pUser, type, r.deviceid, &id);
    r.seq = h->seq;
    cJSON_AddItemToObject(root.get(), "ack", reponse_head_createjson(&r));
    if (payload != nullptr) cJSON_AddItemToObject(root.get(), payloadName, payload);
    return protocol_json_print(root.get(), out, size);
}

// Answers with the ack alone.
inline int ack(ProtocolServer* s, RequestHead* h, const char*, char* out, size_t size)
{
    return reply(s, h, "success", nullptr, nullptr, out, size);
}

// A query: slot 7 fills the value; -2 when the slot is empty.
inline int get_osd(ProtocolServer* s, RequestHead* h, const char*, char* out, size_t size)
{
    if (s->stCallbacks.ongetOsd == nullptr) return -2;
    int v = -1;
    s->stCallbacks.ongetOsd(s->pUser, &v);
    cJSON* info = cJSON_CreateObject();
    cJSON_AddNumberToObject(info, "osd", v);
    return reply(s, h, "success", info, "info", out, size);
}

// A setter: the body's "osd" goes to slot 6; -1 without it, -2 when the
// slot is empty.
inline int set_osd(ProtocolServer* s, RequestHead* h, const char* req, char* out, size_t size)
{
    std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(req), cJSON_Delete);
    int32_t v = 0;
    if (!root || !cJSON_GetIntVal(root.get(), "osd", &v)) return -1;
    if (s->stCallbacks.onsetOsd == nullptr) return -2;
    int r = s->stCallbacks.onsetOsd(s->pUser, v);
    return reply(s, h, r < 0 ? "failure" : "success", nullptr, nullptr, out, size);
}

inline int fail(ProtocolServer*, RequestHead*, const char*, char*, size_t) { return -1; }

}  // namespace protocol_test
