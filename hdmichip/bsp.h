// Board services handed to the chip stack: I2C register access on bus 0 and
// stubs for what this board does not give the stack (UART, keys, IR,
// millisecond clock). Safe from any thread.
#pragma once
#include <cstdint>

int BspInit();
// Address word: bits 15..8 the 8-bit device address, bits 7..0 the page,
// bits 23..16 non-zero for 16-bit register indexes. The result is the
// transport's (0, or 255 for a failure).
int BspI2cRead(uint32_t u32Address, uint32_t u32Reg, uint8_t* pu8Buf, uint16_t u16Count);
int BspI2cWrite(uint32_t u32Address, uint32_t u32Reg, uint8_t* pu8Buf, uint16_t u16Count);
int BspUartSendByte(uint8_t u8Byte);
int BspUartGetByte(uint8_t* pu8Byte);
int BspGetMilliSecond(uint32_t* pu32Ms);
int BspGetKey(uint8_t* pu8Key);
int BspIrdaGetByte(uint8_t* pu8Code);
