// The simulated chip's side of the host device seam (box_dev_host.cpp).
#pragma once

// "/dev/i2c-0": a descriptor of the chip, or -1 (errno set). Other buses are
// not the chip's: the caller fails them.
int chip_sim_open();
// True when fd is the chip's; *pResult then holds the call's result.
bool chip_sim_ioctl(int fd, unsigned long request, void* arg, int* pResult);
bool chip_sim_write(int fd, const void* buf, unsigned len, int* pResult);
bool chip_sim_close(int fd);
