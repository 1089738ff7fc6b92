// Host media stand-in, decoding engine, output: the picture each output
// channel shows, and the compositor thread "standin_out" that lays the
// pictures, scaled, over the background at the timing's size, blends the OSD
// framebuffer over them and writes $BOX_ROOT/standin/hdmi.png while the HDMI
// transmitter runs (once a second, and soon after the output changes).
// Decoder workers store pictures with the stand-in's lock held.
#ifdef BOX_MEDIA_ENGINE
#include "standin_engine_av.h"

#include "platform/box_dev.h"
#include "platform/box_path.h"
#include "platform/box_thread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace standin {
namespace engine {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPeriod = std::chrono::milliseconds(1000);  // while nothing changes
constexpr auto kQuickest = std::chrono::milliseconds(200);  // after a change
constexpr int kMaxSide = 8192;
constexpr int32_t kHdmiDev = 0;  // the output device HDMI shows

struct Slot {
    FramePtr pic;
    int32_t src = -1;  // decoder channel of the picture
    uint32_t frames = 0;
};

struct Pictures {
    std::mutex m;
    Slot slot[STANDIN_VO_DEVS][STANDIN_VO_CHNS];
};
Pictures& pics()
{
    static Pictures* p = new Pictures;  // outlives late callers at exit
    return *p;
}

struct Compositor : Worker {
    bool dirty = true;  // under m
};
// Under the stand-in's lock; never destroyed (see s_vdec).
std::shared_ptr<Compositor>& s_comp = *new std::shared_ptr<Compositor>;

// One composition at a time: the thread's and a test's.
std::mutex s_composeMutex;
SwsContext* s_sws[STANDIN_VO_CHNS] = {};  // under s_composeMutex

bool slot_ok(int32_t dev, int32_t ch) { return dev >= 0 && dev < STANDIN_VO_DEVS && ch >= 0 && ch < STANDIN_VO_CHNS; }

std::string png_path() { return box_root() + "/standin/hdmi.png"; }

uint8_t expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

// The OSD layer over the picture: ARGB 1555 at (0, 0) at its own size,
// clipped; a pixel with the alpha bit weighs alpha 1, one without alpha 0.
void blend_osd(std::vector<uint8_t>& rgb, int W, int H)
{
    if (!box_fb_host_view(nullptr).bShown) return;
    std::vector<uint16_t> px;
    const BoxFbHostView v = box_fb_host_view(&px);
    if (!v.bShown) return;
    const uint32_t w0 = v.stAlpha.bAlphaEnable ? v.stAlpha.u8Alpha0 : 255;
    const uint32_t w1 = v.stAlpha.bAlphaEnable ? v.stAlpha.u8Alpha1 : 255;
    const int fw = static_cast<int>(v.u32Width), fh = static_cast<int>(v.u32Height);
    for (int y = 0; y < std::min(fh, H); ++y) {
        for (int x = 0; x < std::min(fw, W); ++x) {
            const uint16_t p = px[static_cast<size_t>(y) * fw + x];
            const uint32_t a = (p & 0x8000) ? w1 : w0;
            if (a == 0) continue;
            const uint32_t c[3] = {expand5((p >> 10) & 31), expand5((p >> 5) & 31), expand5(p & 31)};
            uint8_t* o = &rgb[(static_cast<size_t>(y) * W + x) * 3];
            for (int k = 0; k < 3; ++k) o[k] = static_cast<uint8_t>((c[k] * a + o[k] * (255 - a) + 127) / 255);
        }
    }
}

std::vector<uint8_t> encode_png(std::vector<uint8_t>& rgb, int W, int H)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    CodecPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    std::vector<uint8_t> out;
    if (!ctx) {
        fault("output", kHdmiDev, "png", "no PNG encoder in libavcodec");
        return out;
    }
    ctx->width = W;
    ctx->height = H;
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    ctx->time_base = AVRational{1, 1};
    ctx->compression_level = 1;  // once a second at full size: fast beats small
    FramePtr f(av_frame_alloc());
    AVPacket* pkt = av_packet_alloc();
    int r = avcodec_open2(ctx.get(), codec, nullptr);
    if (r >= 0 && f && pkt != nullptr) {
        f->width = W;
        f->height = H;
        f->format = AV_PIX_FMT_RGB24;
        f->data[0] = rgb.data();
        f->linesize[0] = W * 3;
        f->pts = 0;
        r = avcodec_send_frame(ctx.get(), f.get());
        if (r >= 0) r = avcodec_receive_packet(ctx.get(), pkt);
        if (r >= 0) out.assign(pkt->data, pkt->data + pkt->size);
    }
    if (r < 0) fault("output", kHdmiDev, "png", "PNG encoding failed: " + av_text(r));
    av_packet_free(&pkt);
    return out;
}

