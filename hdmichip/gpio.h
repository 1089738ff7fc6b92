// The board's GPIO pins and SoC registers as the chip stack uses them: the
// chip's reset line and plain 32-bit register access through "/dev/mem"
// (the register seam). Safe from any thread; a pin's read-modify-write is not
// atomic against another writer of the same group.
#pragma once
#include <cstdint>

// 0, or -1 after printing "mem dev Open Failed" or "Memory Map Failed For Address".
int SysRegRead(uint32_t u32Addr, uint32_t* pu32Value);
int SysRegWrite(uint32_t u32Addr, uint32_t u32Value);
// Group g lives at 0x12150000 + (g << 16). Bits of 32 and above touch nothing.
int GpioBitDir(uint32_t u32Group, uint32_t u32Bit, uint8_t bOutput);
int GpioBitWrite(uint32_t u32Group, uint32_t u32Bit, uint8_t u8Value);
int GpioBitRead(uint32_t u32Group, uint32_t u32Bit, uint8_t* pu8Value);
// Pulses the chip's reset pin (group 0 bit 2) low for 50 ms.
int GsvRstInit();
