// USB keyboard and mouse reports for the USB tunnel: input events to HID boot
// reports and 10-byte records, the encoder's LED byte to the local keyboard.
// Runs on the USB tunnel's thread (g_usb_dev and the counters are its own).
#include "modules/kvm_server.h"

#include "platform/box_dev.h"
#include "platform/le_codec.h"

#include <fcntl.h>
#include <linux/kd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Empty is -1 and not 0, because 0 is both a valid event number and a valid descriptor.
KvmUsbDev g_usb_dev[KVM_USB_DEV_COUNT] = {
    {-1, "", -1, {}, 0, 0}, {-1, "", -1, {}, 0, 0}, {-1, "", -1, {}, 0, 0}, {-1, "", -1, {}, 0, 0},
    {-1, "", -1, {}, 0, 0}, {-1, "", -1, {}, 0, 0}, {-1, "", -1, {}, 0, 0}, {-1, "", -1, {}, 0, 0},
};
int8_t g_s8TxKeyVal = -1;
bool g_bTxKeyValSet = false;
// The three counters are bytes and wrap from 255 to 0.
uint8_t g_u8KvmKeySeq = 0;
uint8_t g_u8KvmButtonSeq = 0;
uint8_t g_u8KvmMotionSeq = 0;

namespace {

constexpr uint8_t K = 0;     // key: the value is its HID usage
constexpr uint8_t MOD = 1;   // modifier: the value is its bit in report byte 0
constexpr uint8_t NONE = 0xFF;

}  // namespace

// Linux key codes 0..127 to the USB HID keyboard page.
const KvmKeyRow KHIDmap[KVM_KEY_ROWS] = {
    {0, K, NONE},    {1, K, 0x29},    {2, K, 0x1E},    {3, K, 0x1F},    {4, K, 0x20},    {5, K, 0x21},
    {6, K, 0x22},    {7, K, 0x23},    {8, K, 0x24},    {9, K, 0x25},    {10, K, 0x26},   {11, K, 0x27},
    {12, K, 0x2D},   {13, K, 0x2E},   {14, K, 0x2A},   {15, K, 0x2B},   {16, K, 0x14},   {17, K, 0x1A},
    {18, K, 0x08},   {19, K, 0x15},   {20, K, 0x17},   {21, K, 0x1C},   {22, K, 0x18},   {23, K, 0x0C},
    {24, K, 0x12},   {25, K, 0x13},   {26, K, 0x2F},   {27, K, 0x30},   {28, K, 0x28},   {29, MOD, 0x01},
    {30, K, 0x04},   {31, K, 0x16},   {32, K, 0x07},   {33, K, 0x09},   {34, K, 0x0A},   {35, K, 0x0B},
    {36, K, 0x0D},   {37, K, 0x0E},   {38, K, 0x0F},   {39, K, 0x33},   {40, K, 0x34},   {41, K, 0x35},
    {42, MOD, 0x02}, {43, K, 0x31},   {44, K, 0x1D},   {45, K, 0x1B},   {46, K, 0x06},   {47, K, 0x19},
    {48, K, 0x05},   {49, K, 0x11},   {50, K, 0x10},   {51, K, 0x36},   {52, K, 0x37},   {53, K, 0x38},
    {54, MOD, 0x20}, {55, K, 0x55},   {56, MOD, 0x04}, {57, K, 0x2C},   {58, K, 0x39},   {59, K, 0x3A},
    {60, K, 0x3B},   {61, K, 0x3C},   {62, K, 0x3D},   {63, K, 0x3E},   {64, K, 0x3F},   {65, K, 0x40},
    {66, K, 0x41},   {67, K, 0x42},   {68, K, 0x43},   {69, K, 0x53},   {70, K, 0x47},   {71, K, 0x5F},
    {72, K, 0x60},   {73, K, 0x61},   {74, K, 0x56},   {75, K, 0x5C},   {76, K, 0x5D},   {77, K, 0x5E},
    {78, K, 0x57},   {79, K, 0x59},   {80, K, 0x5A},   {81, K, 0x5B},   {82, K, 0x62},   {83, K, 0x63},
    {84, K, NONE},   {85, K, NONE},   {86, K, NONE},   {87, K, 0x44},   {88, K, 0x45},   {89, K, NONE},
    {90, K, NONE},   {91, K, NONE},   {92, K, NONE},   {93, K, NONE},   {94, K, NONE},   {95, K, NONE},
    {96, K, 0x58},   {97, MOD, 0x10}, {98, K, 0x54},   {99, K, 0x46},   {100, MOD, 0x40}, {101, K, NONE},
    {102, K, 0x4A},  {103, K, 0x52},  {104, K, 0x4B},  {105, K, 0x50},  {106, K, 0x4F},  {107, K, 0x4D},
    {108, K, 0x51},  {109, K, 0x4E},  {110, K, 0x49},  {111, K, 0x4C},  {112, K, NONE},  {113, K, 0x7F},
    {114, K, 0x81},  {115, K, 0x80},  {116, K, 0x66},  {117, K, 0x67},  {118, K, NONE},  {119, K, 0x48},
    {120, K, NONE},  {121, K, NONE},  {122, K, NONE},  {123, K, NONE},  {124, K, NONE},  {125, MOD, 0x08},
    {126, MOD, 0x80}, {127, K, 0x65},
};

