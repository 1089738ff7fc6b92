// The common frame of the command handlers: slot check, body parse, member
// getters and the acknowledgement. Runs on "protocolServer".
#include "protocol/Protocolserver_frame.h"

#include "app/app_up.h"

#include <cstdio>

// Carries a command handler from its callback check to its written reply. A handler constructs a
// ProtocolRequest and calls need() first, since later steps call slots without checking them.
// Setters then read members from the parsed body and finish with ackResult(); queries fill a
// ProtocolPayload and hand it to answer(). Both end in ack(), which builds the JSON reply and
// prints it into the caller's buffer. Ownership of the payload moves from the builder through
// take() to ack(), which attaches or frees it.
bool protocol_slot_set(const ProtocolServerCallbacks& cb, int slot)
{
    switch (slot) {
#define PROTOCOL_SLOT_CASE(I, N, P, A) \
    case I: return cb.N != nullptr;
        PROTOCOL_SERVER_SLOTS(PROTOCOL_SLOT_CASE)
#undef PROTOCOL_SLOT_CASE
    default: return false;
    }
}

ProtocolRequest::ProtocolRequest(ProtocolServer* pServer, RequestHead* pHead, const char* pText, char* pReply,
                                 size_t replySize)
    : cb(pServer->stCallbacks),
      user(pServer->pUser),
      m_pHead(pHead),
      m_pText(pText),
      m_pReply(pReply),
      m_replySize(replySize),
      m_root(nullptr, cJSON_Delete)
{
}

int ProtocolRequest::need(std::initializer_list<int> slots) const
{
    // Every handler asks slot 0 (addressing) and slot 1 (the ack's deviceid).
    if (!protocol_slot_set(cb, 0) || !protocol_slot_set(cb, 1)) return -2;
    for (int s : slots)
        if (!protocol_slot_set(cb, s)) return -2;
    return 0;
}

const cJSON* ProtocolRequest::body()
{
    // Parsed on first use and kept, so repeated calls share one tree. Pointers into it die with
    // the request object. Null text is treated like malformed text.
    if (!m_root) m_root.reset(m_pText ? cJSON_Parse(m_pText) : nullptr);
    if (!m_root) printf("cJSON_Parse err!\n");
    return m_root.get();
}

const cJSON* ProtocolRequest::bodyObject(const char* pKey, const char* pMissing)
{
    const cJSON* b = body();
    if (b == nullptr) return nullptr;
    const cJSON* o = protocol_member_object(b, pKey);
    if (o == nullptr) protocol_body_error(pMissing);
    return o;
}

void ProtocolRequest::deviceInfo(ProtocolDeviceInfo* pstInfo) const
{
    // Cleared first, so fields the callback leaves alone read as zero or as empty strings.
    memset(pstInfo, 0, sizeof *pstInfo);
    cb.ongetDeviceinfo(user, pstInfo);
}

int ProtocolRequest::ack(const char* pStatus, cJSON* payload, const char* pName, const ProtocolDeviceInfo* pInfo)
{
    // Owns the payload from the start, so each early return below frees it.
    ProtocolJson guard(payload, cJSON_Delete);
    ProtocolDeviceInfo stInfo;
    if (pInfo == nullptr) {
        deviceInfo(&stInfo);
        pInfo = &stInfo;
    }
    ResponseHead r;
    memset(&r, 0, sizeof r);
    snprintf(r.cmd, sizeof r.cmd, "%.127s", m_pHead->cmd);
    snprintf(r.status, sizeof r.status, "%s", pStatus);
    snprintf(r.hostid, sizeof r.hostid, "%.31s", m_pHead->hostid);
    // The precision limits how much of deviceid is read and leaves room for the terminator.
    snprintf(r.deviceid, sizeof r.deviceid, "%.*s", static_cast<int>(sizeof r.deviceid - 1), pInfo->deviceid);
    r.seq = m_pHead->seq;
    ProtocolJson root(cJSON_CreateObject(), cJSON_Delete);
    cJSON* ackObj = root ? reponse_head_createjson(&r) : nullptr;
    if (ackObj == nullptr) {
        printf("reponse_head_createjson err!\n");
        return -1;
    }
    cJSON_AddItemToObject(root.get(), "ack", ackObj);
    if (guard) {
        // Ownership is released only after the add succeeds. Releasing earlier would leak the
        // payload on failure; not releasing at all would free it twice.
        if (pName == nullptr || !cJSON_AddItemToObject(root.get(), pName, guard.get())) {
            printf("reply payload err!\n");
            return -1;
        }
        guard.release();
    }
    return protocol_json_print(root.get(), m_pReply, m_replySize);
}

