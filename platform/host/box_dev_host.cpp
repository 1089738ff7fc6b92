// Host device models. "/dev/watchdog" is a model that counts kicks and never
// resets anything but, in ipdecoder, this process; "/dev/fb0" is a
// framebuffer model over shared memory that the media stand-in's output
// blends; any other device path is opened as a file or FIFO under the box
// root. Any thread.
#include "box_dev.h"
#include "box_clock.h"
#include "box_path.h"
#include "box_thread.h"

#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace {
// Gives out real kernel descriptors for two simulated devices, so that callers can open, map and
// close them as usual, and keeps the device state beside them. Each request is matched by
// descriptor number: first against the framebuffer's set, then against the single watchdog
// descriptor, and writes, maps and closes of other numbers go to the system call. The watchdog
// state is under g_mutex and the framebuffer under its own lock; the two are never held together.
// An optional monitor thread turns a missed kick into the end of the process.
std::mutex g_mutex;
BoxWdtState g_wdt{};
int g_wdt_fd = -1;
// True while the last byte written to the watchdog was 'V'; box_dev_close() reads it to tell a
// clean stop from an abandoned watchdog.
bool g_wdt_magic = false;
uint64_t g_last_kick_ms = 0;
std::atomic<bool> g_enforce{false};
std::thread g_monitor;

// The caller holds g_mutex, since the monitor compares g_last_kick_ms under it.
void kick_locked()
{
    g_wdt.s32Kicks++;
    g_last_kick_ms = box_now_ms();
}

void monitor()
{
    while (g_enforce) {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            // With a timeout of 60 the process ends once more than 60000 ms have passed since the
            // last kick, seen up to one 50 ms poll later. A timeout of 0 or less never fires.
            if (g_wdt.bStarted && g_wdt.s32Timeout > 0 &&
                box_now_ms() - g_last_kick_ms > static_cast<uint64_t>(g_wdt.s32Timeout) * 1000) {
                printf("watchdog: no kick for %d s, the box resets now\n", g_wdt.s32Timeout);
                // _exit() does not flush stdio, so without this the message could be lost.
                fflush(stdout);
                _exit(2);
            }
        }
        box_sleep_ms(50);
    }
}
// ---- Framebuffer model.
struct FbModel {
    std::mutex m;
    int s32MemFd = -1;       // the device memory, shared by every open
    uint8_t* pu8Mem = nullptr;
    // Descriptors handed out and not yet closed; membership is what marks a number as a
    // framebuffer.
    std::set<int> fds;
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    bool bShown = false;
    FbAlpha alpha{};
    FbPoint origin{};
    std::set<unsigned long> failing;  // requests (and BOX_FB_HOST_MMAP) that fail
    // Tests' exact-size memory, used while bHeap; a block still mapped when
    // the reset comes is freed by its last unmap.
    bool bHeap = false;
    uint8_t* pu8Heap = nullptr;
    int s32HeapMaps = 0;
};

FbModel& fb()
{
    static FbModel* m = new FbModel;  // outlives late callers at exit
    return *m;
}

// Puts mode, alpha, origin and visibility back to their start values but leaves the pixels alone.
// The caller holds the model's lock.
void fb_defaults(FbModel& f)
{
    f.var = fb_var_screeninfo{};
    f.var.xres = f.var.xres_virtual = 1920;
    f.var.yres = f.var.yres_virtual = 1080;
    f.var.bits_per_pixel = 16;
    // One alpha bit on top, then five bits each of red, green and blue: 0xFC00 is full red with
    // the alpha bit set.
    f.var.transp = fb_bitfield{15, 1, 0};
    f.var.red = fb_bitfield{10, 5, 0};
    f.var.green = fb_bitfield{5, 5, 0};
    f.var.blue = fb_bitfield{0, 5, 0};
    // Read before f.fix is cleared below, because in heap mode the length is kept only there.
    const uint32_t memLen = f.bHeap ? f.fix.smem_len : BOX_FB_MEM;
    f.fix = fb_fix_screeninfo{};
    snprintf(f.fix.id, sizeof f.fix.id, "%s", "box_osd");
    f.fix.smem_start = 0x70000000u;
    f.fix.smem_len = memLen;
    f.fix.type = FB_TYPE_PACKED_PIXELS;
    f.fix.visual = FB_VISUAL_TRUECOLOR;
    // The default size may not fit a test's small memory: the smallest layer
    // stands in.
    if (static_cast<uint64_t>(f.var.xres_virtual) * f.var.yres_virtual * 2 > memLen)
        f.var.xres = f.var.xres_virtual = f.var.yres = f.var.yres_virtual = 1;
    f.fix.line_length = f.var.xres_virtual * 2;
    f.bShown = false;
    f.alpha = FbAlpha{1, 0, 0, 255, 255, 0};
    f.origin = FbPoint{0, 0};
}

