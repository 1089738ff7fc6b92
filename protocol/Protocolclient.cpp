// The control-protocol client. Senders run on the callers' threads (stream,
// tunnels, RS-232); "MulticastRecv" hands answers over through the
// process-wide hand-off; init and deInit run on start-up / shut-down.
#include "protocol/Protocolclient.h"
#include "protocol/Protocolclient_cancel.h"

#include "app/app_up.h"
#include "platform/box_net.h"
#include "platform/box_thread.h"
#include "protocol/base64.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

// Builds JSON requests, encodes them and sends them as datagrams; for two queries it also waits
// until the receive thread brings the answer with the same seq. The request functions go through
// client_call, which counts them and applies the state rule, and end in sendPacket. The receive
// thread filters datagrams and leaves a matching answer in the globals below, where exchange picks
// it up for parsing. Those globals hold one answer for the whole process, so answered requests run
// one at a time. Init comes first; deInit lets running calls leave before it frees the client.
std::mutex g_ConsoleMsgSendMutex;
std::mutex g_ConsoleMsgMutex;
std::condition_variable g_ConsoleMsgCond;
// Seq of the answer being waited for, -1 for none. It and g_azCmdResult are read and written under
// g_ConsoleMsgMutex.
int g_s32ConsoleCmdFlag = -1;
// An empty string means no answer has arrived: exchange tests the first character. The extra byte
// is for the terminator.
char g_azCmdResult[PROTOCOL_CLIENT_RESULT_MAX + 1];
std::atomic<int> g_s32Seq{0};

