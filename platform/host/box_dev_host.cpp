// Host device models. "/dev/watchdog" is a model that counts kicks and never
// resets anything but, in ipdecoder, this process; any other device path is
// opened as a file or FIFO under the box root.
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

namespace {
std::mutex g_mutex;
BoxWdtState g_wdt{};
int g_wdt_fd = -1;
bool g_wdt_magic = false;
uint64_t g_last_kick_ms = 0;
std::atomic<bool> g_enforce{false};
std::thread g_monitor;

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
            if (g_wdt.bStarted && g_wdt.s32Timeout > 0 &&
                box_now_ms() - g_last_kick_ms > static_cast<uint64_t>(g_wdt.s32Timeout) * 1000) {
                printf("watchdog: no kick for %d s, the box resets now\n", g_wdt.s32Timeout);
                fflush(stdout);
                _exit(2);
            }
        }
        box_sleep_ms(50);
    }
}
}  // namespace

int box_dev_open(const char* path, int flags)
{
    if (path == nullptr) return -1;
    if (strcmp(path, "/dev/watchdog") == 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_wdt_fd >= 0) {
            errno = EBUSY;
            return -1;
        }
        g_wdt_fd = memfd_create("watchdog", MFD_CLOEXEC);
        if (g_wdt_fd < 0) return -1;
        // Opening the device starts the watchdog, as the kernel driver does.
        g_wdt.bOpen = 1;
        g_wdt.bStarted = 1;
        g_wdt.bMagicClose = 0;
        if (g_wdt.s32Timeout == 0) g_wdt.s32Timeout = 60;
        g_wdt_magic = false;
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
    std::lock_guard<std::mutex> lock(g_mutex);
    if (fd < 0 || fd != g_wdt_fd) {
        errno = ENOTTY;
        return -1;
    }
    switch (request) {
    case WDIOC_SETTIMEOUT:
        if (arg == nullptr) break;
        g_wdt.s32Timeout = *static_cast<int*>(arg);
        kick_locked();
        return 0;
    case WDIOC_SETOPTIONS:
        if (arg == nullptr) break;
        g_wdt.s32Options = *static_cast<int*>(arg);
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
            for (unsigned i = 0; i < len; ++i) g_wdt_magic = (p[i] == 'V');
            kick_locked();
            return static_cast<int>(len);
        }
    }
    return static_cast<int>(write(fd, buf, len));
}

int box_dev_close(int fd)
{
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
    if (on && !g_enforce.exchange(true)) {
        box_thread_start(g_monitor, "wdt_model", monitor);
    } else if (!on && g_enforce.exchange(false)) {
        box_thread_join(g_monitor);
    }
}
