// Power and status LEDs. The thread "LedThread" makes one pass at a time: the
// power LED's blink controls when the mode or the display-off flag changes
// (and 90 s after mode 2 began), then one step of the status LED under the
// LED mutex, which Led_Set_value takes from any thread.
#include "led.h"

#include "app/app_up.h"
#include "modules/Dhcpclient.h"
#include "modules/core_hooks.h"
#include "modules/gpio.h"
#include "platform/box_clock.h"
#include "platform/box_path.h"
#include "platform/box_thread.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

const char kDelayOn[] = "/sys/devices/platform/gpio-leds/leds/led-blink/delay_on";
const char kDelayOff[] = "/sys/devices/platform/gpio-leds/leds/led-blink/delay_off";
constexpr uint32_t kPowerGroup = 0x12170000;
constexpr int kPowerPin = 1;
constexpr uint32_t kStatusGroup = 0x12150000;
constexpr int kStatusPin = 6;
constexpr uint64_t kSteadyAfterMs = 90000;  // ledmode 2 blinks this long
constexpr uint32_t kStepMs = 10;

// Exists from process start: Led_Set_value is called before Led_Init.
std::mutex g_mutexlock;
int Value = 0;      // blinks to come, under g_mutexlock
int g_bStatus = 0;  // the status LED's resting level, under g_mutexlock
BoxMemMap* s_pPowerMap = nullptr;
BoxMemMap* s_pStatusMap = nullptr;
std::atomic<int> s_bLedRun{0};
std::thread s_thread;

void power_blink()
{
    sys_write_file(kDelayOn, 500);
    sys_write_file(kDelayOff, 500);
}

void power_steady()
{
    sys_write_file(kDelayOn, 500);
    sys_write_file(kDelayOff, 0);
}

struct PowerLed {
    int s32Mode = -1;    // acted on; -1 before the first pass
    int s32LcdOff = -1;  // display-off flag acted on in mode 1
    bool bTimer = false;
    uint64_t u64TimerMs = 0;
};

void power_pass(PowerLed* p, int mode, int lcdOff, uint64_t now)
{
    if (mode != p->s32Mode) {
        p->s32Mode = mode;
        p->s32LcdOff = -1;
        p->bTimer = false;
        if (mode == 0 || mode == 2) {
            printf("1,flash\n");
            power_blink();
            p->bTimer = mode == 2;
            p->u64TimerMs = now;
        } else if (mode != 1) {
            printf("2,on\n");
            power_steady();
        }
    }
    if (p->bTimer && now - p->u64TimerMs >= kSteadyAfterMs) {
        p->bTimer = false;
        printf("3,on\n");
        power_steady();
    }
    if (mode == 1 && lcdOff != p->s32LcdOff) {
        p->s32LcdOff = lcdOff;
        if (lcdOff == 0) {
            printf("2.2,on\n");
            power_steady();
        } else {
            printf("2.1,off\n");
            sys_write_file(kDelayOn, 0);
            sys_write_file(kDelayOff, 500);
            sys_write_file(kDelayOn, 0);
        }
    }
}

// In short steps, so that the thread's stop cuts a pause short at once.
void led_sleep(uint32_t u32Ms)
{
    for (uint32_t t = 0; t < u32Ms && g_bRun && s_bLedRun; t += kStepMs) box_sleep_ms(std::min(kStepMs, u32Ms - t));
}

// One step of the status LED: a blink, or the link state. The mutex is held
// through the lit part, so a new count waits for the blink under way.
void status_pass()
{
    std::unique_lock<std::mutex> lock(g_mutexlock);
    uint32_t u32Rest = 200;
    if (Value >= 1) {
        GPIO_SET(s_pStatusMap, kStatusPin, !g_bStatus);
        led_sleep(200);
        GPIO_SET(s_pStatusMap, kStatusPin, g_bStatus);
        Value--;
    } else if (!g_net_connect || g_lcd_off_flag) {
        GPIO_SET(s_pStatusMap, kStatusPin, 0);
    } else if (g_data_status) {
        GPIO_SET(s_pStatusMap, kStatusPin, 1);
    } else {
        // Link up without a stream: 1 Hz.
        GPIO_SET(s_pStatusMap, kStatusPin, 0);
        led_sleep(500);
        GPIO_SET(s_pStatusMap, kStatusPin, 1);
        u32Rest = 500;
    }
    lock.unlock();
    led_sleep(u32Rest);
}

void led_thread()
{
    PowerLed power;
    while (g_bRun && s_bLedRun) {
        power_pass(&power, Module_GetLedMode(), g_lcd_off_flag, box_now_ms());
        status_pass();
    }
}

void unmap_both()
{
    GPIO_DEINIT(s_pPowerMap);
    GPIO_DEINIT(s_pStatusMap);
    s_pPowerMap = s_pStatusMap = nullptr;
}

}  // namespace

int Led_Init()
{
    if (s_bLedRun) {
        printf("create thread failed !\n");
        return -1;
    }
    BoxMemMap* pPower = GPIO_INIT(kPowerGroup);
    BoxMemMap* pStatus = pPower ? GPIO_INIT(kStatusGroup) : nullptr;
    if (pStatus == nullptr) {
        printf("GPIO_INIT err!\n");
        GPIO_DEINIT(pPower);
        return -1;
    }
    GPIO_OUTPUT(pPower, kPowerPin);
    {
        std::lock_guard<std::mutex> lock(g_mutexlock);
        unmap_both();
        s_pPowerMap = pPower;
        s_pStatusMap = pStatus;
        GPIO_OUTPUT(s_pStatusMap, kStatusPin);
        GPIO_SET(s_pStatusMap, kStatusPin, 0);
        g_bStatus = 0;
    }
    if (box_thread_start_flagged(s_thread, s_bLedRun, "LedThread", led_thread) != 0) {
        printf("create thread failed !\n");
        return -1;
    }
    return 0;
}

int Led_Set_value(int s32Value)
{
    std::lock_guard<std::mutex> lock(g_mutexlock);
    Value = s32Value < 1 ? 0 : s32Value;
    return 0;
}

int Led_Get_value()
{
    std::lock_guard<std::mutex> lock(g_mutexlock);
    return Value;
}

static int led_set_level(int s32Level)
{
    std::lock_guard<std::mutex> lock(g_mutexlock);
    GPIO_SET(s_pStatusMap, kStatusPin, s32Level);
    g_bStatus = s32Level;
    return 0;
}

int Led_Set_High() { return led_set_level(1); }
int Led_Set_Low() { return led_set_level(0); }

int Led_Stop()
{
    box_thread_stop_flagged(s_thread, s_bLedRun);
    return 0;
}

int Led_Deinit()
{
    Led_Stop();
    std::lock_guard<std::mutex> lock(g_mutexlock);
    unmap_both();
    return 0;
}

int sys_write_file(const char* pPath, int s32Value)
{
    FILE* fp = fopen(box_path(pPath).c_str(), "w+");
    if (fp == nullptr) {
        printf("%s: open file %s failed\n", "sys_write_file", pPath);
        return -1;
    }
    fprintf(fp, "%d", s32Value);
    fclose(fp);
    return 0;
}
