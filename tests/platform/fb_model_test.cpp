// The host model of the OSD framebuffer "/dev/fb0" in the device seam: the
// requests the fb module issues, shared memory across opens, and the view the
// media stand-in's output blends.
#include "box_fixture.h"

#include "platform/box_dev.h"

#include <fcntl.h>

class FbModelTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        box_fb_host_reset();
    }
};

TEST_F(FbModelTest, RequestsSizeShowAndAlphaTheLayer)
{
    int fd = box_dev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    fb_var_screeninfo var{};
    ASSERT_EQ(0, box_dev_ioctl(fd, FBIOGET_VSCREENINFO, &var));
    EXPECT_EQ(16u, var.bits_per_pixel);
    EXPECT_EQ(15u, var.transp.offset);

    // Sizes the memory cannot hold, or another depth, are refused as the
    // driver refuses them; the layer keeps its size.
    fb_var_screeninfo bad = var;
    bad.xres = bad.xres_virtual = 4096;
    bad.yres = 2160;
    bad.yres_virtual = 4320;
    EXPECT_EQ(-1, box_dev_ioctl(fd, FBIOPUT_VSCREENINFO, &bad));
    EXPECT_EQ(EINVAL, errno);
    bad = var;
    bad.bits_per_pixel = 32;
    EXPECT_EQ(-1, box_dev_ioctl(fd, FBIOPUT_VSCREENINFO, &bad));

    var.xres = var.xres_virtual = 1280;
    var.yres = 720;
    var.yres_virtual = 1440;
    ASSERT_EQ(0, box_dev_ioctl(fd, FBIOPUT_VSCREENINFO, &var));
    fb_fix_screeninfo fix{};
    ASSERT_EQ(0, box_dev_ioctl(fd, FBIOGET_FSCREENINFO, &fix));
    EXPECT_EQ(1280u * 2, fix.line_length);
    EXPECT_EQ(BOX_FB_MEM, fix.smem_len);

    FbPoint origin{0, 0};
    EXPECT_EQ(0, box_dev_ioctl(fd, FBIOPUT_SCREEN_ORIGIN_HIFB, &origin));
    uint32_t on = 1;
    ASSERT_EQ(0, box_dev_ioctl(fd, FBIOPUT_SHOW_HIFB, &on));
    FbAlpha alpha{};
    ASSERT_EQ(0, box_dev_ioctl(fd, FBIOGET_ALPHA_HIFB, &alpha));
    alpha.bAlphaEnable = 1;
    alpha.u8Alpha0 = 0;
    alpha.u8Alpha1 = 127;
    ASSERT_EQ(0, box_dev_ioctl(fd, FBIOPUT_ALPHA_HIFB, &alpha));
    EXPECT_EQ(-1, box_dev_ioctl(fd, 0x4680, &on));  // a request the model does not know
    EXPECT_EQ(ENOTTY, errno);

    // Every open maps the same memory; the view is the visible layer.
    int fd2 = box_dev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd2, 0);
    auto* a = static_cast<uint16_t*>(box_dev_mmap(fd, fix.smem_len));
    auto* b = static_cast<uint16_t*>(box_dev_mmap(fd2, fix.smem_len));
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    a[10 * 1280 + 20] = 0xFFFF;
    EXPECT_EQ(0xFFFF, b[10 * 1280 + 20]);
    std::vector<uint16_t> px;
    BoxFbHostView v = box_fb_host_view(&px);
    EXPECT_TRUE(v.bShown);
    EXPECT_EQ(127, v.stAlpha.u8Alpha1);
    EXPECT_EQ(1280u, v.u32Width);
    EXPECT_EQ(720u, v.u32Height);
    ASSERT_EQ(size_t{1280} * 720, px.size());
    EXPECT_EQ(0xFFFF, px[10 * 1280 + 20]);

    // The reset zeroes the memory under the open mappings.
    box_fb_host_reset();
    EXPECT_EQ(0, a[10 * 1280 + 20]);
    EXPECT_FALSE(box_fb_host_view().bShown);
    box_dev_munmap(a, fix.smem_len);
    box_dev_munmap(b, fix.smem_len);
    EXPECT_EQ(0, box_dev_close(fd));
    EXPECT_EQ(0, box_dev_close(fd2));
    EXPECT_EQ(-1, box_dev_ioctl(fd, FBIOGET_VSCREENINFO, &var));  // closed: no longer the model's
}
