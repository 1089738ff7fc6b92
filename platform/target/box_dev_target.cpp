// Box device nodes: the real open/ioctl/write/close.
#include "box_dev.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

int box_dev_open(const char* path, int flags) { return open(path, flags); }
int box_dev_ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }
int box_dev_write(int fd, const void* buf, unsigned len) { return static_cast<int>(write(fd, buf, len)); }
int box_dev_pread(int fd, void* buf, unsigned len, uint32_t offset)
{
    return static_cast<int>(pread(fd, buf, len, static_cast<off_t>(offset)));
}
int box_dev_pwrite(int fd, const void* buf, unsigned len, uint32_t offset)
{
    return static_cast<int>(pwrite(fd, buf, len, static_cast<off_t>(offset)));
}
int box_dev_read(int fd, void* buf, unsigned len) { return static_cast<int>(read(fd, buf, len)); }
int box_dev_poll_in(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms);
}
int box_dev_close(int fd) { return close(fd); }
void* box_dev_mmap(int fd, size_t len)
{
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}
int box_dev_munmap(void* addr, size_t len) { return munmap(addr, len); }
BoxFbHostView box_fb_host_view(std::vector<uint16_t>*) { return BoxFbHostView{}; }
void box_fb_host_reset() {}
void box_fb_host_fail(unsigned long, bool) {}
void box_fb_host_memory(uint32_t) {}
BoxWdtState box_wdt_host_state() { return BoxWdtState{}; }
void box_wdt_host_reset() {}
void box_wdt_host_enforce(bool) {}
std::vector<BoxIrRequest> box_ir_host_requests() { return {}; }
void box_ir_host_reset() {}
std::vector<BoxMtdBlockCount> box_mtd_host_counts(int) { return {}; }
void box_mtd_host_hook(BoxMtdHook) {}
void box_mtd_host_fail(int, uint32_t, bool) {}
void box_mtd_host_reset() {}
BoxKbdLedState box_kbd_host_state() { return BoxKbdLedState{}; }
void box_kbd_host_fail(bool, bool) {}
void box_kbd_host_reset() {}
