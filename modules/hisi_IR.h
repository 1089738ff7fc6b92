// The SoC's IR receiver ("/dev/Hi_IR"): the thread "HisiIR" reads its key
// records, matches each code against the remote's 80-key table and calls the
// core's handler with the key number 1..80, once per press. The handler runs
// on "HisiIR".
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// One record of the receiver, 12 bytes little-endian.
struct HisiIrKeyRecord {
    uint32_t u32KeyHigh;   // upper half of the key code: 0 for the remote
    uint32_t u32KeyCode;
    uint32_t u32KeyState;  // 0 key down; anything else repeat or release
};
constexpr size_t HISI_IR_RECORD_SIZE = 12;
// False when fewer than 12 bytes are given.
bool HisiIrKeyRecord_Decode(const uint8_t* pu8Buf, size_t len, HisiIrKeyRecord* pstRecord);

struct IrKeyEntry {
    char azName[16];  // "REMOTE_KEY_01" .. "REMOTE_KEY_80"
    uint32_t u32Code;
};
constexpr int HISI_IR_KEYS = 80;
// Entry k-1 is key k.
extern const std::array<IrKeyEntry, HISI_IR_KEYS> g_irkey_adapt_array;

typedef void (*HisiIrHandler)(int s32Key);

int HISI_IR_Attach(HisiIrHandler pfnHandler);
// Starts "HisiIR"; the thread creation's error, 0 when started.
int HISI_IR_Start();
int HISI_IR_Stop();  // clears the start flag and joins

// 1 from HISI_IR_Start until HISI_IR_Stop.
extern std::atomic<int> g_bHisiIrStart;
