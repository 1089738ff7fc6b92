// The OSD framebuffer "/dev/fb0": the Linux framebuffer requests plus the
// SoC framebuffer's own (show, screen origin, alpha) with the records they
// carry. Opened through box_dev_open, mapped through box_dev_mmap; on this
// machine a model in the device seam answers (box_dev.h). Any thread.
#pragma once
#include <linux/fb.h>
#include <sys/ioctl.h>

#include <cstdint>

// The SoC's alpha settings of a layer: on/off, per-pixel alpha channel, the
// weights (0..255) of ARGB 1555 pixels without and with the alpha bit, and a
// global alpha.
struct FbAlpha {
    uint32_t bAlphaEnable;
    uint32_t bAlphaChannel;
    uint8_t u8Alpha0;
    uint8_t u8Alpha1;
    uint8_t u8GlobalAlpha;
    uint8_t u8Reserved;
};
static_assert(sizeof(FbAlpha) == 12, "the driver's alpha record is 12 bytes");

struct FbPoint {  // the layer's position on the screen
    int32_t s32XPos;
    int32_t s32YPos;
};
static_assert(sizeof(FbPoint) == 8, "the driver's point record is 8 bytes");

// Argument: a uint32_t, 1 shows the layer, 0 hides it.
constexpr unsigned long FBIOPUT_SHOW_HIFB = 0x40044665;
constexpr unsigned long FBIOPUT_SCREEN_ORIGIN_HIFB = 0x4008465F;
constexpr unsigned long FBIOGET_ALPHA_HIFB = 0x800C465C;
constexpr unsigned long FBIOPUT_ALPHA_HIFB = 0x400C465D;
static_assert(FBIOPUT_SHOW_HIFB == _IOW('F', 0x65, uint32_t), "show request");
static_assert(FBIOPUT_SCREEN_ORIGIN_HIFB == _IOW('F', 0x5F, FbPoint), "origin request");
static_assert(FBIOGET_ALPHA_HIFB == _IOR('F', 0x5C, FbAlpha), "get alpha request");
static_assert(FBIOPUT_ALPHA_HIFB == _IOW('F', 0x5D, FbAlpha), "put alpha request");
static_assert(FBIOGET_VSCREENINFO == 0x4600 && FBIOPUT_VSCREENINFO == 0x4601 && FBIOGET_FSCREENINFO == 0x4602,
              "Linux framebuffer requests");
