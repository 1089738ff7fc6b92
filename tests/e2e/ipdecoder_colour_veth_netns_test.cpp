// What the box would put on HDMI, end to end on a real link (tools/netns-run
// --veth): the box binary with the media stand-in's decoding engine on, two
// simulated encoders with solid colours on the peer end, "matrix set" sent
// with tools/ctl, and the centre of $BOX_ROOT/standin/hdmi.png following the
// chosen encoder and the idle picture. The test thread only; the box and the
// encoders are child processes.
#include "box_fixture.h"
#include "e2e/ipdecoder_process.h"
#include "e2e/png_read.h"
#include "e2e/sim_encoder.h"
#include "e2e/veth_box_test.h"

#include "platform/box_net.h"
#include "platform/media_standin.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using e2e::peer_netns;
using e2e::SimEncoder;
using e2e::spawn;
using e2e::wait_exit;

#ifdef BOX_MEDIA_ENGINE
namespace {

// The centre pixel of a PNG file; false when there is no whole file.
bool png_centre(const std::string& path, std::array<int, 3>& rgb)
{
    e2e::RgbPicture pic;
    if (!e2e::png_read(path, &pic)) return false;
    const uint8_t* p = pic.at(pic.w / 2, pic.h / 2);
    rgb = {p[0], p[1], p[2]};
    return true;
}

class IpdecoderColourTest : public e2e::VethBoxTest {
protected:
    // Waits up to `seconds` for the centre of hdmi.png to be within 24 of
    // (r, g, b) on every channel.
    ::testing::AssertionResult centreBecomes(int seconds, int r, int g, int b)
    {
        std::array<int, 3> last{-1, -1, -1};
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            std::array<int, 3> px{};
            if (png_centre(m_root + "/standin/hdmi.png", px)) {
                last = px;
                if (std::abs(px[0] - r) <= 24 && std::abs(px[1] - g) <= 24 && std::abs(px[2] - b) <= 24)
                    return ::testing::AssertionSuccess();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < end);
        return ::testing::AssertionFailure() << "centre " << last[0] << "," << last[1] << "," << last[2]
                                             << ", want " << r << "," << g << "," << b;
    }
};

}  // namespace

TEST_F(IpdecoderColourTest, HdmiShowsTheChosenEncoderThenTheIdlePicture)
{
    // The box puts its configured address on "eth0" at start: the runner's.
    writeFile("/etc/app.ini",
              "[matrixattr]\nvideomatrixid = 0\n[netattr]\nip = 169.254.100.1\ngateway = 169.254.100.2\n");
    const std::string idle = real("/mnt/mtd/Video-over-IP.jpg");
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=yellow:s=1920x1080 -frames:v 1 "
                            "-pix_fmt yuvj420p -q:v 4 '" + idle + "'";
    ASSERT_EQ(0, system(cmd.c_str()));

    SimEncoder enc12(m_root, 12, {"--video", "h264", "--size", "640x360", "--color", "ff0000"});
    SimEncoder enc13(m_root, 13, {"--video", "h265", "--size", "640x360", "--color", "0000ff"});
    ASSERT_TRUE(enc12.waitReady(60)) << enc12.output();
    ASSERT_TRUE(enc13.waitReady(60)) << enc13.output();

    ASSERT_NO_FATAL_FAILURE(startBox(true));
    // No source yet: the idle picture.
    EXPECT_TRUE(centreBecomes(15, 255, 255, 0)) << boxLog();

    matrixSet(12);
    EXPECT_TRUE(centreBecomes(10, 255, 0, 0)) << boxLog() << enc12.output();
    matrixSet(13);
    EXPECT_TRUE(centreBecomes(10, 0, 0, 255)) << boxLog() << enc13.output();
    enc13.stop();
    EXPECT_TRUE(centreBecomes(15, 255, 255, 0)) << boxLog();

    stopBox();
}
#endif
