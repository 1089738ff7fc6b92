// The OSD framebuffer "/dev/fb0" through the device seam, and text drawn
// straight into its mapped memory with the 8x16 font "ASC16.hzk" from the
// working directory. Only the OSD thread calls in.
#include "modules/fb.h"

#include "platform/box_dev.h"
#include "platform/box_fb.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

FbDevInfo g_stFbDevInfo[2] = {
    {0, -1, 0, 0, 0, 0, 0, 0, 0, nullptr},
    {0, -1, 0, 0, 0, 0, 0, 0, 0, nullptr},
};

namespace {

constexpr const char* kFbPath = "/dev/fb0";
constexpr const char* kFontFile = "ASC16.hzk";
constexpr uint32_t kGlyphW = 8;
constexpr uint32_t kGlyphH = 16;
constexpr size_t kFontBytes = 256 * kGlyphH;
constexpr uint32_t kMargin = 8;  // font pixels between the rectangle's edge and the text

// Alpha weights: pixels with the alpha bit are half transparent while shown.
constexpr uint8_t kShowAlpha1 = 127;
constexpr uint8_t kHideAlpha1 = 255;

struct FontScale {
    uint32_t u32Height;
    uint32_t u32Scale;
};
constexpr FontScale kScales[] = {{32, 2}, {64, 4}};  // any other height draws at 16

uint32_t font_scale(uint32_t u32Height)
{
    for (const FontScale& s : kScales)
        if (s.u32Height == u32Height) return s.u32Scale;
    return 1;
}

FbDevInfo* fb_dev(int32_t s32FbDev)
{
    if (s32FbDev < 0 || s32FbDev >= static_cast<int32_t>(sizeof g_stFbDevInfo / sizeof g_stFbDevInfo[0])) {
        printf("s32FbDev(%d) prar err!\n", s32FbDev);
        return nullptr;
    }
    return &g_stFbDevInfo[s32FbDev];
}

FbDevInfo* fb_open_dev(int32_t s32FbDev)
{
    FbDevInfo* p = fb_dev(s32FbDev);
    if (p != nullptr && !p->bOpen) {
        printf("s32FbDev(%d) not open!\n", s32FbDev);
        return nullptr;
    }
    return p;
}

FbDevInfo* fb_started_dev(int32_t s32FbDev)
{
    FbDevInfo* p = fb_open_dev(s32FbDev);
    if (p != nullptr && (!p->bStart || p->pu16MemAddr == nullptr)) {
        printf("s32FbDev(%d) not bStart!\n", s32FbDev);
        return nullptr;
    }
    return p;
}

bool fb_request(const FbDevInfo* p, unsigned long request, void* arg, const char* failText)
{
    if (box_dev_ioctl(p->s32Fd, request, arg) < 0) {
        puts(failText);
        return false;
    }
    return true;
}

bool fb_show(const FbDevInfo* p, uint32_t u32On)
{
    return fb_request(p, FBIOPUT_SHOW_HIFB, &u32On, "FBIOPUT_SHOW_HIFB failed!");
}

// Alpha on or off with the two weights; the other fields stay as read.
bool fb_alpha(const FbDevInfo* p, uint32_t bEnable, uint8_t u8Alpha1)
{
    FbAlpha stAlpha{};
    if (!fb_request(p, FBIOGET_ALPHA_HIFB, &stAlpha, "FBIOGET_ALPHA_HIFB failed!")) return false;
    stAlpha.bAlphaEnable = bEnable;
    stAlpha.u8Alpha0 = 0;
    stAlpha.u8Alpha1 = u8Alpha1;
    return fb_request(p, FBIOPUT_ALPHA_HIFB, &stAlpha, "FBIOPUT_ALPHA_HIFB failed!");
}

void fb_unmap(FbDevInfo* p)
{
    if (p->pu16MemAddr == nullptr) return;
    printf("[%s]munmap %p\n", __FUNCTION__, static_cast<void*>(p->pu16MemAddr));
    box_dev_munmap(p->pu16MemAddr, p->u32MemLen);
    p->pu16MemAddr = nullptr;
}

// A failed start leaves the device closed, so the next open starts afresh.
int fb_start_failed(FbDevInfo* p)
{
    fb_unmap(p);
    box_dev_close(p->s32Fd);
    p->s32Fd = -1;
    p->bOpen = 0;
    p->bStart = 0;
    return -1;
}

// The 256 glyphs, or false (printed) when the file is missing or short.
bool font_read(uint8_t (&au8Font)[kFontBytes])
{
    FILE* fp = fopen(kFontFile, "rb");
    if (fp == nullptr) {
        printf("Can't Open ASC32\n");
        return false;
    }
    const size_t n = fread(au8Font, 1, sizeof au8Font, fp);
    fclose(fp);
    if (n < sizeof au8Font) {
        printf("%s holds %zu bytes, a font needs %zu!\n", kFontFile, n, sizeof au8Font);
        return false;
    }
    return true;
}

// The drawable part of a started layer: its width and the rows that lie
// wholly inside both its height and the mapped memory. Every fill is clipped
// to it, with positions in 64 bits so that no sum wraps.
struct Canvas {
    uint16_t* pu16Mem;
    uint32_t u32Width;
    uint32_t u32Rows;

