// Indexed by video format code, 108 codes: the shape of its picture, coded
// 0 unknown, 1 = 4:3, 2 = 16:9, 3 = 64:27, 4 = 256:135. Generated once from
// `edid-decode --list-vics`, and a test checks it against that list again.
// Constant data: any thread.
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
