// The network block of the run-time context, its defaults, the address
// checks and the static-address apply that the front ends share.
#pragma once
#include <cstdint>

struct MainNetConfig {
    char azIfName[32];
    char azMac[48];
    char azHostIP[32];
    char azMask[32];
    char azGateway[32];
    char azAddr[2][32];
    uint32_t u32Reserved;
    uint32_t u32HttpPort;
    char azWebConfFile[128];
};

struct MainRtspSession {
    uint32_t bStarted;
    void* hSession;  // none while null
    char azUrl[128];
};

struct MainDhcpAttr {
    uint32_t bStarted;
    void* hDhcp;
    uint32_t enDHCP;
    char azIfName[32];
    uint8_t au8Lease[20];
};

// Endpoint of the protocol client or server: interface, group and port.
struct ProtocolServerConfig {
    uint32_t bStarted;
    void* hHandle;  // none while null
    uint32_t u32Port;
    char azIfName[32];
    char azGroup[32];
};

struct MainNetServer {
    MainNetConfig stConifg;
    MainRtspSession stRtspSession;
    MainDhcpAttr stDhcpAttr;
    ProtocolServerConfig stProtocolClient;
    ProtocolServerConfig stProtocolServer;
};

struct MainWebAuthAttr {
    char azUser[32];
    char azPasswd[32];
};
extern MainWebAuthAttr g_stMainWebAuthAttr;

int MAIN_Netserver_DefConifg(MainNetServer* pstNetServer);

// IPv4 text check: >0 valid; 0 not an address, <0 no IPv4 (both printed).
int if_a_string_is_a_valid_ipv4_address(const char* pText);
// 1 when the mask's one bits are contiguous from the top (0.0.0.0 and
// 255.255.255.255 pass), else 0.
int IsSubnetMask(const char* pText);
// Address, mask and gateway as one valid set: 0, or -1 with the reason.
int checkIPMASKGW(const char* pIp, const char* pMask, const char* pGateway);
// Puts a static address into the network block, applies it to the interface,
// routes multicast through it and copies it into the configuration
// (netattr ip, submask, gateway). Interface failures are printed, never fatal.
void MAIN_Net_SetStatic(const char* pIp, const char* pMask, const char* pGateway);
