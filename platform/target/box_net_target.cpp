// Target side of the interface seam: the box's interfaces are its own.
// Safe from any thread.
#include "platform/box_net.h"

#include <sys/ioctl.h>

std::string box_iface_name(const char* name) { return name ? std::string(name) : std::string(); }

bool box_net_real() { return true; }

int box_net_ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }

void box_net_host_reset() {}
