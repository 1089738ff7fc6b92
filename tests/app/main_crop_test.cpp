// The video-wall crop as a pure function: the wall arithmetic, rotation, the
// smallest crop, and degenerate and extreme wall values that must stay inside
// the picture. Test thread only.
#include <gtest/gtest.h>

#include "app/main_crop.h"

#include <string>

namespace {

// A wall in short form for the tables: the row count comes before the column count, then the
// tile's x and y, so {1, 3, 2, 1, ...} is one row of three columns with tile 2 shown.
struct Wall {
    uint32_t row, column, x, y;
    uint32_t viewW, outerW, viewH, outerH;
};

VideoWallAttr wall_of(const Wall& w)
{
    VideoWallAttr a{};
    a.bValid = 1;
    a.u32Row = w.row;
    a.u32Column = w.column;
    a.u32X = w.x;
    a.u32Y = w.y;
    a.u32ViewWidth = w.viewW;
    a.u32OuterWidth = w.outerW;
    a.u32ViewHeight = w.viewH;
    a.u32OuterHeight = w.outerH;
    return a;
}

// An input format whose picture has no size.
int no_input_size(uint32_t u32Index, int32_t* w, int32_t* h)
{
    // Format 12 is the input format of every case in the table, so only it needs the empty size;
    // other formats go to the real lookup.
    if (u32Index == 12) {
        *w = 0;
        *h = 0;
        // Reports success with a zero size, so the return value alone does not show that the pixel
        // width cannot be worked out; the case expects the crop to stay at 30, not widened.
        return 0;
    }
    return MAIN_Media_GetHW2(u32Index, w, h);
}

std::string text(const MediaCropRect& c)
{
    return std::to_string(c.s32X) + "," + std::to_string(c.s32Y) + " " + std::to_string(c.u32Width) + "x" +
           std::to_string(c.u32Height);
}

}  // namespace

