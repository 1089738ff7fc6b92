// Fixture of the media stand-in's decoding engine tests: a fresh box root and
// stand-in with the engine on, media made by ffmpeg in the box root, the
// decode chain built through the media wrappers, and readers for what the
// engine writes (PNG, JPEG, WAV). Test thread plus the engine's threads.
#pragma once
#include "support/box_fixture.h"

#include "modules/Media.h"
#include "platform/box_dev.h"
#include "platform/le_codec.h"
#include "platform/media_standin.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct Rgb {
    int w = 0, h = 0;
    Bytes px;  // RGB24, row by row
    const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 3]; }
};

// Within `tol` of (r, g, b) on every channel.
inline ::testing::AssertionResult near_colour(const Rgb& img, int x, int y, int r, int g, int b, int tol = 24)
{
    if (x < 0 || y < 0 || x >= img.w || y >= img.h) return ::testing::AssertionFailure() << "outside the picture";
    const uint8_t* p = img.at(x, y);
    if (std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << int{p[0]} << "," << int{p[1]}
                                         << "," << int{p[2]} << ", want " << r << "," << g << "," << b;
}

inline Bytes read_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A PNG or JPEG file decoded to RGB24 by libavcodec; w = 0 when it does not
// decode.
inline Rgb decode_image(const Bytes& file, AVCodecID id)
{
    Rgb out;
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    if (ctx != nullptr && avcodec_open2(ctx, codec, nullptr) == 0 && !file.empty()) {
        pkt->data = const_cast<uint8_t*>(file.data());
        pkt->size = static_cast<int>(file.size());
        if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, f) == 0) {
            out.w = f->width;
            out.h = f->height;
            out.px.resize(static_cast<size_t>(out.w) * out.h * 3);
            SwsContext* s = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                           f->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
            uint8_t* dst[4] = {out.px.data(), nullptr, nullptr, nullptr};
            int stride[4] = {out.w * 3, 0, 0, 0};
            if (s != nullptr) sws_scale(s, f->data, f->linesize, 0, f->height, dst, stride);
            sws_freeContext(s);
        }
        pkt->data = nullptr;
        pkt->size = 0;
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

// NAL units of an Annex B stream, each with its 4-byte start code, as the
// stream client hands them over.
inline std::vector<Bytes> nal_units(const Bytes& s)
{
    std::vector<size_t> starts;  // first byte after each start code
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
    std::vector<Bytes> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (end > starts[k] && s[end - 1] == 0) --end;  // the next code's leading zero
        Bytes u = {0, 0, 0, 1};
        u.insert(u.end(), s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
        out.push_back(std::move(u));
    }
    return out;
}

struct Wav {
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> left;
};

inline Wav read_wav(const std::string& path)
{
    Wav w;
    Bytes b = read_bytes(path);
    uint32_t dataLen = 0;
    if (b.size() < 44 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 36, "data", 4) != 0) return w;
    le_get_u16(b.data(), b.size(), 22, w.channels);
    le_get_u32(b.data(), b.size(), 24, w.rate);
    le_get_u32(b.data(), b.size(), 40, dataLen);
    const size_t frame = static_cast<size_t>(w.channels) * 2;
    if (frame == 0) return w;
    const size_t n = std::min<size_t>(dataLen, b.size() - 44) / frame;
    for (size_t i = 0; i < n; ++i) {
        uint16_t v = 0;
        le_get_u16(b.data(), b.size(), 44 + i * frame, v);
        w.left.push_back(static_cast<int16_t>(v));
    }
    return w;
}

class EngineTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        if (!standin_engine_available()) GTEST_SKIP() << "this build has no decoding engine";
        Media_RegisterVideoOutputGetter(nullptr);
        HI_MEDIA_Venc_RegisterNotify(nullptr);
        Media_Adec_AacOnceReset();
        box_fb_host_reset();
        standin_engine(true);
    }

    // ffmpeg's output for `args` (inputs, codec and format), made once per
    // test in the box root.
    Bytes media(const std::string& name, const std::string& args) const
    {
        const std::string path = m_root + "/" + name;
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y " + args + " '" + path + "'";
        EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
        return read_bytes(path);
    }
    // A solid-colour H.264 (x264, no B-frames) or H.265 elementary stream.
    Bytes solid_stream(const std::string& colour, bool h265, int w = 640, int h = 360, int frames = 12) const
    {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        const std::string codec = h265 ? "-c:v libx265 -x265-params log-level=error -f hevc"
                                       : "-c:v libx264 -bf 0 -f h264";
        return media(colour + "_" + size + (h265 ? ".h265" : ".h264"),
                     "-f lavfi -i color=c=" + colour + ":s=" + size + ":r=25 -frames:v " + std::to_string(frames) +
                         " -pix_fmt yuv420p -g 25 " + codec);
    }
    Bytes solid_jpeg(const std::string& colour, int w = 1280, int h = 720) const
    {
        return media(colour + ".jpg", "-f lavfi -i color=c=" + colour + ":s=" + std::to_string(w) + "x" +
                                          std::to_string(h) + " -frames:v 1 -pix_fmt yuvj420p -q:v 3");
    }

    // Scaler groups 0 (to output 0) and 1 (240x240, to encoder 0), the
    // output at 1080p60 on `bg` with a display plugged in: the box's chain
    // without its decoders.
    void start_chain(uint32_t bg = 0x000000, uint32_t sync = 12)
    {
        MediaVbPoolList pools{};
        pools.u32PoolCnt = 1;
        pools.astPool[0] = MediaVbPool{4608000, 1};
        ASSERT_EQ(0, HI_Media_Init(&pools));
        MediaVpssGrpAttr grp{1920, 1920, 0};
        ASSERT_EQ(0, HI_Media_Vpss_Start(0, 1, &grp));
        ASSERT_EQ(0, HI_Media_VpssGrp1_Start(1, 1, &grp));
        ASSERT_EQ(0, HI_Media_VEnc_CreateChn(0));
        ASSERT_EQ(0, HI_Media_Venc_BindVpss(0, 1, 0));
        MediaVoAttr vo{bg, sync, 48000, 1};
        ASSERT_EQ(0, HI_Media_Vo_Start(0, &vo));
        ASSERT_EQ(0, HI_Media_VO_BindVpss(0, 0, 0, 0));
        standin_sink_set_edid(standin_edid_1080p());
        standin_sink_plug(true);
        standin_hdmi_wait_idle();
        ASSERT_TRUE(standin_hdmi().bStarted);
    }
    // Decoder channel `ch` (codec 0 H.264, 1 H.265, 2 JPEG) bound to group 0.
    void add_decoder(int ch, uint32_t codec, uint32_t w = 1920, uint32_t h = 1200)
    {
        MediaVdecChnAttr a{codec, w, h};
        ASSERT_EQ(0, HI_Media_Vdec_CreateChn(ch, &a));
        ASSERT_EQ(0, HI_Media_Vdec_BindVpss(ch, 0));
    }
    // Sends units as the core does (time-out 0), retrying while the queue is
    // full; then waits until the decoder is idle.
    void feed(int ch, const std::vector<Bytes>& units)
    {
        for (const Bytes& u : units) {
            MpiVdecStream s{u.data(), static_cast<uint32_t>(u.size()), 0, 0, 0};
            int32_t r;
            for (int tries = 0; (r = HI_MPI_VDEC_SendStream(ch, &s, 0)) != 0 && tries < 500; ++tries)
                standin_vdec_wait_idle(ch, 10);
            ASSERT_EQ(0, r);
        }
        ASSERT_TRUE(standin_vdec_wait_idle(ch, 10000));
    }
    // The HDMI output as it would be written now.
    Rgb hdmi()
    {
        if (!standin_hdmi_png_now()) return Rgb{};
        return decode_image(read_bytes(standin_hdmi_png_path()), AV_CODEC_ID_PNG);
    }
};
