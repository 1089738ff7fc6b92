// Host side of the interface seam: the box's "eth0" is $BOX_IFACE (default
// "lo"), and the link is real only inside tools/netns-run ($BOX_NET_REAL=1).
// Safe from any thread (reads the environment only).
#include "platform/box_net.h"

#include <cstdlib>
#include <cstring>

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