// Called with the model's lock held.
// The shared memory, made on first use.
bool fb_mem_ensure_locked(FbModel& f)
{
    if (f.s32MemFd >= 0) return true;
    int fd = memfd_create("fb0", MFD_CLOEXEC);
    if (fd < 0) return false;
    void* p = MAP_FAILED;
    // If ftruncate() fails, p stays MAP_FAILED, so both failures share the cleanup below. The
    // model's fields are still unset then, and the next open tries again.
    if (ftruncate(fd, BOX_FB_MEM) == 0) p = mmap(nullptr, BOX_FB_MEM, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return false;
    }
    f.s32MemFd = fd;
    f.pu8Mem = static_cast<uint8_t*>(p);
    fb_defaults(f);
    return true;
}

int fb_open_locked(FbModel& f)
{
    if (!fb_mem_ensure_locked(f)) return -1;
    // Each open gets its own number for the same memory, so closing one leaves the other opens and
    // the model's own mapping working.
    int fd = fcntl(f.s32MemFd, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) f.fds.insert(fd);
    return fd;
}

bool fb_var_fits(const fb_var_screeninfo& v, uint32_t memLen)
{
    // Computed in 64 bits: a virtual size of 65536 x 65536 needs 2^33 bytes, which would wrap to 0
    // in 32 bits and pass the check.
    const uint64_t bytes = static_cast<uint64_t>(v.xres_virtual) * v.yres_virtual * 2;
    return v.bits_per_pixel == 16 && v.xres > 0 && v.yres > 0 && v.xres_virtual >= v.xres &&
           v.yres_virtual >= v.yres && bytes <= memLen &&
           static_cast<uint64_t>(v.xoffset) + v.xres <= v.xres_virtual &&
           static_cast<uint64_t>(v.yoffset) + v.yres <= v.yres_virtual;
}

// The framebuffer requests; -2 when fd is not a framebuffer descriptor.
int fb_ioctl(int fd, unsigned long request, void* arg)
{
    FbModel& f = fb();
    std::lock_guard<std::mutex> lock(f.m);
    // -2 is kept apart from -1 so that box_dev_ioctl() can go on to the watchdog without taking a
    // failed framebuffer request for a foreign descriptor.
    if (fd < 0 || f.fds.count(fd) == 0) return -2;
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    // Checked before the switch, so a request made to fail changes no state.
    if (f.failing.count(request) != 0) {
        errno = EIO;
        return -1;
    }
    switch (request) {
    case FBIOGET_VSCREENINFO:
        memcpy(arg, &f.var, sizeof f.var);
        return 0;
    case FBIOPUT_VSCREENINFO: {
        fb_var_screeninfo v;
        memcpy(&v, arg, sizeof v);
        // A mode that does not fit leaves the old one in place and ends in EINVAL below.
        // box_fb_host_view() relies on this check to stay inside the memory when it copies rows.
        if (!fb_var_fits(v, f.fix.smem_len)) break;
        f.var = v;
        f.fix.line_length = v.xres_virtual * 2;
        return 0;
    }
    case FBIOGET_FSCREENINFO:
        memcpy(arg, &f.fix, sizeof f.fix);
        return 0;
    case FBIOPUT_SHOW_HIFB: {
        uint32_t on;
        memcpy(&on, arg, sizeof on);
        f.bShown = on != 0;
        return 0;
    }
    case FBIOPUT_SCREEN_ORIGIN_HIFB:
        memcpy(&f.origin, arg, sizeof f.origin);
        return 0;
    case FBIOGET_ALPHA_HIFB:
        memcpy(arg, &f.alpha, sizeof f.alpha);
        return 0;
    case FBIOPUT_ALPHA_HIFB:
        memcpy(&f.alpha, arg, sizeof f.alpha);
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
    errno = EINVAL;
    return -1;
}

// Only forgets the number; the system close is left to box_dev_close().
bool fb_close(int fd)
{
    FbModel& f = fb();
    std::lock_guard<std::mutex> lock(f.m);
    return fd >= 0 && f.fds.erase(fd) > 0;
}

// The memory the view reads, or nullptr; under the model's lock.
const uint8_t* fb_mem_locked(const FbModel& f) { return f.bHeap ? f.pu8Heap : f.pu8Mem; }

// A block no longer mapped by anyone is freed; under the model's lock.
void fb_heap_release_locked(FbModel& f)
{
    if (f.pu8Heap != nullptr && f.s32HeapMaps == 0) {
        delete[] f.pu8Heap;
        f.pu8Heap = nullptr;
    }
}
}  // namespace

