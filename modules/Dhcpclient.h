// Link to the service daemon that runs the DHCP client. For now only its
// link flag, which the LED thread reads.
#pragma once
#include <atomic>

// 1 while the network link is up.
extern std::atomic<int> g_net_connect;
