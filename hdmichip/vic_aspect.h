// The ratio column of `edid-decode --list-vics`, indexed by the code in its
// first column (0, which it does not list, is 0), as the number
// u32AspectRatio holds. The receive side falls back on it when a source's
// infoframe leaves the ratio open; the transmit side sets its own infoframe
// from it. A test reads the tool's list again and compares.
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