// Left, right and middle are Linux codes 0x110, 0x111 and 0x112; the rows hold their low bytes and
// set bits 0, 1 and 2 of the report's first byte.
const KvmButtonRow MHIDmap[3] = {{0x10, 0x01}, {0x11, 0x02}, {0x12, 0x04}};

// Indexed by the Linux absolute axis code, so the "?" entries must stay to keep the later names in
// place: "Hat0X" is code 16, "Volume" 32 and "Misc" 40.
const char* const g_azKvmAbsName[KVM_ABS_NAMES] = {
    "X",         "Y",        "Z",        "Rx",      "Ry",       "Rz",     "Throttle", "Rudder",   "Wheel",
    "Gas",       "Brake",    "?",        "?",       "?",        "?",      "?",        "Hat0X",    "Hat0Y",
    "Hat1X",     "Hat1Y",    "Hat2X",    "Hat2Y",   "Hat3X",    "Hat3Y",  "Pressure", "Distance", "XTilt",
    "YTilt",     "ToolWidth", "?",       "?",       "?",        "Volume", "?",        "?",        "?",
    "?",         "?",        "?",        "?",       "Misc",
};

namespace {

constexpr uint16_t kEvKey = 1, kEvRel = 2, kEvAbs = 3, kEvSnd = 18, kEvRep = 20, kEvFf = 21;
constexpr uint16_t kRelX = 0, kRelY = 1, kRelWheel = 8;
constexpr uint16_t kKeyCapsLock = 58, kKeyNumLock = 69, kKeyScrollLock = 70;
constexpr uint16_t kBtnLeft = 0x110, kBtnMiddle = 0x112;
constexpr int kKeySlot0 = 2;  // key slots are report bytes 2..7
constexpr int kKeySlots = 6;

// The boot report carries one signed byte per axis.
uint8_t clamp_axis(int32_t s32Value)
{
    // The range is kept symmetric at -127 to 127. A movement of 300 becomes 127, and -200 becomes
    // -127, sent as byte 0x81.
    if (s32Value > 127) s32Value = 127;
    if (s32Value < -127) s32Value = -127;
    return static_cast<uint8_t>(static_cast<int8_t>(s32Value));
}

// Copies the device's whole current report, then the kind and the sequence number: bytes 0 to 7, 8
// and 9. The caller passes the counter of the kind, which moves on only when a record is really
// built, so dropped events leave no gap in the numbers.
void build_record(KvmUsbDev& d, uint8_t u8Kind, uint8_t& u8Counter, uint8_t* pu8Out, uint32_t* pu32OutLen)
{
    d.u8Kind = u8Kind;
    d.u8Seq = u8Counter++;
    LeWriter w(pu8Out, KVM_RECORD_SIZE);
    w.bytes(d.au8Report, KVM_REPORT_SIZE);
    w.u8(d.u8Kind);
    w.u8(d.u8Seq);
    *pu32OutLen = static_cast<uint32_t>(w.pos());
}

void print_slots(int s32Index)
{
    for (int i = kKeySlot0; i < kKeySlot0 + kKeySlots; ++i)
        printf("[%s]: g_usb_dev[%d].report[%d]=%x\n", "Kvm_Process_UsbData", s32Index, i,
               g_usb_dev[s32Index].au8Report[i]);
}

// A key or modifier of the keyboard; true when a record is due.
bool keyboard_event(int s32Index, uint16_t u16Code, int32_t s32Value)
{
    KvmUsbDev& d = g_usb_dev[s32Index];
    // The row is found by position and its u8Code is not compared, so the table must stay in key
    // code order without gaps. The caller has checked that the code is below KVM_KEY_ROWS.
    const KvmKeyRow& row = KHIDmap[u16Code];
    // Modifiers are bits in byte 0 and take no key slot: left Ctrl (code 29) sets 0x01, right
    // Shift (code 54) adds 0x20, and both together give 0x21. Releasing one clears only its own
    // bit.
    if (row.u8Class == MOD) {
        if (s32Value != 0)
            d.au8Report[0] |= row.u8Value;
        else
            d.au8Report[0] &= static_cast<uint8_t>(~row.u8Value);
        return true;
    }
    // A key without a usage would hold a slot with a reserved code.
    if (row.u8Value == NONE) return false;
    uint8_t* pSlots = d.au8Report + kKeySlot0;
    uint8_t* pEnd = pSlots + kKeySlots;
    if (s32Value != 0) {
        // The report stays as it is, yet a record is still due, so each repeat is sent with a new
        // sequence number.
        if (std::find(pSlots, pEnd, row.u8Value) != pEnd) return true;  // held: auto-repeat
        // A zero byte is a free slot. With six keys held a seventh is dropped: the report does not
        // change and no record is sent.
        uint8_t* pFree = std::find(pSlots, pEnd, 0);
        if (pFree == pEnd) {
            printf("[%s]: press no room for %d\n", "Kvm_Process_UsbData", u16Code);
            print_slots(s32Index);
            return false;
        }
        *pFree = row.u8Value;
        return true;
    }
    // A release empties the key's slot without moving the others. With A (0x04) in byte 2 and B
    // (0x05) in byte 3, releasing A leaves B in byte 3, and the next key pressed goes into byte 2.
    uint8_t* pHeld = std::find(pSlots, pEnd, row.u8Value);
    // Reached, for example, when the press found no free slot; there is nothing to undo and no
    // record is due.
    if (pHeld == pEnd) {
        printf("[%s]: release not find %d\n", "Kvm_Process_UsbData", u16Code);
        print_slots(s32Index);
        return false;
    }
    *pHeld = 0;
    return true;
}

// A mouse button; true when a record is due.
bool button_event(int s32Index, uint16_t u16Code, int32_t s32Value)
{
    // Only the low byte is compared, so the caller must first limit the code to the button range:
    // 0x111 gives 0x11 and thus bit 0x02.
    for (const KvmButtonRow& row : MHIDmap) {
        if ((u16Code & 0xFF) != row.u8Code) continue;
        uint8_t& u8Buttons = g_usb_dev[s32Index].au8Report[0];
        if (s32Value != 0)
            u8Buttons |= row.u8Bit;
        else
            u8Buttons &= static_cast<uint8_t>(~row.u8Bit);
        return true;
    }
    return false;
}

}  // namespace

