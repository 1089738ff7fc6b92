// The channel count of each CEA-861 audio channel-allocation code 0x00..0x31
// (the speaker allocation byte of the audio InfoFrame): each odd code is the
// code before it plus the LFE channel. The receive side counts a source's
// channels by it when the InfoFrame's own count is left open. Constant data:
// any thread.
#pragma once
#include <cstdint>

constexpr uint8_t ChannelAllocTable[0x32] = {
    2, 3, 3, 4, 3, 4, 4, 5, 4, 5, 5, 6, 5, 6, 6, 7,  // 0x00
    6, 7, 7, 8, 4, 5, 5, 6, 5, 6, 6, 7, 6, 7, 7, 8,  // 0x10
    6, 7, 6, 7, 6, 7, 6, 7, 7, 8, 7, 8, 7, 8, 7, 8,  // 0x20
    7, 8,                                            // 0x30
};

constexpr bool ChannelAllocLfePairs()
{
    for (unsigned i = 0; i < sizeof ChannelAllocTable; i += 2)
        if (ChannelAllocTable[i + 1] != ChannelAllocTable[i] + 1) return false;
    return true;
}
static_assert(ChannelAllocLfePairs(), "each odd code adds the LFE channel");
