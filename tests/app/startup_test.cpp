// Start-up order and failures (through a recording table of the calls it
// makes), the main loop pass, the FPGA GPIO sequences and log_Time.
#include "box_fixture.h"

#include "app/main_server.h"
#include "modules/wdt.h"
#include "platform/box_clock.h"
#include "platform/box_cmd.h"
#include "platform/box_dev.h"
#include "platform/box_mem.h"

#include <filesystem>
#include <map>
#include <cstring>
#include <thread>
#include <type_traits>

namespace {

enum StartupIndex {
#define IDX(R, N, P, A) IDX_##N,
    MAIN_STARTUP_CALLS(IDX)
#undef IDX
    IDX_COUNT
};
const char* const kNames[] = {
#define NAME(R, N, P, A) #N,
    MAIN_STARTUP_CALLS(NAME)
#undef NAME
};

// Filled by Recorder::call in call order. It is a global because the table holds plain function
// pointers, which cannot carry a pointer to the test.
std::vector<std::string> g_calls;
// Return values for stubbed calls, keyed by table name. A name that is not here returns 0, and a
// call that runs for real ignores this map.
std::map<std::string, int> g_results;

template <typename F, int I>
struct Recorder;
template <typename R, typename... A, int I>
struct Recorder<R (*)(A...), I> {
    // Null means the slot is a stub: it is recorded and answered from g_results.
    static R (*real)(A...);
    static R call(A... a)
    {
        // Recorded before the real function runs, so a call that ends start-up still shows up as
        // the last entry.
        g_calls.push_back(kNames[I]);
        if (real) return real(a...);
        // Void entries have nothing to return and are only recorded. For the others the int from
        // g_results is cast to the slot's own return type.
        if constexpr (!std::is_void_v<R>) {
            auto it = g_results.find(kNames[I]);
            return static_cast<R>(it == g_results.end() ? 0 : it->second);
        }
    }
};
template <typename R, typename... A, int I>
R (*Recorder<R (*)(A...), I>::real)(A...) = nullptr;

// Every call recorded; those named in `real` also run for real.
MainStartupCalls recording_calls(const std::set<std::string>& real = {})
{
    // t keeps the original pointers while r is overwritten slot by slot, so the macro can still
    // read the real function from t.
    MainStartupCalls t = MAIN_StartupCalls();
    MainStartupCalls r = t;
// The real pointer is static and outlives the table, so it is set on each build, to null as well.
// Otherwise a function made real by one test would still run in the next.
#define REC(R, N, P, A)                                                   \
    Recorder<decltype(t.N), IDX_##N>::real = real.count(#N) ? t.N : nullptr; \
    r.N = &Recorder<decltype(t.N), IDX_##N>::call;
    MAIN_STARTUP_CALLS(REC)
#undef REC
    return r;
}

class StartupTest : public BoxRootTest {
protected:
    // These globals outlive a test, so they are reset after the base set-up. For example, the main
    // loop test ends with g_bRun at 0. The clock goes into test mode, and the pulse tests below
    // expect exactly 500 ms.
    void SetUp() override
    {
        BoxRootTest::SetUp();
        g_calls.clear();
        g_results.clear();
        g_bRun = 1;
        g_renew_pic = 0;
        g_wdtkeepalive_flag = 0;
        box_clock_test(true);
    }
};

// MAIN_Uart_Init appears twice in a row because start-up opens two serial ports through the same
// slot. MAIN_WdtKeepLive appears on both sides of MAIN_Stream_Start. The first nine names, up to
// MAIN_Check_Update_Status, are also the expected list when an upgrade is pending.
const std::vector<std::string> kFullOrder = {
    "MAIN_init_pinmux", "MAIN_Init_SysPassword", "Gsv2002Init", "Gsv2002Start", "MAIN_Image_Init",
    "MAIN_Device_Info", "MAIN_CONFIG_Init", "MAIN_CONFIG_Recv", "MAIN_Check_Update_Status",
    "MAIN_Recover_bootlogo", "MAIN_WdtStart", "MAIN_Hal_DefConifg", "MAIN_Uart_Init", "MAIN_Uart_Init",
    "MAIN_Ir_Init", "Lcd_Set_value", "MAIN_LcdShow_start", "MAIN_FPGA_POWER", "MAIN_KeyScan_start",
    "MAIN_KeyUpDownScan_start", "MAIN_UDPServer_Start", "MAIN_UpgradeThread_start", "MAIN_Pipe_Start",
    "MAIN_HISI_IR_start", "MAIN_Netserver_DefConifg", "MAIN_Net_Conifg", "MAIN_Set_Hostname",
    "MAIN_Dhcpclient_Start", "MAIN_SetNetWork_start", "GetHostID", "MAIN_Protocolclient_Init",
    "MAIN_Media_DefConifg", "MAIN_Media_Start",
    "MAIN_Osd_Start", "Main_Set_LCD_String_inLcdThread", "MAIN_Protocolserver_start", "MAIN_TcpServer_start",
    "MAIN_UartGuestTcpServer_Start", "MAIN_UartTcpClient_start", "MAIN_IrSend_Start", "MAIN_IrTcpClient_start",
    "MAIN_KvmTcpClient_start", "MAIN_Snapshot_start", "Led_Init", "MAIN_Misc_Start", "MAIN_WdtKeepLive",
    "MAIN_Stream_Start", "MAIN_WdtKeepLive", "box_system"};

}  // namespace