namespace {

using JsonPtr = std::unique_ptr<cJSON, void (*)(cJSON*)>;

// Cuts text that is too long and always terminates it: a size of 16 keeps 15 characters. A null
// source gives an empty string.
void copy_text(char* pDst, size_t size, const char* pSrc) { snprintf(pDst, size, "%s", pSrc ? pSrc : ""); }

// Adds a request's body members to the top-level object; false on failure.
using BodyFn = std::function<bool(cJSON* pRoot)>;

// A call inside the client: refused once de-initialisation has begun, and
// counted so that deInit waits for it to leave.
class ClientCall {
public:
    explicit ClientCall(ProtocolClient* p) : m_p(p)
    {
        // The closing test and the count happen under one lock, the one Protocol_client_interrupt
        // takes to set bClosing. So a call is either refused or already counted when deInit starts
        // to wait; there is no gap between the two.
        std::lock_guard<std::mutex> lk(p->mtxCalls);
        if (p->bClosing) return;
        ++p->s32Calls;
        m_in = true;
    }
    ~ClientCall()
    {
        // A refused call was never counted and must not lower the count.
        if (!m_in) return;
        std::lock_guard<std::mutex> lk(m_p->mtxCalls);
        --m_p->s32Calls;
        // Notified with the lock held: deInit cannot wake, see zero and delete the client together
        // with this condition variable before the notification is done.
        m_p->cvCalls.notify_all();
    }
    bool in() const { return m_in; }

private:
    ProtocolClient* m_p;
    bool m_in = false;
};

// The state rule of every call: 1 go on, 0 return 0 at once, -1 error.
int state_check(ProtocolClient* p)
{
    // Read once, so the tests and the message below all speak of the same value even if another
    // thread changes the state meanwhile.
    int state = p->state;
    if (state == PROTOCOL_CLIENT_SILENT) return 0;
    if (state != PROTOCOL_CLIENT_READY && state != PROTOCOL_CLIENT_ALSO_READY) {
        printf("client state(%d) err!\n", state);
        return -1;
    }
    return 1;
}

// Runs `fn` as a call inside the client under the state rule: -1 once
// de-initialisation has begun, 0 without running it in the silent state.
template <class Fn>
int client_call(ProtocolClient* p, Fn fn)
{
    // Lives until `fn` has returned, so the client stays allocated for the whole of the call,
    // including a wait for an answer.
    ClientCall call(p);
    if (!call.in()) return -1;
    int s = state_check(p);
    if (s <= 0) return s;
    return fn();
}

// The next seq: wraps to 0, never negative (-1 means nothing is awaited).
int next_seq() { return g_s32Seq.fetch_add(1) & INT_MAX; }

// Accepts JSON numbers only; a number written as text fails, and the output is then left as it
// was.
bool get_number(const cJSON* pObj, const char* pKey, int* ps32Val)
{
    const cJSON* item = cJSON_GetObjectItem(pObj, pKey);
    if (!cJSON_IsNumber(item)) return false;
    *ps32Val = item->valueint;
    return true;
}

// A decimal text member, read as far as it goes and kept in the int range.
bool get_decimal_text(const cJSON* pObj, const char* pKey, int32_t* ps32Val)
{
    char azText[32];
    if (cJSON_GetString(pObj, pKey, azText) != 1) return false;
    // Text after the digits is ignored, so "60.5" gives 60, and text without leading digits gives
    // 0 rather than a failure.
    long v = strtol(azText, nullptr, 10);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *ps32Val = static_cast<int32_t>(v);
    return true;
}

int send_request(ProtocolClient* p, const char* pCmd, const char* pTarget, const BodyFn& body)
{
    JsonPtr root(request_head_json(p, pCmd, pTarget), cJSON_Delete);
    // `body` is optional. Its members land in the top-level object beside "request", not inside
    // it.
    if (!root || (body && !body(root.get()))) {
        printf("%s: request build err!\n", pCmd);
        return -1;
    }
    char* text = cJSON_Print(root.get());
    if (text == nullptr) {
        printf("cJSON_Print err!\n");
        return -1;
    }
    // sendPacket makes its own encoded copy, so the text can be freed before the result is looked
    // at.
    int s32Ret = sendPacket(p, text);
    cJSON_free(text);
    if (s32Ret != 0) {
        printf("pEthName(%s) sendPacket err!\n", p->azEthName);
        return -1;
    }
    return 0;
}

// A request without an answer to a target given as text.
int send_to(ProtocolClient* p, const char* pCmd, const char* pTarget, const BodyFn& body = BodyFn())
{
    if (p == nullptr || pTarget == nullptr) return -1;
    // The lambda captures by reference, which holds because client_call runs it before it returns.
    // In the silent state the result is 0 although nothing was sent.
    return client_call(p, [&] { return send_request(p, pCmd, pTarget, body); });
}

// A request without an answer to a numeric target ("All" for 0 when
// `zeroIsAll`).
int send_to_id(ProtocolClient* p, const char* pCmd, int s32Id, const BodyFn& body, bool zeroIsAll = false)
{
    // Room for the longest int, "-2147483648", with its terminator.
    char azTarget[16];
    if (zeroIsAll && s32Id == 0)
        snprintf(azTarget, sizeof azTarget, "All");
    else
        snprintf(azTarget, sizeof azTarget, "%d", s32Id);
    return send_to(p, pCmd, azTarget, body);
}

// Routing commands read the interface address again first.
int send_matrix(ProtocolClient* p, const char* pCmd, const char* pFamily, int s32Id, int s32TxId)
{
    if (p == nullptr) return -1;
    return client_call(p, [&] {
        {
            // Routing commands on several threads write the same azEthIP. The lock covers only
            // that refresh and is released before the request is built and sent; if the interface
            // has no address, the command is not sent at all.
            std::lock_guard<std::mutex> lk(p->mutex);
            if (getEthHostIP(p->azEthName, p->azEthIP, sizeof p->azEthIP) != 0) {
                printf("pEthName(%s) get ip err!\n", p->azEthName);
                return -1;
            }
        }
        char azTarget[16], azTx[16];
        snprintf(azTarget, sizeof azTarget, "%d", s32Id);
        snprintf(azTx, sizeof azTx, "%d", s32TxId);
        // Both ids travel as text. With id 3, transmitter 7 and the family "rxsource", the device
        // entry gets "id": "3" and the top level gets "rxsource": {"txid": "7"}.
        return send_request(p, pCmd, azTarget, [&](cJSON* root) {
            cJSON* src = cJSON_AddObjectToObject(root, pFamily);
            return src != nullptr && cJSON_AddStringToObject(src, "txid", azTx) != nullptr;
        });
    });
}

BodyFn number_body(const char* pKey, int s32Val)
{
    // Captures by value, since the function object outlives this call; the key is kept as a bare
    // pointer, so it has to be a string literal or live as long.
    return [pKey, s32Val](cJSON* root) { return cJSON_AddNumberToObject(root, pKey, s32Val) != nullptr; };
}

BodyFn txedid_body(const char* pKey, int s32Val)
{
    // Unlike the txid of the routing commands, the value here is a JSON number inside the "txedid"
    // object.
    return [pKey, s32Val](cJSON* root) {
        cJSON* o = cJSON_AddObjectToObject(root, "txedid");
        return o != nullptr && cJSON_AddNumberToObject(o, pKey, s32Val) != nullptr;
    };
}

int send_data(ProtocolClient* p, const char* pCmd, const char* pId, const uint8_t* pu8Data, size_t len)
{
    // A null pointer is accepted with length 0 only; the request then carries whatever the encoder
    // makes of no bytes.
    if (pu8Data == nullptr && len > 0) return -1;
    // More bytes than a datagram holds can never be sent.
    if (len > PROTOCOL_DATAGRAM_MAX) {
        // Data under this limit can still be refused later: sendPacket measures the complete
        // request again in its encoded form, which is longer than the raw bytes.
        printf("%s of %zu bytes does not fit a datagram, not sent\n", pCmd, len);
        return -1;
    }
    std::string b64(base64_encoded_size(len), '\0');
    int n = base64_encode_tavik(&b64[0], b64.size(), pu8Data, len);
    if (n < 0) return -1;
    // Cuts the buffer to the number of characters the encoder reports.
    b64.resize(static_cast<size_t>(n));
    return send_to(p, pCmd, pId,
                   [&](cJSON* root) { return cJSON_AddStringToObject(root, "data", b64.c_str()) != nullptr; });
}

// The calling thread's cancel check, and how often a wait makes it.
thread_local ProtocolClientCancel t_pfnCancel = nullptr;
// Upper limit of one wait while a cancel check is set, and so roughly the delay with which a
// cancel is noticed.
constexpr auto kCancelStep = std::chrono::milliseconds(5);

// Sends an answered request and waits for the answer with its seq. 0 with
// the answer text, -1 on a send error, time-out, the caller's cancel check
// or de-initialisation.
int exchange(ProtocolClient* p, const char* pCmd, const char* pTarget, int s32TimeoutMs, std::string* pAnswer)
{
    int seq = 0;
    JsonPtr root(request_head_json(p, pCmd, pTarget, &seq), cJSON_Delete);
    char* text = root ? cJSON_Print(root.get()) : nullptr;
    if (text == nullptr) {
        printf("%s: request build err!\n", pCmd);
        return -1;
    }
    std::unique_ptr<char, void (*)(void*)> textGuard(text, cJSON_free);
    printf("%s\n", text);

    // Held through the whole exchange, because there is one awaited seq and one result buffer for
    // the process. It is taken before g_ConsoleMsgMutex; the receive thread takes only the latter.
    // Time spent queuing here does not count towards the caller's time-out.
    std::lock_guard<std::mutex> sendLock(g_ConsoleMsgSendMutex);
    std::unique_lock<std::mutex> lk(g_ConsoleMsgMutex);
    // The client may have begun closing while this call stood in the queue for the send lock.
    if (p->bClosing) return -1;
    // Nothing of an earlier exchange may pass for this one's answer.
    g_azCmdResult[0] = '\0';
    // Set before the send, with the mutex kept until the wait releases it, so even an immediate
    // answer finds its seq awaited. A pfnSend hook therefore must not feed that answer to
    // protocol_client_recv_text on the same thread: it would block on this mutex.
    g_s32ConsoleCmdFlag = seq;
    if (sendPacket(p, text) != 0) {
        g_s32ConsoleCmdFlag = -1;
        printf("pEthName(%s) sendPacket err!\n", p->azEthName);
        return -1;
    }
    // The time starts after the send. A time-out of zero or less still sends the request but
    // leaves the answer practically no time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s32TimeoutMs > 0 ? s32TimeoutMs : 0);
    // Wakes without our answer (spurious, or for deInit) are waited out; a
    // caller with a cancel check looks at it every few milliseconds.
    auto done = [p] { return g_azCmdResult[0] != '\0' || p->bClosing; };
    bool answered = false;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Without a cancel check the one wait runs to the deadline. With one, a 12 ms time-out is
        // waited in steps ending near 5, 10 and 12 ms, and the check is made after the first two.
        const auto until = t_pfnCancel && now + kCancelStep < deadline ? now + kCancelStep : deadline;
        answered = g_ConsoleMsgCond.wait_until(lk, until, done);
        if (answered || until == deadline) break;
        // Reached only with a check set, since otherwise `until` equals the deadline. The check
        // runs with both console mutexes held, so it must be quick and must not start another
        // answered request.
        if (t_pfnCancel()) {
            printf("%s: wait for the answer cut short\n", pCmd);
            break;
        }
    }
    // The wait also ends with true when the client closes, so the reason is tested again; closing
    // wins even over an answer that has arrived.
    answered = answered && !p->bClosing && g_azCmdResult[0] != '\0';
    if (answered) pAnswer->assign(g_azCmdResult);
    // A late answer must not reach the next request.
    g_s32ConsoleCmdFlag = -1;
    g_azCmdResult[0] = '\0';
    return answered ? 0 : -1;
}

} // namespace

