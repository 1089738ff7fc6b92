// The video-wall crop as a pure function of the wall block, the rotation,
// the last tile position and the synchronised source. Called by the stream
// thread "StreamProc" only; it keeps no state of its own.
#include "app/main_crop.h"

#include <algorithm>

namespace {

constexpr uint64_t kWhole = 1000;  // thousandths of the picture

struct Span {
    uint64_t u64Start;
    uint64_t u64Size;
};

// A view below a quarter of the outer size counts as a quarter.
uint32_t view_at_least_quarter(uint32_t u32View, uint32_t u32Outer)
{
    return static_cast<uint64_t>(u32View) * 4 < u32Outer ? u32Outer / 4 : u32View;
}

// s x B / outer in that integer order; no bezel needs no division (an outer
// size of 0 is a wall without bezels).
uint64_t bezel_part(uint64_t u64Step, uint64_t u64Bezel, uint64_t u64Outer)
{
    return u64Bezel == 0 ? 0 : u64Step * u64Bezel / u64Outer;
}

// One axis: `n` tiles, this one at `pos` (1..n), its outer and view sizes.
// The nine-tile width rule holds for columns only.
Span crop_span(uint32_t n, uint32_t pos, uint32_t u32Outer, uint32_t u32View, bool bNineRule)
{
    const uint64_t s = kWhole / n;
    // A view larger than the screen would make the bezel negative: none.
    const uint64_t b = u32View > u32Outer ? 0 : static_cast<uint64_t>(u32Outer) - u32View;
    Span r{};
    if (pos == 1)
        r.u64Start = 0;
    else if (pos == n)
        r.u64Start = bezel_part(s, b, u32Outer) + s * (pos - 1);
    else
        r.u64Start = bezel_part(s, b / 2, u32Outer) + s * (pos - 1);
    if (bNineRule)
        r.u64Size = 112 - bezel_part(111, b, u32Outer);
    else
        r.u64Size = s - bezel_part(s, b, u32Outer);
    return r;
}

// The crop covers at least out / 16 input pixels, rounded up, and at least
// 64 for outputs narrower than 1025 pixels. A zero input size skips it.
uint64_t widen_to_minimum(uint64_t u64Size, int32_t s32In, int32_t s32Out)
{
    if (s32In <= 0) return u64Size;
    const int64_t in = s32In, out = s32Out;
    if (static_cast<int64_t>(static_cast<uint64_t>(in) * u64Size / kWhole) * 16 >= out) return u64Size;
    const int64_t t = out + 15 < 1040 ? 64000 : (out + 15) / 16 * 1000;
    return static_cast<uint64_t>((t + in - 1) / in);
}

uint32_t clamp_tile(int64_t v, uint32_t n) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 1, n)); }

// Within the picture: start and size 0..1000 and start + size <= 1000; a tile
// widened past the right or bottom edge moves back.
void keep_inside(Span* p)
{
    p->u64Size = std::min(p->u64Size, kWhole);
    p->u64Start = std::min(p->u64Start, kWhole);
    if (p->u64Start + p->u64Size > kWhole) p->u64Start = kWhole - p->u64Size;
}

}  // namespace

MainCropResult MAIN_Crop_Compute(const VideoWallAttr& stWall, uint32_t u32Rotate, MainCropTile stPrevTile,
                                 const MainSyncInfo& stSync, uint32_t u32OutIndex, MainCropSizeFn pfnSize)
{
    MainCropResult r{};
    const uint32_t nr = std::max<uint32_t>(stWall.u32Row, 1);
    const uint32_t nc = std::max<uint32_t>(stWall.u32Column, 1);
    r.u32Rows = nr;
    r.u32Columns = nc;
    r.u32ViewWidth = view_at_least_quarter(stWall.u32ViewWidth, stWall.u32OuterWidth);
    r.u32ViewHeight = view_at_least_quarter(stWall.u32ViewHeight, stWall.u32OuterHeight);

    // Tile position by rotation, in signed arithmetic so that a tile beyond
    // the wall cannot wrap; then within the wall.
    const int64_t x = stWall.u32X, y = stWall.u32Y;
    int64_t X, Y;
    switch (u32Rotate) {
    case 0: X = x; Y = y; break;
    case 1: X = int64_t(nr) + 1 - y; Y = x; break;
    case 2: X = int64_t(nc) + 1 - x; Y = int64_t(nr) + 1 - y; break;
    case 3: X = y; Y = int64_t(nr) + 1 - x; break;
    default: X = stPrevTile.u32X; Y = stPrevTile.u32Y; break;
    }
    r.stTile = MainCropTile{clamp_tile(X, nc), clamp_tile(Y, nr)};

    Span h = crop_span(nc, r.stTile.u32X, stWall.u32OuterWidth, r.u32ViewWidth, nc == 9);
    Span v = crop_span(nr, r.stTile.u32Y, stWall.u32OuterHeight, r.u32ViewHeight, false);

    Span h0 = h, v0 = v;
    keep_inside(&h0);
    keep_inside(&v0);
    r.stWallCrop = MediaCropRect{1, static_cast<int32_t>(h0.u64Start), static_cast<int32_t>(v0.u64Start),
                                 static_cast<uint32_t>(h0.u64Size), static_cast<uint32_t>(v0.u64Size)};

    if (stSync.u32Async != 0 && pfnSize != nullptr) {
        int32_t wIn = 0, hIn = 0, wOut = 0, hOut = 0;
        pfnSize(stSync.u32InputFormat, &wIn, &hIn);
        pfnSize(u32OutIndex, &wOut, &hOut);
        const uint64_t w0 = h.u64Size, h0 = v.u64Size;
        h.u64Size = widen_to_minimum(h.u64Size, wIn, wOut);
        v.u64Size = widen_to_minimum(v.u64Size, hIn, hOut);
        r.bWidenedToMinimum = (h.u64Size != w0 || v.u64Size != h0) ? 1 : 0;
    }
    keep_inside(&h);
    keep_inside(&v);
    r.stCrop = MediaCropRect{1, static_cast<int32_t>(h.u64Start), static_cast<int32_t>(v.u64Start),
                             static_cast<uint32_t>(h.u64Size), static_cast<uint32_t>(v.u64Size)};
    return r;
}
