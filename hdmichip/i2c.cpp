// I2C transport of the chip stack over the device seam: the ioctl shapes and
// failure texts are the box's, on this machine too. Any thread.
#include "hdmichip/i2c.h"

#include "platform/box_dev.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
// A chip that does not answer fails every byte; a text prints the first
// time, then once per 1000 more with the count, so the console stays usable.
struct FailText {
    const char* pText;
    std::atomic<uint32_t> count{0};
};
FailText g_open{"Open %s error!\n"};
FailText g_slaveRead{"CMD_SET_I2C_SLAVE error!\n"};
FailText g_slaveWrite{"set i2c device address error!\n"};
FailText g_xfer{"CMD_I2C_READ error!\n"};
FailText g_write{"i2c write error!\n"};
constexpr uint32_t kFailEvery = 1000;

void report(FailText& f, const char* pArg = "")
{
    const uint32_t n = ++f.count;
    if (n == 1) {
        printf(f.pText, pArg);
    } else if (n % kFailEvery == 1) {
        char line[96];
        snprintf(line, sizeof line, f.pText, pArg);
        line[strcspn(line, "\n")] = '\0';
        printf("%s (%u times)\n", line, static_cast<unsigned>(n));
    }
}

// The bus stays open between transfers: a silent display makes a port step
// thousands of transfers, which would each open the device, address the
// chip and close it again. A failure closes it, so the next transfer starts
// on a fresh descriptor. g_bus guards the descriptor and keeps each call's
// bytes together.
std::mutex g_bus;
int g_fd = -1;           // under g_bus
uint32_t g_u32Bus = 0;   // the bus g_fd is open on
int g_s32Slave = -1;     // the slave address set on g_fd, -1 none

void close_bus()
{
    if (g_fd >= 0) box_dev_close(g_fd);
    g_fd = -1;
    g_s32Slave = -1;
}

// The bus open and addressed to the chip; -1 after reporting. Under g_bus.
int open_chip(uint8_t u8DevAddr, uint32_t u32Bus, FailText& slaveText)
{
    if (g_fd >= 0 && g_u32Bus != u32Bus) close_bus();
    if (g_fd < 0) {
        char azDev[24];
        snprintf(azDev, sizeof azDev, "/dev/i2c-%u", static_cast<unsigned>(u32Bus));
        // Kept open for the life of the process: no command it runs inherits it.
        g_fd = box_dev_open(azDev, O_RDWR | O_CLOEXEC);
        if (g_fd < 0) {
            report(g_open, azDev);
            return -1;
        }
        g_u32Bus = u32Bus;
    }
    const int s32Slave = u8DevAddr >> 1;
    if (g_s32Slave != s32Slave) {
        if (box_dev_ioctl(g_fd, I2C_SLAVE_FORCE, reinterpret_cast<void*>(static_cast<uintptr_t>(s32Slave))) < 0) {
            report(slaveText);
            close_bus();
            return -1;
        }
        g_s32Slave = s32Slave;
    }
    return g_fd;
}

// The index bytes, high byte first in 16-bit mode.
unsigned index_bytes(uint16_t u16Index, uint8_t b16Bit, uint8_t* pu8Out)
{
    if (b16Bit) {
        pu8Out[0] = static_cast<uint8_t>(u16Index >> 8);
        pu8Out[1] = static_cast<uint8_t>(u16Index);
        return 2;
    }
    pu8Out[0] = static_cast<uint8_t>(u16Index);
    return 1;
}
}  // namespace

int i2c_read(uint8_t u8DevAddr, uint16_t u16Index, uint8_t* pu8Buf, uint16_t u16Count, uint8_t b16Bit,
             uint32_t u32Bus)
{
    if (u16Count == 0) return 0;
    std::lock_guard<std::mutex> lock(g_bus);
    int fd = open_chip(u8DevAddr, u32Bus, g_slaveRead);
    if (fd < 0) {
        memset(pu8Buf, 0, u16Count);
        return 255;
    }
    for (uint16_t i = 0; i < u16Count; ++i) {
        uint8_t au8Index[2];
        i2c_msg astMsg[2];
        astMsg[0].addr = static_cast<uint16_t>(u8DevAddr >> 1);
        astMsg[0].flags = 0;
        astMsg[0].len = static_cast<uint16_t>(index_bytes(static_cast<uint16_t>(u16Index + i), b16Bit, au8Index));
        astMsg[0].buf = au8Index;
        astMsg[1].addr = static_cast<uint16_t>(u8DevAddr >> 1);
        astMsg[1].flags = I2C_M_RD;
        astMsg[1].len = 1;
        astMsg[1].buf = &pu8Buf[i];
        i2c_rdwr_ioctl_data stData{astMsg, 2};
        if (box_dev_ioctl(fd, I2C_RDWR, &stData) != 2) {
            report(g_xfer);
            memset(pu8Buf + i, 0, u16Count - i);
            close_bus();
            return 255;
        }
    }
    return 0;
}

int i2c_write(uint8_t u8DevAddr, uint16_t u16Index, const uint8_t* pu8Buf, uint16_t u16Count, uint8_t b16Bit,
              uint32_t u32Bus)
{
    if (u16Count == 0) return 0;
    std::lock_guard<std::mutex> lock(g_bus);
    int fd = open_chip(u8DevAddr, u32Bus, g_slaveWrite);
    if (fd < 0) return 255;
    for (uint16_t i = 0; i < u16Count; ++i) {
        uint8_t au8Out[3];
        unsigned n = index_bytes(static_cast<uint16_t>(u16Index + i), b16Bit, au8Out);
        au8Out[n++] = pu8Buf[i];
        if (box_dev_write(fd, au8Out, n) != static_cast<int>(n)) {
            report(g_write);
            close_bus();
            return 255;
        }
    }
    return 0;
}

void i2c_test_reset()
{
    {
        std::lock_guard<std::mutex> lock(g_bus);
        close_bus();
    }
    for (FailText* f : {&g_open, &g_slaveRead, &g_slaveWrite, &g_xfer, &g_write}) f->count = 0;
}
