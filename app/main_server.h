// The run-time context g_stMainServerAttr, the process-wide flags, start-up
// (app_main) and the main loop. Start-up runs on the first thread; the
// context's blocks are then read and written by the core's threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "app/Config.h"
#include "app/app_up.h"
#include "app/main_media.h"
#include "app/main_net.h"
#include "hdmichip/av_main.h"  // the chip's calls; g_azDebugFile
#include "modules/Media.h"  // snap_mutex, g_snap_file
#include "modules/core_hooks.h"
#include "modules/lcd.h"
#include "modules/led.h"
#include "modules/uart.h"
#include "protocol/Protocolclient.h"

struct BoxMemMap;

struct MainDeviceInfo {
    char azModel[128];
    char azDevType[36];
    char azMac[48];
    char azSerialNum[48];
    char azVersion[32];
};

struct MainStreamTarget {
    uint32_t bValid;
    char azId[32];
};

// What the stream thread takes over from the first stream of "stream get".
struct MainSyncInfo {
    uint32_t u32Async;        // its "status": 1 for "true", the source has a format
    uint32_t u32InputFormat;  // its "vsync": the source's output timing index
    uint32_t u32SampleRate;   // its "async": the audio rate, Hz
};

// The tunnel, guest and protocol threads read the opened flag and the
// descriptor while the serial tunnel's thread restarts the port (under the
// port's mutex): both atomic. The buffer and its fill are the port mutex's.
struct MainUartDev {
    std::atomic<uint32_t> bOpened;
    uint32_t u32Port;  // n of "/dev/ttyAMA%d"
    std::atomic<int32_t> s32Fd;
    uint8_t* pu8RecvBuf;  // 2048 bytes while open
    uint32_t u32RecvLen;
    UartAttr stAttr;
};

struct MainIrAttr {
    uint32_t bInit;
    BoxMemMap* pRegs;  // status register block of the board controller
    std::list<std::vector<uint8_t>> lstSend;  // IR data waiting for the board link
    uint32_t u32Dropped;                      // the oldest, dropped from a full queue
    std::mutex mutex;
};

struct MainServerAttr {
    std::atomic<uint32_t> MainStreamState;  // 1 stop .. 5 playing; 0 counts as 1
    MainDeviceInfo stDeviceInfo;
    std::atomic<uint32_t> u32Connected;
    char azRemoteHost[32];
    MainStreamTarget stStreamTarget;
    ProtocolStreamInfo stStreamInfo;
    MainSyncInfo stSyncInfo;
    MainMediaAttr stMediaAttr;
    MainNetServer stNetServer;
    MainUartDev stUartA;  // board controller link
    MainUartDev stUartB;  // user RS-232 port
    MainIrAttr stIrAttr;
    std::atomic<uint32_t> u32IdleShown;
    std::atomic<uint32_t> u32LinkStatus;  // 0 no source, 1 found, 2 playing
    std::mutex mtxStream;                 // stream thread vs matrix and video-wall setters
    std::atomic<uint32_t> u32StreamError;
    std::atomic<uint32_t> au32NetChange[4];  // 0 serial, 1 IR, 2 USB, 3 video
    std::atomic<uint32_t> u32WaitParamSet;
    std::atomic<uint32_t> u32AudioHold;
    std::atomic<uint32_t> u32EncoderHdcp;
};

extern std::atomic<int> g_bReset;
extern std::atomic<int> g_bShow;       // the idle picture is on screen
extern std::atomic<int> g_bConnected;  // a display is connected to the HDMI output
extern MainServerAttr g_stMainServerAttr;
// Inside a namespace, so that its symbol is not the plain name: GLib, which
// the media libraries of this machine bring into the process, exports a
// function called g_mutex_lock, and the two must not resolve to each other.
namespace main_server {
extern std::mutex g_mutex_lock;
}
using main_server::g_mutex_lock;
extern BoxMemMap* g_pHDMI_5V_EN_MemAddr;
extern int g_t8100a_v2;

// Puts every block of the context back to zero (mutexes stay as they are).
void MAIN_ServerAttr_Zero(MainServerAttr* pst);

int MAIN_Exit_Pthread();
int MAIN_init_pinmux();
int MAIN_Init_SysPassword();
int MAIN_Image_Init();
int MAIN_Image_deInit();
int MAIN_Device_Info(MainDeviceInfo* pstInfo);
int MAIN_WdtStart();
void MAIN_WdtKeepLive();
int MAIN_FPGA_POWER();
int MAIN_FPGA_RESET();
// HDMI 5 V enable (GPIO 0x12160000 pin 0): made an output and high; a 0.5 s
// low pulse. Nothing calls them.
int HDMI_5V_EN_Init();
int HDMI_5V_EN_Pull();
int MAIN_Check_Update_Status();
int MAIN_Recover_bootlogo();
int MAIN_CopyFile(const char* pSrc, const char* pDst);

