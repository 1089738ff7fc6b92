// The OSD as the HDMI output shows it, end to end (tools/netns-run --veth):
// the box binary with the media stand-in's decoding engine on, a solid
// idle picture and no encoder. $BOX_ROOT/standin/hdmi.png differs from the
// picture's colour inside the info and status blocks only, and the ID block
// appears after "config set osd". The test thread only; the box is a child
// process.
#include "box_fixture.h"
#include "e2e/ipdecoder_process.h"
#include "e2e/png_read.h"
#include "e2e/veth_box_test.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef BOX_MEDIA_ENGINE
namespace {

struct Box {
    int x, y, w, h;
    bool holds(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// The blocks at 1920x1080: info, status and ID.
constexpr Box kInfo{1280, 900, 230, 90};
constexpr Box kStatus{320, 948, 280, 40};
constexpr Box kId{0, 0, 200, 64};

bool near(const uint8_t* p, int r, int g, int b)
{
    return std::abs(p[0] - r) <= 40 && std::abs(p[1] - g) <= 40 && std::abs(p[2] - b) <= 40;
}

class IpdecoderOsdTest : public e2e::VethBoxTest {
protected:
    // The newest whole hdmi.png, waited for up to `seconds`.
    bool picture(e2e::RgbPicture* pPic, int seconds)
    {
        for (int i = 0; i < seconds * 5; ++i) {
            if (e2e::png_read(m_root + "/standin/hdmi.png", pPic) && pPic->w == 1920 && pPic->h == 1080) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    // Pixels away from yellow inside and outside the blocks in `boxes`.
    std::pair<size_t, size_t> differing(const e2e::RgbPicture& pic, std::initializer_list<Box> boxes)
    {
        size_t inside = 0, outside = 0;
        for (int y = 0; y < pic.h; ++y)
            for (int x = 0; x < pic.w; ++x) {
                if (near(pic.at(x, y), 255, 255, 0)) continue;
                bool in = false;
                for (const Box& b : boxes) in |= b.holds(x, y);
                ++(in ? inside : outside);
            }
        return {inside, outside};
    }
};

}  // namespace

TEST_F(IpdecoderOsdTest, TheBlocksShowOverTheIdlePicture)
{
    writeFile("/etc/app.ini", "[netattr]\nip = 169.254.100.1\ngateway = 169.254.100.2\n");
    const std::string idle = real("/mnt/mtd/Video-over-IP.jpg");
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=yellow:s=1920x1080 -frames:v 1 "
                            "-pix_fmt yuvj420p -q:v 4 '" + idle + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
    ASSERT_NO_FATAL_FAILURE(startBox(true));

    // The idle picture with the info and status blocks (the output shows
    // black until the idle picture is decoded).
    e2e::RgbPicture pic;
    std::pair<size_t, size_t> d{0, 0};
    for (int i = 0; i < 60 && (d.first < 500 || d.second != 0); ++i) {
        ASSERT_TRUE(picture(&pic, 15)) << boxLog();
        d = differing(pic, {kInfo, kStatus});
        if (d.first < 500 || d.second != 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_GT(d.first, 500u) << boxLog();
    EXPECT_EQ(d.second, 0u);
    size_t idBefore = 0;
    for (int y = kId.y; y < kId.y + kId.h; ++y)
        for (int x = kId.x; x < kId.x + kId.w; ++x) idBefore += !near(pic.at(x, y), 255, 255, 0);
    EXPECT_EQ(idBefore, 0u);

    // osdmode 1: the ID block's area changes within 2 s.
    ctl("config set osd", "{\"osd\": 1}");
    size_t idAfter = 0;
    for (int i = 0; i < 10 && idAfter == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!picture(&pic, 1)) continue;
        for (int y = kId.y; y < kId.y + kId.h; ++y)
            for (int x = kId.x; x < kId.x + kId.w; ++x) idAfter += !near(pic.at(x, y), 255, 255, 0);
    }
    EXPECT_GT(idAfter, 100u) << boxLog();
    stopBox();
}
#endif
