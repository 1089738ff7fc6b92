// The control-protocol client: requests to other boxes by ID, the answered
// "ip get" and "stream get" with the process-wide reply hand-off, and the
// receive thread "MulticastRecv". Callers come from several core threads
// (stream, tunnels, RS-232); the thread hands answers to the waiting caller.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include <cjson/cJSON.h>

#include "protocol/Protocolenvelope.h"
#include "protocol/Protocolserver.h"

struct ProtocolStreamEntry {
    uint8_t status;  // 1 when the entry's "status" is "true"
    int32_t width;
    int32_t height;
    int32_t vsync;
    int32_t async;
    char url[128];
    int32_t hdcp;
    char rtspmip[64];
};

constexpr int PROTOCOL_STREAM_MAX = 16;

// The "stream get" answer of an encoder.
struct ProtocolStreamInfo {
    int32_t count;
    int32_t id;
    ProtocolStreamEntry stream[PROTOCOL_STREAM_MAX];
    char deviceid[32];
};

// Client states: 2 after initialisation; in 3 every call returns 0 without
// sending; 4 is served like 2; anything else is an error.
enum {
    PROTOCOL_CLIENT_READY = 2,
    PROTOCOL_CLIENT_SILENT = 3,
    PROTOCOL_CLIENT_ALSO_READY = 4,
};

// Longest answer datagram taken, and the most it decodes into.
constexpr size_t PROTOCOL_CLIENT_RECV_MAX = 8191;
constexpr size_t PROTOCOL_CLIENT_RESULT_MAX = (PROTOCOL_CLIENT_RECV_MAX + 4) / 4 * 3;
static_assert(PROTOCOL_CLIENT_RESULT_MAX == 6144, "an answer keeps up to 6144 bytes");

// Reply hand-off, one for the process. The send mutex keeps one answered
// request outstanding; the other two guard the awaited seq (-1: none) and
// the answer text the receive thread leaves for the caller.
extern std::mutex g_ConsoleMsgSendMutex;
extern std::mutex g_ConsoleMsgMutex;
extern std::condition_variable g_ConsoleMsgCond;
extern int g_s32ConsoleCmdFlag;
extern char g_azCmdResult[PROTOCOL_CLIENT_RESULT_MAX + 1];
// Request counter; every request takes the next value (never negative).
extern std::atomic<int> g_s32Seq;

// Transport seam: sends one datagram of `len` Base64 characters, 0 or -1.
// Empty: the client's socket to the group.
using ProtocolClientSend = std::function<int(const char* pData, size_t len)>;

struct ProtocolClient {
    std::atomic<int> state{0};
    int socket = -1;
    char azHostDesc[128] = {};  // kept, not sent
    char azEthName[32] = {};
    char azEthIP[32] = {};  // read again before each matrix command, under `mutex`
    char azHostId[32] = {};  // "hostid" of every request; answers must carry it
    char azGroup[32] = {};
    int port = 0;  // requests go to the group at port; the socket binds port + 1
    std::mutex mutex;
    std::thread thread;
    ProtocolClientSend pfnSend;
    sockaddr_in stGroupDest{};
    // De-initialisation: the thread's stop flag, and the callers inside.
    std::atomic<int> bStop{0};
    std::atomic<int> bClosing{0};
    std::mutex mtxCalls;
    std::condition_variable cvCalls;
    int s32Calls = 0;
};

// The box interface's IPv4 address: the server's getEthIP.
inline int getEthHostIP(const char* pEthName, char* pOut, size_t outSize) { return getEthIP(pEthName, pOut, outSize); }

// Reads the interface address, opens the socket and starts "MulticastRecv".
int Protocol_client_init(ProtocolClient** ppClient, const char* pEthName, const char* pHostDesc,
                         const char* pHostId, const char* pGroup, int port);
// Stops the thread, wakes a waiting caller (it gets -1), waits until no call
// is inside the client, closes the socket and frees the client. Calls that
// begin meanwhile return -1.
int Protocol_client_deInit(ProtocolClient* pClient);
// The first half of deInit, for a process that ends: calls that begin from
// now on and a caller waiting for an answer get -1 at once. The client stays
// allocated until deInit.
void Protocol_client_interrupt(ProtocolClient* pClient);

// UDP socket bound to *:port+1, sending to the group through the box
// interface (by index). 0, -1, or -2 when the port cannot be bound.
int openSocket(ProtocolClient* pClient);
void closeSocket(ProtocolClient* pClient);
// Group membership on the box interface, and leaving it; nothing in the box
// uses them.
int enabledMulticast(ProtocolClient* pClient);
int disabledMulticast(ProtocolClient* pClient);

// {"request": {"cmd", "hostid", "seq", "device": [{"id": target}]}} with the
// next seq (given back in *ps32Seq when asked). The caller frees it.
cJSON* request_head_json(ProtocolClient* pClient, const char* pCmd, const char* pTarget, int* ps32Seq = nullptr);
// Sends the printed request as one datagram. -1 with a message when its
// Base64 would exceed a datagram, or when the send fails.
int sendPacket(ProtocolClient* pClient, const char* pText);

