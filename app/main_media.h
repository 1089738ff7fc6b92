// The core's media pipeline supervision: output formats. Called from the
// threads of the front ends that change the output format.
#pragma once
#include <cstdint>

// The output timing index of a configured output format code (u32Videoformat
// 0..19); 0 and any code outside 1..19 give 12 (1080p60).
uint32_t Main_OUTPUT_SCALE_MEDIA_MAP(uint32_t u32Videoformat);
