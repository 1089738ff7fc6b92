// Box device nodes: the real open/ioctl/write/close.
#include "box_dev.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

// Passes device calls straight to the system, so a failure comes back as the system's -1 with
// errno set. The box_fb_host and box_wdt_host functions are stubs that do nothing or return empty
// values.
int box_dev_open(const char* path, int flags) { return open(path, flags); }
int box_dev_ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }
int box_dev_write(int fd, const void* buf, unsigned len) { return static_cast<int>(write(fd, buf, len)); }
int box_dev_close(int fd) { return close(fd); }
void* box_dev_mmap(int fd, size_t len)
{
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it is turned into a null the
    // caller can test.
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