BoxFbHostView box_fb_host_view(std::vector<uint16_t>* pixels)
{
    FbModel& f = fb();
    std::lock_guard<std::mutex> lock(f.m);
    // Before the first open there is no memory and no mode yet, so the defaults supply the size
    // and the alpha.
    if (f.pu8Mem == nullptr) fb_defaults(f);
    BoxFbHostView v{f.bShown, f.alpha, f.origin, f.var.xres, f.var.yres};
    if (pixels == nullptr) return v;
    pixels->assign(static_cast<size_t>(v.u32Width) * v.u32Height, 0);
    const uint8_t* mem = fb_mem_locked(f);
    if (mem == nullptr) return v;
    for (uint32_t y = 0; y < v.u32Height; ++y) {
        // Byte offset of the visible row, two bytes per pixel: with yoffset 1080 and a line length
        // of 3840, row 0 starts at 4147200.
        const size_t off = (static_cast<size_t>(f.var.yoffset) + y) * f.fix.line_length + f.var.xoffset * 2u;
        memcpy(pixels->data() + static_cast<size_t>(y) * v.u32Width, mem + off, v.u32Width * 2u);
    }
    return v;
}

void box_fb_host_reset()
{
    FbModel& f = fb();
    std::lock_guard<std::mutex> lock(f.m);
    f.failing.clear();
    // Cleared before the two calls below: fb_defaults() then takes the full memory size, and a
    // block that is still mapped is freed by its last unmap.
    f.bHeap = false;
    fb_heap_release_locked(f);
    fb_defaults(f);
    // Punching a hole makes the whole memory read as zero while existing mappings stay valid;
    // clearing by hand is the fallback.
    if (f.pu8Mem != nullptr &&
        fallocate(f.s32MemFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, BOX_FB_MEM) != 0)
        memset(f.pu8Mem, 0, BOX_FB_MEM);
}

void box_fb_host_fail(unsigned long request, bool on)
{
    FbModel& f = fb();
    std::lock_guard<std::mutex> lock(f.m);
    if (on) {
        f.failing.insert(request);
    } else {
        f.failing.erase(request);
    }
}

void box_fb_host_memory(uint32_t len)
{
    FbModel& f = fb();
    std::lock_guard<std::mutex> lock(f.m);
    fb_mem_ensure_locked(f);
    f.bHeap = true;
    fb_heap_release_locked(f);
    // Must come before fb_defaults(), which in heap mode takes the length from here and shrinks
    // the layer to 1 x 1 if 1920 x 1080 (4147200 bytes) does not fit.
    f.fix.smem_len = len;
    fb_defaults(f);
}

