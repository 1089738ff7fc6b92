// Box device nodes: the real open/ioctl/write/close.
#include "box_dev.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int box_dev_open(const char* path, int flags) { return open(path, flags); }
int box_dev_ioctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }
int box_dev_write(int fd, const void* buf, unsigned len) { return static_cast<int>(write(fd, buf, len)); }
int box_dev_close(int fd) { return close(fd); }
BoxWdtState box_wdt_host_state() { return BoxWdtState{}; }
void box_wdt_host_reset() {}
void box_wdt_host_enforce(bool) {}