// Applies to the calling thread's later exchanges with any client and stays until that thread sets
// another; null turns the check off.
void Protocol_client_set_cancel(ProtocolClientCancel pfnCancel) { t_pfnCancel = pfnCancel; }

namespace {

// An answered request: the exchange, then `parse` on the answer text.
template <class Parse>
int ask(ProtocolClient* p, const char* pCmd, const char* pTarget, int s32TimeoutMs, Parse parse)
{
    // The parser runs after exchange has released the console mutexes but still inside the counted
    // call, so it may use the client while another request is already being sent.
    return client_call(p, [&] {
        std::string answer;
        if (exchange(p, pCmd, pTarget, s32TimeoutMs, &answer) != 0) return -1;
        return parse(answer.c_str());
    });
}

// Parses the answer's ack. 1 a success for this box and this command, 0 not
// (outputs stay untouched), -1 unparsable.
int answer_head(ProtocolClient* p, const char* pCmd, const JsonPtr& root)
{
    ResponseHead head;
    if (!root || reponse_head_parse(root.get(), &head) != 0) return -1;
    // The status must be exactly "success". The host id is compared again here because the answer
    // functions can also be given text that did not come through the receive filter.
    if (strcmp(head.cmd, pCmd) != 0 || strcmp(head.status, "success") != 0 || strcmp(head.hostid, p->azHostId) != 0)
        return 0;
    return 1;
}

void thread_multicast_recv(ProtocolClient* p)
{
    // Without these buffers the thread ends while the client goes on sending; answered requests
    // then run into their time-outs.
    std::unique_ptr<ProtocolClientWork> w(new (std::nothrow) ProtocolClientWork);
    if (!w) {
        printf("MulticastRecv: no memory for its buffers\n");
        return;
    }
    while (!p->bStop) {
        fd_set rfds;
        FD_ZERO(&rfds);
        FD_SET(p->socket, &rfds);
        // Set anew on each round because select may change it. The half second bounds how long a
        // stop can go unnoticed if nothing else wakes the thread.
        timeval tv{0, 500000};
        int r = select(p->socket + 1, &rfds, nullptr, nullptr, &tv);
        // Tested again because the wake may come from the shutdown in deInit rather than from a
        // datagram.
        if (p->bStop) break;
        if (r <= 0) continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // MSG_TRUNC gives the real length, so an oversize answer is
        // recognised instead of being parsed cut.
        ssize_t n = recvfrom(p->socket, w->azRecv, PROTOCOL_CLIENT_RECV_MAX, MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            perror("recvfrom()");
            continue;
        }
        protocol_client_recv_datagram(p, w.get(), static_cast<size_t>(n), &from);
    }
}

}  // namespace