// Each call handles one event: it updates the slot's report and, when that makes a record due,
// writes the record to pu8Out. A return of 0 therefore does not mean that there is something to
// send; the length tells.
int Kvm_Process_UsbData(int s32Index, const uint8_t* pu8Event, uint8_t* pu8Out, uint32_t* pu32OutLen)
{
    // Set to 0 before any check, so every path that builds no record leaves the length at 0.
    if (pu32OutLen != nullptr) *pu32OutLen = 0;
    if (s32Index < 0 || s32Index >= KVM_USB_DEV_COUNT || pu8Event == nullptr || pu8Out == nullptr ||
        pu32OutLen == nullptr)
        return -1;
    LeReader ev(pu8Event, KVM_EVENT_SIZE);
    // The 16 bytes are 8 of time, then 2 of type, 2 of code and 4 of value, read as little endian.
    ev.skip(8);  // seconds, microseconds
    const uint16_t u16Type = ev.u16();
    const uint16_t u16Code = ev.u16();
    // The cast brings back the sign: 0xFFFFFFFF is a movement of -1.
    const int32_t s32Value = static_cast<int32_t>(ev.u32());
    KvmUsbDev& d = g_usb_dev[s32Index];

    switch (u16Type) {
    case kEvKey:
        // This bound also protects the table lookup in keyboard_event. Codes from 128 up that are
        // not one of the three mouse buttons produce nothing.
        if (u16Code < KVM_KEY_ROWS) {
            if (!keyboard_event(s32Index, u16Code, s32Value)) return 0;
            build_record(d, 'K', g_u8KvmKeySeq, pu8Out, pu32OutLen);
            printf("%s: event.value %d\n", "Kvm_Process_UsbData", s32Value);
            // The local key press toggled the local LED: show the encoder's state again.
            if (s32Value == 0 && g_bTxKeyValSet &&
                (u16Code == kKeyCapsLock || u16Code == kKeyNumLock || u16Code == kKeyScrollLock))
                KVM_KeyBoardLed(static_cast<uint8_t>(g_s8TxKeyVal));
        } else if (u16Code >= kBtnLeft && u16Code <= kBtnMiddle && button_event(s32Index, u16Code, s32Value)) {
            build_record(d, 'B', g_u8KvmButtonSeq, pu8Out, pu32OutLen);
        }
        return 0;
    case kEvRel: {
        // Clears the movement bytes 1 to 3 but not byte 0, so a button held during a drag stays
        // set in each motion record.
        memset(d.au8Report + 1, 0, 3);
        // 0 can stand for "axis not carried" because byte 0 belongs to the buttons. Each event
        // carries one axis, so a diagonal move arriving as X and Y events gives two records.
        const int s32Byte = u16Code == kRelX ? 1 : u16Code == kRelY ? 2 : u16Code == kRelWheel ? 3 : 0;
        if (s32Byte == 0) return 0;
        d.au8Report[s32Byte] = clamp_axis(s32Value);
        build_record(d, 'M', g_u8KvmMotionSeq, pu8Out, pu32OutLen);
        // Each motion record carries only its own movement.
        memset(d.au8Report + 1, 0, 3);
        return 0;
    }
    case kEvAbs:
        // The bound keeps codes past the table from being used as an index. Absolute axes are only
        // printed and make no record.
        printf("Absolute %s %d\n", u16Code < KVM_ABS_NAMES ? g_azKvmAbsName[u16Code] : "UNKNOWN", s32Value);
        return 0;
    case kEvSnd:
        printf("Snd\n");
        return 0;
    case kEvRep:
        printf("Rep\n");
        return 0;
    case kEvFf:
        printf("FF\n");
        return 0;
    default:
        return 0;
    }
}

