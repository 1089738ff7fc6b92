// The media stand-in's decoding engine, video side: streams and the idle
// picture through the box's chain into the HDMI file, crop, rotation and
// the 240x240 snapshot, pause and clear, the OSD blend, the bounded queue,
// bad input, and the engine's threads stopping.
#ifdef BOX_MEDIA_ENGINE
#include "media_engine_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace {

constexpr uint32_t kBufFull = 0xA005800Fu;  // decoder: buffer full

// Threads of this process whose names the engine gives its threads, once
// the count has settled (a new thread names itself as it starts).
int engine_threads_now();
int engine_threads()
{
    int n = engine_threads_now();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int m = engine_threads_now();
        if (m == n && i >= 5) break;
        n = m;
    }
    return n;
}

int engine_threads_now()
{
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(f, name);
        for (const char* p : {"vdec", "adec", "ao", "standin_out"})
            if (name.rfind(p, 0) == 0) ++n;
    }
    closedir(d);
    return n;
}

// An H.264 SPS (id 0) that claims a picture of `mbs` x `mbs` macroblocks.
Bytes huge_sps(uint32_t mbs)
{
    std::vector<int> bits;
    auto u = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
    };
    auto ue = [&](uint32_t v) {
        const uint32_t x = v + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        u(0, len);
        u(x, len + 1);
    };
    u(66, 8);  // baseline
    u(0, 8);
    u(51, 8);  // level 5.1
    ue(0);     // sps id
    ue(0);     // log2 max frame num - 4
    ue(2);     // poc type
    ue(1);     // reference frames
    u(0, 1);
    ue(mbs - 1);  // width in macroblocks - 1
    ue(mbs - 1);  // height in map units - 1
    u(1, 1);      // frames only
    u(1, 1);      // direct 8x8
    u(0, 1);      // no cropping
    u(0, 1);      // no VUI
    u(1, 1);      // stop bit
    while (bits.size() % 8) bits.push_back(0);
    Bytes rbsp;
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t b = 0;
        for (int k = 0; k < 8; ++k) b = static_cast<uint8_t>(b << 1 | bits[i + k]);
        rbsp.push_back(b);
    }
    Bytes out = {0, 0, 0, 1, 0x67};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);  // emulation prevention
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(EngineTest, StreamsAndTheIdlePictureReachTheHdmiFile)
{
    standin_mirror(true);
    start_chain();
    add_decoder(0, 0);
    feed(0, nal_units(solid_stream("red", false)));
    Rgb out = hdmi();
    ASSERT_EQ(1920, out.w);
    ASSERT_EQ(1080, out.h);
    EXPECT_TRUE(near_colour(out, 960, 540, 255, 0, 0));
    StandinVoPicture pic = standin_vo_picture(0, 0);
    EXPECT_EQ(640u, pic.u32Width);
    EXPECT_EQ(0, pic.s32VdecChn);

    // The codec changes: the channel is made again for H.265.
    ASSERT_EQ(0, HI_Media_Vdec_DestroyChn(0));
    MediaVdecChnAttr h265{1, 1920, 1200};
    ASSERT_EQ(0, HI_Media_Vdec_CreateChn(0, &h265));
    feed(0, nal_units(solid_stream("blue", true)));
    EXPECT_TRUE(near_colour(hdmi(), 960, 540, 0, 0, 255));

    // The idle picture: its own JPEG channel in place of the stream's, sent
    // three times as the core does.
    ASSERT_EQ(0, HI_Media_Vdec_UnBindVpss(0, 0));
    add_decoder(1, 2);
    ASSERT_EQ(0, HI_Media_Vo_ClearChn(0, 0));
    const Bytes jpeg = solid_jpeg("yellow");
    feed(1, {jpeg, jpeg, jpeg});
    EXPECT_TRUE(near_colour(hdmi(), 960, 540, 255, 255, 0));
    EXPECT_EQ(1, standin_vo_picture(0, 0).s32VdecChn);

    // Each picture on the output is in the call log with its time, from
    // either decoder.
    standin_mirror(false);
    const std::string calls = readFile("/standin/calls.log");
    for (const char* src : {"src=0", "src=1"}) {
        const size_t at = calls.find(std::string("picture(dev=0 chn=0 ") + src + " n=");
        ASSERT_NE(std::string::npos, at) << src;
        EXPECT_NE(std::string::npos, calls.find(") = 0 t_us=", at)) << src;
    }
}

