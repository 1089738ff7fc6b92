// Interface settings through the socket ioctls of the interface seam (an
// AF_INET socket per call) and a few shell lines through the command runner.
// Used by the core's network configuration, the identity code and the DHCP
// thread; no state of its own, so any thread may call it.
#include "Net.h"

#include "platform/box_cmd.h"
#include "platform/box_net.h"
#include "platform/box_path.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr short kUpBroadcastRunning = IFF_UP | IFF_BROADCAST | IFF_RUNNING;  // 0x43
constexpr unsigned short kRouteDefault = RTF_UP | RTF_GATEWAY | RTF_MODIFIED;  // 0x23
constexpr unsigned short kRouteSubnet = RTF_UP | RTF_MODIFIED;                 // 0x21
// NetEnableDev's fallback: link-local, so it never claims a routed address.
constexpr const char* kFallbackAddr = "169.254.1.1";

// The name check every function starts with; prints the function's line.
bool name_ok(const char* pEthName)
{
    if (EthNameValid(pEthName) >= 0) return true;
    printf("pEthName(%s) failed!\n", pEthName ? pEthName : "(null)");
    return false;
}

ifreq make_ifreq(const char* pEthName)
{
    ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%.15s", pEthName);
    return ifr;
}

int open_socket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

// One request on a socket of its own. -2 when no socket opens.
int request(unsigned long u32Request, void* arg)
{
    int fd = open_socket();
    if (fd < 0) return -2;
    int s32Ret = box_net_ioctl(fd, u32Request, arg);
    close(fd);
    return s32Ret < 0 ? -1 : 0;
}

// A dotted IPv4 text, checked: bad text must never become 255.255.255.255.
bool parse_addr(const char* pText, in_addr* pAddr)
{
    if (pText == nullptr || inet_pton(AF_INET, pText, pAddr) != 1) {
        printf("not a valid IPv4 address: \"%s\"\n", pText ? pText : "(null)");
        return false;
    }
    return true;
}

sockaddr inet_sockaddr(in_addr a)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr = a;
    sockaddr sa;
    memcpy(&sa, &sin, sizeof sa);
    return sa;
}

in_addr sockaddr_addr(const sockaddr& sa)
{
    sockaddr_in sin;
    memcpy(&sin, &sa, sizeof sin);
    return sin.sin_addr;
}

// The dotted text of an address into a caller's buffer; -1 when it does not fit.
int addr_out(in_addr a, char* pOut, size_t size)
{
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &a, text, sizeof text) == nullptr || strlen(text) + 1 > size) return -1;
    memcpy(pOut, text, strlen(text) + 1);
    return 0;
}

// SIOCGIFADDR or SIOCGIFNETMASK into `*pAddr`; -2 no socket, -1 refused.
int read_addr(const char* pEthName, unsigned long u32Request, in_addr* pAddr)
{
    ifreq ifr = make_ifreq(pEthName);
    int s32Ret = request(u32Request, &ifr);
    if (s32Ret != 0) return s32Ret;
    *pAddr = sockaddr_addr(u32Request == SIOCGIFADDR ? ifr.ifr_addr : ifr.ifr_netmask);
    return 0;
}

// The address or mask as text into the caller's buffer, with the getter's
// messages.
int read_addr_text(const char* pEthName, unsigned long u32Request, char* pOut, size_t size, const char* pFailed,
                   const char* pDone)
{
    if (!name_ok(pEthName) || pOut == nullptr || size == 0) return -1;
    in_addr a{};
    int s32Ret = read_addr(pEthName, u32Request, &a);
    if (s32Ret == -2) printf("socket create failed!\n");
    if (s32Ret == -1) fputs(pFailed, stdout);
    if (s32Ret != 0 || addr_out(a, pOut, size) != 0) return -1;
    printf(pDone, pOut);
    return 0;
}