// Zero counts as success: 0 and 3 give "success", -1 gives "failure".
int ProtocolRequest::ackResult(int s32Result) { return ack(s32Result < 0 ? "failure" : "success"); }

int ProtocolRequest::answer(cJSON* payload, const char* pName, const ProtocolDeviceInfo* pInfo)
{
    // Null means building failed. ack() would take it for "no payload" and report success.
    if (payload == nullptr) return -1;
    return ack("success", payload, pName, pInfo);
}

int protocol_body_error(const char* pMessage)
{
    printf("%s\n", pMessage);
    return -1;
}

const cJSON* protocol_member_object(const cJSON* pObj, const char* pKey)
{
    const cJSON* p = pObj ? cJSON_GetObjectItem(pObj, pKey) : nullptr;
    return cJSON_IsObject(p) ? p : nullptr;
}

bool protocol_member_int(const cJSON* pObj, const char* pKey, int* ps32Out)
{
    *ps32Out = 0;
    const cJSON* p = pObj ? cJSON_GetObjectItem(pObj, pKey) : nullptr;
    if (!cJSON_IsNumber(p)) return false;
    int32_t v = 0;
    cJSON_GetIntVal(pObj, pKey, &v);
    *ps32Out = v;
    return true;
}

bool protocol_member_decimal(const cJSON* pObj, const char* pKey, int* ps32Out)
{
    int32_t v = 0;
    // The output is written even on failure, and is 0 unless the lookup changed it.
    bool ok = cJSON_GetDecimalVal(pObj, pKey, &v) == 1;
    *ps32Out = v;
    return ok;
}

bool protocol_member_decimals(const cJSON* pObj, std::initializer_list<std::pair<const char*, int*>> members)
{
    for (const auto& m : members) {
        // Outputs before the failing member are already filled, so callers must discard them all.
        if (!protocol_member_decimal(pObj, m.first, m.second)) {
            printf("get %s err!\n", m.first);
            return false;
        }
    }
    return true;
}

bool protocol_member_text(const cJSON* pObj, const char* pKey, char* pOut, size_t size)
{
    return cJSON_GetString(pObj, pKey, pOut, size) == 1;
}

// m_ok only ever goes from true to false. After one failure later additions do nothing, and take()
// reports it once.
ProtocolPayload::ProtocolPayload() : m_obj(cJSON_CreateObject(), cJSON_Delete), m_ok(m_obj != nullptr) {}

ProtocolPayload& ProtocolPayload::text(const char* pKey, const char* pValue)
{
    if (m_ok && cJSON_AddStringToObject(m_obj.get(), pKey, pValue ? pValue : "") == nullptr) m_ok = false;
    return *this;
}

ProtocolPayload& ProtocolPayload::number(const char* pKey, int s32Value)
{
    if (m_ok && cJSON_AddNumberToObject(m_obj.get(), pKey, s32Value) == nullptr) m_ok = false;
    return *this;
}

ProtocolPayload& ProtocolPayload::decimal(const char* pKey, int s32Value)
{
    // The longest int, "-2147483648", needs 11 characters plus the terminator, so 16 is enough.
    char azText[16];
    snprintf(azText, sizeof azText, "%d", s32Value);
    return text(pKey, azText);
}

ProtocolPayload& ProtocolPayload::ints(const char* pKey, const int* ps32Values, int count)
{
    cJSON* a = m_ok ? cJSON_CreateIntArray(ps32Values, count) : nullptr;
    // A null array covers both an earlier failure and a failed creation. An array that was not
    // attached is still owned here and must be deleted.
    if (a == nullptr || !cJSON_AddItemToObject(m_obj.get(), pKey, a)) {
        cJSON_Delete(a);
        m_ok = false;
    }
    return *this;
}

cJSON* ProtocolPayload::take()
{
    if (!m_ok) {
        printf("reply payload err!\n");
        return nullptr;
    }
    // The caller now owns the object, and the builder is empty and must not be used again.
    return m_obj.release();
}
