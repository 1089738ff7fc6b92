// The frame every command handler of the control-protocol server shares:
// the slot check, the second parse of the request for its body, bounded
// body-member getters (a member of the wrong JSON type counts as missing) and
// the acknowledgement ("ack" first, then the payload), written no longer than
// the reply capacity. Used on "protocolServer".
#pragma once
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>

#include "protocol/Protocolserver.h"
#include "protocol/Protocolserver_records.h"

// Whether the table's slot `slot` (0..77) holds a function.
bool protocol_slot_set(const ProtocolServerCallbacks& stCallbacks, int slot);

using ProtocolJson = std::unique_ptr<cJSON, void (*)(cJSON*)>;

// One request on its way through a handler.
class ProtocolRequest {
public:
    ProtocolRequest(ProtocolServer* pServer, RequestHead* pHead, const char* pText, char* pReply, size_t replySize);

    // -2 unless slot 0, slot 1 and each of `slots` are set, else 0.
    int need(std::initializer_list<int> slots) const;
    // Parses the request text again for its body; nullptr after printing
    // "cJSON_Parse err!".
    const cJSON* body();
    // The body's object member `pKey`; nullptr after printing
    // "cJSON_Parse err!" or, when the member is missing or no object,
    // `pMissing`.
    const cJSON* bodyObject(const char* pKey, const char* pMissing);
    // A record read through one get slot, zeroed before the call.
    template <class T>
    T fetch(int (*ProtocolServerCallbacks::*pfnSlot)(void*, T*)) const
    {
        T rec;
        memset(&rec, 0, sizeof rec);
        (cb.*pfnSlot)(user, &rec);
        return rec;
    }

    // Writes the acknowledgement: the "ack" object (its deviceid from `pInfo`,
    // or from slot 1 when null) and `payload` (taken over; may be null) under
    // `pName`. Returns its length, or -1 with a message when it cannot be
    // built or does not fit.
    int ack(const char* pStatus, cJSON* payload = nullptr, const char* pName = nullptr,
            const ProtocolDeviceInfo* pInfo = nullptr);
    // A slot's result acknowledged: "failure" when negative, else "success".
    int ackResult(int s32Result);
    // A query's "success" with `payload` under `pName`; -1 when the payload
    // is null (its builder failed and said so).
    int answer(cJSON* payload, const char* pName, const ProtocolDeviceInfo* pInfo = nullptr);
    // Fills `stInfo` (zeroed first) through slot 1.
    void deviceInfo(ProtocolDeviceInfo* pstInfo) const;

    const ProtocolServerCallbacks& cb;
    void* const user;

private:
    RequestHead* m_pHead;
    const char* m_pText;
    char* m_pReply;
    size_t m_replySize;
    ProtocolJson m_root;
};

// Prints `pMessage` and gives -1: the answer to a body error.
int protocol_body_error(const char* pMessage);

// Body members. Each gives false when the member is missing or of another
// JSON type, and then leaves its output zeroed.
// An object member.
const cJSON* protocol_member_object(const cJSON* pObj, const char* pKey);
// A JSON number, its integer value saturated to the int range.
bool protocol_member_int(const cJSON* pObj, const char* pKey, int* ps32Out);
// A decimal number in a JSON string, read as atoi reads it, saturated.
bool protocol_member_decimal(const cJSON* pObj, const char* pKey, int* ps32Out);
// Decimal texts read in order; false after printing "get <key> err!" for
// the first one missing (the later ones are left as they were).
bool protocol_member_decimals(const cJSON* pObj, std::initializer_list<std::pair<const char*, int*>> members);
// A JSON string, cut to the output (N - 1 characters).
bool protocol_member_text(const cJSON* pObj, const char* pKey, char* pOut, size_t size);
template <size_t N>
bool protocol_member_text(const cJSON* pObj, const char* pKey, char (&azOut)[N])
{
    return protocol_member_text(pObj, pKey, azOut, N);
}

// Builds a payload object; any failed addition makes take() give null.
class ProtocolPayload {
public:
    ProtocolPayload();
    ProtocolPayload& text(const char* pKey, const char* pValue);
    // A record's text field, never read past its end.
    template <size_t N>
    ProtocolPayload& field(const char* pKey, const char (&azValue)[N])
    {
        char azCopy[N + 1];
        memcpy(azCopy, azValue, N);
        azCopy[N] = '\0';
        return text(pKey, static_cast<const char*>(azCopy));
    }
    ProtocolPayload& number(const char* pKey, int s32Value);
    // The value as a decimal text.
    ProtocolPayload& decimal(const char* pKey, int s32Value);
    ProtocolPayload& ints(const char* pKey, const int* ps32Values, int count);
    // The object, or null (and nothing leaks) when an addition failed.
    cJSON* take();

private:
    ProtocolJson m_obj;
    bool m_ok;
};
