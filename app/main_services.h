// The core's small starters of the services beneath it (the control-protocol
// client), the misc thread "MainMiscTrd" (repeater chip HDCP follow-up,
// 802.1X, SSH and the external web server kept in step with the settings),
// the upgrade thread "Upgrade" and a few helpers. Starters run on the
// start-up and shut-down thread; each thread has a stop for tests.
#pragma once
#include <atomic>
#include <cstdint>

struct ProtocolServerConfig;
struct MainStreamTarget;

// Starts the client on the block's interface, group and port, with the
// device model as host description and the configured device id as host id
// (the server's own id, so the server ignores the box's own requests).
// 0 (also when already started), or -1.
int MAIN_Protocolclient_Init(ProtocolServerConfig* pstConfig);
// Stops and frees a started client. 0, or -1.
int MAIN_Protocolclient_deInit(ProtocolServerConfig* pstConfig);
// The framed TCP server with the upload handler on the port: 0, or -1
// ("TcpServer start failed!"). The stop ends and frees it.
int MAIN_TcpServer_start(int s32Port);
int MAIN_TcpServer_stop();
// Tunnel data to the target encoder through a started client: 0 or -1.
int MAIN_Protocolclient_SendSerialData(ProtocolServerConfig* pstConfig, const MainStreamTarget* pstTarget,
                                       const uint8_t* pu8Data, uint32_t u32Len);
int MAIN_Protocolclient_SendIrData(ProtocolServerConfig* pstConfig, const MainStreamTarget* pstTarget,
                                   const uint8_t* pu8Data, uint32_t u32Len);

// Days, hours and minutes of the system's uptime. 0.
int Main_get_uptime(int as32Up[3]);
int64_t GetMcrosecTimeSince1970();
// A tunnel client's data: IR data (flag 0x20 without 0x10) is queued for the
// board link. 0.
int MAIN_FUNC_TcpclientProc(void* pCtx, int s32Flags, const uint8_t* pu8Data, int s32Len);

// ---- External web server.
// Writes "/mnt/mtd/config/lighttpd.conf" for the HTTP port, with TLS on 443
// and a redirect to it when https is on. 0 or -1.
int MAIN_lighttpd_https_config(int bHttps, int s32HttpPort);
int MAIN_lighttpd_Start();
int MAIN_lighttpd_Stop();

// ---- Embedded web server (nothing starts it).
// Starts it on the record's HTTP port with the profile of its configuration
// file name, HTTPS following the https setting, "cgi-bin/" commands into
// MAIN_Webserver_DataProc, Basic credentials checked against the web
// credentials. Sets *pbStarted on success. 0 or -1.
struct MainNetConfig;
int MAIN_Webserver_Start(const MainNetConfig* pstConfig, uint32_t* pbStarted);
// The credential check it registers: 0 when user and password are the web
// credentials (any level), else -1. Compares in constant time.
int MAIN_Webserver_AuthCheck(const char* pUser, const char* pPasswd, int s32Level);

// ---- Misc thread.
// Its outward calls: the real ones on the box, recording fakes in tests.
struct MainMiscCalls {
    void (*GsvSetHdcpStart)();
    void (*GsvSetRemoteHdcpVersion)(uint8_t u8Value);
    int (*GsvSetTxHdcpFollowMode)(uint32_t u32Port, uint8_t u8Mode);
    int (*MAIN_8021xClient_Start)(const char* pUser, const char* pPasswd);
    int (*MAIN_8021xClient_Stop)();
    int (*MAIN_SshServer_Start)();
    int (*MAIN_SshServer_Stop)();
    void (*MAIN_TelnetServer_Stop)();
};
MainMiscCalls MAIN_MiscCalls();

// What the thread remembers between passes.
struct MainMiscState {
    uint32_t u32HdcpMode = 5;     // so that the first pass applies the HDCP settings
    uint32_t u32EncoderHdcp = 3;
    int bDot1x = 0;               // the supplicant runs
    int bSsh = 1;                 // so that ssh off stops it on the first pass
    char azDot1xUser[64] = {0};
    char azDot1xPwd[64] = {0};
    uint32_t u32HttpPort = 0;
    int s32WebState = 0;          // 0 not yet written, 1 HTTP, 2 HTTPS
    int bFirst = 1;
    int s32Fd = -1;               // "/mnt/mtd/fifodeamon", write end
};
// The thread's start: copies, the service pipe opened without waiting.
void miscInit(MainMiscState* pst);
// One pass (every 10 ms).
void miscPass(MainMiscState* pst, const MainMiscCalls& stCalls);
// Closes the pipe.
void miscDone(MainMiscState* pst);
int Main_Misc_Thread(const MainMiscCalls& stCalls);
// Starts "MainMiscTrd" with the real calls; the stop joins it.
int MAIN_Misc_Start();
int MAIN_Misc_Stop();

// ---- Upgrade thread: every 200 ms while g_enUpgradeThreadStart is set,
// flashes what g_upgradeimg_flag asks for (2 done, 0 failed). It outlives
// g_bRun: the flash runs after the box's threads stopped.
extern std::atomic<int> g_enUpgradeThreadStart;
int UpgradeThreadProc();
int UpgradeThread_start();
int UpgradeThread_Stop();
int MAIN_UpgradeThread_start();
int MAIN_UpgradeThread_Stop();
