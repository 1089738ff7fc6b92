// Start-up of the box (app_main), the main loop pass, the run-time context
// and the small services of the core: pin multiplexing, FPGA power, the
// upgrade marker, idle-picture copies, the watchdog feed and log_Time.
// Start-up and the main loop run on the process's first thread.
#include "app/main_server.h"

#include "app/main_osd.h"
#include "app/main_panel.h"
#include "app/main_protocol.h"
#include "app/main_services.h"
#include "app/main_snapshot.h"
#include "app/main_stream.h"
#include "app/main_tunnel.h"
#include "app/main_web.h"
#include "modules/Media.h"
#include "modules/Net.h"
#include "modules/core_hooks.h"
#include "modules/gpio.h"
#include "modules/image.h"
#include "modules/led.h"
#include "modules/reg.h"
#include "modules/wdt.h"
#include "platform/box_clock.h"
#include "platform/box_cmd.h"
#include "platform/box_path.h"
#include "protocol/Protocolclient.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

std::atomic<int> g_bRun{1};
std::atomic<int> g_renew_pic{0};
std::atomic<int> g_wdtkeepalive_flag{0};
std::atomic<int> g_bReset{0};
std::atomic<int> g_bShow{0};
std::atomic<int> g_bConnected{0};
MainServerAttr g_stMainServerAttr;
namespace main_server {
std::mutex g_mutex_lock;
}
BoxMemMap* g_pHDMI_5V_EN_MemAddr = nullptr;
int g_t8100a_v2 = BOX_BOARD_REV;

namespace {

bool box_file_exists(const char* path)
{
    struct stat st;
    std::string real = box_path(path);
    return !real.empty() && stat(real.c_str(), &st) == 0;
}

// Copies src to dst through a temporary file beside dst, so that dst is
// either the old file or the whole new one. Messages start with `name`.
int copy_whole(const char* pSrc, const char* pDst, const char* name, bool bFailedWord)
{
    std::string src = box_path(pSrc), dst = box_path(pDst);
    FILE* in = src.empty() ? nullptr : fopen(src.c_str(), "rb");
    if (in == nullptr) {
        printf("%s pRead err\n", name);
        return -1;
    }
    std::string tmp = dst.empty() ? std::string() : dst + ".tmp";
    FILE* out = tmp.empty() ? nullptr : fopen(tmp.c_str(), "wb");
    if (out == nullptr) {
        printf("%s pWrite err\n", name);
        fclose(in);
        return -1;
    }
    char buf[4096];
    int s32Ret = 0;
    for (;;) {
        size_t n = fread(buf, 1, sizeof buf, in);
        if (n == 0) {
            if (ferror(in)) {
                printf(bFailedWord ? "%s Failed\n" : "%s fread err\n", name);
                s32Ret = -1;
            }
            break;
        }
        if (fwrite(buf, 1, n, out) != n) {
            printf(bFailedWord ? "%s Failed\n" : "%s fwrite err\n", name);
            s32Ret = -1;
            break;
        }
    }
    fclose(in);
    if (fflush(out) != 0 || fsync(fileno(out)) != 0) s32Ret = -1;
    if (fclose(out) != 0) s32Ret = -1;
    if (s32Ret == 0 && rename(tmp.c_str(), dst.c_str()) != 0) {
        printf(bFailedWord ? "%s Failed\n" : "%s fwrite err\n", name);
        s32Ret = -1;
    }
    if (s32Ret != 0) unlink(tmp.c_str());
    return s32Ret;
}

}  // namespace

