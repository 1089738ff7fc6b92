// Device nodes of the box that are not plain files ("/dev/watchdog", the OSD
// framebuffer "/dev/fb0", the flash partitions "/dev/mtd%d", the IR
// receiver "/dev/Hi_IR", the console "/dev/tty0" for the keyboard LEDs). On
// the box these are open/ioctl/read/write/mmap/close; on this machine a model
// answers and never reaches the host's own /dev.
// Safe from any thread.
#pragma once
#include "platform/box_fb.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

int box_dev_open(const char* path, int flags);
int box_dev_ioctl(int fd, unsigned long request, void* arg);
int box_dev_write(int fd, const void* buf, unsigned len);
int box_dev_read(int fd, void* buf, unsigned len);
// Waits up to `timeout_ms` for something to read: > 0 ready, 0 not yet, -1
// failure. A device that cannot tell answers ready.
int box_dev_poll_in(int fd, int timeout_ms);
// Read and write at a position of the device; the count done, or -1.
int box_dev_pread(int fd, void* buf, unsigned len, uint32_t offset);
int box_dev_pwrite(int fd, const void* buf, unsigned len, uint32_t offset);
int box_dev_close(int fd);
// Shared read-write mapping of a device's memory (the framebuffer); nullptr
// on failure.
void* box_dev_mmap(int fd, size_t len);
int box_dev_munmap(void* addr, size_t len);

// Host watchdog model, for tests and the host run.
struct BoxWdtState {
    int bOpen;
    int bStarted;
    int s32Timeout;     // seconds
    int s32Options;
    int s32Kicks;
    int bMagicClose;    // closed after the magic 'V': stopped
    int s32Resets;      // closes that left it running: the box resets after the time-out
    uint64_t u64ResetMs;  // box_now_ms() of the last such close
};
BoxWdtState box_wdt_host_state();
void box_wdt_host_reset();
// In ipdecoder only: a started watchdog that sees no kick for its time-out
// ends the process with a message, as the box would reset.
void box_wdt_host_enforce(bool on);

// Host framebuffer model of "/dev/fb0": BOX_FB_MEM bytes of memory (any
// number of opens share it), the variable and fixed screen info, the show
// flag, the screen origin and the alpha settings. Starts hidden, 1920x1080.
constexpr uint32_t BOX_FB_MEM = 16u << 20;
struct BoxFbHostView {
    bool bShown;
    FbAlpha stAlpha;
    FbPoint stOrigin;
    uint32_t u32Width;   // visible size in pixels
    uint32_t u32Height;
};
// The model's state; with `pixels`, also the visible ARGB 1555 pixels, row
// by row (u32Width x u32Height) from the panned origin of the memory.
BoxFbHostView box_fb_host_view(std::vector<uint16_t>* pixels = nullptr);
// Back to start: hidden, default size, memory zeroed, no failures, the
// shared memory (open descriptors stay valid).
void box_fb_host_reset();
// Tests: from now on `request` (one of the framebuffer's ioctl requests, or
// BOX_FB_HOST_MMAP for the mapping) fails with EIO, until called with false.
constexpr unsigned long BOX_FB_HOST_MMAP = 0;
void box_fb_host_fail(unsigned long request, bool on);
// Tests: the memory is `len` bytes (the fixed info's smem_len), and
// box_dev_mmap hands it out as one heap block of exactly that size, which the
// view reads: AddressSanitizer reports any access past it. Only a mapping of
// `len` bytes or less is granted; the block is freed by the reset once no
// longer mapped.
void box_fb_host_memory(uint32_t len);

// Host IR receiver "/dev/Hi_IR": a FIFO (or file) under the box root that
// tests write key records into; its ioctl requests are recorded, and request
// 2 succeeds.
struct BoxIrRequest {
    unsigned long ulRequest;
    uintptr_t uArg;
};
std::vector<BoxIrRequest> box_ir_host_requests();
void box_ir_host_reset();

// Host flash model of "/dev/mtd%d": the file dev/mtdN under the box root holds
// partition N, whose size and erase size come from the box's "/proc/mtd" (a
// partition not listed there does not open). NOR behaviour: MEMERASE
// ({start, length}, both erase-aligned, else EINVAL) fills 0xFF, a write
// stores old AND new, and bytes past the end of a short file read as 0xFF.
struct BoxMtdBlockCount {
    int s32Erases;
    int s32Writes;
};
// Per erase block of partition `mtd`; empty before its first erase or write.
std::vector<BoxMtdBlockCount> box_mtd_host_counts(int s32Mtd);
// Run at each erase or write of a block, before it takes effect (on the
// caller's thread, without the model's lock).
using BoxMtdHook = std::function<void(int s32Mtd, uint32_t u32Block, bool bErase)>;
void box_mtd_host_hook(BoxMtdHook hook);
// From now on every erase (or write) that touches the block fails with EIO.
void box_mtd_host_fail(int s32Mtd, uint32_t u32Block, bool bErase);
// Counts, hook and failures cleared.
void box_mtd_host_reset();
// Host keyboard-LED model of "/dev/tty0" (the console the box lights the
// keyboard LEDs through): opens never reach this machine's console, and each
// KDSETLED value is recorded. A test can make the opens or the requests fail.
struct BoxKbdLedState {
    int s32Opens;                      // opens that succeeded
    int s32OpenNow;                    // descriptors still open
    std::vector<unsigned long> leds;   // KDSETLED values, oldest first
};
BoxKbdLedState box_kbd_host_state();
void box_kbd_host_fail(bool bOpen, bool bIoctl);
void box_kbd_host_reset();
