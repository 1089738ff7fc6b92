// Host media stand-in, decoding engine, video: one worker thread per decoder
// channel ("vdec<n>") that decodes with libavcodec, then hands each picture
// along the bind graph: scaler groups (crop, 240x240 scaling) to the output
// compositor and the snapshot encoder. Callers of the channel functions hold
// the stand-in's lock; the workers take it only to read the graph.
#ifdef BOX_MEDIA_ENGINE
#include "standin_engine_av.h"

#include "platform/box_thread.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>

namespace standin {
namespace engine {

bool available() { return true; }

std::string av_text(int err)
{
    char b[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, b, sizeof b);
    return b;
}

void av_quiet()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

FramePtr frame_ref(const AVFrame* f) { return FramePtr(f ? av_frame_clone(f) : nullptr); }

FramePtr frame_scale(const AVFrame* f, int w, int h, AVPixelFormat fmt)
{
    if (f == nullptr || w <= 0 || h <= 0) return nullptr;
    FramePtr out(av_frame_alloc());
    if (!out) return nullptr;
    out->width = w;
    out->height = h;
    out->format = fmt;
    if (av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
    SwsContext* s = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h, fmt,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (s == nullptr) return nullptr;
    int r = sws_scale(s, f->data, f->linesize, 0, f->height, out->data, out->linesize);
    sws_freeContext(s);
    if (r <= 0) return nullptr;
    return out;
}

namespace {

constexpr size_t kUnitCost = 64;  // charged per queued unit beside its bytes
constexpr int kJpegQuality = 4;   // the snapshot's fixed quantiser (2 best .. 31)

struct Unit {
    std::vector<uint8_t> data;  // the unit, then zeros that libavcodec may read
    size_t len;
    size_t cost;
    uint32_t gen;
    bool pic;  // the unit begins a picture
};

// `cap` is the channel's stream buffer in bytes.
struct VdecWorker : DecoderWorker<Unit> {
    uint32_t picW = 0;
    uint32_t picH = 0;
    size_t bytes = 0;
    uint32_t pics = 0;  // pictures begun in q: the stream frames left
    bool hold = false;  // a test holds the worker: units stay queued
    std::atomic<uint32_t> gen{0};  // bumped (under the stand-in's lock) by a reset
};

// Under the stand-in's lock; never destroyed, so that no worker outlives
// its table at the end of the process.
std::shared_ptr<VdecWorker>* const s_vdec = new std::shared_ptr<VdecWorker>[STANDIN_VDEC_CHNS];

bool vdec_index_ok(int32_t ch) { return ch >= 0 && ch < STANDIN_VDEC_CHNS; }

// ---- Picture work outside any lock.

FramePtr rotate(const AVFrame* f, uint32_t rot)
{
    FramePtr conv;
    const AVFrame* in = f;
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) {
        conv = frame_scale(f, f->width, f->height, AV_PIX_FMT_YUV420P);
        if (!conv) return nullptr;
        in = conv.get();
    }
    const bool swap = rot == 1 || rot == 3;
    FramePtr out(av_frame_alloc());
    if (!out) return nullptr;
    out->format = in->format;
    out->width = swap ? in->height : in->width;
    out->height = swap ? in->width : in->height;
    if (av_frame_get_buffer(out.get(), 0) < 0 || av_frame_copy_props(out.get(), in) < 0) return nullptr;
    for (int p = 0; p < 3; ++p) {
        const int sw = p ? (in->width + 1) / 2 : in->width;
        const int sh = p ? (in->height + 1) / 2 : in->height;
        const uint8_t* s = in->data[p];
        uint8_t* d = out->data[p];
        const int ss = in->linesize[p];
        const int ds = out->linesize[p];
        for (int y = 0; y < sh; ++y) {
            for (int x = 0; x < sw; ++x) {
                int dx, dy;
                switch (rot) {
                case 1: dx = sh - 1 - y; dy = x; break;            // 90 degrees clockwise
                case 2: dx = sw - 1 - x; dy = sh - 1 - y; break;   // 180
                default: dx = y; dy = sw - 1 - x; break;           // 270
                }
                d[dy * ds + dx] = s[y * ss + x];
            }
        }
    }
    return out;
}

// The group's crop of a picture, in thousandths of its size (or pixels),
// every edge rounded down to even; a crop that leaves nothing keeps the
// whole picture.
FramePtr crop(const AVFrame* f, const MpiVpssCrop& c, int32_t g)
{
    FramePtr r = frame_ref(f);
    if (!r || !c.bEnable) return r;
    const int64_t W = f->width, H = f->height;
    int64_t x = c.stRect.s32X, y = c.stRect.s32Y, w = c.stRect.u32Width, h = c.stRect.u32Height;
    if (c.enCoordinate == MPI_CROP_RATIO) {
        x = x * W / 1000;
        y = y * H / 1000;
        w = w * W / 1000;
        h = h * H / 1000;
    }
    x = std::min<int64_t>(std::max<int64_t>(x, 0), W) & ~int64_t{1};
    y = std::min<int64_t>(std::max<int64_t>(y, 0), H) & ~int64_t{1};
    w = std::min<int64_t>(w, W - x) & ~int64_t{1};
    h = std::min<int64_t>(h, H - y) & ~int64_t{1};
    if (w < 2 || h < 2) {
        fault("scaler group", g, "crop", "crop leaves no picture; the whole picture is passed on");
        return r;
    }
    r->crop_left = static_cast<size_t>(x);
    r->crop_top = static_cast<size_t>(y);
    r->crop_right = static_cast<size_t>(W - x - w);
    r->crop_bottom = static_cast<size_t>(H - y - h);
    if (av_frame_apply_cropping(r.get(), AV_FRAME_CROP_UNALIGNED) < 0) {
        fault("scaler group", g, "crop-apply", "crop of this picture format failed; the whole picture is passed on");
        return frame_ref(f);
    }
    return r;
}

std::vector<uint8_t> encode_jpeg(const AVFrame* f, int32_t ch)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    CodecPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!ctx) {
        fault("encoder", ch, "codec", "no JPEG encoder in libavcodec");
        return {};
    }
    ctx->width = f->width;
    ctx->height = f->height;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx->time_base = AVRational{1, 25};
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * kJpegQuality;
    int r = avcodec_open2(ctx.get(), codec, nullptr);
    FramePtr in = frame_ref(f);
    std::vector<uint8_t> out;
    AVPacket* pkt = av_packet_alloc();
    if (r >= 0 && in && pkt != nullptr) {
        in->quality = ctx->global_quality;
        in->pts = 0;
        r = avcodec_send_frame(ctx.get(), in.get());
        if (r >= 0) r = avcodec_receive_packet(ctx.get(), pkt);
        if (r >= 0) out.assign(pkt->data, pkt->data + pkt->size);
    }
    if (r < 0) fault("encoder", ch, "encode", "JPEG encoding failed: " + av_text(r));
    av_packet_free(&pkt);
    return out;
}

// ---- Along the bind graph (under the stand-in's lock).

struct Job {
    uint32_t mod;  // MPI_ID_VO or MPI_ID_VENC
    int32_t dev;
    int32_t ch;
    FramePtr pic;
    int w;  // size to scale to
    int h;
};

bool is_from(const MpiChn& src, uint32_t mod, int32_t dev, int32_t ch)
{
    return src.enModId == mod && src.s32ChnId == ch && (mod == MPI_ID_VDEC || src.s32DevId == dev);
}

// A picture reaches a destination of the graph; uw x uh > 0: a user-sized
// channel that scales it first.
void to_dest(Data& d, const BindKey& key, const AVFrame* f, int uw, int uh, int32_t s32Src, std::vector<Job>& jobs)
{
    const uint32_t mod = std::get<0>(key);
    const int32_t dev = std::get<1>(key), ch = std::get<2>(key);
    if (mod == MPI_ID_VO) {
        if (uw == 0) {
            out_store(d, dev, ch, f, s32Src);
        } else {
            jobs.push_back(Job{mod, dev, ch, frame_ref(f), uw, uh});
        }
    } else if (mod == MPI_ID_VENC) {
        uint32_t w = 0, h = 0;
        if (!venc_wants(d, ch, &w, &h)) return;
        if (uw > 0) {
            w = static_cast<uint32_t>(uw);
            h = static_cast<uint32_t>(uh);
        }
        jobs.push_back(Job{mod, dev, ch, frame_ref(f), static_cast<int>(w), static_cast<int>(h)});
    }
}

void to_group(Data& d, int32_t g, const AVFrame* f, int32_t s32Src, std::vector<Job>& jobs)
{
    if (g < 0 || g >= STANDIN_VPSS_GRPS) return;
    const StandinVpssGrp& grp = d.vpss[g];
    if (!grp.bCreated || !grp.bStarted) return;
    FramePtr pic = crop(f, grp.stCrop, g);
    if (!pic) return;
    for (int32_t c = 0; c < STANDIN_VPSS_CHNS; ++c) {
        const StandinVpssChn& chn = grp.astChn[c];
        if (!chn.bEnabled) continue;
        const bool user = chn.stMode.enMode == MPI_VPSS_CHN_USER;
        const int uw = user ? static_cast<int>(chn.stMode.u32Width) : 0;
        const int uh = user ? static_cast<int>(chn.stMode.u32Height) : 0;
        for (const auto& [key, src] : d.binds)
            if (is_from(src, MPI_ID_VPSS, g, c)) to_dest(d, key, pic.get(), uw, uh, s32Src, jobs);
    }
}

void route(Data& d, int32_t ch, const AVFrame* f, std::vector<Job>& jobs)
{
    for (const auto& [key, src] : d.binds) {
        if (!is_from(src, MPI_ID_VDEC, 0, ch)) continue;
        if (std::get<0>(key) == MPI_ID_VPSS) {
            to_group(d, std::get<1>(key), f, ch, jobs);
        } else {
            to_dest(d, key, f, 0, 0, ch, jobs);
        }
    }
}

void run_job(Job& j, VdecWorker& w, uint32_t gen)
{
    if (j.mod == MPI_ID_VO) {
        FramePtr s = frame_scale(j.pic.get(), j.w, j.h, AV_PIX_FMT_YUV420P);
        if (!s) return;
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        if (on() && w.gen == gen) out_store(st().d, j.dev, j.ch, s.get(), w.ch);
        return;
    }
    FramePtr s = frame_scale(j.pic.get(), j.w, j.h, AV_PIX_FMT_YUVJ420P);
    if (!s) {
        fault("encoder", j.ch, "scale", "scaling for the snapshot failed");
        return;
    }
    std::vector<uint8_t> jpeg = encode_jpeg(s.get(), j.ch);
    if (jpeg.empty()) return;
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    if (on() && w.gen == gen) venc_deliver(st().d, j.ch, jpeg);
}

// A decoded picture of worker `w`, decoded from units sent before reset
// number `gen`: dropped when a reset came since.
void deliver(VdecWorker& w, const AVFrame* f, uint32_t gen)
{
    std::vector<Job> jobs;
    uint32_t rot;
    {
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        if (!on() || w.gen != gen) return;
        rot = st().d.vdec[w.ch].u32Rotate;
        if (rot == 0) route(st().d, w.ch, f, jobs);
    }
    FramePtr rotated;
    if (rot != 0) {
        // Rotation is the decoder's own work: done before any group sees it.
        rotated = rotate(f, rot);
        if (!rotated) {
            fault("decoder", w.ch, "rotate", "rotation failed; picture dropped");
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        if (!on() || w.gen != gen) return;
        route(st().d, w.ch, rotated.get(), jobs);
    }
    for (auto& j : jobs) run_job(j, w, gen);
}

// What a unit (start code included) is to the picture it belongs to.
enum class Nal {
    First,  // the first slice of a picture (H.264 first_mb_in_slice 0, H.265
            // first_slice_segment_in_pic_flag): its first header bit says so
    Slice,  // a further slice of the same picture
    Other,  // parameter sets, SEI, delimiters
};

Nal nal_kind(uint32_t payload, const uint8_t* p, size_t n)
{
    const size_t h = (n >= 3 && p[2] == 1) ? 3 : 4;
    if (payload == MPI_PT_H264) {
        if (n < h + 2) return Nal::Other;
        const uint8_t type = p[h] & 0x1F;
        if (type < 1 || type > 5) return Nal::Other;
        return (p[h + 1] & 0x80) ? Nal::First : Nal::Slice;
    }
    if (n < h + 3) return Nal::Other;
    const uint8_t type = (p[h] >> 1) & 0x3F;
    if (type > 31) return Nal::Other;
    return (p[h + 2] & 0x80) ? Nal::First : Nal::Slice;
}

// A frame arrives as many units (parameter sets, slices): the channel counts
// its frames left in pictures, as the decoder buffer does.
bool begins_picture(uint32_t payload, const uint8_t* p, size_t n)
{
    return payload == MPI_PT_JPEG || nal_kind(payload, p, n) == Nal::First;
}

// ---- One channel's decoder, owned by its worker thread.
class VideoDecoder : AvDecoder {
public:
    explicit VideoDecoder(VdecWorker& w) : m_w(w) { open(); }

    void flush()
    {
        if (m_ctx) avcodec_flush_buffers(m_ctx.get());
        restart_parser();
    }

    void decode(const uint8_t* p, size_t n, uint32_t gen)
    {
        if (!m_ctx || m_pkt == nullptr || m_frame == nullptr) return;
        if (m_parser == nullptr) {
            send(p, n, gen);
            return;
        }
        // Encoders that repeat the parameter sets before every slice of a key
        // picture put them between the slices of one picture, where the
        // parser would end the picture. Units other than slices wait for the
        // next slice: before a picture's first slice they open it, before a
        // further slice they were repeats and go.
        switch (nal_kind(m_w.payload, p, n)) {
        case Nal::Other:
            if (m_bInPicture && m_heldBytes + n <= m_w.cap) {
                // Kept with the zeros libavcodec may read beyond a unit.
                std::vector<uint8_t> u(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
                memcpy(u.data(), p, n);
                m_held.push_back(std::move(u));
                m_heldBytes += n;
                return;
            }
            break;
        case Nal::Slice:
            drop_held();
            break;
        case Nal::First:
            for (const auto& u : m_held) parse(u.data(), u.size() - AV_INPUT_BUFFER_PADDING_SIZE, gen);
            drop_held();
            m_bInPicture = true;
            break;
        }
        parse(p, n, gen);
    }

private:
    void drop_held()
    {
        m_held.clear();
        m_heldBytes = 0;
    }

    // The core sends one NAL unit per call: the parser joins them into
    // access units (one unit of delay).
    void parse(const uint8_t* p, size_t n, uint32_t gen)
    {
        while (n > 0) {
            uint8_t* out = nullptr;
            int outN = 0;
            const int in = static_cast<int>(std::min<size_t>(n, INT32_MAX));
            int used = av_parser_parse2(m_parser, m_ctx.get(), &out, &outN, p, in, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) {
                fault("decoder", m_w.ch, "parser", "stream parser error: " + av_text(used));
                restart_parser();
                return;
            }
            p += used;
            n -= static_cast<size_t>(used);
            m_pending += static_cast<size_t>(used);
            if (outN > 0) {
                m_pending = 0;
                // A picture larger than the channel is not decoded at all: its
                // parameter sets never reach the decoder.
                if (m_parser->width > 0 && m_parser->height > 0 &&
                    (static_cast<uint32_t>(m_parser->width) > m_w.picW ||
                     static_cast<uint32_t>(m_parser->height) > m_w.picH)) {
                    too_large(m_parser->width, m_parser->height);
                    continue;
                }
                send(out, static_cast<size_t>(outN), gen);
            } else if (used == 0) {
                break;
            }
        }
        if (m_pending > m_w.cap) {
            // Units that never close a picture would grow the parser without end.
            fault("decoder", m_w.ch, "no-picture", "no picture boundary within the stream buffer; units dropped");
            restart_parser();
        }
    }

    void open()
    {
        AVCodecID id = AV_CODEC_ID_MJPEG;
        if (m_w.payload == MPI_PT_H264) id = AV_CODEC_ID_H264;
        if (m_w.payload == MPI_PT_H265) id = AV_CODEC_ID_HEVC;
        m_id = id;
        const AVCodec* codec = avcodec_find_decoder(id);
        CodecPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
        if (!ctx) {
            fault("decoder", m_w.ch, "codec", "libavcodec has no decoder for payload " + std::to_string(m_w.payload));
            return;
        }
        // Two threads; frame threading costs one picture of delay. The idle
        // picture is one picture at a time: no delay there.
        ctx->thread_count = id == AV_CODEC_ID_MJPEG ? 1 : 2;
        ctx->thread_type = FF_THREAD_FRAME;
        // Refuse parameter sets that claim a huge picture before anything is
        // allocated for it; a stream somewhat larger than the channel is
        // decoded and then dropped with its own line.
        ctx->max_pixels = std::max<int64_t>(int64_t{m_w.picW} * m_w.picH * 4, 1);
        int r = avcodec_open2(ctx.get(), codec, nullptr);
        if (r < 0) {
            fault("decoder", m_w.ch, "open", "decoder open failed: " + av_text(r));
            return;
        }
        m_ctx = std::move(ctx);
        restart_parser();
    }

    void restart_parser()
    {
        m_pending = 0;
        m_bInPicture = false;
        drop_held();
        if (m_id == AV_CODEC_ID_MJPEG) return;
        if (m_parser != nullptr) av_parser_close(m_parser);
        m_parser = av_parser_init(m_id);
    }

    void send(const uint8_t* p, size_t n, uint32_t gen)
    {
        m_pkt->data = const_cast<uint8_t*>(p);
        m_pkt->size = static_cast<int>(std::min<size_t>(n, INT32_MAX));
        int r = avcodec_send_packet(m_ctx.get(), m_pkt);
        if (r == AVERROR(EAGAIN)) {
            receive(gen);
            r = avcodec_send_packet(m_ctx.get(), m_pkt);
        }
        m_pkt->data = nullptr;
        m_pkt->size = 0;
        if (r < 0 && r != AVERROR(EAGAIN))
            fault("decoder", m_w.ch, "corrupt", "corrupt or unsupported unit dropped: " + av_text(r));
        receive(gen);
    }

    void receive(uint32_t gen)
    {
        for (;;) {
            int r = avcodec_receive_frame(m_ctx.get(), m_frame);
            if (r < 0) {
                if (r != AVERROR(EAGAIN) && r != AVERROR_EOF)
                    fault("decoder", m_w.ch, "corrupt", "corrupt or unsupported unit dropped: " + av_text(r));
                return;
            }
            picture(gen);
            av_frame_unref(m_frame);
        }
    }

    void picture(uint32_t gen)
    {
        const AVFrame* f = m_frame;
        if (f->width <= 0 || f->height <= 0) return;
        if (static_cast<uint32_t>(f->width) > m_w.picW || static_cast<uint32_t>(f->height) > m_w.picH) {
            too_large(f->width, f->height);
            return;
        }
        if (m_id == AV_CODEC_ID_MJPEG && (f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT))) {
            fault("decoder", m_w.ch, "corrupt-picture", "damaged JPEG picture dropped");
            return;
        }
        deliver(m_w, f, gen);
    }

    void too_large(int w, int h)
    {
        fault("decoder", m_w.ch, "too-large",
              "pictures of " + std::to_string(w) + "x" + std::to_string(h) + " are larger than the channel's " +
                  std::to_string(m_w.picW) + "x" + std::to_string(m_w.picH) + " and are dropped");
    }

    VdecWorker& m_w;
    AVCodecID m_id = AV_CODEC_ID_NONE;
    size_t m_pending = 0;  // bytes the parser holds without a picture yet
    bool m_bInPicture = false;               // a picture's first slice went to the parser
    std::vector<std::vector<uint8_t>> m_held;  // units waiting for the next slice
    size_t m_heldBytes = 0;
};

void vdec_run(VdecWorker* w)
{
    av_quiet();
    VideoDecoder dec(*w);
    uint32_t curGen = w->gen;
    for (;;) {
        Unit u;
        {
            std::unique_lock<std::mutex> lock(w->m);
            w->cv.wait(lock, [&] { return w->bStop || (!w->q.empty() && !w->hold); });
            if (w->bStop) break;
            u = std::move(w->q.front());
            w->q.pop_front();
            w->bytes -= u.cost;
            if (u.pic) --w->pics;
            w->busy = true;
        }
        if (u.gen != curGen) {
            // A reset: nothing of the old stream is kept.
            dec.flush();
            curGen = u.gen;
        }
        dec.decode(u.data.data(), u.len, u.gen);
        w->idle();
    }
    w->idle();
}

// The channel's worker, started when missing.
VdecWorker* ensure(Data& d, int32_t ch)
{
    if (!on() || !vdec_index_ok(ch) || !d.vdec[ch].bExists) return nullptr;
    if (!s_vdec[ch]) {
        auto w = std::make_shared<VdecWorker>();
        const MpiVdecChnAttr& a = d.vdec[ch].stAttr;
        w->ch = ch;
        w->payload = a.enType;
        w->picW = a.u32PicWidth;
        w->picH = a.u32PicHeight;
        w->cap = static_cast<size_t>(a.u32PicWidth) * a.u32PicHeight * 2;
        if (!start_decoder(s_vdec[ch], std::move(w), "vdec", vdec_run, "decoder")) return nullptr;
    }
    out_ensure();
    return s_vdec[ch].get();
}

bool has_start_code(const uint8_t* p, uint32_t n)
{
    return (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) || (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1);
}

}  // namespace

void vdec_create(Data& d, int32_t ch)
{
    if (!vdec_index_ok(ch)) return;
    retire(std::move(s_vdec[ch]));
    faults_forget("decoder", ch);
    ensure(d, ch);
}

void vdec_destroy(int32_t ch)
{
    if (vdec_index_ok(ch)) retire(std::move(s_vdec[ch]));
}

int32_t vdec_send(Data& d, int32_t ch, const uint8_t* p, uint32_t len)
{
    VdecWorker* w = ensure(d, ch);
    if (w == nullptr || p == nullptr || len == 0) return 0;
    // Annex B for the parser: a unit without a start code gets one.
    const bool bStart = w->payload != MPI_PT_JPEG && !has_start_code(p, len);
    Unit u;
    u.len = len + (bStart ? 4u : 0u);
    u.data.assign(u.len + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    if (bStart) u.data[3] = 1;
    memcpy(u.data.data() + (bStart ? 4 : 0), p, len);
    u.cost = u.len + kUnitCost;
    u.pic = begins_picture(w->payload, u.data.data(), u.len);
    {
        std::lock_guard<std::mutex> lock(w->m);
        if (w->bytes + u.cost > w->cap) return static_cast<int32_t>(MPI_ERR(MPI_ID_VDEC, MPI_EN_BUF_FULL));
        u.gen = w->gen;
        w->bytes += u.cost;
        if (u.pic) ++w->pics;
        w->q.push_back(std::move(u));
    }
    w->cv.notify_all();
    return 0;
}

void vdec_reset(int32_t ch)
{
    if (!vdec_index_ok(ch) || !s_vdec[ch]) return;
    VdecWorker& w = *s_vdec[ch];
    {
        std::lock_guard<std::mutex> lock(w.m);
        w.q.clear();
        w.bytes = 0;
        w.pics = 0;
        ++w.gen;
    }
    w.cv.notify_all();
}

uint32_t vdec_left(int32_t ch)
{
    if (!vdec_index_ok(ch) || !s_vdec[ch]) return 0;
    std::lock_guard<std::mutex> lock(s_vdec[ch]->m);
    return s_vdec[ch]->pics;
}

bool vdec_wait_idle(int32_t ch, uint32_t ms) { return wait_idle(s_vdec, STANDIN_VDEC_CHNS, ch, ms); }

void vdec_hold(int32_t ch, bool bHold)
{
    if (!vdec_index_ok(ch) || !s_vdec[ch]) return;
    {
        std::lock_guard<std::mutex> lock(s_vdec[ch]->m);
        s_vdec[ch]->hold = bHold;
    }
    s_vdec[ch]->cv.notify_all();
}

void video_stop_threads()
{
    for (int32_t ch = 0; ch < STANDIN_VDEC_CHNS; ++ch) retire(std::move(s_vdec[ch]));
}

}  // namespace engine
}  // namespace standin
#endif
