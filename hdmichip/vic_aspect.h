// The picture shape of each video format code the chip knows (0..107), in
// the encoding the port records keep: 0 unknown, 1 4:3, 2 16:9, 3 64:27,
// 4 256:135. A received picture whose infoframe leaves its shape open takes
// it from here, and the transmitters fill their own infoframes from it.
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