TEST(MainCrop, WallArithmeticRotationAndSmallestCrop)
{
    // The first member turns the smallest-crop rule on or off; both name input format 12, so a
    // pair of cases with the same wall differs in nothing else.
    const MainSyncInfo none{0, 12, 48000};
    const MainSyncInfo src1080{1, 12, 48000};  // a 1920x1080 source
    struct Case {
        const char* what;
        Wall wall;
        uint32_t rotate;
        // The tile kept from the last computation. Only the case with rotation 7 has a result that
        // depends on it, as the known rotations work the tile out afresh.
        MainCropTile prev;
        MainSyncInfo sync;
        uint32_t outIndex;  // 12: 1920x1080, 17: 1024x768
        MainCropSizeFn size;
        const char* crop;
        // The tile after rotation and clamping. In a 3 x 2 wall, rotation 2 counts tile 1,2 from
        // the opposite corner: 3 + 1 - 1 = 3 and 2 + 1 - 2 = 1, so 3,1.
        MainCropTile tile;
        // 1 when the smallest-crop rule enlarged the width; the widened crop at the right edge
        // moves left to stay inside, 937 + 63 = 1000.
        uint32_t widened;
    } cases[] = {
        // Three columns, outer 1000, view 900: the bezel moves tiles 2 and 3.
        {"3 columns, tile 1", {1, 3, 1, 1, 900, 1000, 1000, 1000}, 0, {0, 0}, none, 12, MAIN_Media_GetHW2, "0,0 300x1000", {1, 1}, 0},
        {"3 columns, tile 2", {1, 3, 2, 1, 900, 1000, 1000, 1000}, 0, {0, 0}, none, 12, MAIN_Media_GetHW2, "349,0 300x1000", {2, 1}, 0},
        {"3 columns, tile 3", {1, 3, 3, 1, 900, 1000, 1000, 1000}, 0, {0, 0}, none, 12, MAIN_Media_GetHW2, "699,0 300x1000", {3, 1}, 0},
        // Nine columns: 112 - 111 x B / outer for every tile.
        {"9 columns, tile 1", {1, 9, 1, 1, 900, 1000, 1000, 1000}, 0, {0, 0}, none, 12, MAIN_Media_GetHW2, "0,0 101x1000", {1, 1}, 0},
        {"9 columns, tile 5", {1, 9, 5, 1, 900, 1000, 1000, 1000}, 0, {0, 0}, none, 12, MAIN_Media_GetHW2, "449,0 101x1000", {5, 1}, 0},
        {"9 columns, tile 9", {1, 9, 9, 1, 900, 1000, 1000, 1000}, 0, {0, 0}, none, 12, MAIN_Media_GetHW2, "899,0 101x1000", {9, 1}, 0},
        {"9 columns, no bezel", {1, 9, 9, 1, 1000, 1000, 1000, 1000}, 0, {0, 0}, none, 12, MAIN_Media_GetHW2, "888,0 112x1000", {9, 1}, 0},
        // A view below a quarter of the outer size counts as a quarter.
        {"quarter rule", {1, 2, 2, 1, 100, 1000, 0, 1000}, 0, {0, 0}, none, 12, MAIN_Media_GetHW2, "875,0 125x250", {2, 1}, 0},
        // A 3 x 2 wall, the bottom-left tile, every rotation; an unknown one keeps the last tile.
        {"rotate 0", {2, 3, 1, 2, 1000, 1000, 1000, 1000}, 0, {0, 0}, none, 12, MAIN_Media_GetHW2, "0,500 333x500", {1, 2}, 0},
        {"rotate 1", {2, 3, 1, 2, 1000, 1000, 1000, 1000}, 1, {0, 0}, none, 12, MAIN_Media_GetHW2, "0,0 333x500", {1, 1}, 0},
        {"rotate 2", {2, 3, 1, 2, 1000, 1000, 1000, 1000}, 2, {0, 0}, none, 12, MAIN_Media_GetHW2, "666,0 333x500", {3, 1}, 0},
        {"rotate 3", {2, 3, 1, 2, 1000, 1000, 1000, 1000}, 3, {0, 0}, none, 12, MAIN_Media_GetHW2, "333,500 333x500", {2, 2}, 0},
        {"rotate 7 keeps", {2, 3, 1, 2, 1000, 1000, 1000, 1000}, 7, {3, 2}, none, 12, MAIN_Media_GetHW2, "666,500 333x500", {3, 2}, 0},
        // 30 thousandths of a 1920 source (57 pixels) on a 1920 output: 63;
        // on a 1024 output the 64-pixel floor: 34. Only with a synchronised source.
        {"smallest crop 1920", {1, 9, 1, 1, 261, 1000, 1000, 1000}, 0, {0, 0}, src1080, 12, MAIN_Media_GetHW2, "0,0 63x1000", {1, 1}, 1},
        {"smallest crop 1024", {1, 9, 1, 1, 261, 1000, 1000, 1000}, 0, {0, 0}, src1080, 17, MAIN_Media_GetHW2, "0,0 34x1000", {1, 1}, 1},
        {"not synchronised", {1, 9, 1, 1, 261, 1000, 1000, 1000}, 0, {0, 0}, none, 12, MAIN_Media_GetHW2, "0,0 30x1000", {1, 1}, 0},
        {"widened at the edge", {1, 9, 9, 1, 261, 1000, 1000, 1000}, 0, {0, 0}, src1080, 12, MAIN_Media_GetHW2, "937,0 63x1000", {9, 1}, 1},
        // Degenerate walls stay within the picture.
        {"defaults: outer 0", {1, 1, 1, 1, 0, 0, 0, 0}, 0, {0, 0}, none, 12, MAIN_Media_GetHW2, "0,0 1000x1000", {1, 1}, 0},
        {"column and row 0", {0, 0, 1, 1, 0, 0, 0, 0}, 0, {0, 0}, none, 12, MAIN_Media_GetHW2, "0,0 1000x1000", {1, 1}, 0},
        {"x 0", {1, 3, 0, 1, 900, 1000, 1000, 1000}, 0, {0, 0}, none, 12, MAIN_Media_GetHW2, "0,0 300x1000", {1, 1}, 0},
        {"view above outer", {1, 3, 2, 1, 1200, 1000, 1000, 1000}, 0, {0, 0}, none, 12, MAIN_Media_GetHW2, "333,0 333x1000", {2, 1}, 0},
        {"y beyond rows, rotate 1", {2, 3, 1, 5, 1000, 1000, 1000, 1000}, 1, {0, 0}, none, 12, MAIN_Media_GetHW2, "0,0 333x500", {1, 1}, 0},
        {"input size 0", {1, 9, 1, 1, 261, 1000, 1000, 1000}, 0, {0, 0}, src1080, 12, no_input_size, "0,0 30x1000", {1, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MainCropResult r = MAIN_Crop_Compute(wall_of(c.wall), c.rotate, c.prev, c.sync, c.outIndex, c.size);
        // Crop values are thousandths of the picture, not pixels. In the quarter rule case each
        // column is 500 wide, a quarter of it is 125, and the last tile is flush with the right
        // edge at 1000 - 125 = 875.
        EXPECT_EQ(text(r.stCrop), c.crop);
        EXPECT_EQ(r.stCrop.bEnable, 1u);
        EXPECT_EQ(r.stTile.u32X, c.tile.u32X);
        EXPECT_EQ(r.stTile.u32Y, c.tile.u32Y);
        EXPECT_EQ(r.bWidenedToMinimum, c.widened);
    }
}

TEST(MainCrop, ExtremeWallValuesStayInsideThePicture)
{
    // Zero tests divisors, and the largest 32-bit value tests products and sums that would wrap in
    // 32 bits.
    const uint32_t values[] = {0, 1, 9, 1000, 0xFFFFFFFFu};
    // The last rotation is unknown, so it falls back to the previous tile, which is also given
    // extreme values below.
    const uint32_t rotations[] = {0, 1, 2, 3, 0xFFFFFFFFu};
    size_t n = 0;
    // Six nested values, five rotations and two sync states give 5^7 x 2 = 156250 computations.
    for (uint32_t row : values)
        for (uint32_t col : values)
            for (uint32_t x : values)
                for (uint32_t y : values)
                    for (uint32_t view : values)
                        for (uint32_t outer : values)
                            for (uint32_t rot : rotations)
                                for (uint32_t async : {0u, 1u}) {
                                    // The height takes the same pair the other way round, so
                                    // whenever view and outer differ one direction has a view
                                    // above its outer size.
                                    VideoWallAttr w = wall_of({row, col, x, y, view, outer, outer, view});
                                    MainSyncInfo sync{async, 12, 48000};
                                    MainCropResult r = MAIN_Crop_Compute(w, rot, MainCropTile{x, y}, sync, 17);
                                    const MediaCropRect& c = r.stCrop;
                                    const uint32_t rows = row < 1 ? 1 : row, cols = col < 1 ? 1 : col;
                                    // The sign and the width limits are tested before the sums, so
                                    // the unsigned additions cannot wrap and pass by accident.
                                    bool inside = c.s32X >= 0 && c.s32Y >= 0 && c.u32Width <= 1000 &&
                                                  c.u32Height <= 1000 && uint32_t(c.s32X) + c.u32Width <= 1000 &&
                                                  uint32_t(c.s32Y) + c.u32Height <= 1000 &&
                                                  r.stTile.u32X >= 1 && r.stTile.u32X <= cols &&
                                                  r.stTile.u32Y >= 1 && r.stTile.u32Y <= rows;
                                    if (!inside) {
                                        ADD_FAILURE() << "row " << row << " col " << col << " x " << x << " y " << y
                                                      << " view " << view << " outer " << outer << " rot " << rot
                                                      << " async " << async << ": " << text(c) << " tile "
                                                      << r.stTile.u32X << "," << r.stTile.u32Y;
                                        // Ends the test at the eleventh failure, as one wrong
                                        // formula could fail in thousands of combinations.
                                        if (++n > 10) return;
                                    }
                                }
}
