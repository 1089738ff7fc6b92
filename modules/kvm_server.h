// USB keyboard and mouse capture for the USB tunnel: each input event of a
// local device updates that device's HID boot report, and a due report goes
// to the encoder as a 10-byte record; the encoder's keyboard LED byte lights
// the local keyboard. The callbacks run on the USB tunnel's thread, which owns
// g_usb_dev and the counters; the older detect thread is started by nothing.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int KVM_USB_DEV_COUNT = 8;
constexpr uint32_t KVM_EVENT_SIZE = 16;  // the 32-bit box's input event
constexpr uint32_t KVM_REPORT_SIZE = 8;

// One local input device: the N of "/dev/input/event%d", opened by the tunnel loop.
struct KvmUsbDev {
    int s32Event;  // -1: empty slot
    char azName[16];
    int s32Fd;     // -1: closed
    uint8_t au8Report[KVM_REPORT_SIZE];  // the device's current HID boot report
    uint8_t u8Kind;                      // kind of the last record built
    uint8_t u8Seq;
};
extern KvmUsbDev g_usb_dev[KVM_USB_DEV_COUNT];

// The record on the wire: the report, its kind ('K' keyboard, 'B' mouse
// buttons, 'M' mouse motion) and that kind's sequence counter.
struct KvmHidRecord {
    uint8_t au8Report[KVM_REPORT_SIZE];
    uint8_t u8Kind;
    uint8_t u8Seq;
};
constexpr uint32_t KVM_RECORD_SIZE = 10;
static_assert(sizeof(KvmHidRecord) == KVM_RECORD_SIZE, "report, kind, sequence");

// Linux key code 0..127 -> class (0 key, 1 modifier) and value (HID usage,
// or the modifier bit; 0xFF: no usage).
struct KvmKeyRow {
    uint8_t u8Code;
    uint8_t u8Class;
    uint8_t u8Value;
};
constexpr int KVM_KEY_ROWS = 128;
extern const KvmKeyRow KHIDmap[KVM_KEY_ROWS];
// Mouse button (low byte of the Linux code) -> button bit.
struct KvmButtonRow {
    uint8_t u8Code;
    uint8_t u8Bit;
};
extern const KvmButtonRow MHIDmap[3];
constexpr int KVM_ABS_NAMES = 41;
extern const char* const g_azKvmAbsName[KVM_ABS_NAMES];

// The encoder's last LED byte, and whether one has arrived at all (a byte of
// 0xFF is a real state, not "nothing").
extern int8_t g_s8TxKeyVal;
extern bool g_bTxKeyValSet;
// Sequence counters of the 'K', 'B' and 'M' records, shared by all devices.
extern uint8_t g_u8KvmKeySeq;
extern uint8_t g_u8KvmButtonSeq;
extern uint8_t g_u8KvmMotionSeq;

// The USB tunnel's local-data callback: slot index 0..7, the 16-byte event,
// the output buffer (2048 bytes) and its length, which leaves as 10 when a
// record is due, else 0. 0, or -1 for a slot outside 0..7.
int Kvm_Process_UsbData(int s32Index, const uint8_t* pu8Event, uint8_t* pu8Out, uint32_t* pu32OutLen);
// The USB tunnel's network-data callback: the encoder's LED byte.
int Kvm_SetKeyBoard_Led(uint8_t u8Led);
// Lights the local keyboard LEDs (HID bits: 0 Num, 1 Caps, 2 Scroll Lock)
// through the console ("/dev/tty0"): 0 or -1.
int KVM_KeyBoardLed(uint8_t u8Led);

// Back to start: every slot empty and closed, reports and counters zero, no
// LED byte received (tests, and a box that starts over).
void KVM_Reset();

// The older discovery path: fills slot 0 with a keyboard and slot 1 with a
// mouse found among "/dev/input/event0..31". Nothing of the box starts it.
int KVM_Init();
int KVM_DetectStart();
int KVM_DetectStop();
// strstr without regard to case.
const char* strstri(const char* pHay, const char* pNeedle);
