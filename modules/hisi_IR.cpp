// IR receiver thread "HisiIR". A held key sends one key-down record, then
// repeats; the receiver reports a key-down only while armed, and any other
// record of a known key arms it again, so a press reports once. A failing
// read waits 100 ms before the next, instead of spinning.
#include "hisi_IR.h"

#include "app/app_up.h"
#include "modules/core_hooks.h"
#include "platform/box_clock.h"
#include "platform/box_dev.h"
#include "platform/box_thread.h"
#include "platform/le_codec.h"

#include <fcntl.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace {

// The remote's command bytes, key by key from key 1.
struct CommandRange {
    uint8_t u8First;
    uint8_t u8Last;
};
constexpr CommandRange kCommands[] = {{0x30, 0x3F}, {0x70, 0x87}, {0xA0, 0xBF}, {0x88, 0x8F}};
constexpr uint32_t kAddress = 0x9818;  // address 0x18 and its complement

std::array<IrKeyEntry, HISI_IR_KEYS> make_table()
{
    std::array<IrKeyEntry, HISI_IR_KEYS> t{};
    int k = 0;
    for (const CommandRange& r : kCommands)
        for (unsigned c = r.u8First; c <= r.u8Last && k < HISI_IR_KEYS; ++c, ++k) {
            snprintf(t[k].azName, sizeof t[k].azName, "REMOTE_KEY_%02d", k + 1);
            t[k].u32Code = (static_cast<uint32_t>(~c & 0xFFu) << 24) | (c << 16) | kAddress;
        }
    return t;
}

constexpr unsigned long kIrRequestEnable = 2;
constexpr uintptr_t kIrEnableArg = 1;
constexpr size_t kReadMax = 4 * HISI_IR_RECORD_SIZE;
constexpr uint32_t kRetryMs = 100;
constexpr int kPollMs = 100;  // how soon a stop is seen while no key comes

std::atomic<HisiIrHandler> s_pfnHandler{nullptr};
std::thread s_thread;

int key_of(uint32_t u32Code)
{
    for (int i = 0; i < HISI_IR_KEYS; ++i)
        if (g_irkey_adapt_array[i].u32Code == u32Code) return i + 1;
    return 0;
}

void handle_record(const HisiIrKeyRecord& r, bool* pbArmed)
{
    if (Module_GetIrMode() == 1) {
        printf("HI_IR not ctrol\n");
        return;
    }
    int s32Key = r.u32KeyHigh == 0 ? key_of(r.u32KeyCode) : 0;
    if (s32Key == 0) return;
    if (r.u32KeyState != 0) {
        *pbArmed = true;
        return;
    }
    if (!*pbArmed) return;
    *pbArmed = false;
    HisiIrHandler pfn = s_pfnHandler;
    if (pfn != nullptr) pfn(s32Key);
}

void ir_thread()
{
    printf("Hisi_IR_ThreadBody\n");
    int fd = box_dev_open("/dev/Hi_IR", O_RDWR);
    if (fd < 0) {
        printf("ERROR:can not open %s device. read return %d\n", "Hi_IR", fd);
        return;
    }
    box_dev_ioctl(fd, kIrRequestEnable, reinterpret_cast<void*>(kIrEnableArg));
    bool bArmed = true;
    uint8_t buf[kReadMax];
    while (g_bHisiIrStart && g_bRun) {
        int s32Ready = box_dev_poll_in(fd, kPollMs);
        if (s32Ready < 0) box_sleep_ms(kRetryMs);
        if (s32Ready <= 0) continue;
        int n = box_dev_read(fd, buf, sizeof buf);
        if (n < 1 || n > static_cast<int>(kReadMax)) {
            printf("read irkey device error. result=%d.\n", n);
            box_sleep_ms(kRetryMs);
            continue;
        }
        // A partial record at the end is dropped.
        for (size_t off = 0; off + HISI_IR_RECORD_SIZE <= static_cast<size_t>(n); off += HISI_IR_RECORD_SIZE) {
            HisiIrKeyRecord r;
            if (HisiIrKeyRecord_Decode(buf + off, HISI_IR_RECORD_SIZE, &r)) handle_record(r, &bArmed);
        }
    }
    box_dev_close(fd);
}

}  // namespace

const std::array<IrKeyEntry, HISI_IR_KEYS> g_irkey_adapt_array = make_table();
std::atomic<int> g_bHisiIrStart{0};

bool HisiIrKeyRecord_Decode(const uint8_t* pu8Buf, size_t len, HisiIrKeyRecord* pstRecord)
{
    LeReader rd(pu8Buf, len);
    HisiIrKeyRecord r;
    r.u32KeyHigh = rd.u32();
    r.u32KeyCode = rd.u32();
    r.u32KeyState = rd.u32();
    if (!rd.ok() || pstRecord == nullptr) return false;
    *pstRecord = r;
    return true;
}

int HISI_IR_Attach(HisiIrHandler pfnHandler)
{
    s_pfnHandler = pfnHandler;
    return 0;
}

int HISI_IR_Start()
{
    int s32Ret = box_thread_start_flagged(s_thread, g_bHisiIrStart, "HisiIR", ir_thread);
    if (s32Ret != 0) printf("HISI_IR_Start pthread_create err! s32Ret=%#x\n", s32Ret);
    return s32Ret;
}

int HISI_IR_Stop()
{
    box_thread_stop_flagged(s_thread, g_bHisiIrStart);
    return 0;
}
