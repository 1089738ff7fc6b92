// The snapshot end to end on a real link (tools/netns-run --veth): the box
// binary with the media stand-in's engine on plays a simulated encoder's red
// picture, and tools/snap-get on the peer end fetches its 240x240 JPEG; once
// the encoder is gone and the idle picture shows, nothing is served. The
// test thread only; the box and the encoder are child processes.
#include "box_fixture.h"
#include "e2e/ipdecoder_process.h"
#include "e2e/veth_box_test.h"
#include "e2e/sim_encoder.h"
#include "run_command.h"

#include "platform/media_standin.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using e2e::peer_netns;
using e2e::SimEncoder;

namespace {

class IpdecoderSnapshotTest : public e2e::VethBoxTest {
protected:
    // tools/snap-get from the peer end into `out`: true when it wrote a picture.
    bool snapGet(const std::string& out, std::string* pMsg) const
    {
        int st = -1;
        *pMsg = run_command(std::string("nsenter --net=") + peer_netns() + " " + BOX_SOURCE_DIR +
                                "/tools/snap-get " + boxAddr() + " '" + out + "' 2>&1",
                            &st);
        return st == 0;
    }
};

}  // namespace

TEST_F(IpdecoderSnapshotTest, PlayingBoxServesItsSnapshotUntilTheIdlePicture)
{
    writeFile("/etc/app.ini", "[matrixattr]\nvideomatrixid = 0\n");
    const std::string idle = real("/mnt/mtd/Video-over-IP.jpg");
    ASSERT_EQ(0, system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=yellow:s=1920x1080 -frames:v 1 "
                         "-pix_fmt yuvj420p -q:v 4 '" + idle + "'").c_str()));
    SimEncoder enc(m_root, 12, {"--video", "h264", "--size", "640x360", "--color", "ff0000"});
    ASSERT_TRUE(enc.waitReady(60)) << enc.output();

    ASSERT_NO_FATAL_FAILURE(startBox(true));
    std::string msg;
    EXPECT_FALSE(snapGet(m_root + "/none.jpg", &msg)) << "no stream, no picture: " << msg;

    matrixSet(12);
    const std::string out = m_root + "/snap-got.jpg";
    bool got = false;
    for (int i = 0; i < 20 && !got; ++i) got = snapGet(out, &msg);  // each try waits up to 2 s
    ASSERT_TRUE(got) << msg << boxLog();
    EXPECT_EQ(run_command("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + out + "'"),
              "240,240\n");
    if (standin_engine_available()) {
        // The centre pixel, decoded by ffmpeg.
        const std::string px = run_command("ffmpeg -nostdin -loglevel error -i '" + out +
                                   "' -vf crop=2:2:119:119 -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
        ASSERT_EQ(px.size(), 12u);
        EXPECT_GT(static_cast<uint8_t>(px[0]), 200);
        EXPECT_LT(static_cast<uint8_t>(px[1]), 60);
        EXPECT_LT(static_cast<uint8_t>(px[2]), 60);
    }

    // The encoder goes, the idle picture comes and takes the snapshot with it.
    enc.stop();
    bool gone = false;
    for (int i = 0; i < 40 && !gone; ++i) {
        gone = !snapGet(m_root + "/after.jpg", &msg);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(gone) << boxLog();
    EXPECT_FALSE(snapGet(m_root + "/after.jpg", &msg)) << "still nothing: " << msg;

    stopBox();
}

// SIGINT while a stream plays and snapshots are taken every 1.5 s: the box's
// own shut-down (from noticing the signal to its last step, as it reports
// it) stays within 1 s, which a snapshot waiting out its 2 s for a picture
// of a stream already stopped would break.
TEST_F(IpdecoderSnapshotTest, SigintWhilePlayingEndsWithinASecond)
{
    writeFile("/etc/app.ini", "[matrixattr]\nvideomatrixid = 0\n");
    SimEncoder enc(m_root, 12, {"--video", "h264", "--size", "640x360"});
    ASSERT_TRUE(enc.waitReady(60)) << enc.output();
    ASSERT_NO_FATAL_FAILURE(startBox(true));
    matrixSet(12);
    // A snapshot served: the stream plays, and the next one is due.
    std::string msg;
    bool got = false;
    for (int i = 0; i < 20 && !got; ++i) got = snapGet(m_root + "/snap-got.jpg", &msg);
    ASSERT_TRUE(got) << msg << boxLog();

    kill(m_box, SIGINT);
    EXPECT_EQ(0, e2e::wait_exit(m_box, 30)) << boxLog();
    m_box = -1;
    const std::string log = boxLog();
    const size_t at = log.find("ipdecoder: stopped in ");
    ASSERT_NE(at, std::string::npos) << log;
    const int ms = atoi(log.c_str() + at + 22);
    EXPECT_LE(ms, 1000) << log.substr(log.find("ipdecoder: stopping"));
}
