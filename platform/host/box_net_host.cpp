// Host side of the interface seam: the box's "eth0" is $BOX_IFACE (default
// "lo"), and the link is real only inside tools/netns-run ($BOX_NET_REAL=1),
// never on "lo". Interface changes elsewhere go to the command recorder.
// Safe from any thread (the recorded addresses are under one mutex).
#include "platform/box_net.h"

#include "platform/box_cmd.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Carries out, records or answers interface and route requests for the box. box_net_ioctl works
// out the caller's device name and the real one behind it, then picks a path: a request in
// kSetters goes to record() unless real changes are allowed, and other requests are answered from
// g_recorded if an earlier setter left a value there. What remains goes to the kernel on a copy of
// the caller's structure that carries the real interface name. g_recorded is keyed by the caller's
// name, so a read finds a value only under the name it was set with.
struct Recorded {
    bool bAddr = false;
    bool bMask = false;
    in_addr stAddr{};
    in_addr stMask{};
};
std::mutex g_mutex;
std::map<std::string, Recorded> g_recorded;  // by box interface name

struct Setter {
    unsigned long request;
    const char* name;
};
// A request missing from this table counts as a read and goes on to the kernel even when changes
// are only recorded, so a new setter must be listed here to be held back.
const Setter kSetters[] = {
    {SIOCSIFADDR, "SIOCSIFADDR"}, {SIOCSIFFLAGS, "SIOCSIFFLAGS"}, {SIOCSIFNETMASK, "SIOCSIFNETMASK"},
    {SIOCADDRT, "SIOCADDRT"},     {SIOCDELRT, "SIOCDELRT"},
};

const char* setter_name(unsigned long request)
{
    for (const Setter& s : kSetters)
        if (s.request == request) return s.name;
    return nullptr;
}

std::string addr_text(const sockaddr& sa)
{
    sockaddr_in sin;
    memcpy(&sin, &sa, sizeof sin);
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
    return text;
}

in_addr addr_of(const sockaddr& sa)
{
    sockaddr_in sin;
    memcpy(&sin, &sa, sizeof sin);
    return sin.sin_addr;
}

void put_addr(sockaddr* sa, in_addr a)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr = a;
    memcpy(sa, &sin, sizeof sin);
}

// The recorder's line for a setter the box may not carry out here.
std::string record_line(const char* name, const std::string& dev, unsigned long request, const void* arg)
{
    std::string line = std::string("net: ") + name + " " + dev + " ";
    char tail[128];
    if (request == SIOCADDRT || request == SIOCDELRT) {
        const rtentry* rt = static_cast<const rtentry*>(arg);
        snprintf(tail, sizeof tail, "dst %s mask %s gw %s flags %#x metric %d", addr_text(rt->rt_dst).c_str(),
                 addr_text(rt->rt_genmask).c_str(), addr_text(rt->rt_gateway).c_str(),
                 static_cast<unsigned>(rt->rt_flags), static_cast<int>(rt->rt_metric));
    } else {
        const ifreq* ifr = static_cast<const ifreq*>(arg);
        // ifr_flags is a signed short. Without the step through unsigned short, 0x8000 would be
        // sign-extended and print as 0xffff8000.
        if (request == SIOCSIFFLAGS)
            snprintf(tail, sizeof tail, "%#x", static_cast<unsigned>(static_cast<unsigned short>(ifr->ifr_flags)));
        else
            snprintf(tail, sizeof tail, "%s", addr_text(request == SIOCSIFADDR ? ifr->ifr_addr : ifr->ifr_netmask).c_str());
    }
    return line + tail;
}

int record(const char* name, const std::string& dev, unsigned long request, const void* arg)
{
    int s32Ret = box_system(record_line(name, dev, request, arg).c_str());
    // A refused command leaves the earlier address and mask in place, and the caller gets
    // box_system's own result.
    if (s32Ret != 0) {
        errno = EPERM;
        return s32Ret;
    }
    if (request == SIOCSIFADDR || request == SIOCSIFNETMASK) {
        const ifreq* ifr = static_cast<const ifreq*>(arg);
        // Taken only after box_system has returned, so the lock is not held while the command
        // runs.
        std::lock_guard<std::mutex> lock(g_mutex);
        Recorded& r = g_recorded[dev];
        if (request == SIOCSIFADDR) {
            r.bAddr = true;
            r.stAddr = addr_of(ifr->ifr_addr);
        } else {
            r.bMask = true;
            r.stMask = addr_of(ifr->ifr_netmask);
        }
    }
    return 0;
}

