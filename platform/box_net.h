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

// Every interface and route request of the box goes through here: `arg` is
// an ifreq (SIOCGIF*, SIOCSIFADDR, SIOCSIFFLAGS, SIOCSIFNETMASK) or an
// rtentry (SIOCADDRT, SIOCDELRT) naming a box interface. Returns what
// ioctl(2) returns.
// On this machine the name is mapped as box_iface_name does and reads are
// real. The five setters act only where box_net_real() holds and the real
// interface is not "lo" (a namespace's 127.0.0.1 carries its tests' peers);
// anywhere else each becomes one line of the command recorder, such as
// "net: SIOCSIFADDR eth0 192.168.1.10", and returns what box_cmd_script
// scripted for that line (default 0). A recorded address or mask is what
// later reads of that interface's address or mask give, so the recorded
// routes are those the box would add.
int box_net_ioctl(int fd, unsigned long request, void* arg);

// Host side, for tests: forgets the recorded addresses and masks.
void box_net_host_reset();