void MAIN_ServerAttr_Zero(MainServerAttr* p)
{
    p->MainStreamState = 0;
    memset(&p->stDeviceInfo, 0, sizeof p->stDeviceInfo);
    p->u32Connected = 0;
    memset(p->azRemoteHost, 0, sizeof p->azRemoteHost);
    memset(&p->stStreamTarget, 0, sizeof p->stStreamTarget);
    memset(&p->stStreamInfo, 0, sizeof p->stStreamInfo);
    memset(&p->stSyncInfo, 0, sizeof p->stSyncInfo);
    p->stMediaAttr = MainMediaAttr{};
    memset(&p->stNetServer, 0, sizeof p->stNetServer);
    for (MainUartDev* u : {&p->stUartA, &p->stUartB}) {
        u->bOpened = 0;
        u->u32Port = 0;
        u->s32Fd = -1;
        u->pu8RecvBuf = nullptr;
        u->u32RecvLen = 0;
        u->stAttr = UartAttr{};
    }
    {
        std::lock_guard<std::mutex> lock(p->stIrAttr.mutex);
        p->stIrAttr.bInit = 0;
        p->stIrAttr.pRegs = nullptr;
        p->stIrAttr.lstSend.clear();
    }
    p->u32IdleShown = 0;
    p->u32LinkStatus = 0;
    p->u32StreamError = 0;
    for (auto& f : p->au32NetChange) f = 0;
    p->u32WaitParamSet = 0;
    p->u32AudioHold = 0;
    p->u32EncoderHdcp = 0;
}

const char* log_Time()
{
    // One buffer per thread: debug lines of many threads carry a stamp.
    thread_local char azTime[19];
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tmNow;
    time_t t = tv.tv_sec;
    localtime_r(&t, &tmNow);
    // tv_usec is a long: 32 bits on the box, where an unbounded value could
    // need 8 characters. Milliseconds are 0..999, so the stamp always fits.
    int s32Ms = static_cast<int>((tv.tv_usec / 1000) % 1000);
    if (s32Ms < 0) s32Ms = 0;
    snprintf(azTime, sizeof azTime, "%02d %02d:%02d:%02d.%03d", tmNow.tm_mday, tmNow.tm_hour, tmNow.tm_min,
             tmNow.tm_sec, s32Ms);
    return azTime;
}

int MAIN_Exit_Pthread()
{
    HI_Media_Hdmi_Callback(17);
    g_bRun = 0;
    Gsv2002Stop();
    box_sleep_ms(100);
    return 0;
}

int MAIN_init_pinmux()
{
    static const uint32_t au32PinMux[24][2] = {
        {0x120F0024, 0}, {0x120F009C, 0}, {0x120F0028, 0}, {0x120F0000, 0}, {0x120F003C, 0}, {0x120F0020, 1},
        {0x120F001C, 1}, {0x120F0030, 1}, {0x120F002C, 1}, {0x120F00A8, 0}, {0x120F0004, 0}, {0x120F0040, 0},
        {0x120F0048, 0}, {0x120F00B8, 0}, {0x120F00B0, 0}, {0x120F0084, 0}, {0x120F0070, 2}, {0x120F007C, 2},
        {0x120F0094, 2}, {0x120F0078, 2}, {0x120F0018, 1}, {0x120F0014, 1}, {0x120F0074, 0}, {0x120F003C, 1},
    };
    for (const auto& r : au32PinMux) SysRegWrite_(r[0], r[1]);
    return 0;
}

int MAIN_Init_SysPassword()
{
    if (box_file_exists("/mnt/mtd/passwd")) {
        int s32Ret = box_system("mv /mnt/mtd/passwd /etc/passwd\n");
        printf("%s: system return %d %s\n", __func__, s32Ret, strerror(errno));
    }
    return 0;
}

int MAIN_Image_Init()
{
    int s32Ret = ImageInit();
    if (s32Ret == -1) printf("ImageInit failed!\n");
    return s32Ret;
}

int MAIN_Image_deInit() { return 0; }

