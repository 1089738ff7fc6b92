// The control-protocol server: one UDP socket on the box interface joined to
// the control group, its receive thread "protocolServer", the request head,
// device addressing, the ordered dispatch table and the reply rule.
// init/attach/start/stop/detach/deinit run on the core's start-up and
// shut-down thread; everything a request triggers runs on "protocolServer".
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "protocol/Protocolenvelope.h"
#include "protocol/Protocolsender_notice.h"
#include "protocol/Protocolserver_callbacks.h"

// Server states.
enum {
    PROTOCOL_SERVER_READY = 2,    // initialised or attached
    PROTOCOL_SERVER_RUNNING = 3,
    PROTOCOL_SERVER_STOPPED = 4,
};

struct ProtocolDeviceEntry {
    int index;  // position in the request's device list, from 0
    char id[32];
};

// The parsed head of one request.
struct RequestHead {
    char cmd[128];
    char hostid[32];
    int count;  // entries in `devices`, at least 1
    std::vector<ProtocolDeviceEntry> devices;
    int seq;  // 0 when the request has none
};

// What the "ack" object of an acknowledgement is built from.
struct ResponseHead {
    char cmd[128];
    char status[32];
    char hostid[32];
    char deviceid[32];
    int seq;
};

struct ProtocolServer;

// A command handler: reads the request text's body, calls its slots and
// writes its acknowledgement into `pReply` (never more than `replySize`
// bytes, terminator included). Returns the acknowledgement's length, 0 for
// nothing, -1 for a body error, -2 for an empty slot. The function type
// declares handlers; the pointer is what a dispatch row holds.
using ProtocolHandlerFunc = int(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply,
                                size_t replySize);
using ProtocolHandler = ProtocolHandlerFunc*;

enum ProtocolMatch {
    PROTOCOL_MATCH_CONTAINS,  // the command text contains the row's text
    PROTOCOL_MATCH_EQUALS,    // the command text is the row's text
};

struct ProtocolDispatchRow {
    ProtocolMatch enMatch;
    const char* pCmd;
    ProtocolHandler pfnHandler;
};

// An ordered dispatch table: the first matching row runs.
struct ProtocolDispatchTable {
    const ProtocolDispatchRow* pRows;
    size_t count;
};

// The box's own table (Protocolserver_table.cpp).
const ProtocolDispatchTable& protocol_server_box_table();

// Capacity of the reply text, terminator included.
constexpr size_t PROTOCOL_REPLY_SIZE = 1500;

struct ProtocolServer {
    std::atomic<int> state{0};
    int socket = -1;
    char azEthName[32] = {};
    char azEthIP[32] = {};  // read once at initialisation
    char azGroup[32] = {};
    int port = 0;
    ProtocolServerCallbacks stCallbacks{};
    void* pUser = nullptr;  // handed to every callback first
    std::thread thread;
    ProtocolDispatchTable stTable = protocol_server_box_table();
    sockaddr_in stGroupDest{};  // the group at port + 1, set at start
};

int protocol_server_init(ProtocolServer** ppServer, const char* pEthName, const char* pGroup, int port);
int protocol_server_attach(ProtocolServer* pServer, ProtocolServerCallbacks stCallbacks, void* pUser);
// Hands the server another dispatch table (tests); call before start.
int protocol_server_set_table(ProtocolServer* pServer, const ProtocolDispatchTable& stTable);
int protocol_server_start(ProtocolServer* pServer);
int protocol_server_stop(ProtocolServer* pServer);
int protocol_server_detach(ProtocolServer* pServer);
int protocol_server_deinit(ProtocolServer* pServer);

// Parses the request head of a decoded request text. 0, or -1 with the
// member's message and "request_head_parse err!".
int request_head_parse(const char* pText, RequestHead* pHead);

// Whether one device-list entry addresses this device: its own id (when it
// has one) as a prefix, "All", "All_<type>" as a prefix (`pAllType` is that
// text; a bare "All_" matches nothing), or up to 3 characters whose decimal
// value is the numeric id.
bool ProtocolDeviceAddress(const char* pEntry, const char* pOwnId, const char* pAllType, int s32NumericId);

// Whether the acknowledgement of a dispatch row's command leaves the box.
bool protocol_reply_rule_sends(const char* pRowCmd);

// Handles one decoded request: head, addressing, dispatch, reply rule.
// Returns the length of the acknowledgement in `pReply` when one is to be
// sent, 0 for nothing, -1 for a head error, -2 for an empty slot.
int server_process(ProtocolServer* pServer, const char* pRequest, char* pReply, size_t replySize);

// The "ack" object of an acknowledgement: cmd, status, hostid, deviceid, seq.
cJSON* reponse_head_createjson(const ResponseHead* pstHead);
// Reads the "ack" object of an acknowledgement: "cmd", "status", "hostid"
// and "deviceid" texts are required (cut to their fields), "seq" is -1 when
// the ack has no number there. A member of another JSON type counts as
// missing. 0, or -1 with its message.
int reponse_head_parse(const cJSON* pRoot, ResponseHead* pstHead);

// The receive thread's buffers, allocated once per run.
struct ProtocolServerWork {
    char azRecv[PROTOCOL_DATAGRAM_MAX + 1 + 4];  // terminator and decoding slack
    char azText[PROTOCOL_DECODED_MAX + 1];
    char azReply[PROTOCOL_REPLY_SIZE + 1];
    char azBase64[protocol_envelope_encode_size(PROTOCOL_REPLY_SIZE)];
    ProtocolSenderNotices stNotices;  // who was told "loopback only" lately
};

// One pass of the receive thread after recvfrom: `len` is the datagram's
// real length (it may exceed what azRecv holds) and `pFrom` its sender.
// Returns the length of the Base64 text in azBase64 to send to `*pDest`, or
// 0 when nothing is sent (dropped, silent, or no acknowledgement).
int server_process_datagram(ProtocolServer* pServer, ProtocolServerWork* pWork, size_t len,
                            const sockaddr_in* pFrom, sockaddr_in* pDest);
