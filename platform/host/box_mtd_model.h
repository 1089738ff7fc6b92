// The host flash model's entry points for the device seam (box_dev_host.cpp).
// Calls on a descriptor that is not a partition's give -2 (or false).
#pragma once
#include <cstdint>

// "/dev/mtd<digits>": true and the index.
bool box_mtd_model_path(const char* path, int* ps32Index);
// -1 with ENODEV when "/proc/mtd" under the box root does not list it.
int box_mtd_model_open(int s32Index);
bool box_mtd_model_close(int fd);
int box_mtd_model_ioctl(int fd, unsigned long request, void* arg);
int box_mtd_model_pread(int fd, void* buf, unsigned len, uint32_t offset);
int box_mtd_model_pwrite(int fd, const void* buf, unsigned len, uint32_t offset);
