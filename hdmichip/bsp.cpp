// Board services of the chip stack: the address word becomes the I2C
// transfer on bus 0. Any thread.
#include "hdmichip/bsp.h"

#include "hdmichip/i2c.h"

namespace {
// Turns the chip stack's address word and register number into the arguments of i2c_read and
// i2c_write. Three small helpers split the word, so both transfer directions decode it alike, and
// the transport's result goes back unchanged.
constexpr uint32_t kBus = 0;

uint8_t dev_addr(uint32_t u32Address) { return static_cast<uint8_t>(u32Address >> 8); }
uint16_t reg_index(uint32_t u32Address, uint32_t u32Reg)
{
    // The page becomes the high byte of the index: word 0x00B021 with register 0x45 gives device
    // 0xB0 and index 0x2145.
    return static_cast<uint16_t>(((u32Address & 0xFF) << 8) | (u32Reg & 0xFF));
}
uint8_t index16(uint32_t u32Address) { return ((u32Address >> 16) & 0xFF) != 0; }
}  // namespace

int BspInit() { return 0; }

int BspI2cRead(uint32_t u32Address, uint32_t u32Reg, uint8_t* pu8Buf, uint16_t u16Count)
{
    return i2c_read(dev_addr(u32Address), reg_index(u32Address, u32Reg), pu8Buf, u16Count, index16(u32Address), kBus);
}

int BspI2cWrite(uint32_t u32Address, uint32_t u32Reg, uint8_t* pu8Buf, uint16_t u16Count)
{
    return i2c_write(dev_addr(u32Address), reg_index(u32Address, u32Reg), pu8Buf, u16Count, index16(u32Address),
                     kBus);
}

int BspUartSendByte(uint8_t) { return 0; }
int BspUartGetByte(uint8_t*) { return 0; }
int BspGetMilliSecond(uint32_t*) { return 0; }
// Answers -3 where the other stubs answer 0, and like them writes nothing through its pointer.
int BspGetKey(uint8_t*) { return -3; }
int BspIrdaGetByte(uint8_t*) { return 0; }