int openSocket(ProtocolClient* pClient)
{
    if (pClient == nullptr) return -1;
    int fd = protocol_udp_socket();
    if (fd < 0) return -1;
    // Requests leave through the box interface only; by index, so that a
    // new address on it changes nothing.
    ip_mreqn mif{};
    // An unknown interface gives index 0, which would leave the choice of interface to the system,
    // so it is treated as a failure.
    mif.imr_ifindex = static_cast<int>(if_nametoindex(box_iface_name(pClient->azEthName).c_str()));
    if (mif.imr_ifindex == 0 || setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &mif, sizeof mif) < 0) {
        perror("Setting IP_MULTICAST_IF error");
        close(fd);
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Answers are received one port above the one requests go to: with port 5000 the socket
    // listens on 5001.
    local.sin_port = htons(static_cast<uint16_t>(pClient->port + 1));
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        perror("bind()");
        close(fd);
        // A failed bind has its own code, apart from the -1 of the earlier steps.
        return -2;
    }
    // Stored only when every step has worked, so a failed call leaves the client's socket field as
    // it was.
    pClient->socket = fd;
    return 0;
}

void closeSocket(ProtocolClient* pClient)
{
    if (pClient == nullptr || pClient->socket < 0) return;
    close(pClient->socket);
    // Marks the socket as closed, so a second call does not close a descriptor number that may
    // since belong to something else.
    pClient->socket = -1;
}

int enabledMulticast(ProtocolClient* pClient)
{
    if (pClient == nullptr || pClient->socket < 0) return -1;
    // Turns off local loopback, so multicasts sent through this socket are not delivered back to
    // this host.
    unsigned char loop = 0;
    if (setsockopt(pClient->socket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) < 0) {
        perror("Setting IP_MULTICAST_LOOP error");
        return -1;
    }
    // The membership names the box interface's address, never any interface.
    ip_mreq mreq{};
    if (inet_pton(AF_INET, pClient->azGroup, &mreq.imr_multiaddr) != 1 ||
        inet_pton(AF_INET, pClient->azEthIP, &mreq.imr_interface) != 1 ||
        setsockopt(pClient->socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) < 0) {
        // An add also fails when the group is already joined. The call below then drops that
        // membership, so after such a failure the group is not joined and a new attempt can
        // succeed.
        perror("add IP_ADD_MEMBERSHIP error");
        // The socket stays open: the receive thread still reads it.
        disabledMulticast(pClient);
        return -1;
    }
    return 0;
}

int disabledMulticast(ProtocolClient* pClient)
{
    if (pClient == nullptr || pClient->socket < 0) return -1;
    ip_mreq mreq{};
    // The membership is found by group and interface address, so azEthIP has to hold the address
    // used for the join.
    if (inet_pton(AF_INET, pClient->azGroup, &mreq.imr_multiaddr) != 1 ||
        inet_pton(AF_INET, pClient->azEthIP, &mreq.imr_interface) != 1 ||
        setsockopt(pClient->socket, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq, sizeof mreq) < 0) {
        perror("IP_DROP_MEMBERSHIP error");
        return -1;
    }
    return 0;
}

