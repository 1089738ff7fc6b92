// Single 32-bit physical register writes (pin multiplexing).
#pragma once
#include <cstdint>

int SysRegWrite_(uint32_t u32Addr, uint32_t u32Value);
