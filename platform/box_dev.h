// Device nodes of the box that are not plain files ("/dev/watchdog", the OSD
// framebuffer "/dev/fb0"). On the box these are open/ioctl/mmap/close; on
// this machine a model answers and never reaches the host's own /dev.
// Safe from any thread.
#pragma once
#include "platform/box_fb.h"

#include <cstddef>
#include <cstdint>
#include <vector>

int box_dev_open(const char* path, int flags);
int box_dev_ioctl(int fd, unsigned long request, void* arg);
int box_dev_write(int fd, const void* buf, unsigned len);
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
