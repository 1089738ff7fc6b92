// The network block of the run-time context and its defaults.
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
