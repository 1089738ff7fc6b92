// The loopback-only notice of the control-protocol server: own addresses
// are found with getifaddrs at each drop (drops are rare and the addresses
// may change); the table belongs to the receive thread "protocolServer".
#include "protocol/Protocolsender_notice.h"

#include <ifaddrs.h>
#include <sys/socket.h>

#include <cstring>

bool protocol_address_is_own(in_addr stAddr)
{
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0) return false;
    bool own = false;
    for (const ifaddrs* p = pList; p != nullptr && !own; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in sin;
        memcpy(&sin, p->ifa_addr, sizeof sin);
        own = sin.sin_addr.s_addr == stAddr.s_addr;
    }
    freeifaddrs(pList);
    return own;
}

bool protocol_sender_notice_due(ProtocolSenderNotices* pNotices, in_addr stAddr, uint64_t u64NowMs)
{
    if (pNotices == nullptr) return false;
    if (protocol_address_is_own(stAddr)) return false;
    ProtocolSenderNotices::Entry* pSlot = nullptr;
    for (ProtocolSenderNotices::Entry& e : pNotices->astEntries) {
        if (e.bUsed && e.u32Addr == stAddr.s_addr) {
            if (u64NowMs - e.u64LastMs < PROTOCOL_SENDER_NOTICE_MS) return false;
            pSlot = &e;
            break;
        }
        if (pSlot == nullptr || !e.bUsed || (pSlot->bUsed && e.u64LastMs < pSlot->u64LastMs)) pSlot = &e;
    }
    pSlot->u32Addr = stAddr.s_addr;
    pSlot->u64LastMs = u64NowMs;
    pSlot->bUsed = true;
    return true;
}
