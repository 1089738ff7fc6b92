// Network defaults of the run-time context and the start-up apply, the
// address checks and the static-address apply of the front ends (their own
// threads; the interface and the block change under g_mutex_lock, as a lease
// does).
#include "main_net.h"

#include "app/Config.h"
#include "app/main_server.h"
#include "modules/Net.h"
#include "platform/box_cmd.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

// Login pair filled by MAIN_Netserver_DefConifg from the configuration; it is a copy, so a later
// change to stMisc does not show here by itself.
MainWebAuthAttr g_stMainWebAuthAttr;

// Gives the protocol client and server the same starting values. The group address falls inside
// the multicast route that MAIN_Net_ApplyLocked adds.
static void set_endpoint(ProtocolServerConfig* p)
{
    memset(p, 0, sizeof *p);
    p->hHandle = nullptr;
    p->u32Port = 8002;
    snprintf(p->azIfName, sizeof p->azIfName, "eth0");
    snprintf(p->azGroup, sizeof p->azGroup, "239.255.255.250");
}

// Fills the run-time block from g_stConfigAttr and the device's MAC without touching the
// interface, so both must be loaded before the call. MAIN_Net_Conifg applies the result.
int MAIN_Netserver_DefConifg(MainNetServer* pstNetServer)
{
    if (pstNetServer == nullptr) return -1;
    // Changes the configuration itself, not just a copy: 762 is kept, 763 becomes 0.
    if (g_stConfigAttr.stManual.s32ID_RX > 762) g_stConfigAttr.stManual.s32ID_RX = 0;
    printf("g_stConfigAttr.stManual.s32ID_RX=%d\n", g_stConfigAttr.stManual.s32ID_RX);
    printf("g_stConfigAttr.stNetAttr.enDHCP=%d\n", g_stConfigAttr.stNetAttr.enDHCP);

    MainNetConfig* c = &pstNetServer->stConifg;
    memset(c, 0, sizeof *c);
    snprintf(c->azIfName, sizeof c->azIfName, "eth0");
    // The precision also ends the read after 47 characters if the source has no terminator.
    snprintf(c->azMac, sizeof c->azMac, "%.47s", g_stMainServerAttr.stDeviceInfo.azMac);
    snprintf(c->azHostIP, sizeof c->azHostIP, "%.31s", g_stConfigAttr.stNetAttr.azIP);
    snprintf(c->azMask, sizeof c->azMask, "%.31s", g_stConfigAttr.stNetAttr.azSubmask);
    snprintf(c->azGateway, sizeof c->azGateway, "%.31s", g_stConfigAttr.stNetAttr.azGateway);
    // Every entry starts out as the gateway address.
    for (auto& a : c->azAddr) snprintf(a, sizeof a, "%.31s", g_stConfigAttr.stNetAttr.azGateway);
    c->u32Reserved = 0;
    c->u32HttpPort = g_stConfigAttr.stNetAttr.u32HttpPort;
    snprintf(c->azWebConfFile, sizeof c->azWebConfFile, "webd.conf");
    printf("pstNetServer->stConifg.azHostIP=%s\n", c->azHostIP);

    memset(&pstNetServer->stRtspSession, 0, sizeof pstNetServer->stRtspSession);
    MainDhcpAttr* d = &pstNetServer->stDhcpAttr;
    memset(d, 0, sizeof *d);
    d->enDHCP = g_stConfigAttr.stNetAttr.enDHCP;
    snprintf(d->azIfName, sizeof d->azIfName, "eth0");
    set_endpoint(&pstNetServer->stProtocolClient);
    set_endpoint(&pstNetServer->stProtocolServer);

    memset(&g_stMainWebAuthAttr, 0, sizeof g_stMainWebAuthAttr);
    snprintf(g_stMainWebAuthAttr.azUser, sizeof g_stMainWebAuthAttr.azUser, "%.31s", g_stConfigAttr.stMisc.azWebUser);
    snprintf(g_stMainWebAuthAttr.azPasswd, sizeof g_stMainWebAuthAttr.azPasswd, "%.31s",
             g_stConfigAttr.stMisc.azWebPsw);
    return 0;
}

