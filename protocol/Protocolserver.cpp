// The control-protocol server: socket and receive thread "protocolServer",
// request head, addressing, dispatch and the reply rule. Lifecycle calls come
// from the core's start-up and shut-down thread, never concurrently; the
// state is atomic because the receive thread watches it.
#include "protocol/Protocolserver.h"

#include "app/app_up.h"
#include "platform/box_clock.h"
#include "platform/box_net.h"
#include "platform/box_thread.h"

#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#ifndef IP_MULTICAST_ALL
// Fallback for C library headers that lack the name; the value is the Linux option number.
// open_server_socket needs it on a development machine.
#define IP_MULTICAST_ALL 49
#endif

namespace {

// Cuts instead of overflowing and leaves the result terminated: 40 characters into a 32-byte field
// keep the first 31. A null source gives an empty text.
void copy_text(char* pDst, size_t size, const char* pSrc) { snprintf(pDst, size, "%s", pSrc ? pSrc : ""); }

// The member's text, or false when it is missing or not a string.
template <size_t N>
bool get_text(const cJSON* pObj, const char* pKey, char (&azOut)[N])
{
    // The field's size is deduced from the array reference, so resizing a head field needs no
    // change at the calls.
    return cJSON_GetString(pObj, pKey, azOut) == 1;
}

// Prints the specific reason, then the common line, and returns -1 so that a parser can leave with
// one return statement.
int head_fail(const char* pMsg)
{
    printf("%s\n", pMsg);
    printf("request_head_parse err!\n");
    return -1;
}

// The 25 commands whose acknowledgement leaves the box.
const char* const kSentCommands[] = {
    "config get device",      "config get tx params",    "config get rx params",   "config get osd",
    "config get info osd",    "config get id",           "config get rotate",      "config get stretch",
    "config get ir voltage",  "config get display mode", "config get pwrled mode", "config get buttons mode",
    "config get ir mode",     "config get video output", "config get video mute",  "config get video pause",
    "config get net params",  "config set net params",   "matrix get",             "serial get params",
    "serial matrix get",      "ir matrix get",           "update rx",              "update tx",
    "edid get",
};
// The array takes its size from its initialisers, so a command added or lost without adjusting
// this number stops the build.
static_assert(sizeof kSentCommands / sizeof kSentCommands[0] == 25, "the reply rule names 25 commands");

// A CONTAINS row also catches longer commands: one with "matrix get" matches "serial matrix get"
// too. The more specific row therefore has to stand earlier in the table.
bool row_matches(const ProtocolDispatchRow& row, const char* pCmd)
{
    if (row.pCmd == nullptr) return false;
    if (row.enMatch == PROTOCOL_MATCH_EQUALS) return strcmp(pCmd, row.pCmd) == 0;
    return strstr(pCmd, row.pCmd) != nullptr;
}

// Returns a bound and joined descriptor that the caller must close, or -1 after closing it here.
// The port must already be checked, since it is narrowed to 16 bits.
int open_server_socket(ProtocolServer* s, in_addr stIf, in_addr stGroup)
{
    int fd = protocol_udp_socket();
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Bound to the wildcard address because on Linux a socket bound to the interface's own address
    // would not receive datagrams sent to the group.
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(s->port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        perror("bind ADDR failed");
        close(fd);
        return -1;
    }
    // Linux applies this option on the sending side: group replies from this socket are not handed
    // back to listeners on the same machine.
    unsigned char loop = 0;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) < 0) {
        printf("setsockopt broadcaset error!!!\n");
        perror("Setting IP_MULTICAST_LOOP error:");
        close(fd);
        return -1;
    }
    // Membership and group sends name the box interface's address, so
    // nothing is joined or sent anywhere else.
    ip_mreq mreq{};
    mreq.imr_multiaddr = stGroup;
    mreq.imr_interface = stIf;
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) < 0) {
        printf("setsockopt IP_ADD_MEMBERSHIP error!!!\n");
        perror("add IP_ADD_MEMBERSHIP error:");
        close(fd);
        return -1;
    }
    // Affects multicast sends; a reply to a single sender still follows the routing table.
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &stIf, sizeof stIf) < 0) {
        perror("Setting IP_MULTICAST_IF error:");
        close(fd);
        return -1;
    }
    if (!box_net_real()) {
        // On a development machine: only the groups this socket joined.
        int off = 0;
        // The Linux default would also deliver datagrams of groups that other programs on the
        // machine joined, because the socket is bound to the wildcard address.
        if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) < 0) {
            perror("Setting IP_MULTICAST_ALL error:");
            close(fd);
            return -1;
        }
    }
    return fd;
}