TEST_F(StartupTest, FullRunKeepsTheOrder)
{
    StdoutCapture out;
    // Only box_system runs for real, so its command reaches box_cmd_log while the other slots just
    // return 0.
    ASSERT_EQ(0, app_main(recording_calls({"box_system"})));
    EXPECT_EQ(kFullOrder, g_calls);
    EXPECT_EQ(std::vector<std::string>{"/mnt/mtd/avahi-daemon -D --file=/etc/avahi/avahi-daemon.conf"},
              box_cmd_log());
    EXPECT_STREQ("/tmp/debug_main.txt", g_azDebugFile);
}

TEST_F(StartupTest, PendingUpgradeStopsTheBox)
{
    // The directory's existence is enough to make the real MAIN_Check_Update_Status report a
    // pending upgrade.
    std::filesystem::create_directories(real("/root/update"));
    StdoutCapture out;
    EXPECT_EQ(-1, app_main(recording_calls({"MAIN_Check_Update_Status"})));
    EXPECT_EQ("MAIN_Check_Update_Status", g_calls.back());
    EXPECT_EQ(std::vector<std::string>(kFullOrder.begin(), kFullOrder.begin() + 9), g_calls);
    EXPECT_NE(std::string::npos, out.text().find("Update Fail!\n"));
    // MAIN_WdtStart is a stub in this table, so this looks for a watchdog started by some other
    // route. The list comparison above covers the table's own call.
    EXPECT_FALSE(box_wdt_host_state().bStarted);
}

TEST_F(StartupTest, EveryBootStartsWithThePictureOn)
{
    // Each field starts at the opposite of its expected value. The table calls are all stubs here,
    // so app_main itself must make the change.
    g_stConfigAttr.stManual.u32VideoOutput = 0;
    g_stConfigAttr.stManual.bVideoMute = 1;
    g_stConfigAttr.stManual.bVideoPause = 1;
    StdoutCapture out;
    app_main(recording_calls());
    EXPECT_EQ(1u, g_stConfigAttr.stManual.u32VideoOutput);
    EXPECT_EQ(0u, g_stConfigAttr.stManual.bVideoMute);
    EXPECT_EQ(0u, g_stConfigAttr.stManual.bVideoPause);
}