// Passes on inet_pton's result: 1 for four decimal parts, 0 for other text or null, negative on
// error. Callers therefore test for <= 0.
int if_a_string_is_a_valid_ipv4_address(const char* pText)
{
    struct in_addr st;
    int s32Ret = pText ? inet_pton(AF_INET, pText, &st) : 0;
    if (s32Ret == 0) printf("\"%s\" is not a valid IPv4 address\n", pText ? pText : "");
    if (s32Ret < 0) printf("EAFNOSUPPORT: %s\n", strerror(errno));
    return s32Ret;
}

// The address as a number, first byte highest; the text was checked before.
static uint32_t ipv4_value(const char* pText)
{
    struct in_addr st {};
    inet_pton(AF_INET, pText, &st);
    return ntohl(st.s_addr);
}

int IsSubnetMask(const char* pText)
{
    unsigned a[4];
    char tail;
    if (pText == nullptr || sscanf(pText, "%u.%u.%u.%u%c", &a[0], &a[1], &a[2], &a[3], &tail) != 4) return 0;
    for (unsigned v : a)
        if (v > 255) return 0;
    uint32_t v = (a[0] << 24) | (a[1] << 16) | (a[2] << 8) | a[3];
    printf("%x,%x\n", 0u - v, ~v);
    return ((0u - v) & ~v) == 0 ? 1 : 0;
}

// Returns 0 when the three texts form a usable host setup, or -1 at the first failed test. It
// changes nothing, and MAIN_Net_SetStatic does not call it, so run it before that.
int checkIPMASKGW(const char* pIp, const char* pMask, const char* pGateway)
{
    if (if_a_string_is_a_valid_ipv4_address(pIp) <= 0) {
        printf("gw fail,not valid_ipv4_address\n");
        return -1;
    }
    if (if_a_string_is_a_valid_ipv4_address(pMask) <= 0) {
        printf("mask fail,not valid_ipv4_address\n");
        return -1;
    }
    if (if_a_string_is_a_valid_ipv4_address(pGateway) <= 0) {
        printf("gw fail,not valid_ipv4_address\n");
        return -1;
    }
    uint32_t a = ipv4_value(pIp), b = ipv4_value(pMask), c = ipv4_value(pGateway);
    int l3 = static_cast<int>(a >> 24), n3 = static_cast<int>(c >> 24);
    printf("l[3]=%d\n", l3);
    // Leaves out 0, loopback (127) and everything from multicast (224) upwards.
    if (l3 < 1 || l3 > 223 || l3 == 127) {
        printf("IP error,1-126,127-223\n");
        return -1;
    }
    printf("n[3]=%d\n", n3);
    if (n3 < 1 || n3 > 223 || n3 == 127) {
        printf("gw error,1-126,127-223\n");
        return -1;
    }
    if (!IsSubnetMask(pMask)) {
        printf("mask error,not contiue 1\n");
        return -1;
    }
    if ((a & b) == 0 || (a & b) == b) {
        printf("IP and mask combination error,a&b=%x,b=%x\n", a & b, b);
        return -1;
    }
    if (((a ^ c) & b) != 0) {
        printf("IP and gateway combination error,(a&b)=%x,(c&b)=%x\n", a & b, c & b);
        return -1;
    }
    uint32_t first = a & b, last = (a & b) + ~b;
    printf("first IP (a&b)=%x,last IP ((a&b)+(~b))=%x\n", first, last);
    if (a == first) {
        printf("IP can not be the first IP of network segment,a=%x,(a&b)=%x\n", a, first);
        return -1;
    }
    if (a == last) {
        printf("IP can not be the last IP of network segment,a=%x,((a&b)+(~b))=%x\n", a, last);
        return -1;
    }
    if (c == (c & b)) {
        printf("gw can not be the first IP of network segment,c=%x,(c&b)=%x\n", c, c & b);
        return -1;
    }
    if (c == (c & b) + ~b) {
        printf("gw can not be the last IP of network segment,c=%x,((c&b)+(~b))=%x\n", c, (c & b) + ~b);
        return -1;
    }
    return 0;
}