// A recorded address or mask of `dev`, if any.
bool recorded_read(const std::string& dev, unsigned long request, ifreq* ifr)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_recorded.find(dev);
    if (it == g_recorded.end()) return false;
    if (request == SIOCGIFADDR && it->second.bAddr) {
        put_addr(&ifr->ifr_addr, it->second.stAddr);
        return true;
    }
    if (request == SIOCGIFNETMASK && it->second.bMask) {
        put_addr(&ifr->ifr_netmask, it->second.stMask);
        return true;
    }
    // Address and mask have separate flags: with only the address recorded, a mask read ends here
    // and goes to the kernel.
    return false;
}

}  // namespace

std::string box_iface_name(const char* name)
{
    if (name == nullptr) return std::string();
    if (strcmp(name, "eth0") == 0) {
        const char* iface = getenv("BOX_IFACE");
        return (iface != nullptr && iface[0] != '\0') ? std::string(iface) : std::string("lo");
    }
    return std::string(name);
}

bool box_net_real()
{
    const char* real = getenv("BOX_NET_REAL");
    return real != nullptr && strcmp(real, "1") == 0;
}

int box_net_ioctl(int fd, unsigned long request, void* arg)
{
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    bool bRoute = request == SIOCADDRT || request == SIOCDELRT;
    std::string dev;
    if (bRoute) {
        const rtentry* rt = static_cast<const rtentry*>(arg);
        // A route may name no device; dev is then empty. The bound of IFNAMSIZ - 1 also stops at
        // 15 characters when a name has no terminator.
        if (rt->rt_dev != nullptr) dev.assign(rt->rt_dev, strnlen(rt->rt_dev, IFNAMSIZ - 1));
    } else {
        const ifreq* ifr = static_cast<const ifreq*>(arg);
        dev.assign(ifr->ifr_name, strnlen(ifr->ifr_name, IFNAMSIZ - 1));
    }
    std::string real = box_iface_name(dev.c_str());
    // Both copies below need room for the name and its terminator, so 16 characters or more are
    // refused before anything is recorded.
    if (real.size() >= IFNAMSIZ) {
        errno = ENODEV;
        return -1;
    }
    // With BOX_NET_REAL=1 but no BOX_IFACE, "eth0" becomes "lo" and its setters are still
    // recorded.
    bool bActs = box_net_real() && real != "lo";
    if (const char* name = setter_name(request)) {
        if (!bActs) return record(name, dev, request, arg);
    } else if (!bActs && recorded_read(dev, request, static_cast<ifreq*>(arg))) {
        return 0;
    }
    // The real request on the real interface; the caller's record keeps its name.
    if (bRoute) {
        rtentry rt = *static_cast<rtentry*>(arg);
        char azDev[IFNAMSIZ];
        snprintf(azDev, sizeof azDev, "%s", real.c_str());
        // A null rt_dev stays null, which leaves the choice of device to the kernel.
        if (rt.rt_dev != nullptr) rt.rt_dev = azDev;
        return ioctl(fd, request, &rt);
    }
    ifreq* pIfr = static_cast<ifreq*>(arg);
    ifreq ifr = *pIfr;
    // Cleared first because the new name may be shorter: "lo" copied over "eth0" would otherwise
    // read "loh0".
    memset(ifr.ifr_name, 0, sizeof ifr.ifr_name);
    memcpy(ifr.ifr_name, real.data(), real.size());
    int s32Ret = ioctl(fd, request, &ifr);
    // Only the result union goes back, so the caller still sees the name it passed in.
    memcpy(&pIfr->ifr_ifru, &ifr.ifr_ifru, sizeof ifr.ifr_ifru);
    return s32Ret;
}

void box_net_host_reset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_recorded.clear();
}