// Written whole under a temporary name, then renamed into place: a reader
// never sees half a file.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::string dir = path.substr(0, path.rfind('/'));
    mkdir(dir.c_str(), 0755);
    std::string tmp = path + ".tmp";
    FILE* fp = fopen(tmp.c_str(), "wb");
    if (fp == nullptr) {
        fault("output", kHdmiDev, "write", "cannot write " + tmp);
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    ok = fclose(fp) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        fault("output", kHdmiDev, "write", "cannot write " + path);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::atomic<bool> s_display{true};

bool compose_and_write()
{
    std::lock_guard<std::mutex> guard(s_composeMutex);
    bool bHdmi;
    StandinVo vo;
    {
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        if (!on()) return false;
        bHdmi = st().d.hdmi.bStarted && s_display;
        vo = st().d.vo[kHdmiDev];
    }
    const std::string path = png_path();
    if (!bHdmi) {
        // The file means "HDMI has a picture".
        unlink(path.c_str());
        return false;
    }
    int W = 1920, H = 1080;
    if (vo.bLayerSet) {
        W = static_cast<int>(std::min<uint32_t>(vo.stLayer.stImageSize.u32Width, kMaxSide));
        H = static_cast<int>(std::min<uint32_t>(vo.stLayer.stImageSize.u32Height, kMaxSide));
    }
    if (W <= 0 || H <= 0) return false;
    FramePtr pic[STANDIN_VO_CHNS];
    {
        std::lock_guard<std::mutex> lock(pics().m);
        for (int c = 0; c < STANDIN_VO_CHNS; ++c)
            if (vo.bEnabled && vo.bLayerEnabled && vo.astChn[c].bEnabled && pics().slot[kHdmiDev][c].pic)
                pic[c] = frame_ref(pics().slot[kHdmiDev][c].pic.get());
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(W) * H * 3);
    const uint32_t bg = vo.stPub.u32BgColor;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = static_cast<uint8_t>(bg >> 16);
        rgb[i + 1] = static_cast<uint8_t>(bg >> 8);
        rgb[i + 2] = static_cast<uint8_t>(bg);
    }
    for (int c = 0; c < STANDIN_VO_CHNS; ++c) {
        if (!pic[c]) continue;
        const MpiRect& r = vo.astChn[c].stAttr.stRect;
        const int x = std::min(std::max(r.s32X, 0), W), y = std::min(std::max(r.s32Y, 0), H);
        const int w = static_cast<int>(std::min<int64_t>(r.u32Width, W - x));
        const int h = static_cast<int>(std::min<int64_t>(r.u32Height, H - y));
        if (w <= 0 || h <= 0) continue;
        const AVFrame* f = pic[c].get();
        s_sws[c] = sws_getCachedContext(s_sws[c], f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h,
                                        AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (s_sws[c] == nullptr) {
            fault("output", c, "scale", "cannot scale this picture format for the output");
            continue;
        }
        uint8_t* dst[4] = {rgb.data() + (static_cast<size_t>(y) * W + x) * 3, nullptr, nullptr, nullptr};
        int dstStride[4] = {W * 3, 0, 0, 0};
        sws_scale(s_sws[c], f->data, f->linesize, 0, f->height, dst, dstStride);
    }
    blend_osd(rgb, W, H);
    std::vector<uint8_t> png = encode_png(rgb, W, H);
    return !png.empty() && write_file(path, png);
}

void comp_run(Compositor* c)
{
    av_quiet();
    Clock::time_point last = Clock::now() - std::chrono::seconds(10);
    std::unique_lock<std::mutex> lock(c->m);
    while (!c->bStop) {
        const Clock::time_point due = last + (c->dirty ? kQuickest : kPeriod);
        if (Clock::now() < due) {
            c->cv.wait_until(lock, due);
            continue;
        }
        c->dirty = false;
        last = Clock::now();
        lock.unlock();
        compose_and_write();
        lock.lock();
    }
}

}  // namespace