int Protocol_client_init(ProtocolClient** ppClient, const char* pEthName, const char* pHostDesc,
                         const char* pHostId, const char* pGroup, int port)
{
    if (ppClient == nullptr || pEthName == nullptr || pHostDesc == nullptr || pHostId == nullptr ||
        pGroup == nullptr) {
        printf("param err!\n");
        return -1;
    }
    std::unique_ptr<ProtocolClient> p(new (std::nothrow) ProtocolClient);
    if (!p) {
        printf("client malloc err!\n");
        return -1;
    }
    if (getEthHostIP(pEthName, p->azEthIP, sizeof p->azEthIP) != 0) {
        printf("pEthName(%s) get ip err!\n", pEthName);
        return -1;
    }
    copy_text(p->azHostDesc, sizeof p->azHostDesc, pHostDesc);
    copy_text(p->azEthName, sizeof p->azEthName, pEthName);
    copy_text(p->azHostId, sizeof p->azHostId, pHostId);
    copy_text(p->azGroup, sizeof p->azGroup, pGroup);
    p->port = port;
    p->state = PROTOCOL_CLIENT_READY;
    p->stGroupDest.sin_family = AF_INET;
    p->stGroupDest.sin_port = htons(static_cast<uint16_t>(port));
    // The port above must be valid too, so 65534 is the highest accepted: requests go to 65534 and
    // answers come in on 65535.
    if (port <= 0 || port >= 65535 || inet_pton(AF_INET, p->azGroup, &p->stGroupDest.sin_addr) != 1 ||
        openSocket(p.get()) != 0) {
        printf("pEthName(%s) get socket err!\n", pEthName);
        return -1;
    }
    // The thread works on this plain pointer, so every field must be set by now. The address stays
    // the same when ownership passes to the caller, who gets the pointer only after the thread has
    // started.
    ProtocolClient* raw = p.get();
    int err = box_thread_start(raw->thread, "MulticastRecv", [raw]() { thread_multicast_recv(raw); });
    if (err != 0) {
        printf("pthread_create err! ret=%#x\n", err);
        // The socket is closed by hand on this path, before the client object is freed.
        closeSocket(raw);
        return -1;
    }
    *ppClient = p.release();
    return 0;
}

void Protocol_client_interrupt(ProtocolClient* pClient)
{
    if (pClient == nullptr) return;
    {
        std::lock_guard<std::mutex> lk(pClient->mtxCalls);
        // Nothing here sets it back: new calls are refused from now on. No memory is freed and the
        // receive thread keeps running, so deInit is still needed.
        pClient->bClosing = 1;
    }
    // A caller waiting for an answer gives up now.
    std::lock_guard<std::mutex> lk(g_ConsoleMsgMutex);
    // With the mutex held, a waiter has either not yet tested bClosing and will see it, or is
    // asleep and is woken. Without it the wake could fall between the test and the sleep and be
    // lost.
    g_ConsoleMsgCond.notify_all();
}

int Protocol_client_deInit(ProtocolClient* pClient)
{
    if (pClient == nullptr) return -1;
    // Must not be called from the receive thread, which it joins, nor from inside a client call
    // such as a pfnSend hook or a cancel check, whose own count it would wait for.
    if (pClient->bStop.exchange(1) != 0) return -1;
    Protocol_client_interrupt(pClient);
    // Wakes the thread out of its wait at once instead of after the half
    // second; the socket is closed below anyway.
    if (pClient->socket >= 0) shutdown(pClient->socket, SHUT_RD);
    box_thread_join(pClient->thread);
    {
        std::unique_lock<std::mutex> lk(pClient->mtxCalls);
        // bClosing already keeps new calls out, so the count can only fall. The socket and the
        // client go after this wait because calls still inside may be sending through them.
        pClient->cvCalls.wait(lk, [pClient] { return pClient->s32Calls == 0; });
    }
    closeSocket(pClient);
    delete pClient;
    return 0;
}

// Builds {"request": {"cmd", "hostid", "seq", "device": [{"id": target}]}}. The caller owns the
// result and frees it with cJSON_Delete. A seq is used up even if a later step fails, so gaps in
// the sequence are normal.
cJSON* request_head_json(ProtocolClient* pClient, const char* pCmd, const char* pTarget, int* ps32Seq)
{
    if (pClient == nullptr || pCmd == nullptr || pTarget == nullptr) return nullptr;
    JsonPtr root(cJSON_CreateObject(), cJSON_Delete);
    cJSON* req = root ? cJSON_AddObjectToObject(root.get(), "request") : nullptr;
    if (req == nullptr) return nullptr;
    int seq = next_seq();
    cJSON* dev = nullptr;
    cJSON* entry = nullptr;
    if (cJSON_AddStringToObject(req, "cmd", pCmd) == nullptr ||
        cJSON_AddStringToObject(req, "hostid", pClient->azHostId) == nullptr ||
        cJSON_AddNumberToObject(req, "seq", seq) == nullptr ||
        (dev = cJSON_AddArrayToObject(req, "device")) == nullptr || (entry = cJSON_CreateObject()) == nullptr)
        return nullptr;
    // From here the root owns the entry and frees it on a failure. It is created last in the chain
    // above, so no failed step can leave it without an owner.
    cJSON_AddItemToArray(dev, entry);
    if (cJSON_AddStringToObject(entry, "id", pTarget) == nullptr) return nullptr;
    if (ps32Seq != nullptr) *ps32Seq = seq;
    return root.release();
}

