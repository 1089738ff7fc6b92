// Device nodes of the box that are not plain files ("/dev/watchdog" for now).
// On the box these are open/ioctl/close; on this machine a model answers and
// never reaches the host's own /dev.
// Safe from any thread.
#pragma once
#include <cstdint>

int box_dev_open(const char* path, int flags);
int box_dev_ioctl(int fd, unsigned long request, void* arg);
int box_dev_write(int fd, const void* buf, unsigned len);
int box_dev_close(int fd);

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
