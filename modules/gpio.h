// SoC GPIO groups: one 4 KiB page per group of 8 pins, data register at 0x3FC
// (a read gives all 8 pins, a write changes the output pins), direction at
// 0x400 (bit n set: pin n is an output). The mappings come from the register
// seam. Safe from any thread as the register seam is; a read-modify-write of
// one group from two threads at once is the callers' to avoid.
#pragma once
#include <cstdint>

struct BoxMemMap;

// Maps the page holding `u32PhyAddr`; nullptr on failure ("mem dev Open
// Failed", "Memory Map Failed For Address").
BoxMemMap* GPIO_INIT(uint32_t u32PhyAddr);
int GPIO_DEINIT(BoxMemMap* pMap);
// Pins 0..7; other pins and a null mapping are refused (-1, nothing touched).
int GPIO_OUTPUT(BoxMemMap* pMap, int s32Pin);
int GPIO_INPUT(BoxMemMap* pMap, int s32Pin);
// The pin's level, 0 or 1; 0 when refused.
int GPIO_GET(BoxMemMap* pMap, int s32Pin);
// Level 1 sets the pin, anything else clears it. The mapping, nullptr when
// refused.
BoxMemMap* GPIO_SET(BoxMemMap* pMap, int s32Pin, int s32Level);
