// EDID data of the HDMI repeater chip control: the fixed default EDID that the
// box reports when no display's EDID can be read. Constant data: any thread.
#pragma once
#include <array>
#include <cstdint>

constexpr unsigned DEFAULT_EDID_SIZE = 256;
// A display's EDID as the stack handles it: base block and one extension.
using AvEdidBuffer = std::array<uint8_t, DEFAULT_EDID_SIZE>;
// An EDID 1.3 base block and one extension block, manufacturer "KWX",
// monitor name "IP Extender", both checksums valid.
extern const AvEdidBuffer Default_Edid_Block;
