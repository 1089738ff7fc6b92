// The board's I2C transport to the repeater chip: one complete transfer per
// byte on "/dev/i2c-<bus>", as the chip requires. The bus is opened once and
// kept open; a failed open, address or transfer closes it and the next call
// opens it again. On the box the device is the kernel's; on this machine
// "/dev/i2c-0" is the simulated chip and any other bus fails to open. Safe
// from any thread: one call at a time has the bus.
#pragma once
#include <cstdint>

// 0, or 255 after printing what failed. A read zero-fills every byte it
// could not read. u8DevAddr is the 8-bit form (0xB0 for the chip at 0x58).
int i2c_read(uint8_t u8DevAddr, uint16_t u16Index, uint8_t* pu8Buf, uint16_t u16Count, uint8_t b16Bit,
             uint32_t u32Bus);
int i2c_write(uint8_t u8DevAddr, uint16_t u16Index, const uint8_t* pu8Buf, uint16_t u16Count, uint8_t b16Bit,
              uint32_t u32Bus);

// Tests: failure texts print in full again, and the bus is closed.
void i2c_test_reset();
