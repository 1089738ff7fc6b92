// Hardware watchdog ("/dev/watchdog"). Started from main, kicked by the main
// thread every 10 ms; a box that stops kicking resets after the time-out, which
// is also how a command thread reboots it.
#include "wdt.h"

#include "platform/box_cmd.h"
#include "platform/box_dev.h"

#include <fcntl.h>
#include <linux/watchdog.h>

#include <cstdio>
#include <mutex>

// The reboot closes the device on another thread than the main loop's feed:
// the descriptor is only used and closed under the lock.
static std::mutex s_wdtLock;
static int s_s32WdtFd = -1;

int WdtStart()
{
    std::lock_guard<std::mutex> lock(s_wdtLock);
    // Already armed when the device still answers.
    if (s_s32WdtFd >= 0 && box_dev_ioctl(s_s32WdtFd, WDIOC_KEEPALIVE, nullptr) == 0) return 0;
    s_s32WdtFd = box_dev_open("/dev/watchdog", O_RDWR);
    if (s_s32WdtFd < 0) {
        printf("open /dev/watchdog err!\n");
        return -1;
    }
    int s32Timeout = 5;
    int s32Options = WDIOS_ENABLECARD;
    if (box_dev_ioctl(s_s32WdtFd, WDIOC_SETTIMEOUT, &s32Timeout) < 0 ||
        box_dev_ioctl(s_s32WdtFd, WDIOC_SETOPTIONS, &s32Options) < 0 ||
        box_dev_ioctl(s_s32WdtFd, WDIOC_KEEPALIVE, nullptr) < 0) {
        perror("ioctl error");
        return -1;
    }
    return 0;
}

int WdtKeepLive()
{
    std::lock_guard<std::mutex> lock(s_wdtLock);
    if (s_s32WdtFd < 0) return -1;
    return box_dev_ioctl(s_s32WdtFd, WDIOC_KEEPALIVE, nullptr);
}

int WdtSetTiemout(int s32Seconds)
{
    std::lock_guard<std::mutex> lock(s_wdtLock);
    if (s_s32WdtFd < 0) return -1;
    int s32Ret = box_dev_ioctl(s_s32WdtFd, WDIOC_SETTIMEOUT, &s32Seconds);
    if (s32Ret < 0) printf("WDIOC_SETTIMEOUT err!\n");
    return s32Ret;
}

int WdtReboot()
{
    std::unique_lock<std::mutex> lock(s_wdtLock);
    int fd = s_s32WdtFd;
    s_s32WdtFd = -1;
    if (fd < 0) {
        lock.unlock();
        return box_system("reboot -d 1 &") == 0 ? 0 : -1;
    }
    int s32Timeout = 1;
    int s32Ret = 0;
    if (box_dev_ioctl(fd, WDIOC_SETTIMEOUT, &s32Timeout) < 0) {
        perror("ioctl error");
        s32Ret = -1;
    }
    // No magic 'V': the watchdog stays armed with nobody left to feed it.
    box_dev_close(fd);
    return s32Ret;
}