// The six bytes of the MAC; prints the function's messages.
int read_mac(const char* pEthName, unsigned char au8Mac[6])
{
    ifreq ifr = make_ifreq(pEthName);
    int s32Ret = request(SIOCGIFHWADDR, &ifr);
    if (s32Ret == -2) {
        printf("create socket falise...mac\n");
        return -1;
    }
    if (s32Ret != 0) {
        printf("mac ioctl error\n");
        return -1;
    }
    memcpy(au8Mac, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

int write_mac_text(const unsigned char* m, const char* pFmt, char* pOut, size_t size)
{
    char text[18];
    int n = snprintf(text, sizeof text, pFmt, m[0], m[1], m[2], m[3], m[4], m[5]);
    if (n < 0 || static_cast<size_t>(n) + 1 > size) return -1;
    memcpy(pOut, text, static_cast<size_t>(n) + 1);
    printf("local mac:%s \n", pOut);
    return 0;
}

rtentry make_route(char* pDev, in_addr dst, in_addr mask, in_addr gw, unsigned short u16Flags)
{
    rtentry rt;
    memset(&rt, 0, sizeof rt);
    rt.rt_dst = inet_sockaddr(dst);
    rt.rt_genmask = inet_sockaddr(mask);
    rt.rt_gateway = inet_sockaddr(gw);
    rt.rt_flags = u16Flags;
    rt.rt_metric = 0;
    rt.rt_dev = pDev;
    return rt;
}

// "xx:xx:xx:xx:xx:xx", hexadecimal digits only: it becomes part of a shell line.
bool mac_text_ok(const char* pMac)
{
    if (pMac == nullptr || strlen(pMac) != 17) return false;
    for (int i = 0; i < 17; ++i) {
        bool bColon = i % 3 == 2;
        if (bColon ? pMac[i] != ':' : !isxdigit(static_cast<unsigned char>(pMac[i]))) return false;
    }
    return true;
}

// Runs one shell line and waits for it to end; false when it cannot start.
bool run_and_wait(const char* pCmd)
{
    FILE* fp = box_popen(pCmd, "r");
    if (fp == nullptr) {
        printf("popen error\n");
        return false;
    }
    char buf[256];
    while (fgets(buf, sizeof buf, fp) != nullptr) {
    }
    box_pclose(fp);
    return true;
}

}  // namespace

int EthNameValid(const char* pEthName)
{
    static const struct {
        const char* pName;
        int s32Index;
    } kNames[] = {{"eth0", 0}, {"lo", 0}, {"eth1", 1}, {"eth2", 2}};
    if (pEthName == nullptr) {
        printf("pEthName == NULL!\n");
        return -1;
    }
    for (const auto& n : kNames)
        if (strcmp(pEthName, n.pName) == 0) return n.s32Index;
    printf("Not Support Device %s\n", pEthName);
    return -1;
}

int NetGetLocalIp(const char* pEthName, char* pIp, size_t size)
{
    return read_addr_text(pEthName, SIOCGIFADDR, pIp, size, "SIOCGIFADDR Failed!\n", "local ip:%s \n");
}

int NetSetLocalIp(const char* pEthName, const char* pIp)
{
    if (!name_ok(pEthName) || pIp == nullptr) return -1;
    in_addr a{};
    if (!parse_addr(pIp, &a)) return -1;
    int fd = open_socket();
    if (fd < 0) {
        printf("socket create failse...SetLocalIp! sock_set_ip=%d\n", fd);
        return -1;
    }
    ifreq ifr = make_ifreq(pEthName);
    ifr.ifr_addr = inet_sockaddr(a);
    int s32Ret = -1;
    if (box_net_ioctl(fd, SIOCSIFADDR, &ifr) < 0) {
        printf("Not setup interface\n");
    } else {
        // Up, broadcast and running on top of what is set: the control
        // protocol needs multicast kept.
        ifreq flags = make_ifreq(pEthName);
        if (box_net_ioctl(fd, SIOCGIFFLAGS, &flags) < 0) flags.ifr_flags = 0;
        flags.ifr_flags = static_cast<short>(flags.ifr_flags | kUpBroadcastRunning);
        if (box_net_ioctl(fd, SIOCSIFFLAGS, &flags) < 0)
            printf("SIOCSIFFLAGS\n");
        else
            s32Ret = 0;
    }
    close(fd);
    return s32Ret;
}

int NetGetLocalNetMask(const char* pEthName, char* pMask, size_t size)
{
    return read_addr_text(pEthName, SIOCGIFNETMASK, pMask, size, "SIOCGIFNETMASK Failed!\n", "local netmask:%s\n");
}

int NetSetLocalNetMask(const char* pEthName, const char* pMask)
{
    if (!name_ok(pEthName) || pMask == nullptr) return -1;
    in_addr a{};
    if (!parse_addr(pMask, &a)) return -1;
    ifreq ifr = make_ifreq(pEthName);
    ifr.ifr_netmask = inet_sockaddr(a);
    int s32Ret = request(SIOCSIFNETMASK, &ifr);
    if (s32Ret == -2) printf("Not create network socket connect\n");
    if (s32Ret == -1) printf("sock_netmask ioctl error\n");
    return s32Ret == 0 ? 0 : -1;
}

int NetSetGateWay(const char* pEthName, const char* pGateway)
{
    if (!name_ok(pEthName) || pGateway == nullptr) return -1;
    in_addr gw{};
    if (!parse_addr(pGateway, &gw)) return -1;
    if (gw.s_addr == 0) {
        printf("gateway 0.0.0.0 return\n");
        return 0;
    }
    int fd = open_socket();
    if (fd < 0) {
        printf("Not create network socket connect\n");
        return -1;
    }
    char azDev[IFNAMSIZ];
    snprintf(azDev, sizeof azDev, "%.15s", pEthName);
    in_addr any{};
    // The old default route may be missing: its removal may fail.
    rtentry rt = make_route(azDev, any, any, any, kRouteDefault);
    box_net_ioctl(fd, SIOCDELRT, &rt);
    char azIp[INET_ADDRSTRLEN], azMask[INET_ADDRSTRLEN];
    in_addr ip{}, mask{};
    if (NetGetLocalIp(pEthName, azIp, sizeof azIp) != 0 || NetGetLocalNetMask(pEthName, azMask, sizeof azMask) != 0 ||
        inet_pton(AF_INET, azIp, &ip) != 1 || inet_pton(AF_INET, azMask, &mask) != 1) {
        printf("Get Default Gateway Error\n");
        close(fd);
        return -1;
    }
    in_addr net{};
    net.s_addr = ip.s_addr & mask.s_addr;
    rt = make_route(azDev, net, mask, any, kRouteSubnet);
    box_net_ioctl(fd, SIOCDELRT, &rt);
    int s32Ret = box_net_ioctl(fd, SIOCADDRT, &rt);
    if (s32Ret >= 0) {
        rt = make_route(azDev, any, any, gw, kRouteDefault);
        s32Ret = box_net_ioctl(fd, SIOCADDRT, &rt);
    }
    close(fd);
    if (s32Ret < 0) {
        printf("SetGateWay SIOCADDRT Failed\n");
        return -1;
    }
    return 0;
}

int NetGetGateWay(const char*, char* pGateway, size_t size)
{
    if (pGateway == nullptr || size == 0) return -1;
    FILE* fp = box_popen("ip route", "r");
    if (fp == nullptr) {
        printf("popen error\n");
        return -1;
    }
    char azGw[INET_ADDRSTRLEN] = "0.0.0.0";
    char line[512];
    bool bLineStart = true;  // a piece of a longer line is not a line
    while (fgets(line, sizeof line, fp) != nullptr) {
        bool bStart = bLineStart;
        bLineStart = strchr(line, '\n') != nullptr;
        if (!bStart) continue;
        const char* p = line + strspn(line, " \t");
        if (strncmp(p, "default", 7) != 0 || (p[7] != ' ' && p[7] != '\t' && p[7] != '\n' && p[7] != '\0')) continue;
        // The word after "via"; a default route without one (on-link) has no gateway.
        char* save = nullptr;
        bool bVia = false;
        for (char* w = strtok_r(line, " \t\r\n", &save); w != nullptr; w = strtok_r(nullptr, " \t\r\n", &save)) {
            if (bVia) {
                snprintf(azGw, sizeof azGw, "%.15s", w);
                break;
            }
            bVia = strcmp(w, "via") == 0;
        }
        break;
    }
    box_pclose(fp);
    if (strlen(azGw) + 1 > size) return -1;
    memcpy(pGateway, azGw, strlen(azGw) + 1);
    printf("default gateway:%s\n", pGateway);
    return 0;
}

int GetHostMac(const char* pEthName, char* pMac, size_t size)
{
    unsigned char m[6];
    if (!name_ok(pEthName) || pMac == nullptr || read_mac(pEthName, m) != 0) return -1;
    return write_mac_text(m, "%02x:%02x:%02x:%02x:%02x:%02x", pMac, size);
}

int GetHostID(const char* pEthName, char* pId, size_t size)
{
    unsigned char m[6];
    if (!name_ok(pEthName) || pId == nullptr || read_mac(pEthName, m) != 0) return -1;
    return write_mac_text(m, "%02x%02x%02x%02x%02x%02x", pId, size);
}

int SetHostMac(const char* pEthName, const char* pMac)
{
    if (EthNameValid(pEthName) < 0) {
        printf("pEthName(%s) failed!/n\n", pEthName ? pEthName : "(null)");
        return -1;
    }
    if (!mac_text_ok(pMac)) {
        printf("SetHostMac: refused mac \"%s\"\n", pMac ? pMac : "(null)");
        return -1;
    }
    static const char* const kSteps[] = {"ifconfig %s down", "ifconfig %s hw ether %s", "ifconfig %s up"};
    for (const char* pFmt : kSteps) {
        char azCmd[64];
        snprintf(azCmd, sizeof azCmd, pFmt, pEthName, pMac);
        if (!run_and_wait(azCmd)) return -1;
    }
    return 0;
}

int NetDevCarrier(const char*, int* pUp)
{
    if (pUp == nullptr) return -1;
    *pUp = 0;
    // The kernel's own file: no process (and no recorded line) every poll.
    FILE* fp = fopen(box_path("/sys/class/net/eth0/carrier").c_str(), "r");
    if (fp == nullptr) {
        printf("popen /sys/class/net/eth0/carrier error\n");
        return -1;
    }
    char line[32];
    bool bLine = fgets(line, sizeof line, fp) != nullptr;
    fclose(fp);
    if (!bLine) return -1;
    char* pEnd = nullptr;
    long v = strtol(line, &pEnd, 10);
    *pUp = (pEnd != line && v == 1) ? 1 : 0;
    return 0;
}

int NetEnableDev(const char* pEthName)
{
    if (!name_ok(pEthName)) return -1;
    int fd = open_socket();
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    char azCmd[96];
    snprintf(azCmd, sizeof azCmd, "ifconfig %s %s netmask 255.255.0.0 up", pEthName, kFallbackAddr);
    printf("cmd %s\n", azCmd);
    if (box_system(azCmd) != 0) printf("route error\n");
    return 0;
}