int MAIN_Device_Info(MainDeviceInfo* pstInfo)
{
    if (pstInfo == nullptr) return -1;
    snprintf(pstInfo->azModel, sizeof pstInfo->azModel, "KOP-T7300");
    snprintf(pstInfo->azDevType, sizeof pstInfo->azDevType, "RX");
    char azVersion[16] = {0};
    getVersion(azVersion);
    snprintf(pstInfo->azVersion, sizeof pstInfo->azVersion, "%s", azVersion);
    char azMac[18] = {0};
    if (getMac(azMac) != 0) printf("%s: the MAC cannot be read\n", __func__);
    snprintf(pstInfo->azMac, sizeof pstInfo->azMac, "%s", azMac);
    char azSn[32] = {0};
    getSn(azSn);
    snprintf(pstInfo->azSerialNum, sizeof pstInfo->azSerialNum, "%s", azSn);
    printf("%s: get verison %s mac %s, serialNum %s\n", __func__, pstInfo->azVersion, pstInfo->azMac,
           pstInfo->azSerialNum);
    return 0;
}

int MAIN_WdtStart()
{
    int s32Ret = WdtStart();
    if (s32Ret != 0) {
        printf("WdtStart failed with %#x!\n", s32Ret);
        return -1;
    }
    return 0;
}

void MAIN_WdtKeepLive()
{
    if (!g_wdtkeepalive_flag) WdtKeepLive();
}

int MAIN_FPGA_POWER()
{
    BoxMemMap* pA = GPIO_INIT(0x12190000);
    BoxMemMap* pB = pA ? GPIO_INIT(0x12160000) : nullptr;
    if (pB == nullptr) {
        GPIO_DEINIT(pA);
        return -1;
    }
    GPIO_OUTPUT(pA, 3);
    GPIO_SET(pA, 3, 1);
    GPIO_OUTPUT(pB, 4);
    GPIO_SET(pB, 4, 1);
    GPIO_DEINIT(pA);
    GPIO_DEINIT(pB);
    return 0;
}

int MAIN_FPGA_RESET()
{
    BoxMemMap* p = GPIO_INIT(0x121A0000);
    if (p == nullptr) return -1;
    GPIO_OUTPUT(p, 7);
    GPIO_SET(p, 7, 0);
    box_sleep_ms(500);
    GPIO_SET(p, 7, 1);
    GPIO_INPUT(p, 7);
    GPIO_DEINIT(p);
    return 0;
}

int HDMI_5V_EN_Init()
{
    printf("HDMI_5V_EN,init\n");
    GPIO_DEINIT(g_pHDMI_5V_EN_MemAddr);
    g_pHDMI_5V_EN_MemAddr = GPIO_INIT(0x12160000);
    if (g_pHDMI_5V_EN_MemAddr == nullptr) {
        printf("GPIO_INIT err!\n");
        return 0;
    }
    GPIO_OUTPUT(g_pHDMI_5V_EN_MemAddr, 0);
    GPIO_SET(g_pHDMI_5V_EN_MemAddr, 0, 1);
    return 0;
}

int HDMI_5V_EN_Pull()
{
    printf("HDMI_5V_EN,down\n");
    GPIO_SET(g_pHDMI_5V_EN_MemAddr, 0, 0);
    box_sleep_ms(500);
    printf("HDMI_5V_EN,up\n");
    GPIO_SET(g_pHDMI_5V_EN_MemAddr, 0, 1);
    return 0;
}

