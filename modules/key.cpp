// Front-panel key scanning. The step functions hold the timing rules; the
// threads "KeyScan" and "KeyUpDownScan" only poll the pins, step and call
// their callback. Time is the monotonic clock of the clock seam: a wall-clock
// step during a press must not invent or cancel a hold (the reset key's hold
// is a factory reset).
#include "key.h"

#include "app/app_up.h"
#include "modules/gpio.h"
#include "platform/box_clock.h"
#include "platform/box_thread.h"

#include <cstdio>
#include <initializer_list>
#include <thread>

// Two scanners share one set of helpers: a single key on one GPIO group and a pair of keys on
// another. Each poll hands the pin levels and the time to a step function, and the codes it
// returns go to the attached callback on the scanning thread. Init must come before start, because
// start needs the pin map; deinit stops the thread before it releases that map. Press state is
// local to the thread function, so each start begins afresh. The loops run while these flags and
// g_bRun are set.
std::atomic<int> g_bKeyScanStart{0};
std::atomic<int> g_bKeyUpDownStart{0};

namespace {

constexpr uint32_t kPollMs = 20;
constexpr uint64_t kShortMs = 1000;     // a release within this is short
constexpr uint64_t kReportGapMs = 50;   // a hold waits this long after the last report
constexpr uint64_t kScanHoldMs = 3000;
constexpr uint64_t kUpDownHoldMs = 5000;
constexpr uint64_t kShortWindowMs = 100;
constexpr uint64_t kLongWindowMs = 250;

// HELD comes at most once per press, while the key is still down. SHORT and LONG come on release,
// so a key that reported HELD gives LONG afterwards as well.
enum KeyEdge { KEY_EDGE_NONE, KEY_EDGE_SHORT, KEY_EDGE_LONG, KEY_EDGE_HELD };

void key_reported(KeyTrack* k, uint64_t now)
{
    k->bReported = true;
    k->u64ReportMs = now;
}

// Level 0 means pressed. With a hold of 3000 ms, a key first seen down at t=0 gives HELD at the
// first poll from 3000 on; a release seen at 1000 is SHORT, one seen at 1020 is LONG.
KeyEdge key_track(KeyTrack* k, uint64_t now, int level, uint64_t holdMs)
{
    if (level == 0) {
        if (!k->bPressed) {
            k->bPressed = true;
            k->bHeld = false;
            k->u64PressMs = now;
            return KEY_EDGE_NONE;
        }
        if (k->bHeld || now - k->u64PressMs < holdMs) return KEY_EDGE_NONE;
        if (k->bReported && now - k->u64ReportMs <= kReportGapMs) return KEY_EDGE_NONE;
        // Blocks further HELD edges until the next press clears it.
        k->bHeld = true;
        key_reported(k, now);
        return KEY_EDGE_HELD;
    }
    if (!k->bPressed) return KEY_EDGE_NONE;
    k->bPressed = false;
    key_reported(k, now);
    return now - k->u64PressMs <= kShortMs ? KEY_EDGE_SHORT : KEY_EDGE_LONG;
}

void push(KeyEvents* ev, int code)
{
    // Codes beyond the capacity of the array are dropped.
    if (ev->s32Count < static_cast<int>(sizeof ev->as32Code / sizeof ev->as32Code[0]))
        ev->as32Code[ev->s32Count++] = code;
}

// Opens on the first pending key; at the first poll `span` ms after that,
// gives both / only A / only B and closes.
void key_window(KeyWindow* w, uint64_t now, uint64_t span, const int (&codes)[3], KeyEvents* ev)
{
    // The step marks pending keys before it calls this, so a second key seen in the closing poll
    // still counts. With a span of 100, A at t=0 and B at t=80 give codes[0] at t=100; B at t=120
    // opens a window of its own.
    if (!w->bOpen && (w->abPending[0] || w->abPending[1])) {
        w->bOpen = true;
        w->u64OpenMs = now;
    }
    if (!w->bOpen || now - w->u64OpenMs < span) return;
    push(ev, w->abPending[0] && w->abPending[1] ? codes[0] : w->abPending[0] ? codes[1] : codes[2]);
    w->abPending[0] = w->abPending[1] = false;
    w->bOpen = false;
}

// One scanner: its group, pins, callback, flag and thread.
struct KeyScanner {
    KeyScanner(const char* name, uint32_t group, const char* initErr, std::atomic<int>& start)
        : pName(name), u32Group(group), pInitErr(initErr), bStart(start)
    {
    }
    const char* pName;
    uint32_t u32Group;
    const char* pInitErr;
    std::atomic<int>& bStart;
    BoxMemMap* pMap = nullptr;
    // Atomic because a callback can be attached while the scanning thread is reading it.
    std::atomic<KeyCallback> pfnCallback{nullptr};
    std::thread thread;
};

KeyScanner s_scan{"KeyScan", 0x12170000, "GPIO_INIT err!", g_bKeyScanStart};
KeyScanner s_updown{"KeyUpDownScan", 0x121A0000, "KeyUpDown GPIO_INIT err!", g_bKeyUpDownStart};
constexpr int kScanPin = 3;
constexpr int kPinA = 2;
constexpr int kPinB = 0;

void report(KeyScanner& s, int code)
{
    // Loaded once, so the pointer tested is the one called even if another callback or null is
    // attached in between.
    KeyCallback cb = s.pfnCallback;
    if (cb != nullptr) cb(code);
}

void key_scan_thread()
{
    KeyScanState st{};
    while (s_scan.bStart && g_bRun) {
        // Code 0 stands for no event. The callback runs before the sleep, so a slow one delays the
        // next poll.
        if (int code = KeyScanStep(&st, box_now_ms(), GPIO_GET(s_scan.pMap, kScanPin))) report(s_scan, code);
        box_sleep_ms(kPollMs);
    }
}

void key_updown_thread()
{
    KeyUpDownState st{};
    while (s_updown.bStart && g_bRun) {
        KeyEvents ev = KeyUpDownStep(&st, box_now_ms(), GPIO_GET(s_updown.pMap, kPinA), GPIO_GET(s_updown.pMap, kPinB));
        for (int i = 0; i < ev.s32Count; ++i) report(s_updown, ev.as32Code[i]);
        box_sleep_ms(kPollMs);
    }
}

int scanner_init(KeyScanner& s)
{
    // Releases the map of an earlier init. The thread is not stopped here, so stop a running
    // scanner first.
    GPIO_DEINIT(s.pMap);
    s.pMap = GPIO_INIT(s.u32Group);
    if (s.pMap == nullptr) printf("%s\n", s.pInitErr);
    return 0;
}

int scanner_stop(KeyScanner& s)
{
    box_thread_stop_flagged(s.thread, s.bStart);
    return 0;
}

int scanner_deinit(KeyScanner& s)
{
    // The thread reads its pins through pMap, so it has to end before the map is released.
    scanner_stop(s);
    GPIO_DEINIT(s.pMap);
    s.pMap = nullptr;
    return 0;
}

// Makes `pins` inputs, writes the data bit of `s32HighPin` (if any) high and
// starts the thread.
int scanner_start(KeyScanner& s, std::initializer_list<int> pins, int s32HighPin, void (*body)())
{
    // A failed init shows up here, since scanner_init returns 0 even when it gets no map.
    if (s.pMap == nullptr) return -1;
    for (int pin : pins) GPIO_INPUT(s.pMap, pin);
    if (s32HighPin >= 0) GPIO_SET(s.pMap, s32HighPin, 1);
    int s32Ret = box_thread_start_flagged(s.thread, s.bStart, s.pName, body);
    if (s32Ret != 0) printf("pthread_create err! s32Ret=%#x\n", s32Ret);
    return s32Ret;
}

}  // namespace