void* box_dev_mmap(int fd, size_t len)
{
    {
        FbModel& f = fb();
        std::lock_guard<std::mutex> lock(f.m);
        if (fd >= 0 && f.fds.count(fd) != 0) {
            if (f.failing.count(BOX_FB_HOST_MMAP) != 0) {
                errno = EIO;
                return nullptr;
            }
            if (f.bHeap) {
                if (len == 0 || len > f.fix.smem_len) {
                    errno = EINVAL;
                    return nullptr;
                }
                // Allocated zeroed by the first map and shared by later ones; the count tells when
                // nobody uses it any more.
                if (f.pu8Heap == nullptr) f.pu8Heap = new uint8_t[f.fix.smem_len]();
                ++f.s32HeapMaps;
                return f.pu8Heap;
            }
        }
    }
    // Outside heap mode a framebuffer descriptor also comes here, as it is a duplicate of the
    // shared memory's own. Failure is nullptr, not MAP_FAILED.
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

int box_dev_munmap(void* addr, size_t len)
{
    {
        FbModel& f = fb();
        std::lock_guard<std::mutex> lock(f.m);
        // This block came from new[], so it must not reach munmap().
        if (addr != nullptr && addr == f.pu8Heap) {
            if (f.s32HeapMaps > 0) --f.s32HeapMaps;
            // While heap mode is on, an unmapped block is kept, so its pixels can still be viewed
            // or mapped again.
            if (!f.bHeap) fb_heap_release_locked(f);
            return 0;
        }
    }
    return munmap(addr, len);
}

int box_dev_open(const char* path, int flags)
{
    if (path == nullptr) return -1;
    if (strcmp(path, "/dev/fb0") == 0) {
        std::lock_guard<std::mutex> lock(fb().m);
        return fb_open_locked(fb());
    }
    if (strcmp(path, "/dev/watchdog") == 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        // One holder at a time: a second open is refused until the first is closed or the model is
        // reset.
        if (g_wdt_fd >= 0) {
            errno = EBUSY;
            return -1;
        }
        // An empty memory file serves as a real descriptor, so its number cannot clash with
        // another open file.
        g_wdt_fd = memfd_create("watchdog", MFD_CLOEXEC);
        if (g_wdt_fd < 0) return -1;
        // Opening the device starts the watchdog, as the kernel driver does.
        g_wdt.bOpen = 1;
        g_wdt.bStarted = 1;
        g_wdt.bMagicClose = 0;
        // A timeout set earlier survives a reopen; 60 s applies only when none is set.
        if (g_wdt.s32Timeout == 0) g_wdt.s32Timeout = 60;
        g_wdt_magic = false;
        // Counting starts at the open, or the monitor would measure from a kick of an earlier
        // session.
        g_last_kick_ms = box_now_ms();
        return g_wdt_fd;
    }
    std::string real = box_path(path);
    if (real.empty()) {
        errno = ENOENT;
        return -1;
    }
    return open(real.c_str(), flags | O_CLOEXEC);
}

int box_dev_ioctl(int fd, unsigned long request, void* arg)
{
    int r = fb_ioctl(fd, request, arg);
    if (r != -2) return r;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (fd < 0 || fd != g_wdt_fd) {
        errno = ENOTTY;
        return -1;
    }
    switch (request) {
    case WDIOC_SETTIMEOUT:
        if (arg == nullptr) break;
        g_wdt.s32Timeout = *static_cast<int*>(arg);
        // A new timeout also counts as a kick, so the full period starts now.
        kick_locked();
        return 0;
    case WDIOC_SETOPTIONS:
        if (arg == nullptr) break;
        g_wdt.s32Options = *static_cast<int*>(arg);
        // If both bits are given, the enable comes last and wins.
        if (g_wdt.s32Options & WDIOS_DISABLECARD) g_wdt.bStarted = 0;
        if (g_wdt.s32Options & WDIOS_ENABLECARD) g_wdt.bStarted = 1;
        return 0;
    case WDIOC_KEEPALIVE:
        kick_locked();
        return 0;
    default:
        break;
    }
    errno = EINVAL;
    return -1;
}

int box_dev_write(int fd, const void* buf, unsigned len)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (fd >= 0 && fd == g_wdt_fd) {
            const char* p = static_cast<const char*>(buf);
            // The last byte decides: "V" arms the clean stop, and a later write ending in anything
            // else disarms it. An empty write leaves it as it was but still kicks.
            for (unsigned i = 0; i < len; ++i) g_wdt_magic = (p[i] == 'V');
            kick_locked();
            return static_cast<int>(len);
        }
    }
    // Done without the lock, as a write to a FIFO can block and would hold up the monitor and
    // every watchdog call.
    return static_cast<int>(write(fd, buf, len));
}

int box_dev_close(int fd)
{
    // Forgotten before close(), because another thread's open may get the same number as soon as
    // it is free.
    fb_close(fd);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (fd >= 0 && fd == g_wdt_fd) {
            // Without the magic 'V' the watchdog keeps running after close,
            // and nobody can kick it any more: the box resets.
            g_wdt.bOpen = 0;
            if (g_wdt_magic) {
                g_wdt.bStarted = 0;
                g_wdt.bMagicClose = 1;
            } else if (g_wdt.bStarted) {
                g_wdt.s32Resets++;
                g_wdt.u64ResetMs = box_now_ms();
            }
            g_wdt_fd = -1;
        }
    }
    return close(fd);
}

BoxWdtState box_wdt_host_state()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_wdt;
}

void box_wdt_host_reset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The descriptor stays open (and its number taken): a module that still
    // holds it must not reach whatever would reuse the number.
    g_wdt_fd = -1;
    g_wdt = BoxWdtState{};
    g_wdt_magic = false;
}

void box_wdt_host_enforce(bool on)
{
    // exchange() lets only the call that changes the flag start or stop the thread, so repeated
    // calls do nothing. The flag is already set when monitor() first tests it.
    if (on && !g_enforce.exchange(true)) {
        box_thread_start(g_monitor, "wdt_model", monitor);
    } else if (!on && g_enforce.exchange(false)) {
        // Joined without g_mutex, which the monitor takes on each round; holding it here could
        // deadlock.
        box_thread_join(g_monitor);
    }
}
