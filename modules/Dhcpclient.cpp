// DHCP link state shared with the LED thread.
#include "Dhcpclient.h"

std::atomic<int> g_net_connect{0};