int sendPacket(ProtocolClient* pClient, const char* pText)
{
    if (pClient == nullptr || pText == nullptr) return -1;
    size_t m = strlen(pText);
    // Rounds up to a multiple of four that is strictly above the length: 10 characters count as
    // 12, and 12 count as 16.
    size_t chars = base64_encoded_size((m + 4) / 4 * 4);
    if (chars > PROTOCOL_DATAGRAM_MAX) {
        printf("request of %zu characters (%zu in Base64) does not fit a datagram, not sent\n", m, chars);
        return -1;
    }
    // Lies on the caller's stack, so each sending thread needs room for a full datagram.
    char azOut[PROTOCOL_DATAGRAM_MAX + 1];
    int n = protocol_envelope_encode(pText, azOut, sizeof azOut);
    if (n <= 0) return -1;
    // A send hook takes the place of the socket; any result of it other than 0 becomes -1.
    if (pClient->pfnSend) return pClient->pfnSend(azOut, static_cast<size_t>(n)) == 0 ? 0 : -1;
    if (sendto(pClient->socket, azOut, static_cast<size_t>(n), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&pClient->stGroupDest), sizeof pClient->stGroupDest) < 0) {
        perror("sendto()");
        return -1;
    }
    return 0;
}

int reponse_ipinfo_parse(const cJSON* pRoot, char* pIp, size_t ipSize, int* ps32Id)
{
    if (pIp == nullptr || ipSize == 0 || ps32Id == nullptr) return -1;
    int s32Id = 0;
    if (!get_number(pRoot, "id", &s32Id)) {
        printf("%s: get id err!\n", "reponse_ipinfo_parse");
        return -1;
    }
    char azIp[64];
    if (cJSON_GetString(pRoot, "ip", azIp) != 1) {
        printf("%s: get ip err!\n", "reponse_ipinfo_parse");
        return -1;
    }
    // Both outputs are written only after both members were read, so a failed parse changes
    // neither.
    copy_text(pIp, ipSize, azIp);
    *ps32Id = s32Id;
    return 0;
}

int reponse_streaminfo_parse(const cJSON* pRoot, ProtocolStreamInfo* pstInfo)
{
    if (pstInfo == nullptr) return -1;
    const cJSON* ack = cJSON_GetObjectItem(pRoot, "ack");
    if (!cJSON_IsObject(ack)) {
        printf("get ack err!\n");
        return -1;
    }
    if (cJSON_GetString(ack, "deviceid", pstInfo->deviceid) != 1) {
        printf("get deviceid err!\n");
        return -1;
    }
    const cJSON* streams = cJSON_GetObjectItem(pRoot, "stream");
    if (!cJSON_IsArray(streams)) {
        printf("get stream err!\n");
        return -1;
    }
    int size = cJSON_GetArraySize(streams);
    if (size < 0) {
        printf("conut err!\n");
        return -1;
    }
    // The record holds 16 entries; further ones are not read.
    pstInfo->count = size < PROTOCOL_STREAM_MAX ? size : PROTOCOL_STREAM_MAX;
    // Follows the list links instead of asking for each index, which would walk the array from its
    // start every time.
    const cJSON* e = streams->child;
    for (int i = 0; i < pstInfo->count; ++i, e = e ? e->next : nullptr) {
        if (!cJSON_IsObject(e)) {
            printf("get ArrayItem(%d) err!\n", i);
            return -1;
        }
        // Entries are filled in place: when a later one fails, the earlier ones and the count are
        // already written, so the record is of no use after -1.
        ProtocolStreamEntry& s = pstInfo->stream[i];
        int s32Id = 0;
        if (!get_number(e, "id", &s32Id)) {
            printf("get id err!\n");
            return -1;
        }
        // The record has one id for all entries, so the last entry read decides it.
        pstInfo->id = s32Id;
        char azStatus[16];
        if (cJSON_GetString(e, "status", azStatus) != 1) {
            printf("get status err!\n");
            return -1;
        }
        // The status comes as text; anything but exactly "true" counts as 0.
        s.status = strcmp(azStatus, "true") == 0 ? 1 : 0;
        if (!get_decimal_text(e, "width", &s.width) || !get_decimal_text(e, "height", &s.height)) {
            printf("get status err!\n");
            return -1;
        }
        if (!get_decimal_text(e, "vsync", &s.vsync)) {
            printf("get vsync err!\n");
            return -1;
        }
        if (!get_decimal_text(e, "async", &s.async)) {
            printf("get async err!\n");
            return -1;
        }
        if (cJSON_GetString(e, "url", s.url) != 1) {
            printf("get status err!\n");
            return -1;
        }
        int s32Hdcp = 0;
        // "hdcp" and "rtspmip" are optional. When absent, the record keeps what the caller had in
        // it, so it should be initialised beforehand.
        if (get_number(e, "hdcp", &s32Hdcp)) s.hdcp = s32Hdcp;
        if (cJSON_IsString(cJSON_GetObjectItem(e, "rtspmip"))) cJSON_GetString(e, "rtspmip", s.rtspmip);
    }
    return 0;
}

