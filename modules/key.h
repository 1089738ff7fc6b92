// Front-panel keys: the single (reset) key on GPIO 0x12170000 pin 3 and the
// up/down pair on 0x121A0000 pins 2 (key A) and 0 (key B), all low while
// pressed. Two threads, "KeyScan" and "KeyUpDownScan", poll them every 20 ms
// on the monotonic clock and call one callback each, on that thread. Each
// scanner is a step function of (time, levels) to events, usable alone.
#pragma once
#include <atomic>
#include <cstdint>

// Codes of the single key.
enum KeyScanEvent {
    KEY_SCAN_HELD = 1,           // held 3000 ms, once per press, while still held
    KEY_SCAN_RELEASE_LONG = 2,   // released after more than 1000 ms
    KEY_SCAN_RELEASE_SHORT = 3,  // released within 1000 ms
};

// Codes of the up/down pair. "Alone": the other key gave nothing of the kind
// within the window.
enum KeyUpDownEvent {
    KEY_A_RELEASE_LONG = 1,
    KEY_A_SHORT = 2,      // released within 1000 ms, alone
    KEY_A_HELD = 3,       // held 5000 ms, alone
    KEY_B_RELEASE_LONG = 4,
    KEY_B_SHORT = 5,
    KEY_B_HELD = 6,
    KEY_BOTH_SHORT = 7,   // both short within the 100 ms window
    KEY_BOTH_HELD = 8,    // both held within the 250 ms window
};

typedef void (*KeyCallback)(int s32Event);

// Maps the key's GPIO group ("GPIO_INIT err!"); 0 even when that fails, and
// the start then refuses.
int KeyInit();
int KeydeInit();  // stops the thread first
int KeyAttach(KeyCallback pfnCallback);
// Pin 3 an input, thread "KeyScan"; -1 without a mapping, the thread
// creation's error when that fails.
int KeyStart();
int KeyStop();  // clears the start flag and joins

int KeyUpDownInit();
int KeyUpDowndeInit();
int KeyUpDownAttach(KeyCallback pfnCallback);
int KeyUpDownStart();
int KeyUpDownStop();

// The start flags: 1 from a start until its stop.
extern std::atomic<int> g_bKeyScanStart;
extern std::atomic<int> g_bKeyUpDownStart;

// ---- Step functions: one poll, level 0 = pressed.
struct KeyTrack {
    bool bPressed;
    bool bHeld;  // the hold of this press is reported
    uint64_t u64PressMs;
    bool bReported;
    uint64_t u64ReportMs;
};

struct KeyScanState {
    KeyTrack stKey;
};
// The event of this poll, 0 for none.
int KeyScanStep(KeyScanState* pst, uint64_t u64NowMs, int s32Level);

struct KeyWindow {
    bool abPending[2];  // key A, key B
    bool bOpen;
    uint64_t u64OpenMs;
};
struct KeyUpDownState {
    KeyTrack astKey[2];  // key A, key B
    KeyWindow stShort;
    KeyWindow stLong;
};
struct KeyEvents {
    int as32Code[4];
    int s32Count;
};
KeyEvents KeyUpDownStep(KeyUpDownState* pst, uint64_t u64NowMs, int s32LevelA, int s32LevelB);
