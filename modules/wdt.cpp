// Hardware watchdog ("/dev/watchdog"). Started from main, kicked by the main
// thread every 10 ms; a box that stops kicking resets after the time-out, which
// is also how a command thread reboots it.
#include "wdt.h"

#include "platform/box_cmd.h"
#include "platform/box_dev.h"

#include <fcntl.h>
#include <linux/watchdog.h>

#include <atomic>
#include <cstdio>

// The reboot closes the device on another thread than the main loop's feed.
static std::atomic<int> s_s32WdtFd{-1};

int WdtStart()
{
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
    if (s_s32WdtFd < 0) return -1;
    return box_dev_ioctl(s_s32WdtFd, WDIOC_KEEPALIVE, nullptr);
}

int WdtReboot()
{
    int fd = s_s32WdtFd.exchange(-1);
    if (fd < 0) return box_system("reboot -d 1 &") == 0 ? 0 : -1;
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