void out_store(Data& d, int32_t dev, int32_t ch, const AVFrame* f, int32_t s32Src)
{
    if (!slot_ok(dev, ch)) return;
    const StandinVo& vo = d.vo[dev];
    const StandinVoChn& c = vo.astChn[ch];
    // A paused channel keeps its picture; a stopped one shows none.
    if (!vo.bEnabled || !vo.bLayerEnabled || !c.bEnabled || c.bPaused) return;
    FramePtr r = frame_ref(f);
    if (!r) return;
    bool bNewSource;
    uint32_t u32Frames;
    {
        std::lock_guard<std::mutex> lock(pics().m);
        Slot& s = pics().slot[dev][ch];
        bNewSource = !s.pic || s.src != s32Src;
        s.pic = std::move(r);
        s.src = s32Src;
        u32Frames = ++s.frames;
    }
    // When each picture reached the output, for anyone timing the way from
    // a unit sent to the picture shown.
    char line[96];
    snprintf(line, sizeof line, "picture(dev=%d chn=%d src=%d n=%u) = 0", dev, ch, s32Src, u32Frames);
    mirror_event(line);
    if (bNewSource) out_changed();
}

void out_ensure()
{
    if (!on() || s_comp) return;
    auto c = std::make_shared<Compositor>();
    Compositor* raw = c.get();
    if (box_thread_start(c->th, "standin_out", [raw] { comp_run(raw); }) != 0) {
        fault("output", kHdmiDev, "thread", "cannot start the output thread");
        return;
    }
    s_comp = std::move(c);
}

void out_changed()
{
    if (!on()) return;
    out_ensure();
    if (!s_comp) return;
    {
        std::lock_guard<std::mutex> lock(s_comp->m);
        s_comp->dirty = true;
    }
    s_comp->cv.notify_all();
}

void out_drop(int32_t dev, int32_t ch)
{
    if (!slot_ok(dev, ch)) return;
    {
        std::lock_guard<std::mutex> lock(pics().m);
        pics().slot[dev][ch] = Slot{};
    }
    out_changed();
}

StandinVoPicture out_picture(int32_t dev, int32_t ch)
{
    StandinVoPicture v{false, 0, 0, -1, 0};
    if (!slot_ok(dev, ch)) return v;
    std::lock_guard<std::mutex> lock(pics().m);
    const Slot& s = pics().slot[dev][ch];
    v.u32Frames = s.frames;
    if (s.pic) {
        v.bShown = true;
        v.u32Width = static_cast<uint32_t>(s.pic->width);
        v.u32Height = static_cast<uint32_t>(s.pic->height);
        v.s32VdecChn = s.src;
    }
    return v;
}

bool out_write_now() { return compose_and_write(); }
void out_display(bool on) { s_display = on; }

bool png_write(const std::string& path, std::vector<uint8_t>& rgb, int W, int H)
{
    if (W <= 0 || H <= 0 || rgb.size() != static_cast<size_t>(W) * H * 3) return false;
    std::vector<uint8_t> png = encode_png(rgb, W, H);
    return !png.empty() && write_file(path, png);
}

void out_stop_thread()
{
    retire(std::move(s_comp));
    std::lock_guard<std::mutex> lock(pics().m);
    for (auto& dev : pics().slot)
        for (auto& s : dev) s = Slot{};
}

}  // namespace engine
}  // namespace standin
#endif
