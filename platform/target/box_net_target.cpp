// Target side of the interface seam: the box's interfaces are its own.
// Safe from any thread.
#include "platform/box_net.h"

std::string box_iface_name(const char* name) { return name ? std::string(name) : std::string(); }

bool box_net_real() { return true; }