// Waits up to a second, receives one datagram, lets server_process_datagram build the answer and
// sends it. Receive and send failures are logged and the loop goes on; the loop conditions are
// looked at again on each pass.
void server_threadbody(ProtocolServer* s)
{
    std::unique_ptr<ProtocolServerWork> w(new (std::nothrow) ProtocolServerWork);
    if (!w) {
        printf("protocolServer: no memory for its buffers\n");
        return;
    }
    while (g_bRun && s->state == PROTOCOL_SERVER_RUNNING) {
        memset(w->azRecv, 0, sizeof w->azRecv);
        memset(w->azReply, 0, sizeof w->azReply);
        fd_set rfds;
        // select overwrites the set, and Linux also the timeout, so both are built anew on each
        // pass.
        FD_ZERO(&rfds);
        FD_SET(s->socket, &rfds);
        timeval tv{1, 0};
        int r = select(s->socket + 1, &rfds, nullptr, nullptr, &tv);
        // Zero is the timeout and a negative value an error such as an interrupting signal; both
        // lead back to the loop conditions.
        if (r <= 0) continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // MSG_TRUNC gives the datagram's real length, so an oversize one is
        // recognised instead of being handled cut.
        ssize_t n = recvfrom(s->socket, w->azRecv, PROTOCOL_DATAGRAM_MAX, MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            printf("recvfrom err!\n");
            perror("recvfrom ");
            continue;
        }
        // Stop changes the state before it shuts the socket down, so a wake-up caused by the
        // shutdown ends the loop here instead of being handled as an empty datagram.
        if (s->state != PROTOCOL_SERVER_RUNNING) break;
        sockaddr_in dest{};
        // For a 2000-byte datagram n is 2000 although 1500 bytes were stored; the callee must see
        // the real length to drop it.
        int len = server_process_datagram(s, w.get(), static_cast<size_t>(n), &from, &dest);
        if (len <= 0) continue;
        if (sendto(s->socket, w->azBase64, static_cast<size_t>(len), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&dest), sizeof dest) < 0) {
            printf("sendto err!\n");
            perror("sendto ");
        }
    }
}

}  // namespace

// Reads the interface address once and hands out a READY server without opening a socket. The
// caller owns it until protocol_server_deinit; on failure *ppServer is left untouched. The group
// text is not validated until start.
int protocol_server_init(ProtocolServer** ppServer, const char* pEthName, const char* pGroup, int port)
{
    if (ppServer == nullptr || pEthName == nullptr || pGroup == nullptr) {
        printf("param err!\n");
        return -1;
    }
    ProtocolServer* s = new (std::nothrow) ProtocolServer;
    if (s == nullptr) {
        printf("server malloc err!\n");
        return -1;
    }
    if (getEthIP(pEthName, s->azEthIP, sizeof s->azEthIP) != 0) {
        printf("pEthName(%s) get ip err!\n", pEthName);
        delete s;
        return -1;
    }
    copy_text(s->azEthName, sizeof s->azEthName, pEthName);
    copy_text(s->azGroup, sizeof s->azGroup, pGroup);
    s->port = port;
    s->state = PROTOCOL_SERVER_READY;
    *ppServer = s;
    return 0;
}

// Copies the slots but stores pUser as a bare pointer, so its target must outlive the callbacks.
// The receive thread reads both without a lock, hence attach comes before start.
int protocol_server_attach(ProtocolServer* pServer, ProtocolServerCallbacks stCallbacks, void* pUser)
{
    if (pServer == nullptr) return -1;
    pServer->stCallbacks = stCallbacks;
    pServer->pUser = pUser;
    return 0;
}

