// Shared by the fuzz targets: cuts an input into pieces whose sizes come from
// a few leading bytes, so one input tries many splits. Single-threaded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<size_t> fuzzPieces(const uint8_t* sizes, size_t count, size_t total)
{
    std::vector<size_t> pieces;
    size_t i = 0;
    while (total > 0) {
        size_t k = count ? 1 + sizes[i++ % count] : total;
        if (k > total) k = total;
        pieces.push_back(k);
        total -= k;
    }
    return pieces;
}