TEST_F(EngineTest, KeyPicturesWithParameterSetsBeforeEverySliceStayWhole)
{
    // Pictures of four slices, a key picture every five; the parameter sets
    // are repeated before every slice of a key picture, as an RTP payloader
    // that repeats them before each key unit sends them.
    start_chain();
    add_decoder(0, 0);
    const std::vector<Bytes> plain = nal_units(media(
        "slices.h264", "-f lavfi -i testsrc=s=640x360:r=25 -frames:v 20 -c:v libx264 -bf 0 -g 5 "
                       "-x264-params slices=4 -pix_fmt yuv420p -f h264"));
    std::vector<Bytes> units;
    Bytes sps, pps;
    int keySlices = 0;
    for (const Bytes& u : plain) {
        const int type = u[4] & 0x1F;
        if (type == 7) sps = u;
        if (type == 8) pps = u;
        if (type == 5 && (u[5] & 0x80) == 0) {  // a key picture's further slice
            units.push_back(sps);
            units.push_back(pps);
            ++keySlices;
        }
        units.push_back(u);
    }
    ASSERT_EQ(12, keySlices);
    StdoutCapture out;
    feed(0, units);
    const uint32_t frames = standin_vo_picture(0, 0).u32Frames;
    EXPECT_GE(frames, 17u);  // the last picture or two wait in the decoder
    EXPECT_LE(frames, 20u);
    EXPECT_EQ(std::string::npos, out.text().find("corrupt")) << out.text();
}

