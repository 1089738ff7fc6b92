// The box's network interface on this machine: "eth0" of the box is the
// interface named by $BOX_IFACE (default "lo"); only the namespace runner
// (tools/netns-run, $BOX_NET_REAL=1) lets the box act on a real link.
// Safe from any thread.
#pragma once
#include <string>

// The real interface behind a box interface name ("eth0" -> $BOX_IFACE on
// this machine; on the box itself the name is unchanged).
std::string box_iface_name(const char* name);

// True on the box and inside the namespace runner; false on a development
// machine, where the box must never answer anything but loopback.
bool box_net_real();
