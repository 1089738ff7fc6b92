// The OSD layer over the video: the overlay framebuffer "/dev/fb0" sized to
// the output in ARGB 1555, shown half transparent or hidden, and blocks of
// text drawn in the 8x16 console font "ASC16.hzk" at 1, 2 or 4 times its
// size. Called from the OSD thread only; the records are not locked.
#pragma once
#include <cstdint>

// One entry per framebuffer index; only index 0 is usable.
struct FbDevInfo {
    int32_t bOpen;
    int32_t s32Fd;        // -1 while closed
    int32_t bStart;       // sized and mapped
    uint32_t u32Width;    // pixels, also the row stride in pixels
    uint32_t u32Height;
    uint32_t u32Reserved;  // always 0
    uint32_t u32MemLen;   // mapped length in bytes
    uint32_t u32LineLen;  // bytes per row, as the driver reports it
    uint32_t u32PhyAddr;  // physical start of the memory
    uint16_t* pu16MemAddr;  // the mapping, nullptr when unmapped
};
extern FbDevInfo g_stFbDevInfo[2];

constexpr int32_t FB_TEXT_MAX = 128;  // codes a line holds

struct FbTextLine {
    int32_t s32Count;  // codes drawn: below 0 none, above FB_TEXT_MAX all of them
    uint8_t au8Text[FB_TEXT_MAX];  // any byte value is a character code
};

struct FbTitle {
    uint32_t u32X;  // the rectangle, in pixels of the started layer
    uint32_t u32Y;
    uint32_t u32Width;
    uint32_t u32Height;
    uint16_t u16Color;    // text, ARGB 1555
    uint16_t u16BgColor;  // rectangle, ARGB 1555
    uint32_t u32FontHeight;  // 32 draws twice, 64 four times the font; anything else once
    uint32_t u32LineCnt;
    const FbTextLine* pstLines;
};

// Opens "/dev/fb0" for index 0 (once; 0 when already open). -1 for another
// index or a failed open.
int HI_FB_Open(int32_t s32FbDev);
// Sizes the layer (width x height, twice the height virtual, 16 bits per
// pixel), maps and clears its memory; the layer stays hidden. Any failure
// closes the device (the next HI_FB_Open opens it again). 0 or -1.
int HI_FB_Start(int32_t s32FbDev, uint32_t u32Width, uint32_t u32Height);
// Unmaps and hides; 0, also when not open; -1 when the hide fails.
int HI_FB_Stop(int32_t s32FbDev);
// Shows the layer: pixels with the alpha bit half transparent, the others
// invisible. 0 or -1.
int HI_FB_Show(int32_t s32FbDev);
// Hides a started layer and clears its memory. 0 or -1.
int HI_FB_Hide(int32_t s32FbDev);
// Draws a title on a started layer: the rectangle in the background colour,
// then the lines of text from a margin of 8 font pixels. Everything is
// clipped to the layer. -1 (nothing drawn) when not started or when the font
// file is missing or short.
int HI_FB_SetTitle(int32_t s32FbDev, const FbTitle* pstTitle);