    void fill(uint64_t x, uint64_t y, uint64_t w, uint64_t h, uint16_t u16Color) const
    {
        if (x >= u32Width || y >= u32Rows) return;
        const uint64_t x1 = std::min<uint64_t>(x + w, u32Width);
        const uint64_t y1 = std::min<uint64_t>(y + h, u32Rows);
        for (uint64_t r = y; r < y1; ++r) {
            uint16_t* row = pu16Mem + static_cast<size_t>(r) * u32Width;
            std::fill(row + x, row + x1, u16Color);
        }
    }
};

Canvas canvas_of(const FbDevInfo* p)
{
    Canvas c{p->pu16MemAddr, p->u32Width, 0};
    if (p->u32Width > 0) c.u32Rows = std::min<uint32_t>(p->u32Height, p->u32MemLen / 2 / p->u32Width);
    return c;
}

// Glyph bits: row r is byte r, bit 7 the leftmost pixel; each set bit an
// s x s square of the text colour, zero bits left as they are.
void draw_glyph(const Canvas& c, const uint8_t* pu8Glyph, uint64_t x, uint64_t y, uint32_t s, uint16_t u16Color)
{
    for (uint32_t r = 0; r < kGlyphH; ++r) {
        const uint64_t py = y + static_cast<uint64_t>(r) * s;
        if (py >= c.u32Rows) return;
        for (uint32_t col = 0; col < kGlyphW; ++col)
            if (pu8Glyph[r] & (0x80u >> col)) c.fill(x + static_cast<uint64_t>(col) * s, py, s, s, u16Color);
    }
}

}  // namespace

int HI_FB_Open(int32_t s32FbDev)
{
    if (s32FbDev == 1) {
        puts("prar err!");
        return -1;
    }
    FbDevInfo* p = fb_dev(s32FbDev);
    if (p == nullptr) return -1;
    if (p->bOpen) return 0;
    int fd = box_dev_open(kFbPath, O_RDWR);
    if (fd < 0) {
        printf("open %s failed!\n", kFbPath);
        return -1;
    }
    p->s32Fd = fd;
    p->bOpen = 1;
    return 0;
}