// Refused while running because the receive thread walks the table without a lock. Just the row
// pointer and count are copied, so the rows must outlive their use by the server.
int protocol_server_set_table(ProtocolServer* pServer, const ProtocolDispatchTable& stTable)
{
    if (pServer == nullptr || pServer->state == PROTOCOL_SERVER_RUNNING) return -1;
    pServer->stTable = stTable;
    return 0;
}

// Works from READY and from STOPPED, so a stopped server can be started again with the same
// address and callbacks. Starting a running one succeeds without effect.
int protocol_server_start(ProtocolServer* pServer)
{
    if (pServer == nullptr) return -1;
    int state = pServer->state;
    if (state == PROTOCOL_SERVER_RUNNING) return 0;
    if (state != PROTOCOL_SERVER_READY && state != PROTOCOL_SERVER_STOPPED) {
        printf("server state(%d) err!\n", state);
        return -1;
    }
    in_addr stIf{}, stGroup{};
    if (inet_pton(AF_INET, pServer->azEthIP, &stIf) != 1 || inet_pton(AF_INET, pServer->azGroup, &stGroup) != 1) {
        printf("server address(%s) or group(%s) err!\n", pServer->azEthIP, pServer->azGroup);
        return -1;
    }
    // 65535 is excluded because group replies go to port + 1: 65534 gives 65535, which still fits
    // 16 bits, while 65535 would wrap to 0.
    if (pServer->port <= 0 || pServer->port >= 65535) {
        printf("server port(%d) err!\n", pServer->port);
        return -1;
    }
    int fd = open_server_socket(pServer, stIf, stGroup);
    if (fd < 0) return -1;
    // The descriptor and group destination are filled in before the thread exists, since it reads
    // them without a lock.
    pServer->socket = fd;
    pServer->stGroupDest = sockaddr_in{};
    pServer->stGroupDest.sin_family = AF_INET;
    pServer->stGroupDest.sin_addr = stGroup;
    pServer->stGroupDest.sin_port = htons(static_cast<uint16_t>(pServer->port + 1));
    // Must precede the thread start: the loop runs while the state is RUNNING, and a thread that
    // came first would leave at once.
    pServer->state = PROTOCOL_SERVER_RUNNING;
    int err = box_thread_start(pServer->thread, "protocolServer", [pServer]() { server_threadbody(pServer); });
    if (err != 0) {
        printf("pthread_create err! ret=%#x\n", err);
        // Back to READY, from which both another start and deinit are accepted. The thread error
        // is returned unchanged, so callers should test for non-zero rather than for a negative
        // value.
        pServer->state = PROTOCOL_SERVER_READY;
        close(fd);
        pServer->socket = -1;
        return err;
    }
    return 0;
}

// Repeating a stop succeeds without effect; a server that has not been started gives -1. After the
// join the caller's thread alone uses the socket.
int protocol_server_stop(ProtocolServer* pServer)
{
    if (pServer == nullptr) return -1;
    int state = pServer->state;
    if (state == PROTOCOL_SERVER_STOPPED) return 0;
    if (state != PROTOCOL_SERVER_RUNNING) {
        printf("server state(%d) err!\n", state);
        return -1;
    }
    // Set before the shutdown below, so the woken thread finds the new state and leaves.
    pServer->state = PROTOCOL_SERVER_STOPPED;
    // Wakes the thread out of its wait at once instead of after the
    // one-second select; the socket is closed below anyway.
    shutdown(pServer->socket, SHUT_RD);
    // The thread must be gone before the descriptor is closed; otherwise it could go on using a
    // number the system has given to another file.
    box_thread_join(pServer->thread);
    ip_mreq mreq{};
    // Both texts were accepted by inet_pton at start, so the results are not checked again. Group
    // and interface must be the pair that was joined.
    inet_pton(AF_INET, pServer->azGroup, &mreq.imr_multiaddr);
    inet_pton(AF_INET, pServer->azEthIP, &mreq.imr_interface);
    if (setsockopt(pServer->socket, IPPROTO_IP, IP_DROP_MEMBERSHIP, &mreq, sizeof mreq) < 0) {
        printf("setsockopt IP_DROP_MEMBERSHIP error!!!\n");
        perror("add IP_DROP_MEMBERSHIP error");
    }
    close(pServer->socket);
    pServer->socket = -1;
    return 0;
}