// The calls start-up makes, in one table so that tests can record them.
// X(result type, name, parameters, arguments)
#define MAIN_STARTUP_CALLS(X)                                                              \
    X(int, MAIN_init_pinmux, (), ())                                                       \
    X(int, MAIN_Init_SysPassword, (), ())                                                  \
    X(int, Gsv2002Init, (), ())                                                            \
    X(int, Gsv2002Start, (), ())                                                           \
    X(int, MAIN_Image_Init, (), ())                                                        \
    X(int, MAIN_Device_Info, (MainDeviceInfo * a), (a))                                    \
    X(int, MAIN_CONFIG_Init, (), ())                                                       \
    X(int, MAIN_CONFIG_Recv, (ConfigAttr * a), (a))                                        \
    X(int, MAIN_Check_Update_Status, (), ())                                               \
    X(int, MAIN_Recover_bootlogo, (), ())                                                  \
    X(int, MAIN_WdtStart, (), ())                                                          \
    X(int, MAIN_Hal_DefConifg, (MainUartDev * a, MainUartDev * b), (a, b))                 \
    X(int, MAIN_Uart_Init, (MainUartDev * a), (a))                                         \
    X(int, MAIN_Ir_Init, (MainIrAttr * a), (a))                                            \
    X(int, Lcd_Set_value, (int a, int b), (a, b))                                          \
    X(int, MAIN_LcdShow_start, (), ())                                                     \
    X(int, MAIN_FPGA_POWER, (), ())                                                        \
    X(int, MAIN_KeyScan_start, (), ())                                                     \
    X(int, MAIN_KeyUpDownScan_start, (), ())                                               \
    X(int, MAIN_SetNetWork_start, (), ())                                                  \
    X(int, MAIN_UDPServer_Start, (), ())                                                   \
    X(int, MAIN_UpgradeThread_start, (), ())                                               \
    X(int, MAIN_Pipe_Start, (), ())                                                        \
    X(int, MAIN_HISI_IR_start, (), ())                                                     \
    X(int, MAIN_Netserver_DefConifg, (MainNetServer * a), (a))                             \
    X(int, MAIN_Net_Conifg, (MainNetConfig * a), (a))                                      \
    X(int, MAIN_Set_Hostname, (), ())                                                      \
    X(int, MAIN_Dhcpclient_Start, (MainDhcpAttr * a), (a))                                 \
    X(int, GetHostID, (const char* a, char* b, size_t c), (a, b, c))                        \
    X(int, MAIN_Protocolclient_Init, (ProtocolServerConfig * a), (a))                      \
    X(int, MAIN_Media_DefConifg, (MainMediaAttr * a), (a))                                 \
    X(int, MAIN_Media_Start, (MainMediaAttr * a), (a))                                     \
    X(int, MAIN_Osd_Start, (), ())                                                         \
    X(int, Main_Set_LCD_String_inLcdThread, (const char* a, uint8_t b), (a, b))            \
    X(int, MAIN_Protocolserver_start, (ProtocolServerConfig * a), (a))                     \
    X(int, MAIN_TcpServer_start, (int a), (a))                                             \
    X(int, MAIN_UartGuestTcpServer_Start, (const std::atomic<int32_t>* a), (a))            \
    X(int, MAIN_UartTcpClient_start, (const std::atomic<int32_t>* a), (a))                 \
    X(int, MAIN_IrSend_Start, (), ())                                                      \
    X(int, MAIN_IrTcpClient_start, (const std::atomic<int32_t>* a), (a))                   \
    X(int, MAIN_KvmTcpClient_start, (), ())                                                \
    X(int, MAIN_Snapshot_start, (), ())                                                    \
    X(int, Led_Init, (), ())                                                               \
    X(int, MAIN_Misc_Start, (), ())                                                        \
    X(void, MAIN_WdtKeepLive, (), ())                                                      \
    X(int, MAIN_Stream_Start, (), ())                                                      \
    X(int, box_system, (const char* a), (a))

struct MainStartupCalls {
#define MAIN_STARTUP_MEMBER(R, N, P, A) R(*N) P;
    MAIN_STARTUP_CALLS(MAIN_STARTUP_MEMBER)
#undef MAIN_STARTUP_MEMBER
};

// The real calls of the box.
MainStartupCalls MAIN_StartupCalls();
// The getters of the settings the board modules read; app_main registers
// them after zeroing the run-time context.
ModuleCoreHooks MAIN_CoreHooks();

// Start-up steps 1-18. Returns -1 when an interrupted upgrade stops the box,
// else 0 once everything is started.
int app_main(const MainStartupCalls& stCalls);
// One pass of the main loop (every 10 ms).
void mainLoopPass();
// Host build: carries out a pending save and stops what start-up started.
void MAIN_Host_Shutdown();