int Kvm_SetKeyBoard_Led(uint8_t u8Led)
{
    // Kept before the keyboard is lit: whoever sees the LEDs sees the value.
    g_s8TxKeyVal = static_cast<int8_t>(u8Led);
    // From here on the stored byte is shown again after a lock key is released and when KVM_Init
    // finds a keyboard.
    g_bTxKeyValSet = true;
    // The result is not passed on: the byte is kept and 0 is returned even when the console cannot
    // be reached.
    KVM_KeyBoardLed(u8Led);
    return 0;
}

int KVM_KeyBoardLed(uint8_t u8Led)
{
    printf("%s: ledstatus %x\n", "KVM_KeyBoardLed", u8Led);
    // HID bit order (Num, Caps, Scroll) to the console's (Scroll 1, Num 2, Caps 4).
    unsigned long ulLeds = 0;
    // The two bit orders differ, so each bit is moved by itself: 0x03 (Num and Caps) becomes 2 + 4
    // = 6. Higher bits are dropped, so 0xFF gives 7.
    if (u8Led & 0x01) ulLeds |= LED_NUM;
    if (u8Led & 0x02) ulLeds |= LED_CAP;
    if (u8Led & 0x04) ulLeds |= LED_SCR;
    // O_NOCTTY keeps the console from becoming the process's controlling terminal. The descriptor
    // lives for this call only.
    int fd = box_dev_open("/dev/tty0", O_RDONLY | O_NOCTTY);
    if (fd < 0) {
        perror("open");
        return -1;
    }
    // KDSETLED takes the value itself, not a pointer to it.
    if (box_dev_ioctl(fd, KDSETLED, reinterpret_cast<void*>(ulLeds)) < 0) {
        // Printed before the close, which could overwrite errno.
        perror("ioctl");
        box_dev_close(fd);
        return -1;
    }
    box_dev_close(fd);
    return 0;
}

void KVM_Reset()
{
    for (KvmUsbDev& d : g_usb_dev) {
        // Closed before the slot is overwritten, since the slot holds the number needed to close
        // it.
        if (d.s32Fd >= 0) box_dev_close(d.s32Fd);
        d = KvmUsbDev{-1, "", -1, {}, 0, 0};
    }
    g_s8TxKeyVal = -1;
    g_bTxKeyValSet = false;
    g_u8KvmKeySeq = g_u8KvmButtonSeq = g_u8KvmMotionSeq = 0;
}