// Empties the slots, after which server_process answers -2 for a valid request. State and pUser
// stay as they are; the thread reads the slots unlocked, so stop comes first.
int protocol_server_detach(ProtocolServer* pServer)
{
    if (pServer == nullptr) return -1;
    pServer->stCallbacks = ProtocolServerCallbacks{};
    return 0;
}

// A running server is refused: destroying a std::thread that is still joinable terminates the
// program. After success the caller's pointer is invalid.
int protocol_server_deinit(ProtocolServer* pServer)
{
    if (pServer == nullptr) return -1;
    int state = pServer->state;
    if (state != PROTOCOL_SERVER_READY && state != PROTOCOL_SERVER_STOPPED) {
        printf("server state(%d) err!\n", state);
        return -1;
    }
    delete pServer;
    return 0;
}

// Copies what it needs out of the JSON tree, so the head stays valid after the tree is freed. On
// failure, fields read earlier may remain filled; callers must go by the return value.
int request_head_parse(const char* pText, RequestHead* pHead)
{
    if (pHead == nullptr) return -1;
    // Cleared member by member because the head holds a std::vector, which a memset over the whole
    // struct would corrupt.
    memset(pHead->cmd, 0, sizeof pHead->cmd);
    memset(pHead->hostid, 0, sizeof pHead->hostid);
    pHead->count = 0;
    pHead->devices.clear();
    pHead->seq = 0;
    cJSON* root = pText ? cJSON_Parse(pText) : nullptr;
    if (root == nullptr) return head_fail("cJSON_Parse err!");
    std::unique_ptr<cJSON, void (*)(cJSON*)> guard(root, cJSON_Delete);
    const cJSON* req = cJSON_GetObjectItem(root, "request");
    if (!cJSON_IsObject(req)) return head_fail("get request err!");
    if (!get_text(req, "cmd", pHead->cmd)) return head_fail("get cmd err!");
    if (!get_text(req, "hostid", pHead->hostid)) return head_fail("get hostname err!");
    const cJSON* seq = cJSON_GetObjectItem(req, "seq");
    // Optional, unlike the other members: a missing or non-numeric value leaves 0 and is no error.
    if (cJSON_IsNumber(seq)) pHead->seq = seq->valueint;
    const cJSON* dev = cJSON_GetObjectItem(req, "device");
    if (!cJSON_IsArray(dev)) return head_fail("get device err!");
    int count = cJSON_GetArraySize(dev);
    if (count <= 0) return head_fail("conut err!");
    pHead->devices.reserve(static_cast<size_t>(count));
    int i = 0;
    // Follows the sibling links directly; fetching by index would walk the list from its start for
    // each entry.
    for (const cJSON* e = dev->child; e != nullptr; e = e->next, ++i) {
        ProtocolDeviceEntry entry{};
        entry.index = i;
        if (!get_text(e, "id", entry.id)) {
            // One entry without an id rejects the whole request, and the list is emptied to agree
            // with count, which is still 0.
            pHead->devices.clear();
            return head_fail("get id err!");
        }
        pHead->devices.push_back(entry);
    }
    pHead->count = count;
    return 0;
}

bool ProtocolDeviceAddress(const char* pEntry, const char* pOwnId, const char* pAllType, int s32NumericId)
{
    if (pEntry == nullptr) return false;
    // 1. Begins with the own id; an empty id would match everything.
    if (pOwnId != nullptr && pOwnId[0] != '\0' && strncmp(pEntry, pOwnId, strlen(pOwnId)) == 0) return true;
    // 2. Everyone.
    if (strcmp(pEntry, "All") == 0) return true;
    // 3. Everyone of this type; without a type "All_" alone addresses nobody.
    if (pAllType != nullptr && strlen(pAllType) > 4 && strncmp(pEntry, pAllType, strlen(pAllType)) == 0) return true;
    // 4. The numeric id, read as atoi reads it (3 characters cannot overflow).
    if (strlen(pEntry) <= 3 && atoi(pEntry) == s32NumericId) return true;
    // Reached for instance by "1234" even when the numeric id is 1234, since numbers are limited
    // to three characters. "007" does match 7.
    return false;
}

