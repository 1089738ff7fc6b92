// Register access of the chip stack by field, over the board's I2C hooks,
// plus the hook forwarders, time helpers and small byte and text utilities.
// A field is (page address word, register, mask, shift). Not locked: the
// callers hold the stack lock (av_main.h).
//
// Results: 0, or the failing hook's result. A read that failed gives zeros;
// a read-modify-write whose read failed writes nothing, so a failed read
// never turns into garbage in the register's other bits. A multi-byte
// operation that would run past the end of its page is refused whole.
#pragma once
#include <cstdint>

// Multi-byte operations mark their register argument so; only bits 7..0
// address the register.
constexpr uint32_t AV_MULTI_REG = 0x80000;

int AvHalI2cReadField8(uint32_t u32Page, uint32_t u32Reg, uint8_t u8Mask, uint8_t u8Shift, uint8_t* pu8Out);
int AvHalI2cWriteField8(uint32_t u32Page, uint32_t u32Reg, uint8_t u8Mask, uint8_t u8Shift, uint8_t u8Value);
// u8Order 1: big-endian (first register most significant), else little-endian.
int AvHalI2cReadField32(uint32_t u32Page, uint32_t u32Reg, uint8_t u8MsMask, uint8_t u8LsMask, uint8_t u8Shift,
                        uint8_t u8Order, uint8_t u8Count, uint32_t* pu32Out);
int AvHalI2cWriteField32(uint32_t u32Page, uint32_t u32Reg, uint8_t u8MsMask, uint8_t u8LsMask, uint8_t u8Shift,
                         uint8_t u8Order, uint8_t u8Count, uint32_t u32Value);
int AvHalI2cRdMultiField(uint32_t u32Page, uint32_t u32Reg, uint16_t u16Count, uint8_t* pu8Buf);
int AvHalI2cWrMultiField(uint32_t u32Page, uint32_t u32Reg, uint16_t u16Count, const uint8_t* pu8Buf);
int AvHalI2cRead(uint32_t u32Page, uint32_t u32Reg, uint8_t* pu8Buf, uint16_t u16Count);
int AvHalI2cWrite(uint32_t u32Page, uint32_t u32Reg, uint8_t* pu8Buf, uint16_t u16Count);

// Forwarders of the other board hooks.
int AvHalGetMilliSecond(uint32_t* pu32Ms);
int AvHalUartSendByte(uint8_t u8Byte);
int AvHalUartGetByte(uint8_t* pu8Byte);
int AvHalGetKey(uint8_t* pu8Key);
int AvHalGetIrda(uint8_t* pu8Code);
// elapsed = now - start modulo 2^32.
int AvHalGetElapsedMilliSecond(uint32_t* pu32Start, uint32_t* pu32Elapsed);
// Each a total of the one clock reading, not a remainder.
int AvHalGetTime(uint32_t* pu32Days, uint32_t* pu32Hours, uint32_t* pu32Minutes, uint32_t* pu32Seconds);

// Offset of the first entry (every `stride` bytes) equal to the key or to
// the end value.
uint16_t LookupValue8(const uint8_t* pu8Table, uint8_t u8End, uint8_t u8Key, uint8_t u8Stride);
int AvMemcpy(void* pDst, const void* pSrc, uint32_t u32Count);
int AvMemset(void* pDst, uint8_t u8Value, uint32_t u32Count);
uint16_t AvMemcmp(const uint8_t* pu8A, const uint8_t* pu8B, uint32_t u32Count);
uint8_t AvCheckSum(uint8_t* pu8Buf, uint32_t u32Count, uint32_t u32Pos);
char IsLetter(char c);
int16_t AvStrcmp(const char* pA, const char* pB);
bool IsBackSpace(char c);
bool IsCR(char c);
bool IsSpace(char c);
uint32_t AsciiToNumber(const char* pText, uint8_t u8Count);
