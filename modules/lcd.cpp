// Seven-segment frames and the display thread. The core posts (event, value)
// from any thread under the display mutex; "LcdShowProc" hands a copy to the
// handler every 20 ms and writes back what the handler changed only when no
// post came in meanwhile, so a key's post is never lost.
#include "lcd.h"

#include "app/app_up.h"
#include "platform/box_clock.h"
#include "platform/box_thread.h"

#include <cstdio>
#include <mutex>
#include <thread>

const NumLcdData g_NumLcdDataMap[30] = {
    {'0', 0x81}, {'1', 0xF3}, {'2', 0x49}, {'3', 0x61}, {'4', 0x33}, {'5', 0x25}, {'6', 0x05}, {'7', 0xF1},
    {'8', 0x01}, {'9', 0x21}, {'C', 0x8D}, {'L', 0x8F}, {'E', 0x0D}, {'F', 0x1D}, {'H', 0x13}, {'n', 0x57},
    {'N', 0x91}, {'b', 0x07}, {'e', 0x09}, {'r', 0x5F}, {'s', 0x25}, {'S', 0x25}, {'t', 0x0F}, {'A', 0x11},
    {'I', 0x9F}, {'P', 0x19}, {'d', 0x43}, {'-', 0x7F}, {'.', 0xFE}, {' ', 0xFF},
};

const uint8_t g_lcdcircle[10][3] = {
    {0xFD, 0xFF, 0xFF}, {0xFF, 0xFD, 0xFF}, {0xFF, 0xFF, 0xFD}, {0xFF, 0xFF, 0xFB}, {0xFF, 0xFF, 0xF7},
    {0xFF, 0xFF, 0xEF}, {0xFF, 0xEF, 0xFF}, {0xEF, 0xFF, 0xFF}, {0xDF, 0xFF, 0xFF}, {0xBF, 0xFF, 0xFF},
};

std::atomic<int> g_bLcdStart{0};

namespace {

constexpr uint8_t kBlank = 0xFF;
constexpr uint8_t kPoint = 0xFE;  // the point alone; AND lights a digit's point
constexpr int kDigits = 3;
constexpr int kFirstLetter = 10;  // the digits come first in the map
constexpr uint32_t kPeriodMs = 20;

// Exists from process start: the core posts before the thread starts.
std::mutex g_lcdMutex;
int LcdEvent = 0;
int LcdValue = 0;
int g_reset_cnt_flag = 0;
uint32_t s_u32Posts = 0;  // every post counts, so a write-back never hides one
std::atomic<LcdShowHandler> s_pfnHandler{nullptr};
std::atomic<unsigned> s_u32Circle{0};
std::thread s_thread;

int map_len()
{
    int n = 0;
    while (n < 30 && g_NumLcdDataMap[n].cChar != ' ') ++n;
    return n + 1;
}

uint8_t letter_code(char c)
{
    for (int i = kFirstLetter; i < map_len(); ++i)
        if (g_NumLcdDataMap[i].cChar == c) return g_NumLcdDataMap[i].u8Code;
    return kBlank;
}

void frame_close(LcdFrame* f, uint8_t u8Fill)
{
    f->au8Head[0] = 0x00;
    f->au8Head[1] = 0x00;
    f->au8Head[2] = 0xFF;
    f->au8Head[3] = 0xFE;
    f->u8Mark = 0x08;
    for (uint8_t& b : f->au8Fill) b = u8Fill;
    unsigned sum = 0;
    for (uint8_t b : f->au8Head) sum += b;
    for (uint8_t b : f->au8Digit) sum += b;
    sum += f->u8Mark;
    for (uint8_t b : f->au8Fill) sum += b;
    f->u8Sum = static_cast<uint8_t>(0x100u - (sum & 0xFFu));
}

void lcd_thread()
{
    while (g_bLcdStart && g_bRun) {
        LcdShowHandler pfn = s_pfnHandler;
        if (pfn != nullptr) {
            int s32Event, s32Value, s32Reset;
            uint32_t u32Posts;
            {
                std::lock_guard<std::mutex> lock(g_lcdMutex);
                s32Event = LcdEvent;
                s32Value = LcdValue;
                s32Reset = g_reset_cnt_flag;
                u32Posts = s_u32Posts;
            }
            // The handler may sleep for seconds: no lock held.
            pfn(&s32Event, s32Value, &s32Reset);
            std::lock_guard<std::mutex> lock(g_lcdMutex);
            if (s_u32Posts == u32Posts) {
                LcdEvent = s32Event;
                g_reset_cnt_flag = s32Reset;
            }
        }
        box_sleep_ms(kPeriodMs);
    }
}

}  // namespace

int NumLcd_FUNCTION(const char* pText, uint8_t u8Fill, LcdFrame* pstFrame)
{
    static const int s32Len = [] {
        int n = map_len();
        printf("NumLcdMapLen=%d\n", n);
        return n;
    }();
    (void)s32Len;
    if (pstFrame == nullptr) return -1;
    uint8_t* d = pstFrame->au8Digit;
    for (int i = 0; i < kDigits; ++i) d[i] = kBlank;
    int p = 0;  // next digit to write
    for (const char* c = pText ? pText : ""; *c != '\0'; ++c) {
        if (*c == '.') {
            if (p == 0) {
                d[p++] = kPoint;
            } else if (d[p - 1] != kPoint) {
                d[p - 1] &= kPoint;  // the point of the character before
            } else {
                if (p >= kDigits) break;
                d[p++] = kPoint;
            }
            continue;
        }
        if (p >= kDigits) break;
        d[p++] = *c >= '0' && *c <= '9' ? g_NumLcdDataMap[*c - '0'].u8Code : letter_code(*c);
    }
    frame_close(pstFrame, u8Fill);
    return 0;
}

int NumLcdCircle(LcdFrame* pstFrame)
{
    if (pstFrame == nullptr) return -1;
    unsigned i = s_u32Circle.fetch_add(1) % 10;
    for (int k = 0; k < kDigits; ++k) pstFrame->au8Digit[k] = g_lcdcircle[i][k];
    frame_close(pstFrame, 0);
    return 0;
}

int LcdAttach(LcdShowHandler pfnHandler)
{
    s_pfnHandler = pfnHandler;
    return 0;
}

int LcdStart()
{
    int s32Ret = box_thread_start_flagged(s_thread, g_bLcdStart, "LcdShowProc", lcd_thread);
    if (s32Ret != 0) printf("LcdStart pthread_create err! s32Ret=%#x\n", s32Ret);
    return s32Ret;
}

int LcdStop()
{
    box_thread_stop_flagged(s_thread, g_bLcdStart);
    return 0;
}

int Lcd_Set_value(int s32Event, int s32Value)
{
    std::lock_guard<std::mutex> lock(g_lcdMutex);
    LcdValue = s32Value;
    LcdEvent = s32Event;
    g_reset_cnt_flag = 1;
    ++s_u32Posts;
    return 0;
}

int Lcd_Get_value(int* ps32Event, int* ps32Value)
{
    std::lock_guard<std::mutex> lock(g_lcdMutex);
    if (ps32Event) *ps32Event = LcdEvent;
    if (ps32Value) *ps32Value = LcdValue;
    return 0;
}
