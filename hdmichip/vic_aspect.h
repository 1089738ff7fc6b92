// The picture aspect of each video format code (VIC) 0..107 (0 none, 1 4:3, 2 16:9,
// 3 64:27, 4 256:135), made once from `edid-decode --list-vics`; a test
// compares it with that list. Constant data: any thread.
#pragma once
#include <cstdint>

constexpr uint8_t ARTable[108] = {
    0, 1, 1, 2, 2, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 2, 1,
    2, 2, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 2, 2, 2, 2, 1,
    2, 1, 2, 2, 2, 2, 1, 2, 1, 2, 2, 2, 1, 2, 1, 2, 1, 2,
    1, 2, 1, 2, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 2, 2, 2, 2, 2, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3,
};