int HI_FB_Start(int32_t s32FbDev, uint32_t u32Width, uint32_t u32Height)
{
    FbDevInfo* p = fb_open_dev(s32FbDev);
    if (p == nullptr) return -1;
    // A restart sizes the layer afresh: the old mapping goes first.
    fb_unmap(p);
    p->bStart = 0;
    if (!fb_show(p, 0)) return fb_start_failed(p);
    FbPoint stOrigin{0, 0};
    if (!fb_request(p, FBIOPUT_SCREEN_ORIGIN_HIFB, &stOrigin, "set screen original show position failed!"))
        return fb_start_failed(p);
    fb_var_screeninfo stVar{};
    if (!fb_request(p, FBIOGET_VSCREENINFO, &stVar, "Get variable screen info failed!")) return fb_start_failed(p);
    if (u32Height > UINT32_MAX / 2) {  // no virtual height holds twice of it
        puts("Put variable screen info failed!");
        return fb_start_failed(p);
    }
    stVar.xres = stVar.xres_virtual = u32Width;
    stVar.yres = u32Height;
    stVar.yres_virtual = 2 * u32Height;
    stVar.bits_per_pixel = 16;
    stVar.transp = fb_bitfield{15, 1, 0};
    stVar.red = fb_bitfield{10, 5, 0};
    stVar.green = fb_bitfield{5, 5, 0};
    stVar.blue = fb_bitfield{0, 5, 0};
    stVar.activate = FB_ACTIVATE_NOW;
    if (!fb_request(p, FBIOPUT_VSCREENINFO, &stVar, "Put variable screen info failed!")) return fb_start_failed(p);
    fb_fix_screeninfo stFix{};
    if (!fb_request(p, FBIOGET_FSCREENINFO, &stFix, "Get fix screen info failed!")) return fb_start_failed(p);
    p->u32Width = u32Width;
    p->u32Height = u32Height;
    p->u32Reserved = 0;
    p->u32MemLen = stFix.smem_len;
    p->u32LineLen = stFix.line_length;
    p->u32PhyAddr = static_cast<uint32_t>(stFix.smem_start);
    void* pMem = box_dev_mmap(p->s32Fd, p->u32MemLen);
    if (pMem == nullptr) {
        puts("mmap framebuffer failed!");
        return fb_start_failed(p);
    }
    p->pu16MemAddr = static_cast<uint16_t*>(pMem);
    printf("[%s]mmap %p,len=%d\n", __FUNCTION__, pMem, static_cast<int>(p->u32MemLen));
    memset(pMem, 0, p->u32MemLen);
    p->bStart = 1;
    return 0;
}

int HI_FB_Stop(int32_t s32FbDev)
{
    FbDevInfo* p = fb_dev(s32FbDev);
    if (p == nullptr) return -1;
    if (!p->bOpen) return 0;
    fb_unmap(p);
    // Not started from here on, whatever the hide says: nothing is mapped.
    p->bStart = 0;
    return fb_show(p, 0) ? 0 : -1;
}

int HI_FB_Show(int32_t s32FbDev)
{
    FbDevInfo* p = fb_open_dev(s32FbDev);
    if (p == nullptr) return -1;
    if (!fb_show(p, 1) || !fb_alpha(p, 1, kShowAlpha1)) return -1;
    return 0;
}

int HI_FB_Hide(int32_t s32FbDev)
{
    FbDevInfo* p = fb_started_dev(s32FbDev);
    if (p == nullptr) return -1;
    if (!fb_show(p, 0) || !fb_alpha(p, 0, kHideAlpha1)) return -1;
    memset(p->pu16MemAddr, 0, p->u32MemLen);
    return 0;
}

int HI_FB_SetTitle(int32_t s32FbDev, const FbTitle* pstTitle)
{
    FbDevInfo* p = fb_started_dev(s32FbDev);
    if (p == nullptr || pstTitle == nullptr) return -1;
    uint8_t au8Font[kFontBytes];
    if (!font_read(au8Font)) return -1;
    const Canvas c = canvas_of(p);
    const FbTitle& t = *pstTitle;
    c.fill(t.u32X, t.u32Y, t.u32Width, t.u32Height, t.u16BgColor);
    if (t.pstLines == nullptr) return 0;
    const uint32_t s = font_scale(t.u32FontHeight);
    const uint64_t x0 = static_cast<uint64_t>(t.u32X) + kMargin * s;
    const uint64_t y0 = static_cast<uint64_t>(t.u32Y) + kMargin * s;
    for (uint32_t i = 0; i < t.u32LineCnt; ++i) {
        const uint64_t y = y0 + static_cast<uint64_t>(kGlyphH) * s * i;
        if (y >= c.u32Rows) break;  // this line and the ones below are off the layer
        const FbTextLine& line = t.pstLines[i];
        const int32_t n = std::min(std::max(line.s32Count, 0), FB_TEXT_MAX);
        for (int32_t j = 0; j < n; ++j) {
            const uint64_t x = x0 + static_cast<uint64_t>(kGlyphW) * s * static_cast<uint32_t>(j);
            if (x >= c.u32Width) break;
            draw_glyph(c, &au8Font[line.au8Text[j] * kGlyphH], x, y, s, t.u16Color);
        }
    }
    return 0;
}