// Compares the whole text of the dispatch row, not the request's command, which may be longer when
// the row matched by containment.
bool protocol_reply_rule_sends(const char* pRowCmd)
{
    if (pRowCmd == nullptr) return false;
    for (const char* c : kSentCommands)
        if (strcmp(c, pRowCmd) == 0) return true;
    return false;
}

// Parses the head, asks the application who this device is, checks the addressing and runs the
// first matching row. Identity is fetched anew for each parsed request, so a changed id takes
// effect at once.
int server_process(ProtocolServer* pServer, const char* pRequest, char* pReply, size_t replySize)
{
    if (pServer == nullptr || pReply == nullptr || replySize == 0) return -1;
    pReply[0] = '\0';
    RequestHead head;
    if (request_head_parse(pRequest, &head) != 0) return -1;
    const ProtocolServerCallbacks& cb = pServer->stCallbacks;
    if (cb.ongetDeviceid == nullptr) return -2;
    char azType[32] = {0}, azId[32] = {0};
    int s32Id = 0;
    cb.ongetDeviceid(pServer->pUser, azType, azId, &s32Id);
    // The callback fills plain 32-byte arrays; forcing the last byte to zero bounds the
    // comparisons that follow.
    azType[sizeof azType - 1] = '\0';
    azId[sizeof azId - 1] = '\0';
    // Our own client's multicast comes back to us.
    if (strcmp(head.hostid, azId) == 0) return 0;
    char azAll[32];
    // Type "TX" gives "All_TX". An empty type leaves "All_", whose four characters are too short
    // for the type test in ProtocolDeviceAddress.
    snprintf(azAll, sizeof azAll, "All_%s", azType);
    bool addressed = false;
    for (const ProtocolDeviceEntry& e : head.devices) {
        if (ProtocolDeviceAddress(e.id, azId, azAll, s32Id)) {
            addressed = true;
            break;
        }
    }
    if (!addressed) return 0;
    const ProtocolDispatchTable& t = pServer->stTable;
    for (size_t i = 0; i < t.count; ++i) {
        const ProtocolDispatchRow& row = t.pRows[i];
        if (!row_matches(row, head.cmd)) continue;
        // A row without a handler still ends the search, so later rows do not see the command.
        if (row.pfnHandler == nullptr) return 0;
        int r = row.pfnHandler(pServer, &head, pRequest, pReply, replySize);
        if (r < 0) return r;
        // The handler has already acted by now; the rule withholds just the answer, and pReply may
        // hold text although 0 is returned.
        return protocol_reply_rule_sends(row.pCmd) ? r : 0;
    }
    return 0;
}

// The caller owns the returned object and must attach it to a tree or delete it. Null means
// nothing is left to free.
cJSON* reponse_head_createjson(const ResponseHead* pstHead)
{
    if (pstHead == nullptr) return nullptr;
    cJSON* ack = cJSON_CreateObject();
    if (ack == nullptr) return nullptr;
    char azCmd[sizeof pstHead->cmd], azStatus[sizeof pstHead->status], azHost[sizeof pstHead->hostid],
        azDev[sizeof pstHead->deviceid];
    // The fields may come unterminated from a careless filler.
    snprintf(azCmd, sizeof azCmd, "%.*s", static_cast<int>(sizeof azCmd - 1), pstHead->cmd);
    // The precision bounds the reading: at most 31 characters of the 32-byte field are looked at,
    // whereas the size argument limits just the writing.
    snprintf(azStatus, sizeof azStatus, "%.*s", static_cast<int>(sizeof azStatus - 1), pstHead->status);
    snprintf(azHost, sizeof azHost, "%.*s", static_cast<int>(sizeof azHost - 1), pstHead->hostid);
    snprintf(azDev, sizeof azDev, "%.*s", static_cast<int>(sizeof azDev - 1), pstHead->deviceid);
    if (cJSON_AddStringToObject(ack, "cmd", azCmd) == nullptr ||
        cJSON_AddStringToObject(ack, "status", azStatus) == nullptr ||
        cJSON_AddStringToObject(ack, "hostid", azHost) == nullptr ||
        cJSON_AddStringToObject(ack, "deviceid", azDev) == nullptr ||
        cJSON_AddNumberToObject(ack, "seq", pstHead->seq) == nullptr) {
        cJSON_Delete(ack);
        return nullptr;
    }
    return ack;
}