int Protocol_client_getip(ProtocolClient* pClient, const char* pId, int s32TimeoutMs, char* pIp, size_t ipSize,
                          int* ps32Id)
{
    if (pClient == nullptr || pId == nullptr || pIp == nullptr || ipSize == 0 || ps32Id == nullptr) {
        printf("param err!\n");
        return -1;
    }
    // The result is 0 for an answer that was read, for one refused by answer_head and in the
    // silent state; the outputs are written only in the first case, so a caller can preset them to
    // tell.
    return ask(pClient, "ip get", pId, s32TimeoutMs, [&](const char* pAnswer) {
        return protocol_client_answer_ip(pClient, pAnswer, pIp, ipSize, ps32Id);
    });
}

int Protocol_client_getstream(ProtocolClient* pClient, const char* pId, int s32TimeoutMs,
                              ProtocolStreamInfo* pstInfo)
{
    if (pClient == nullptr || pId == nullptr || pstInfo == nullptr) {
        printf("param err!\n");
        return -1;
    }
    return ask(pClient, "stream get", pId, s32TimeoutMs,
               [&](const char* pAnswer) { return protocol_client_answer_stream(pClient, pAnswer, pstInfo); });
}

int protocol_client_answer_ip(ProtocolClient* pClient, const char* pAnswer, char* pIp, size_t ipSize, int* ps32Id)
{
    if (pClient == nullptr || pAnswer == nullptr) return -1;
    JsonPtr root(cJSON_Parse(pAnswer), cJSON_Delete);
    int h = answer_head(pClient, "ip get", root);
    // Passes on both the refusal (0) and the unparsable answer (-1) before any output is touched.
    if (h <= 0) return h;
    return reponse_ipinfo_parse(root.get(), pIp, ipSize, ps32Id);
}

int protocol_client_answer_stream(ProtocolClient* pClient, const char* pAnswer, ProtocolStreamInfo* pstInfo)
{
    if (pClient == nullptr || pAnswer == nullptr) return -1;
    JsonPtr root(cJSON_Parse(pAnswer), cJSON_Delete);
    int h = answer_head(pClient, "stream get", root);
    if (h <= 0) return h;
    return reponse_streaminfo_parse(root.get(), pstInfo);
}

int Protocol_client_Iframe_get(ProtocolClient* pClient, const char* pId)
{
    // A result of 0 says only that the request was handed over for sending; no answer is awaited.
    return send_to(pClient, "iframe get", pId);
}

int Protocol_client_serial_sendData(ProtocolClient* pClient, const char* pId, const uint8_t* pu8Data, size_t len)
{
    return send_data(pClient, "serial data", pId, pu8Data, len);
}

int Protocol_client_ir_sendData(ProtocolClient* pClient, const char* pId, const uint8_t* pu8Data, size_t len)
{
    return send_data(pClient, "ir data", pId, pu8Data, len);
}

int Protocol_client_matrix_setDecodeId(ProtocolClient* pClient, int s32Id, int s32TxId)
{
    // The later versions of a routing command send the same body and differ only in the command
    // name.
    return send_matrix(pClient, "matrix set", "rxsource", s32Id, s32TxId);
}

int Protocol_client_matrix_setDecodeId_v2(ProtocolClient* pClient, int s32Id, int s32TxId)
{
    return send_matrix(pClient, "matrix set v2", "rxsource", s32Id, s32TxId);
}

int Protocol_client_matrix_setDecodeId_v3(ProtocolClient* pClient, int s32Id, int s32TxId)
{
    return send_matrix(pClient, "matrix set v3", "rxsource", s32Id, s32TxId);
}

int Protocol_client_serial_matrix_setDecodeId(ProtocolClient* pClient, int s32Id, int s32TxId)
{
    return send_matrix(pClient, "serial matrix set", "serialsource", s32Id, s32TxId);
}

int Protocol_client_serial_matrix_setDecodeId_v2(ProtocolClient* pClient, int s32Id, int s32TxId)
{
    return send_matrix(pClient, "serial matrix set v2", "serialsource", s32Id, s32TxId);
}

int Protocol_client_ir_matrix_setDecodeId(ProtocolClient* pClient, int s32Id, int s32TxId)
{
    return send_matrix(pClient, "ir matrix set", "irsource", s32Id, s32TxId);
}

int Protocol_client_ir_matrix_setDecodeId_v2(ProtocolClient* pClient, int s32Id, int s32TxId)
{
    return send_matrix(pClient, "ir matrix set v2", "irsource", s32Id, s32TxId);
}

