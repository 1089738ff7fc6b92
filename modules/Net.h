// Settings of the box's network interfaces: IPv4 address, mask, default
// route, MAC address and link state. Every interface and route request goes
// through the interface seam (platform/box_net.h), shell lines through the
// command runner. No state of its own; any thread.
// Interface names: "eth0", "lo", "eth1", "eth2"; anything else is refused
// with a message and -1. Text outputs take their capacity and fail (-1)
// rather than cut a value.
#pragma once
#include <cstddef>

// 0 for "eth0" and "lo", 1 for "eth1", 2 for "eth2", else -1 (printed).
int EthNameValid(const char* pEthName);

// Address and mask as dotted text. Setters take only a valid dotted IPv4
// text and refuse anything else before any request.
int NetGetLocalIp(const char* pEthName, char* pIp, size_t size);
// Sets the address and brings the interface up (its other flags, multicast
// among them, are kept).
int NetSetLocalIp(const char* pEthName, const char* pIp);
int NetGetLocalNetMask(const char* pEthName, char* pMask, size_t size);
int NetSetLocalNetMask(const char* pEthName, const char* pMask);
// Replaces the default route (and renews the interface's subnet route);
// "0.0.0.0" leaves every route as it is and returns 0.
int NetSetGateWay(const char* pEthName, const char* pGateway);
// The gateway of the first default route "ip route" lists, else "0.0.0.0".
int NetGetGateWay(const char* pEthName, char* pGateway, size_t size);

// "xx:xx:xx:xx:xx:xx" (lowercase).
int GetHostMac(const char* pEthName, char* pMac, size_t size);
// The 12 lowercase hexadecimal digits of the MAC: the device id.
int GetHostID(const char* pEthName, char* pId, size_t size);
// Takes the interface down, sets the MAC and brings it up (three shell
// lines). The MAC must be "xx:xx:xx:xx:xx:xx" in hexadecimal digits; any
// other text runs nothing and gives -1.
int SetHostMac(const char* pEthName, const char* pMac);

// Link state of eth0, whatever the name given: *pUp 1 when the carrier file
// holds the number 1, else 0. -1 (and *pUp 0) when it cannot be read.
int NetDevCarrier(const char* pEthName, int* pUp);
// Brings the interface up on a fixed link-local address when no socket can
// be opened; otherwise nothing. 0.
int NetEnableDev(const char* pEthName);