TEST_F(EngineTest, TheHdmiFileFollowsTheTransmitter)
{
    start_chain(0x0000FF);
    const std::string png = standin_hdmi_png_path();
    // The output thread writes it on its own while HDMI runs ...
    for (int i = 0; i < 40 && access(png.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(0, access(png.c_str(), F_OK));
    EXPECT_TRUE(near_colour(decode_image(read_bytes(png), AV_CODEC_ID_PNG), 10, 10, 0, 0, 255, 0));
    // ... removes it soon after the display goes ...
    standin_sink_unplug();
    standin_hdmi_wait_idle();
    for (int i = 0; i < 40 && access(png.c_str(), F_OK) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(0, access(png.c_str(), F_OK));
    EXPECT_FALSE(standin_hdmi_png_now());
    // ... and writes it again when it comes back. The user timing is 1920x1536.
    ASSERT_EQ(0, HI_Media_Vo_Stop(0));
    MediaVoAttr user{0x0000FF, 27, 48000, 1};
    ASSERT_EQ(0, HI_Media_Vo_Start(0, &user));
    standin_sink_plug(true);
    standin_hdmi_wait_idle();
    Rgb out = hdmi();
    EXPECT_EQ(1920, out.w);
    EXPECT_EQ(1536, out.h);
    // When the box ends, its output ends: no picture is left behind.
    ASSERT_EQ(0, access(png.c_str(), F_OK));
    standin_shutdown();
    EXPECT_NE(0, access(png.c_str(), F_OK));
}

TEST_F(EngineTest, GroupsCropRotateAndScaleForTheSnapshot)
{
    start_chain();
    add_decoder(1, 2);
    // Left half red, right half blue.
    const Bytes halves = media("halves.jpg", "-f lavfi -i color=c=red:s=160x180,pad=w=320:h=180:x=0:y=0:color=blue "
                                             "-frames:v 1 -pix_fmt yuvj420p -q:v 2");
    struct Case {
        const char* name;
        MediaCropRect crop;
        uint32_t rotate;
        uint32_t w, h;  // picture on the output
    } cases[] = {
        {"whole", {0, 0, 0, 1000, 1000}, 0, 320, 180},
        {"right half", {1, 500, 0, 500, 1000}, 0, 160, 180},
        {"a third, edges rounded to even", {1, 0, 0, 333, 333}, 0, 106, 58},
        {"rotated 90", {0, 0, 0, 1000, 1000}, 1, 180, 320},
        {"rotated 270", {0, 0, 0, 1000, 1000}, 3, 180, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, HI_Media_Vpss_SetCrop(0, &c.crop));
        ASSERT_EQ(0, HI_MPI_VDEC_SetRotate(1, c.rotate));
        feed(1, {halves});
        StandinVoPicture pic = standin_vo_picture(0, 0);
        EXPECT_EQ(c.w, pic.u32Width);
        EXPECT_EQ(c.h, pic.u32Height);
        Rgb out = hdmi();
        if (std::string(c.name) == "right half") {
            EXPECT_TRUE(near_colour(out, 960, 540, 0, 0, 255));
        }
        if (std::string(c.name) == "whole") {
            EXPECT_TRUE(near_colour(out, 480, 540, 255, 0, 0));
            EXPECT_TRUE(near_colour(out, 1440, 540, 0, 0, 255));
        }
        if (c.rotate == 1) {  // clockwise: the left half goes to the top
            EXPECT_TRUE(near_colour(out, 960, 270, 255, 0, 0));
            EXPECT_TRUE(near_colour(out, 960, 810, 0, 0, 255));
        }
        if (c.rotate == 3) {
            EXPECT_TRUE(near_colour(out, 960, 270, 0, 0, 255));
            EXPECT_TRUE(near_colour(out, 960, 810, 255, 0, 0));
        }
    }
}

TEST_F(EngineTest, SnapshotIsA240JpegOfTheStream)
{
    start_chain();
    add_decoder(0, 0);
    ASSERT_EQ(0, HI_MEDIA_Venc_RegisterNotify([](int, MpiVencStream* s) { return HI_Media_Save_SnapShot(s); }));
    const std::vector<Bytes> units = nal_units(solid_stream("red", false));
    // The stream plays on while the snapshot trigger binds decoder 0 to group 1.
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop) {
            for (const Bytes& u : units) {
                MpiVdecStream s{u.data(), static_cast<uint32_t>(u.size()), 0, 0, 0};
                while (!stop && HI_MPI_VDEC_SendStream(0, &s, 0) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    ASSERT_EQ(0, HI_Media_Vdec_BindVpss(0, 1));
    const int r = HI_Media_VENC_SnapProcess(0);
    stop = true;
    feeder.join();
    ASSERT_EQ(0, r);
    EXPECT_EQ(0, HI_Media_Vdec_UnBindVpss(0, 1));
    EXPECT_EQ(1, g_snap_file.load());
    Rgb snap = decode_image(read_bytes(real("/tmp/snap.jpg")), AV_CODEC_ID_MJPEG);
    EXPECT_EQ(240, snap.w);
    EXPECT_EQ(240, snap.h);
    EXPECT_TRUE(near_colour(snap, 120, 120, 255, 0, 0));
}

TEST_F(EngineTest, PauseFreezesClearAllShowsTheBackground)
{
    start_chain(0x00FF00);
    add_decoder(1, 2);
    const Bytes red = solid_jpeg("red"), blue = solid_jpeg("blue");
    feed(1, {red});
    EXPECT_TRUE(near_colour(hdmi(), 960, 540, 255, 0, 0));
    ASSERT_EQ(0, HI_Media_VoPause(0, 0));
    feed(1, {blue});
    EXPECT_TRUE(near_colour(hdmi(), 960, 540, 255, 0, 0)) << "paused";
    EXPECT_EQ(0, HI_Media_Vo_ClearChn2(0, 0));
    EXPECT_TRUE(near_colour(hdmi(), 960, 540, 255, 0, 0)) << "clear-keep";
    ASSERT_EQ(0, HI_Media_VoResume(0, 0));
    feed(1, {blue});
    EXPECT_TRUE(near_colour(hdmi(), 960, 540, 0, 0, 255));
    EXPECT_EQ(0, HI_Media_Vo_ClearChn(0, 0));
    EXPECT_TRUE(near_colour(hdmi(), 960, 540, 0, 255, 0)) << "clear-all";
    feed(1, {red});
    EXPECT_TRUE(near_colour(hdmi(), 960, 540, 255, 0, 0));
}

TEST_F(EngineTest, OsdPixelsBlendAtHalfStrengthWhileShown)
{
    start_chain();
    add_decoder(1, 2);
    feed(1, {solid_jpeg("blue")});
    int fd = box_dev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    fb_var_screeninfo var{};
    ASSERT_EQ(0, box_dev_ioctl(fd, FBIOGET_VSCREENINFO, &var));
    var.xres = var.xres_virtual = 1920;
    var.yres = 1080;
    var.yres_virtual = 2160;
    ASSERT_EQ(0, box_dev_ioctl(fd, FBIOPUT_VSCREENINFO, &var));
    fb_fix_screeninfo fix{};
    ASSERT_EQ(0, box_dev_ioctl(fd, FBIOGET_FSCREENINFO, &fix));
    EXPECT_EQ(1920u * 2, fix.line_length);
    auto* fb = static_cast<uint16_t*>(box_dev_mmap(fd, fix.smem_len));
    ASSERT_NE(nullptr, fb);
    for (int y = 100; y < 200; ++y)
        for (int x = 100; x < 200; ++x) {
            fb[y * 1920 + x] = 0xFFFF;        // white with the alpha bit
            fb[y * 1920 + x + 300] = 0x7C00;  // red without it
        }
    // Shown as the OSD shows it: alpha 0 = 0, alpha 1 = 127.
    uint32_t on = 1;
    ASSERT_EQ(0, box_dev_ioctl(fd, FBIOPUT_SHOW_HIFB, &on));
    FbAlpha alpha{};
    ASSERT_EQ(0, box_dev_ioctl(fd, FBIOGET_ALPHA_HIFB, &alpha));
    alpha.bAlphaEnable = 1;
    alpha.u8Alpha0 = 0;
    alpha.u8Alpha1 = 127;
    ASSERT_EQ(0, box_dev_ioctl(fd, FBIOPUT_ALPHA_HIFB, &alpha));
    Rgb out = hdmi();
    EXPECT_TRUE(near_colour(out, 150, 150, 127, 127, 255, 6)) << "half white over blue";
    EXPECT_TRUE(near_colour(out, 450, 150, 0, 0, 255)) << "no alpha bit: transparent";
    EXPECT_TRUE(near_colour(out, 960, 540, 0, 0, 255));
    on = 0;
    ASSERT_EQ(0, box_dev_ioctl(fd, FBIOPUT_SHOW_HIFB, &on));
    EXPECT_TRUE(near_colour(hdmi(), 150, 150, 0, 0, 255)) << "hidden";
    box_dev_munmap(fb, fix.smem_len);
    box_dev_close(fd);
}

TEST_F(EngineTest, QueueIsTheStreamBufferAndResetDropsIt)
{
    start_chain();
    add_decoder(0, 0, 640, 360);  // a stream buffer of 640 x 360 x 2 bytes
    standin_vdec_hold(0, true);
    // IDR slices that each begin a picture; a parameter set and a picture's
    // second slice begin none.
    Bytes unit(10000, 0x55);
    unit[0] = unit[1] = unit[2] = 0;
    unit[3] = 1;
    unit[4] = 0x65;
    unit[5] = 0x88;
    for (const Bytes& other : {Bytes{0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1f}, Bytes{0, 0, 1, 0x65, 0x00, 0xf0, 0x88}}) {
        MpiVdecStream o{other.data(), static_cast<uint32_t>(other.size()), 0, 0, 0};
        ASSERT_EQ(0, HI_MPI_VDEC_SendStream(0, &o, 0));
    }
    MpiVdecStream s{unit.data(), static_cast<uint32_t>(unit.size()), 0, 0, 0};
    int accepted = 0;
    int32_t r;
    while ((r = HI_MPI_VDEC_SendStream(0, &s, 0)) == 0 && accepted < 1000) ++accepted;
    EXPECT_EQ(kBufFull, static_cast<uint32_t>(r));
    EXPECT_EQ(45, accepted);  // 460800 bytes hold those and 45 slices with their keeping
    EXPECT_EQ(45, HI_Media_Vdec_QueryFrmInVdec(0));
    EXPECT_EQ(0, HI_Media_Vdec_SendStream(0, &s));  // the wrapper hides the refusal
    ASSERT_EQ(0, HI_Media_Vdec_ClearChn(0));
    EXPECT_EQ(0, HI_Media_Vdec_QueryFrmInVdec(0));
    standin_vdec_hold(0, false);
    feed(0, nal_units(solid_stream("red", false)));
    EXPECT_TRUE(near_colour(hdmi(), 960, 540, 255, 0, 0));
}

TEST_F(EngineTest, BadInputIsDroppedWithOneLinePerKind)
{
    start_chain();
    const std::vector<Bytes> good = nal_units(solid_stream("red", false));
    std::mt19937 rng(15);
    std::vector<Bytes> cut, flipped, garbage;
    for (const Bytes& u : good) {
        cut.emplace_back(u.begin(), u.begin() + static_cast<long>(std::max<size_t>(5, u.size() / 2)));
        Bytes f = u;
        for (size_t i = 5; i < f.size(); ++i)
            if (rng() % 50 == 0) f[i] ^= static_cast<uint8_t>(1u << (rng() % 8));
        flipped.push_back(f);
        Bytes g(1 + rng() % 3000);
        for (auto& b : g) b = static_cast<uint8_t>(rng());
        garbage.push_back(g);
    }
    std::vector<Bytes> huge = {huge_sps(512)};
    huge.insert(huge.end(), good.begin() + 1, good.end());
    const Bytes jpeg = solid_jpeg("blue");
    const Bytes halfJpeg(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
    struct Case {
        const char* name;
        uint32_t codec, w, h;
        std::vector<Bytes> units;
        const char* line;  // printed once, if given
    } cases[] = {
        {"cut units", 0, 1920, 1200, cut, nullptr},
        {"bit flips", 0, 1920, 1200, flipped, nullptr},
        {"garbage", 0, 1920, 1200, garbage, nullptr},
        {"huge SPS", 0, 1920, 1200, huge, nullptr},
        {"JPEG cut in half", 2, 1920, 1200, {halfJpeg, halfJpeg}, nullptr},
        {"larger than the channel", 0, 320, 180, good, "larger than the channel"},
    };
    ASSERT_EQ(0, HI_Media_Vdec_BindVpss(0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HI_Media_Vdec_DestroyChn(0);
        MediaVdecChnAttr a{c.codec, c.w, c.h};
        ASSERT_EQ(0, HI_Media_Vdec_CreateChn(0, &a));
        ASSERT_EQ(0, HI_Media_Vo_ClearChn(0, 0));
        StdoutCapture out;
        feed(0, c.units);
        feed(0, c.units);
        const std::string text = out.text();
        if (c.line != nullptr) {
            EXPECT_EQ(1, count(text, c.line)) << text;
            EXPECT_FALSE(standin_vo_picture(0, 0).bShown);
            continue;
        }
        // The channel goes on: a good picture after the bad ones is shown.
        if (c.codec == 2) {
            feed(0, {jpeg});
            EXPECT_TRUE(near_colour(hdmi(), 960, 540, 0, 0, 255));
        } else {
            feed(0, good);
            EXPECT_TRUE(near_colour(hdmi(), 960, 540, 255, 0, 0));
        }
        EXPECT_LE(count(text, "standin:"), 4) << text;
    }
}

TEST_F(EngineTest, EngineThreadsStopOnSystemExitAndReset)
{
    start_chain();
    add_decoder(0, 0);
    MediaVdecChnAttr jpeg{2, 1920, 1200};
    ASSERT_EQ(0, HI_Media_Vdec_CreateChn(1, &jpeg));
    MediaAoAttr ao{48000, 48000, MPI_AUDIO_BIT_WIDTH_16, MPI_AUDIO_SOUND_STEREO, 1024};
    ASSERT_EQ(0, HI_Media_Ao_start(1, &ao));
    ASSERT_EQ(0, HI_Media_Adec_CreateChn(0, 1));
    // vdec0 (with libavcodec's own threads, named after it), vdec1, standin_out,
    // ao1, adec0.
    EXPECT_GE(engine_threads(), 5);
    ASSERT_EQ(0, HI_MPI_SYS_Exit());
    EXPECT_EQ(0, engine_threads());
    // Used again, they come back; the reset ends them for good.
    ASSERT_EQ(0, HI_Media_Vdec_UnBindVpss(0, 0));
    ASSERT_EQ(0, HI_Media_Vdec_BindVpss(1, 0));
    feed(1, {solid_jpeg("red")});
    EXPECT_GE(engine_threads(), 2);
    standin_reset();
    EXPECT_EQ(0, engine_threads());
    EXPECT_FALSE(standin_engine_on());
}

#endif