TEST_F(StartupTest, FailingStartersArePrintedAndStartUpGoesOn)
{
    // call is the table name and line is the text printed for it. The two can differ:
    // MAIN_Set_Hostname reports as MAIN_Start_avahi, two calls share the
    // MAIN_Devsearchserver_Start text, and MAIN_Stream_Start prints no code.
    struct Case {
        const char* call;
        const char* line;
    } cases[] = {
        {"MAIN_CONFIG_Recv", "MAIN_CONFIG_Recv failed with 0x5!"},
        {"MAIN_KeyScan_start", "MAIN_KeyScan_start failed with 0x5!"},
        {"MAIN_KeyUpDownScan_start", "MAIN_KeyUpDownScan_start failed with 0x5!"},
        {"MAIN_SetNetWork_start", "MAIN_SetNetWork_start failed with 0x5!"},
        {"MAIN_UpgradeThread_start", "MAIN_UpgradeThread_start failed with 0x5!"},
        {"MAIN_HISI_IR_start", "MAIN_HISI_IR_start failed with 0x5!"},
        {"MAIN_Ir_Init", "MAIN_Ir_Init failed with 0x5!"},
        {"MAIN_Net_Conifg", "MAIN_Net_Conifg failed with 0x5!"},
        {"MAIN_Set_Hostname", "MAIN_Start_avahi failed with 0x5!"},
        {"MAIN_Dhcpclient_Start", "MAIN_Dhcpclient_Start failed with 0x5!"},
        {"MAIN_Protocolclient_Init", "MAIN_Devsearchserver_Start failed with 0x5!"},
        {"MAIN_Media_Start", "MAIN_Media_Start failed with 0x5!"},
        {"MAIN_Protocolserver_start", "MAIN_Devsearchserver_Start failed with 0x5!"},
        {"MAIN_TcpServer_start", "MAIN_TcpServer_start failed with 0x5!"},
        {"MAIN_UartGuestTcpServer_Start", "MAIN_UartGuestTcpServer_Start failed with 0x5!"},
        {"MAIN_UartTcpClient_start", "MAIN_UartTcpClient_start failed with 0x5!"},
        {"MAIN_IrSend_Start", "MAIN_IrSend_Start failed with 0x5!"},
        {"MAIN_IrTcpClient_start", "MAIN_IrTcpClient_start failed with 0x5!"},
        {"MAIN_KvmTcpClient_start", "MAIN_KvmTcpClient_start failed with 0x5!"},
        {"MAIN_Snapshot_start", "MAIN_Snapshot_start failed with 0x5!"},
        {"MAIN_Stream_Start", "MAIN_Stream_Start fail"},
    };
    for (const auto& c : cases) {
        // Recorder only appends, so without this the second case would compare two runs against
        // one list. Assigning the whole map leaves exactly one call failing with 5, printed as
        // 0x5.
        g_calls.clear();
        g_results = {{c.call, 5}};
        std::string text;
        {
            // The inner scope ends the capture before the checks run, so their own failure
            // messages are not swallowed; text carries the output out.
            StdoutCapture out;
            EXPECT_EQ(0, app_main(recording_calls()));
            text = out.text();
        }
        EXPECT_NE(std::string::npos, text.find(std::string(c.line) + "\n")) << c.call;
        EXPECT_EQ(kFullOrder, g_calls) << c.call;
    }
    // Both serial ports' failures are printed, each under its own name.
    g_results = {{"MAIN_Uart_Init", 5}};
    StdoutCapture out;
    app_main(recording_calls());
    std::string text = out.text();
    EXPECT_NE(std::string::npos, text.find("MAIN_Uart_Init(board link) failed with 0x5!\n"));
    // The board link line cannot satisfy this search, because "(board link)" stands between the
    // name and "failed".
    EXPECT_NE(std::string::npos, text.find("MAIN_Uart_Init failed with 0x5!\n"));
}

TEST_F(StartupTest, MainLoopTestTriggerAndWatchdogFeed)
{
    StdoutCapture out;
    ASSERT_EQ(0, MAIN_WdtStart());
    // The baseline is taken after the start, so the later counts cover only what the loop passes
    // add.
    int kicks = box_wdt_host_state().s32Kicks;
    EXPECT_EQ(5, box_wdt_host_state().s32Timeout);
    writeFile("/tmp/test", "");
    mainLoopPass();
    EXPECT_FALSE(exists("/tmp/test"));
    EXPECT_EQ(1, g_renew_pic.load());
    // Cleared by hand so the second pass can show that, with the trigger file gone, no new picture
    // is requested.
    g_renew_pic = 0;
    mainLoopPass();
    EXPECT_EQ(0, g_renew_pic.load());
    EXPECT_EQ(kicks + 2, box_wdt_host_state().s32Kicks);
    std::string text = out.text();
    // Equal first and last positions mean the text occurs at most once. They are also equal when
    // it is absent, which the next check rules out.
    EXPECT_EQ(text.find("test jpg\n"), text.rfind("test jpg\n"));
    EXPECT_NE(std::string::npos, text.find("test jpg\n"));

    // While the flag is 1 the passes leave the watchdog unfed, so five of them add no kick.
    g_wdtkeepalive_flag = 1;
    for (int i = 0; i < 5; ++i) mainLoopPass();
    EXPECT_EQ(kicks + 2, box_wdt_host_state().s32Kicks);
    g_wdtkeepalive_flag = 0;

    EXPECT_EQ(0, MAIN_Exit_Pthread());
    EXPECT_EQ(0, g_bRun.load());
    // A pass still feeds the watchdog once after g_bRun has dropped to 0.
    mainLoopPass();
    EXPECT_EQ(kicks + 3, box_wdt_host_state().s32Kicks);
}

