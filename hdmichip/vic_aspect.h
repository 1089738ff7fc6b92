// The picture shape of each video format code the transmitters know, looked
// up when a format's infoframe is built (0: no shape to announce). The
// shapes are in the numbers the video info record carries. Made once from
// `edid-decode --list-vics`; a test holds it against that list again.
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
