// The video-wall crop: this box's share of the source picture, worked out
// from the wall block, the rotation and the synchronised source. A pure
// function; the stream thread "StreamProc" applies its result.
#pragma once
#include <cstdint>

#include "app/Config.h"
#include "app/main_server.h"
#include "modules/Media.h"

// Tile position after rotation: column X and row Y, counted from 1.
struct MainCropTile {
    uint32_t u32X;
    uint32_t u32Y;
};

// Picture size of a timing index (MAIN_Media_GetHW2's form).
typedef int (*MainCropSizeFn)(uint32_t u32Index, int32_t* ps32W, int32_t* ps32H);

struct MainCropResult {
    MediaCropRect stCrop;       // thousandths of the source picture, enabled
    MediaCropRect stWallCrop;   // the wall's share before the smallest-crop step
    MainCropTile stTile;        // the position used, kept for an unknown rotation
    uint32_t u32Rows;           // the counts used (never below 1)
    uint32_t u32Columns;
    uint32_t u32ViewWidth;      // the view sizes used (at least a quarter of outer)
    uint32_t u32ViewHeight;
    uint32_t bWidenedToMinimum; // the smallest-crop step changed the width or height
};

// Rotation 0..3 moves the tile (1: 90 degrees, 2: 180, 3: 270); any other
// value keeps `stPrevTile`. The smallest-crop step runs only for a
// synchronised source (u32Async) and takes the input size from its format and
// the output size from `u32OutIndex`. Whatever the inputs, the crop lies
// within 0..1000 with start + size <= 1000.
MainCropResult MAIN_Crop_Compute(const VideoWallAttr& stWall, uint32_t u32Rotate, MainCropTile stPrevTile,
                                 const MainSyncInfo& stSync, uint32_t u32OutIndex,
                                 MainCropSizeFn pfnSize = MAIN_Media_GetHW2);