// The caller must hold g_mutex_lock; taking it here would lock a std::mutex twice. A failed step
// is only printed, and the block takes the new texts regardless.
void MAIN_Net_ApplyLocked(MainNetConfig* c, const char* pIp, const char* pMask, const char* pGateway)
{
    // Copies first: the texts may be the block's own.
    char azIp[32], azMask[32], azGw[32];
    // Without the copies, the snprintf calls at the end could read and write one buffer, which is
    // undefined. Null becomes an empty text.
    snprintf(azIp, sizeof azIp, "%.31s", pIp ? pIp : "");
    snprintf(azMask, sizeof azMask, "%.31s", pMask ? pMask : "");
    snprintf(azGw, sizeof azGw, "%.31s", pGateway ? pGateway : "");
    if (NetSetLocalIp(c->azIfName, azIp) != 0) printf("set ip failed!\n");
    if (NetSetLocalNetMask(c->azIfName, azMask) != 0) printf("set mask failed!\n");
    if (NetSetGateWay(c->azIfName, azGw) != 0) printf("set gateway failed!\n");
    // Multicast (the control protocol) leaves through this interface.
    char azCmd[96];
    // The mask compares the top three bits, so first bytes 224 to 255 match: 239 & 224 = 224. With
    // a 31-character name the command takes 75 bytes.
    snprintf(azCmd, sizeof azCmd, "route add -net 224.0.0.0 netmask 224.0.0.0 %.31s", c->azIfName);
    box_system(azCmd);
    snprintf(c->azHostIP, sizeof c->azHostIP, "%s", azIp);
    snprintf(c->azMask, sizeof c->azMask, "%s", azMask);
    snprintf(c->azGateway, sizeof c->azGateway, "%s", azGw);
}

int MAIN_Net_Conifg(MainNetConfig* pstConfig)
{
    if (pstConfig == nullptr) return -1;
    std::lock_guard<std::mutex> lock(g_mutex_lock);
    if (SetHostMac(pstConfig->azIfName, pstConfig->azMac) != 0) printf("set mac failed!\n");
    MAIN_Net_ApplyLocked(pstConfig, pstConfig->azHostIP, pstConfig->azMask, pstConfig->azGateway);
    return 0;
}

int MAIN_Net_TranCharAddress(uint32_t u32Addr, char* pOut, size_t size)
{
    if (pOut == nullptr) return -1;
    char azText[16];
    snprintf(azText, sizeof azText, "%u.%u.%u.%u", u32Addr & 0xFF, (u32Addr >> 8) & 0xFF, (u32Addr >> 16) & 0xFF,
             u32Addr >> 24);
    if (strlen(azText) + 1 > size) return -1;
    memcpy(pOut, azText, strlen(azText) + 1);
    return 0;
}

void MAIN_Net_SetStatic(const char* pIp, const char* pMask, const char* pGateway)
{
    MainNetConfig& c = g_stMainServerAttr.stNetServer.stConifg;
    NetAttr& n = g_stConfigAttr.stNetAttr;
    std::lock_guard<std::mutex> lock(g_mutex_lock);
    MAIN_Net_ApplyLocked(&c, pIp, pMask, pGateway);
    // Copied back from the block, so the configuration holds the same shortened texts that were
    // applied. The lock covers both, and enDHCP stays as it was.
    snprintf(n.azIP, sizeof n.azIP, "%s", c.azHostIP);
    snprintf(n.azSubmask, sizeof n.azSubmask, "%s", c.azMask);
    snprintf(n.azGateway, sizeof n.azGateway, "%s", c.azGateway);
}