int Protocol_client_usb_matrix_setDecodeId(ProtocolClient* pClient, int s32Id, int s32TxId)
{
    return send_matrix(pClient, "usb matrix set", "usbsource", s32Id, s32TxId);
}

int Protocol_client_usb_matrix_setDecodeId_v2(ProtocolClient* pClient, int s32Id, int s32TxId)
{
    return send_matrix(pClient, "usb matrix set v2", "usbsource", s32Id, s32TxId);
}

int Protocol_client_copyEdid(ProtocolClient* pClient, int s32Id, int s32RxId)
{
    // s32Id is the device addressed, while s32RxId travels in the body as "rxid".
    return send_to_id(pClient, "edid copy", s32Id, txedid_body("rxid", s32RxId));
}

int Protocol_client_setEncodeEdidIndex(ProtocolClient* pClient, int s32Id, int s32EdidIndex)
{
    return send_to_id(pClient, "edid index set", s32Id, txedid_body("edidindex", s32EdidIndex));
}

int Protocol_client_setRxPermission(ProtocolClient* pClient, int s32Id, int s32Permission)
{
    return send_to_id(pClient, "config set rx permission", s32Id, number_body("permission", s32Permission));
}

int Protocol_client_setRxScale(ProtocolClient* pClient, int s32Id, int s32Scale)
{
    return send_to_id(pClient, "config set rx scale", s32Id, number_body("scale", s32Scale));
}

int Protocol_client_setRxId(ProtocolClient* pClient, int s32Id, int s32NewId)
{
    // Two ids travel here: s32Id in the device entry says who is addressed, and s32NewId is the
    // top-level "id" it is to take.
    return send_to_id(pClient, "config set rxid", s32Id, number_body("id", s32NewId));
}

int Protocol_client_setTxId(ProtocolClient* pClient, int s32Id, int s32NewId)
{
    return send_to_id(pClient, "config set txid", s32Id, number_body("id", s32NewId));
}

int Protocol_client_setTxReboot(ProtocolClient* pClient, int s32Id)
{
    // Id 0 addresses "All" in the two reboot commands; the other numeric commands send it as plain
    // "0".
    return send_to_id(pClient, "device tx reboot", s32Id, BodyFn(), true);
}

int Protocol_client_setRxReboot(ProtocolClient* pClient, int s32Id)
{
    return send_to_id(pClient, "device rx reboot", s32Id, BodyFn(), true);
}

int protocol_client_recv_text(ProtocolClient* pClient, const char* pText)
{
    if (pClient == nullptr || pText == nullptr) return 0;
    // Other boxes' device reports, sent to the group at our port.
    if (strstr(pText, "config get device") != nullptr) return 0;
    // Looks at one character past the limit, enough to tell a text that just fits from one that is
    // too long without reading further.
    size_t n = strnlen(pText, PROTOCOL_CLIENT_RESULT_MAX + 1);
    if (n > PROTOCOL_CLIENT_RESULT_MAX) return 0;
    JsonPtr root(cJSON_Parse(pText), cJSON_Delete);
    if (!root) return 0;
    ResponseHead head;
    if (reponse_head_parse(root.get(), &head) != 0 || strcmp(head.hostid, pClient->azHostId) != 0) return 0;
    std::lock_guard<std::mutex> lk(g_ConsoleMsgMutex);
    // The sign test is needed as well: an answer carrying seq -1 would otherwise match the -1 that
    // means nothing is awaited.
    if (g_s32ConsoleCmdFlag < 0 || head.seq != g_s32ConsoleCmdFlag) return 0;
    // The text is handed over unparsed, and the waiting thread parses it again on its own; the
    // tree built here serves only the filter.
    memcpy(g_azCmdResult, pText, n);
    g_azCmdResult[n] = '\0';
    g_ConsoleMsgCond.notify_all();
    return 1;
}

int protocol_client_recv_datagram(ProtocolClient* pClient, ProtocolClientWork* pWork, size_t len,
                                  const sockaddr_in* pFrom)
{
    if (pClient == nullptr || pWork == nullptr) return 0;
    if (!protocol_sender_allowed(pFrom)) return 0;
    // The length can exceed what was stored. This test must stay ahead of the clearing below,
    // where the size minus `len` would wrap to a huge count.
    if (len > PROTOCOL_CLIENT_RECV_MAX) {
        printf("answer of %zu bytes is over %zu, dropped\n", len, PROTOCOL_CLIENT_RECV_MAX);
        return 0;
    }
    // Past the datagram: the terminator and the decoder's zero slack.
    memset(pWork->azRecv + len, 0, sizeof pWork->azRecv - len);
    // The buffers serve every datagram, so the rest of a longer earlier text could otherwise stand
    // behind a shorter one.
    memset(pWork->azText, 0, sizeof pWork->azText);
    if (protocol_envelope_decode(pWork->azRecv, len, pWork->azText, sizeof pWork->azText) < 0) return 0;
    return protocol_client_recv_text(pClient, pWork->azText);
}