TEST_F(StartupTest, FpgaPowerAndResetSequences)
{
    ASSERT_EQ(0, MAIN_FPGA_POWER());
    std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0x12190400, 0x08}, {0x121903FC, 0x08}, {0x12160400, 0x10}, {0x121603FC, 0x10}};
    // Reduces the log records to address and value pairs that compare directly with want.
    auto log = [] {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (const auto& w : box_mem_host_log()) v.emplace_back(w.u32Addr, w.u32Value);
        return v;
    };
    EXPECT_EQ(want, log());

    // Drops the writes of MAIN_FPGA_POWER, so the next comparison sees the reset alone.
    box_mem_host_reset();
    box_mem_host_poke(0x121A0400, 0x01);  // other pins keep their settings
    box_mem_host_poke(0x121A03FC, 0x81);
    uint64_t t0 = box_now_ms();
    ASSERT_EQ(0, MAIN_FPGA_RESET());
    EXPECT_EQ(500u, box_now_ms() - t0);
    // Pin 2, a key input read high, is written back as read.
    want = {{0x121A0400, 0x81}, {0x121A03FC, 0x05}, {0x121A03FC, 0x85}, {0x121A0400, 0x01}};
    EXPECT_EQ(want, log());

    StdoutCapture out;
    box_mem_host_fail_map(true);
    EXPECT_EQ(-1, MAIN_FPGA_POWER());
    box_mem_host_fail_open(true);
    EXPECT_EQ(-1, MAIN_FPGA_RESET());
    std::string text = out.text();
    EXPECT_NE(std::string::npos, text.find("Memory Map Failed For Address"));
    EXPECT_NE(std::string::npos, text.find("mem dev Open Failed"));
}

TEST_F(StartupTest, Hdmi5VEnablePulsesLowForHalfASecond)
{
    StdoutCapture out;
    ASSERT_EQ(0, HDMI_5V_EN_Init());
    // Read after the init, so the 500 ms belong to the pull alone.
    uint64_t t0 = box_now_ms();
    ASSERT_EQ(0, HDMI_5V_EN_Pull());
    EXPECT_EQ(500u, box_now_ms() - t0);
    std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0x12160400, 0x01}, {0x121603FC, 0x01}, {0x121603FC, 0x00}, {0x121603FC, 0x01}};
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const auto& w : box_mem_host_log()) got.emplace_back(w.u32Addr, w.u32Value);
    EXPECT_EQ(want, got);
    std::string text = out.text();
    EXPECT_LT(text.find("HDMI_5V_EN,init"), text.find("HDMI_5V_EN,down"));
    EXPECT_LT(text.find("HDMI_5V_EN,down"), text.find("HDMI_5V_EN,up"));
    // A missing "up" would be npos, the largest value, and would pass the comparison above, so its
    // presence is checked separately.
    EXPECT_NE(text.find("HDMI_5V_EN,up"), std::string::npos);
}

TEST_F(StartupTest, PinMuxWritesTheTableInOrder)
{
    ASSERT_EQ(0, MAIN_init_pinmux());
    auto log = box_mem_host_log();
    // An assert, because the indexing below would run past the end of a shorter log.
    ASSERT_EQ(24u, log.size());
    EXPECT_EQ(0x120F0024u, log[0].u32Addr);
    EXPECT_EQ(0x120F003Cu, log[4].u32Addr);
    EXPECT_EQ(0u, log[4].u32Value);
    EXPECT_EQ(0x120F0070u, log[16].u32Addr);
    EXPECT_EQ(2u, log[16].u32Value);
    // The register from entry 4 is written again as the last entry. It gets 0 first and 1 at the
    // end, so its final value depends on the table order.
    EXPECT_EQ(0x120F003Cu, log[23].u32Addr);
    EXPECT_EQ(1u, log[23].u32Value);
}

TEST_F(StartupTest, UpgradeMarkerAndBootLogo)
{
    EXPECT_EQ(0, MAIN_Save_Update_Status(1));
    EXPECT_EQ(-1, MAIN_Check_Update_Status());
    EXPECT_EQ(0, MAIN_Save_Update_Status(0));
    EXPECT_EQ(0, MAIN_Check_Update_Status());
    EXPECT_EQ(std::vector<std::string>{"killall -9 WebUpdate"}, box_cmd_log());

    EXPECT_EQ(0, MAIN_Save_bootlogo());  // nothing to keep
    writeFile("/mnt/mtd/Video-over-IP.jpg", std::string(10000, 'p'));
    EXPECT_EQ(0, MAIN_Save_bootlogo());
    EXPECT_EQ(std::string(10000, 'p'), readFile("/root/Video-over-IP.jpg"));
    EXPECT_EQ(0, MAIN_Recover_bootlogo());
    // Saving is checked through the copied bytes, recovery through the command it issues.
    EXPECT_EQ("mv /root/Video-over-IP.jpg /mnt/mtd", box_cmd_log().back());
}

TEST(LogTime, OneBufferPerThread)
{
    const char* mine = log_Time();
    const char* other = nullptr;
    // The join makes other safe to read. Only the addresses are compared, since the second
    // thread's buffer may be gone once it has ended.
    std::thread([&] { other = log_Time(); }).join();
    EXPECT_NE(mine, other);
}
