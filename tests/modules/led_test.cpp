// LEDs on the test clock: status-LED blinks in the register write log, the
// power LED's blink files by mode (the 90 s timer of mode 2, the display-off
// writes of mode 1), and a refused mapping. The LED thread reads its mode
// through the hook record at the start of each pass; the test's getter also
// notes what the files held then.
#include "box_fixture.h"

#include "app/app_up.h"
#include "modules/Dhcpclient.h"
#include "modules/core_hooks.h"
#include "modules/led.h"
#include "platform/box_clock.h"
#include "platform/box_mem.h"
#include "platform/box_path.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

const char kOn[] = "/sys/devices/platform/gpio-leds/leds/led-blink/delay_on";
const char kOff[] = "/sys/devices/platform/gpio-leds/leds/led-blink/delay_off";

struct Seen {
    uint64_t u64Ms;
    std::string on;
    std::string off;
};

std::atomic<int> g_mode{1};
std::atomic<int> g_passes{0};
std::mutex g_mutex;
std::vector<Seen> g_seen;  // the files, each time they changed

std::string slurp(const char* path)
{
    std::ifstream in(box_path(path));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int probe_mode()
{
    Seen s{box_now_ms(), slurp(kOn), slurp(kOff)};
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_seen.empty() || g_seen.back().on != s.on || g_seen.back().off != s.off) g_seen.push_back(s);
    g_passes++;
    return g_mode;
}

class LedTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        std::filesystem::create_directories(real("/sys/devices/platform/gpio-leds/leds/led-blink"));
        g_bRun = 1;
        g_mode = 1;
        g_passes = 0;
        g_seen.clear();
        g_net_connect = 0;
        g_data_status = 0;
        g_lcd_off_flag = 0;
        ModuleCoreHooks hooks{};
        hooks.pfnLedMode = probe_mode;
        Module_RegisterCoreHooks(hooks);
        box_clock_test(true, 1000);
    }
    void TearDown() override
    {
        Led_Deinit();
        Led_Set_value(0);
        Module_RegisterCoreHooks(ModuleCoreHooks{});
        g_net_connect = 0;
        g_data_status = 0;
        g_lcd_off_flag = 0;
        BoxRootTest::TearDown();
    }
    // Waits until the thread began `n` more passes, or gives up after a minute.
    void passes(int n)
    {
        int want = g_passes + n;
        for (int i = 0; i < 60000 && g_passes < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(g_passes, want);
    }
    static std::vector<uint32_t> status_writes()
    {
        std::vector<uint32_t> v;
        for (const BoxMemWrite& w : box_mem_host_log())
            if (w.u32Addr == 0x121503FC) v.push_back(w.u32Value);
        return v;
    }
};

TEST_F(LedTest, BlinksAskedBeforeTheThreadThenTheLinkState)
{
    // Asked before Led_Init: kept for the thread.
    EXPECT_EQ(Led_Set_value(-4), 0);
    EXPECT_EQ(Led_Get_value(), 0);
    EXPECT_EQ(Led_Set_value(3), 0);
    EXPECT_EQ(Led_Get_value(), 3);
    g_net_connect = 1;
    g_data_status = 1;
    StdoutCapture quiet;
    ASSERT_EQ(Led_Init(), 0);
    passes(6);
    Led_Stop();
    EXPECT_EQ(Led_Get_value(), 0);
    EXPECT_EQ(box_mem_host_peek(0x12170400), 0x02u) << "power-LED pin an output";
    EXPECT_EQ(box_mem_host_peek(0x12150400), 0x40u) << "status-LED pin an output";
    std::vector<uint32_t> w = status_writes();
    ASSERT_GE(w.size(), 9u);
    // Cleared at init, three blinks of pin 6, then lit: a stream is flowing.
    EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + 9),
              (std::vector<uint32_t>{0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x40}));
}

TEST_F(LedTest, Mode2BlinksThenLightsSteadily90sLater)
{
    g_mode = 2;
    StdoutCapture out;
    ASSERT_EQ(Led_Init(), 0);
    for (int i = 0; i < 600; ++i) {
        passes(1);
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_seen.back().off == "0") break;
    }
    Led_Stop();
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].on, "") << "nothing before the first pass";
    EXPECT_EQ(g_seen[1].on, "500");
    EXPECT_EQ(g_seen[1].off, "500");
    EXPECT_EQ(g_seen[2].on, "500");
    EXPECT_EQ(g_seen[2].off, "0");
    EXPECT_NEAR(static_cast<double>(g_seen[2].u64Ms - g_seen[1].u64Ms), 90000.0, 500.0);
    std::string text = out.text();
    EXPECT_LT(text.find("1,flash"), text.find("3,on"));
    EXPECT_NE(text.find("3,on"), std::string::npos);
}

TEST_F(LedTest, Mode1FollowsTheDisplayOffFlag)
{
    g_lcd_off_flag = 1;
    g_net_connect = 1;
    g_data_status = 1;
    StdoutCapture out;
    ASSERT_EQ(Led_Init(), 0);
    passes(3);
    EXPECT_EQ(slurp(kOn), "0");
    EXPECT_EQ(slurp(kOff), "500");
    EXPECT_EQ(status_writes().back(), 0x00u) << "dark while the display is off";
    g_lcd_off_flag = 0;
    passes(3);
    Led_Stop();
    EXPECT_EQ(slurp(kOn), "500");
    EXPECT_EQ(slurp(kOff), "0");
    EXPECT_EQ(status_writes().back(), 0x40u);
    std::string text = out.text();
    EXPECT_LT(text.find("2.1,off"), text.find("2.2,on"));
    EXPECT_NE(text.find("2.2,on"), std::string::npos);
}

TEST_F(LedTest, NoThreadWithoutTheGpioGroups)
{
    box_mem_host_fail_map(true);
    StdoutCapture out;
    EXPECT_EQ(Led_Init(), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(g_passes, 0);
    EXPECT_EQ(box_now_ms(), 1000u) << "no thread sleeps on the test clock";
    EXPECT_NE(out.text().find("GPIO_INIT err!"), std::string::npos);
    EXPECT_EQ(Led_Set_High(), 0) << "safe without a mapping";
}

}  // namespace