// The answer's payload: "ip get" ("id" number, "ip" text; the outputs are
// written only when both are there) and "stream get". 0 or -1.
int reponse_ipinfo_parse(const cJSON* pRoot, char* pIp, size_t ipSize, int* ps32Id);
// Fills `count` (at most 16), `deviceid` and the entries in order; on an
// error what was filled before it stays.
int reponse_streaminfo_parse(const cJSON* pRoot, ProtocolStreamInfo* pstInfo);

// Answered requests: 0 with the outputs filled, 0 with the outputs untouched
// when the answer is not a success for this box, -1 on time-out, an
// unparsable or incomplete answer, or de-initialisation.
int Protocol_client_getip(ProtocolClient* pClient, const char* pId, int s32TimeoutMs, char* pIp, size_t ipSize,
                          int* ps32Id);
template <size_t N>
int Protocol_client_getip(ProtocolClient* pClient, const char* pId, int s32TimeoutMs, char (&azIp)[N], int* ps32Id)
{
    return Protocol_client_getip(pClient, pId, s32TimeoutMs, azIp, N, ps32Id);
}
int Protocol_client_getstream(ProtocolClient* pClient, const char* pId, int s32TimeoutMs,
                              ProtocolStreamInfo* pstInfo);

// The caller's half of the two answered requests, on the answer text the
// receive step handed over: the same results as above after the exchange.
int protocol_client_answer_ip(ProtocolClient* pClient, const char* pAnswer, char* pIp, size_t ipSize, int* ps32Id);
int protocol_client_answer_stream(ProtocolClient* pClient, const char* pAnswer, ProtocolStreamInfo* pstInfo);

// Requests without an answer: 0 once sent, -1 on an error.
int Protocol_client_Iframe_get(ProtocolClient* pClient, const char* pId);
int Protocol_client_serial_sendData(ProtocolClient* pClient, const char* pId, const uint8_t* pu8Data, size_t len);
int Protocol_client_ir_sendData(ProtocolClient* pClient, const char* pId, const uint8_t* pu8Data, size_t len);
int Protocol_client_matrix_setDecodeId(ProtocolClient* pClient, int s32Id, int s32TxId);
int Protocol_client_matrix_setDecodeId_v2(ProtocolClient* pClient, int s32Id, int s32TxId);
int Protocol_client_matrix_setDecodeId_v3(ProtocolClient* pClient, int s32Id, int s32TxId);
int Protocol_client_serial_matrix_setDecodeId(ProtocolClient* pClient, int s32Id, int s32TxId);
int Protocol_client_serial_matrix_setDecodeId_v2(ProtocolClient* pClient, int s32Id, int s32TxId);
int Protocol_client_ir_matrix_setDecodeId(ProtocolClient* pClient, int s32Id, int s32TxId);
int Protocol_client_ir_matrix_setDecodeId_v2(ProtocolClient* pClient, int s32Id, int s32TxId);
int Protocol_client_usb_matrix_setDecodeId(ProtocolClient* pClient, int s32Id, int s32TxId);
int Protocol_client_usb_matrix_setDecodeId_v2(ProtocolClient* pClient, int s32Id, int s32TxId);
int Protocol_client_copyEdid(ProtocolClient* pClient, int s32Id, int s32RxId);
int Protocol_client_setEncodeEdidIndex(ProtocolClient* pClient, int s32Id, int s32EdidIndex);
int Protocol_client_setRxPermission(ProtocolClient* pClient, int s32Id, int s32Permission);
int Protocol_client_setRxScale(ProtocolClient* pClient, int s32Id, int s32Scale);
int Protocol_client_setRxId(ProtocolClient* pClient, int s32Id, int s32NewId);
int Protocol_client_setTxId(ProtocolClient* pClient, int s32Id, int s32NewId);
// Target 0 addresses "All".
int Protocol_client_setTxReboot(ProtocolClient* pClient, int s32Id);
int Protocol_client_setRxReboot(ProtocolClient* pClient, int s32Id);

// The receive thread's buffers.
struct ProtocolClientWork {
    char azRecv[PROTOCOL_CLIENT_RECV_MAX + 1 + 4];  // terminator and decoding slack
    char azText[PROTOCOL_CLIENT_RESULT_MAX + 1];
};

// The receive step for one decoded text: hands it to the waiting caller when
// it is an "ack" for this box with the awaited seq. 1 handed over, 0 dropped.
int protocol_client_recv_text(ProtocolClient* pClient, const char* pText);
// One datagram after recvfrom, in pWork->azRecv: `len` is its real length
// (it may exceed what azRecv holds). 1 handed over, 0 dropped.
int protocol_client_recv_datagram(ProtocolClient* pClient, ProtocolClientWork* pWork, size_t len,
                                  const sockaddr_in* pFrom);