int KeyScanStep(KeyScanState* pst, uint64_t u64NowMs, int s32Level)
{
    switch (key_track(&pst->stKey, u64NowMs, s32Level, kScanHoldMs)) {
    case KEY_EDGE_HELD: return KEY_SCAN_HELD;
    case KEY_EDGE_LONG: return KEY_SCAN_RELEASE_LONG;
    case KEY_EDGE_SHORT: return KEY_SCAN_RELEASE_SHORT;
    default: return 0;
    }
}

KeyEvents KeyUpDownStep(KeyUpDownState* pst, uint64_t u64NowMs, int s32LevelA, int s32LevelB)
{
    static const int kRelease[2] = {KEY_A_RELEASE_LONG, KEY_B_RELEASE_LONG};
    // Ordered as key_window picks them: both keys, A alone, B alone.
    static const int kShortCodes[3] = {KEY_BOTH_SHORT, KEY_A_SHORT, KEY_B_SHORT};
    static const int kHeldCodes[3] = {KEY_BOTH_HELD, KEY_A_HELD, KEY_B_HELD};
    KeyEvents ev{};
    const int levels[2] = {s32LevelA, s32LevelB};
    for (int k = 0; k < 2; ++k) {
        switch (key_track(&pst->astKey[k], u64NowMs, levels[k], kUpDownHoldMs)) {
        // Long releases are reported at once and per key; short releases and holds wait in a
        // window so that two keys can merge into one code.
        case KEY_EDGE_LONG: push(&ev, kRelease[k]); break;
        case KEY_EDGE_SHORT: pst->stShort.abPending[k] = true; break;
        case KEY_EDGE_HELD: pst->stLong.abPending[k] = true; break;
        default: break;
        }
    }
    key_window(&pst->stShort, u64NowMs, kShortWindowMs, kShortCodes, &ev);
    key_window(&pst->stLong, u64NowMs, kLongWindowMs, kHeldCodes, &ev);
    return ev;
}

int KeyInit() { return scanner_init(s_scan); }
int KeydeInit() { return scanner_deinit(s_scan); }
int KeyAttach(KeyCallback pfnCallback)
{
    s_scan.pfnCallback = pfnCallback;
    return 0;
}
int KeyStart() { return scanner_start(s_scan, {kScanPin}, kScanPin, key_scan_thread); }
int KeyStop() { return scanner_stop(s_scan); }

int KeyUpDownInit() { return scanner_init(s_updown); }
int KeyUpDowndeInit() { return scanner_deinit(s_updown); }
int KeyUpDownAttach(KeyCallback pfnCallback)
{
    s_updown.pfnCallback = pfnCallback;
    return 0;
}
int KeyUpDownStart() { return scanner_start(s_updown, {kPinA, kPinB}, -1, key_updown_thread); }
int KeyUpDownStop() { return scanner_stop(s_updown); }