int reponse_head_parse(const cJSON* pRoot, ResponseHead* pstHead)
{
    if (pstHead == nullptr) return -1;
    memset(pstHead, 0, sizeof *pstHead);
    // Lets a missing number be told from a real 0; request_head_parse uses 0 instead.
    pstHead->seq = -1;
    const cJSON* ack = cJSON_GetObjectItem(pRoot, "ack");
    if (!cJSON_IsObject(ack)) {
        printf("get ack err!\n");
        return -1;
    }
    if (!get_text(ack, "cmd", pstHead->cmd) || !get_text(ack, "status", pstHead->status) ||
        !get_text(ack, "hostid", pstHead->hostid) || !get_text(ack, "deviceid", pstHead->deviceid)) {
        printf("get cmd err!\n");
        return -1;
    }
    const cJSON* seq = cJSON_GetObjectItem(ack, "seq");
    if (cJSON_IsNumber(seq)) pstHead->seq = seq->valueint;
    return 0;
}

// Filters by size, sender and prefix, decodes, processes and encodes the answer. Outcomes without
// an answer return 0, and *pDest is written just when there is one.
int server_process_datagram(ProtocolServer* pServer, ProtocolServerWork* pWork, size_t len,
                            const sockaddr_in* pFrom, sockaddr_in* pDest)
{
    if (pServer == nullptr || pWork == nullptr || pFrom == nullptr || pDest == nullptr) return 0;
    // Must come before the memset: azRecv has 1505 bytes, so 1500 leaves 5 to clear, while a
    // length above 1505 would wrap the unsigned subtraction.
    if (len > PROTOCOL_DATAGRAM_MAX) {
        printf("datagram of %zu bytes is over %zu, dropped\n", len, PROTOCOL_DATAGRAM_MAX);
        return 0;
    }
    // Past the datagram: the terminator and the decoder's zero slack.
    memset(pWork->azRecv + len, 0, sizeof pWork->azRecv - len);
    if (!protocol_sender_allowed(pFrom)) {
        if (protocol_sender_notice_due(&pWork->stNotices, pFrom->sin_addr, box_now_ms())) {
            char azFrom[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &pFrom->sin_addr, azFrom, sizeof azFrom);
            printf("datagram from %s dropped: this machine answers loopback only\n", azFrom);
        }
        return 0;
    }
    size_t textLen = strnlen(pWork->azRecv, len);
    if (!protocol_envelope_prefix_ok(pWork->azRecv, textLen)) return 0;
    memset(pWork->azText, 0, sizeof pWork->azText);
    // At the limit of 1500 characters the decoder yields 1504 / 4 * 3 = 1128 bytes, and azText
    // holds these plus the terminator.
    if (protocol_envelope_decode(pWork->azRecv, textLen, pWork->azText, sizeof pWork->azText) < 0) {
        printf("datagram does not decode, dropped\n");
        return 0;
    }
    memset(pWork->azReply, 0, sizeof pWork->azReply);
    int r = server_process(pServer, pWork->azText, pWork->azReply, PROTOCOL_REPLY_SIZE);
    if (r < 1) return 0;
    pWork->azReply[PROTOCOL_REPLY_SIZE] = '\0';
    // 1500 Base64 characters carry at most 1125 bytes, so a reply that fits azReply can still be
    // too long here; nothing is sent then.
    int n = protocol_envelope_encode(pWork->azReply, pWork->azBase64, sizeof pWork->azBase64);
    if (n <= 0) return 0;
    // These acknowledgements carry their command text and go to everyone.
    if (strstr(pWork->azReply, "config get device") != nullptr ||
        strstr(pWork->azReply, "config set net params") != nullptr)
        *pDest = pServer->stGroupDest;
    else
        *pDest = *pFrom;
    return n;
}