int MAIN_Check_Update_Status()
{
    struct stat st;
    std::string marker = box_path("/root/update");
    if (stat(marker.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return -1;
    FILE* fp = box_popen("killall -9 WebUpdate", "r");
    if (fp == nullptr)
        printf("killall -9 WebUpdate error!\n");
    else
        box_pclose(fp);
    return 0;
}

int MAIN_Save_Update_Status(int s32On)
{
    std::string marker = box_path("/root/update");
    if (s32On) return mkdir(marker.c_str(), 0777);
    return rmdir(marker.c_str());
}

int MAIN_Recover_bootlogo()
{
    if (!box_file_exists("/root/Video-over-IP.jpg")) return 0;
    if (box_system("mv /root/Video-over-IP.jpg /mnt/mtd") != 0) {
        perror("MAIN_Recover_bootlogo system failed: ");
        return -1;
    }
    return 0;
}

int MAIN_Save_bootlogo()
{
    if (!box_file_exists("/mnt/mtd/Video-over-IP.jpg")) return 0;
    return copy_whole("/mnt/mtd/Video-over-IP.jpg", "/root/Video-over-IP.jpg", "MAIN_Save_bootlogo", false);
}

int MAIN_CopyFile(const char* pSrc, const char* pDst)
{
    if (pSrc == nullptr || pDst == nullptr) return -1;
    if (!box_file_exists(pSrc)) return 0;
    return copy_whole(pSrc, pDst, "MAIN_CopyFile", true);
}

static int main_led_mode() { return static_cast<int>(g_stConfigAttr.stManual.u32LedMode); }
static int main_ir_mode() { return static_cast<int>(g_stConfigAttr.stManual.u32Ir); }

ModuleCoreHooks MAIN_CoreHooks()
{
    ModuleCoreHooks st{};
    st.pfnLedMode = main_led_mode;
    st.pfnIrMode = main_ir_mode;
    return st;
}

MainStartupCalls MAIN_StartupCalls()
{
    MainStartupCalls st;
#define MAIN_STARTUP_REAL(R, N, P, A) st.N = &N;
    MAIN_STARTUP_CALLS(MAIN_STARTUP_REAL)
#undef MAIN_STARTUP_REAL
    return st;
}

int app_main(const MainStartupCalls& c)
{
    int s32Ret;
    // 1. Pin multiplexing and the system password file.
    snprintf(g_azDebugFile, sizeof g_azDebugFile, "/tmp/debug_main.txt");
    c.MAIN_init_pinmux();
    c.MAIN_Init_SysPassword();
    // 2. The HDMI repeater chip.
    c.Gsv2002Init();
    c.Gsv2002Start();
    // 3. The run-time context. Its mutexes exist from process start, before
    // any thread that takes them.
    MAIN_ServerAttr_Zero(&g_stMainServerAttr);
    // The board modules read their settings through these getters.
    Module_RegisterCoreHooks(MAIN_CoreHooks());
    // 4. Image access, device information, configuration.
    s32Ret = c.MAIN_Image_Init();
    c.MAIN_Device_Info(&g_stMainServerAttr.stDeviceInfo);
    s32Ret |= c.MAIN_CONFIG_Init();
    s32Ret |= c.MAIN_CONFIG_Recv(&g_stConfigAttr);
    if (s32Ret != 0) printf("MAIN_CONFIG_Recv failed with %#x!\n", s32Ret);
    // 5. Every boot starts with the picture on.
    g_stConfigAttr.stManual.u32VideoOutput = 1;
    g_stConfigAttr.stManual.bVideoMute = 0;
    g_stConfigAttr.stManual.bVideoPause = 0;
    // 6. An interrupted flash write keeps the application down.
    if (c.MAIN_Check_Update_Status() != 0) {
        printf("Update Fail!\n");
        return -1;
    }
    // 7. Idle picture back, watchdog.
    c.MAIN_Recover_bootlogo();
    c.MAIN_WdtStart();
    // 8. Board links.
    MainServerAttr& m = g_stMainServerAttr;
    c.MAIN_Hal_DefConifg(&m.stUartA, &m.stUartB);
    s32Ret = c.MAIN_Uart_Init(&m.stUartA);
    if (s32Ret != 0) printf("MAIN_Uart_Init(board link) failed with %#x!\n", s32Ret);
    s32Ret = c.MAIN_Uart_Init(&m.stUartB);
    if (s32Ret != 0) printf("MAIN_Uart_Init failed with %#x!\n", s32Ret);
    s32Ret = c.MAIN_Ir_Init(&m.stIrAttr);
    if (s32Ret != 0) printf("MAIN_Ir_Init failed with %#x!\n", s32Ret);
    // 9. Front panel and the board's programmable logic.
    c.Lcd_Set_value(1, g_stConfigAttr.stManual.s32ID_TX);
    c.MAIN_LcdShow_start();
    box_sleep_ms(20);
    c.MAIN_FPGA_POWER();
    // 10. Keys, snapshot server, upgrade, web pipe, IR.
    s32Ret = c.MAIN_KeyScan_start();
    if (s32Ret != 0) printf("MAIN_KeyScan_start failed with %#x!\n", s32Ret);
    s32Ret = c.MAIN_KeyUpDownScan_start();
    if (s32Ret != 0) printf("MAIN_KeyUpDownScan_start failed with %#x!\n", s32Ret);
    c.MAIN_UDPServer_Start();
    s32Ret = c.MAIN_UpgradeThread_start();
    if (s32Ret != 0) printf("MAIN_UpgradeThread_start failed with %#x!\n", s32Ret);
    c.MAIN_Pipe_Start();
    s32Ret = c.MAIN_HISI_IR_start();
    if (s32Ret != 0) printf("MAIN_HISI_IR_start failed with %#x!\n", s32Ret);
    // 11. Network.
    MainNetServer& n = m.stNetServer;
    c.MAIN_Netserver_DefConifg(&n);
    s32Ret = c.MAIN_Net_Conifg(&n.stConifg);
    if (s32Ret != 0) printf("MAIN_Net_Conifg failed with %#x!\n", s32Ret);
    s32Ret = c.MAIN_Set_Hostname();
    if (s32Ret != 0) printf("MAIN_Start_avahi failed with %#x!\n", s32Ret);
    s32Ret = c.MAIN_Dhcpclient_Start(&n.stDhcpAttr);
    if (s32Ret != 0) printf("MAIN_Dhcpclient_Start failed with %#x!\n", s32Ret);
    // The apply thread only once the block and its DHCP client exist.
    s32Ret = c.MAIN_SetNetWork_start();
    if (s32Ret != 0) printf("MAIN_SetNetWork_start failed with %#x!\n", s32Ret);
    c.GetHostID(n.stConifg.azIfName, g_stConfigAttr.azDeviceId, sizeof g_stConfigAttr.azDeviceId);
    // 12. Protocol client.
    s32Ret = c.MAIN_Protocolclient_Init(&n.stProtocolClient);
    if (s32Ret != 0) printf("MAIN_Devsearchserver_Start failed with %#x!\n", s32Ret);
    // 13. Media pipeline and OSD.
    c.MAIN_Media_DefConifg(&m.stMediaAttr);
    s32Ret = c.MAIN_Media_Start(&m.stMediaAttr);
    if (s32Ret != 0) printf("MAIN_Media_Start failed with %#x!\n", s32Ret);
    c.MAIN_Osd_Start();
    // 14. The encoder number on the 7-segment display.
    char azId[16];
    snprintf(azId, sizeof azId, "%03d", g_stConfigAttr.stManual.s32ID_TX);
    c.Main_Set_LCD_String_inLcdThread(azId, 0);
    // 15. Protocol server, TCP upload server.
    s32Ret = c.MAIN_Protocolserver_start(&n.stProtocolServer);
    if (s32Ret != 0) printf("MAIN_Devsearchserver_Start failed with %#x!\n", s32Ret);
    s32Ret = c.MAIN_TcpServer_start(5888);
    if (s32Ret != 0) printf("MAIN_TcpServer_start failed with %#x!\n", s32Ret);
    // 16. Tunnels.
    s32Ret = c.MAIN_UartGuestTcpServer_Start(&m.stUartB.s32Fd);
    if (s32Ret != 0) printf("MAIN_UartGuestTcpServer_Start failed with %#x!\n", s32Ret);
    s32Ret = c.MAIN_UartTcpClient_start(&m.stUartB.s32Fd);
    if (s32Ret != 0) printf("MAIN_UartTcpClient_start failed with %#x!\n", s32Ret);
    s32Ret = c.MAIN_IrSend_Start();
    if (s32Ret != 0) printf("MAIN_IrSend_Start failed with %#x!\n", s32Ret);
    s32Ret = c.MAIN_IrTcpClient_start(&m.stUartA.s32Fd);
    if (s32Ret != 0) printf("MAIN_IrTcpClient_start failed with %#x!\n", s32Ret);
    s32Ret = c.MAIN_KvmTcpClient_start();
    if (s32Ret != 0) printf("MAIN_KvmTcpClient_start failed with %#x!\n", s32Ret);
    // 17. Snapshot, LEDs, misc services, the stream thread.
    s32Ret = c.MAIN_Snapshot_start();
    if (s32Ret != 0) printf("MAIN_Snapshot_start failed with %#x!\n", s32Ret);
    c.Led_Init();
    c.MAIN_Misc_Start();
    c.MAIN_WdtKeepLive();
    if (c.MAIN_Stream_Start() != 0) puts("MAIN_Stream_Start fail");
    c.MAIN_WdtKeepLive();
    // 18. Zero-configuration networking.
    box_sleep_ms(500);
    printf("avahi-daemon\n");
    c.box_system("/mnt/mtd/avahi-daemon -D --file=/etc/avahi/avahi-daemon.conf");
    return 0;
}

void mainLoopPass()
{
    std::string test = box_path("/tmp/test");
    if (access(test.c_str(), F_OK) == 0) {
        unlink(test.c_str());
        printf("test jpg\n");
        g_renew_pic = 1;
    }
    MAIN_WdtKeepLive();
}

void MAIN_Host_Shutdown()
{
    // The chip's service thread ends its cycle beside the rest: nothing else
    // waits on it.
    std::thread chip(Gsv2002Stop);
    Led_Stop();
    // The snapshot trigger before the stream it takes its pictures of.
    MAIN_Snapshot_stop();
    // Then the stream thread: it asks through the protocol client, whose
    // wait for an answer (3 s) is cut short so the process ends at once.
    ProtocolServerConfig& stClient = g_stMainServerAttr.stNetServer.stProtocolClient;
    if (stClient.bStarted) Protocol_client_interrupt(static_cast<ProtocolClient*>(stClient.hHandle));
    MAIN_Stream_Stop();
    MAIN_Osd_Stop();
    // The panel before the tunnels: its keys and IR remote re-point them.
    MAIN_HISI_IR_stop();
    MAIN_KeyScan_stop();
    MAIN_KeyUpDownScan_stop();
    MAIN_LcdShow_stop();
    // The tunnels ask through the same client. Their waits end side by side.
    std::thread guest(MAIN_UartGuestTcpServer_Stop);
    std::thread ir(MAIN_IrTcpClient_stop);
    std::thread kvm(MAIN_KvmTcpClient_stop);
    MAIN_UartTcpClient_stop();
    MAIN_IrSend_Stop();
    guest.join();
    ir.join();
    kvm.join();
    MAIN_SetNetWork_Stop();
    MAIN_Dhcpclient_Stop(&g_stMainServerAttr.stNetServer.stDhcpAttr);
    MAIN_UDPServer_Stop();
    MAIN_Pipe_Stop();
    MAIN_TcpServer_stop();
    MAIN_Misc_Stop();
    MAIN_UpgradeThread_Stop();
    // No request may change the settings once the last save is written.
    MAIN_Protocolserver_stop(&g_stMainServerAttr.stNetServer.stProtocolServer);
    MAIN_Protocolclient_deInit(&g_stMainServerAttr.stNetServer.stProtocolClient);
    MAIN_CONFIG_Flush();
    MAIN_CONFIG_deInit();
    chip.join();
}
