// The network block of the run-time context and the core's network
// services: defaults and start-up apply, address checks, the static apply of
// the front ends, the DHCP client and its lease handler, the network-apply
// thread "SetNetWork", the host name, and the 802.1X, SSH and telnet starters.
// The interface and the block's addresses change under g_mutex_lock.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

struct DhcpClientCtx;
struct DhcpLease;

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
    DhcpClientCtx* hDhcp;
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

// Requests to the network-apply thread (set by the front ends, written with
// release and read with acquire): apply now; 1 DHCP, else static; a new
// static address is in MainNetConfig. g_enSetNetWorkStart is its run flag.
extern std::atomic<int> g_WebSetNetwork;
extern std::atomic<int> g_WebSet_enDHCP;
extern std::atomic<int> g_WebSetIP;
extern std::atomic<int> g_enSetNetWorkStart;

// Start-up: MAC, address, mask and gateway of the block on its interface,
// then the multicast route. Failures are printed, never fatal: 0.
int MAIN_Net_Conifg(MainNetConfig* pstConfig);
// Sets address, mask and gateway on the interface of `c` (printing what
// fails), adds the multicast route and stores the three texts in `c`. The
// caller holds g_mutex_lock.
void MAIN_Net_ApplyLocked(MainNetConfig* c, const char* pIp, const char* pMask, const char* pGateway);
// "%d.%d.%d.%d" of an address whose lowest byte is the first number. 0, or
// -1 when `size` cannot hold it.
int MAIN_Net_TranCharAddress(uint32_t u32Addr, char* pOut, size_t size);

// The DHCP client of the block's interface: initialised, switched to the
// block's enDHCP, attached to MAIN_Dhcpclient_Proc and started (once).
int MAIN_Dhcpclient_Start(MainDhcpAttr* pstDhcp);
int MAIN_Dhcpclient_Stop(MainDhcpAttr* pstDhcp);
// -1 until started; stores `s32On` in enDHCP when the switch worked. Takes
// g_mutex_lock, under which enDHCP is written and read.
int MAIN_Dhcpclient_Switch(MainDhcpAttr* pstDhcp, int s32On);
// enDHCP, read under g_mutex_lock (the caller does not hold it).
uint32_t MAIN_Dhcpclient_IsOn(const MainDhcpAttr* pstDhcp);
// The lease handler (DHCP thread): a new address, mask or gateway drops the
// streams and tunnels, is applied 500 ms later and brings them back; nothing
// happens while DHCP is off. 0.
int MAIN_Dhcpclient_Proc(int s32Event, DhcpLease* pstLease, void* pUser);

// The network-apply thread "SetNetWork": one pass every 20 ms.
int SetNetWorkStart();
int SetNetWorkStop();
// Sets the run flag and starts the thread; -1 on failure (printed).
int MAIN_SetNetWork_start();
int MAIN_SetNetWork_Stop();
int SetNetWorkProc();
// One pass: carries out a raised g_WebSetNetwork (tests drive it directly).
void SetNetWorkPass();

// "PAM-WQS4DH7-" and the interface MAC in 12 upper-case digits, and its
// ".local" domain. 0, or -1 without a MAC or room.
int MAIN_Get_Hostname(char* pOut, size_t size);
int MAIN_Get_Domain_Name(char* pOut, size_t size);
// Runs "hostname" with the host name. 0, or -1 without one.
int MAIN_Set_Hostname();

// The 802.1X supplicant with its configuration file (mode 0600). A user or
// password with '"', '\\' or a control character is refused (-1, no file, no
// command; printed when the pair changes).
int MAIN_8021xClient_Start(const char* pUser, const char* pPasswd);
int MAIN_8021xClient_Stop();
int MAIN_SshServer_Start();
int MAIN_SshServer_Stop();
void MAIN_TelnetServer_Start(int s32Port);
void MAIN_TelnetServer_Stop();
