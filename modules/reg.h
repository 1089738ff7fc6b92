// Single 32-bit physical registers (pin multiplexing), each through its own
// one-page mapping of "/dev/mem". Any thread.
#pragma once
#include <cstdint>

// 0, or -1 ("mem dev Open Failed", "Memory Map Failed For Address").
int SysRegWrite_(uint32_t u32Addr, uint32_t u32Value);
// The same for a read into *pu32Value. Nothing calls it.
int SysRegRead_(uint32_t u32Addr, uint32_t* pu32Value);
