// Inside the decoding engine: libavcodec/libswscale helpers shared by its
// video, output and audio parts, what the video and audio decoder workers
// have in common, and the hand-over of pictures from the decoder workers to
// the output compositor. Engine threads and the bookkeeping (with the
// stand-in's lock held where said).
#pragma once
#include "standin_engine.h"

#include "platform/box_thread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace standin {
namespace engine {

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
// A new reference to the same picture (nullptr on failure).
FramePtr frame_ref(const AVFrame* f);
// A picture of its own, w x h in `fmt`, scaled from `f` (nullptr on failure).
FramePtr frame_scale(const AVFrame* f, int w, int h, AVPixelFormat fmt);

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;

// What a worker's decoder holds: the codec, its parser where the stream
// needs one, and the packet and frame units and pictures pass through.
class AvDecoder {
public:
    AvDecoder() : m_pkt(av_packet_alloc()), m_frame(av_frame_alloc()) {}
    ~AvDecoder()
    {
        if (m_parser != nullptr) av_parser_close(m_parser);
        av_packet_free(&m_pkt);
        av_frame_free(&m_frame);
    }
    AvDecoder(const AvDecoder&) = delete;
    AvDecoder& operator=(const AvDecoder&) = delete;

protected:
    CodecPtr m_ctx;
    AVCodecParserContext* m_parser = nullptr;
    AVPacket* m_pkt;
    AVFrame* m_frame;
};

// A decoder worker: takes the units queued for channel `ch` one at a time and
// decodes them outside its lock, `busy` meanwhile, so that a waiter sees
// when it is idle.
template <typename Unit>
struct DecoderWorker : Worker {
    int32_t ch = 0;
    uint32_t payload = 0;
    size_t cap = 0;  // what the queue may hold
    std::deque<Unit> q;
    bool busy = false;

    // After a unit, and as the thread ends.
    void idle()
    {
        {
            std::lock_guard<std::mutex> lock(m);
            busy = false;
        }
        cv.notify_all();
    }
};

// Starts the thread "<prefix><ch>" of worker `w`, running `run`, and keeps
// `w` in `slot`; false (and a fault line for `who`) when it cannot start.
template <typename W>
bool start_decoder(std::shared_ptr<W>& slot, std::shared_ptr<W> w, const char* prefix, void (*run)(W*),
                   const char* who)
{
    char name[16];
    snprintf(name, sizeof name, "%s%d", prefix, static_cast<int>(w->ch));
    W* raw = w.get();
    if (box_thread_start(w->th, name, [raw, run] { run(raw); }) != 0) {
        fault(who, w->ch, "thread", "cannot start the decoder thread");
        return false;
    }
    slot = std::move(w);
    return true;
}

// Without the stand-in's lock: waits up to `ms` until worker `ch` of `table`
// (none there: at once) has nothing queued and nothing in hand, or stops.
template <typename W>
bool wait_idle(const std::shared_ptr<W>* table, int32_t count, int32_t ch, uint32_t ms)
{
    std::shared_ptr<W> w;
    {
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        if (ch >= 0 && ch < count) w = table[ch];
    }
    if (!w) return true;
    std::unique_lock<std::mutex> lock(w->m);
    return w->cv.wait_for(lock, std::chrono::milliseconds(ms),
                          [&] { return w->bStop || (w->q.empty() && !w->busy); });
}

// libavcodec's error text.
std::string av_text(int err);
// libav's own console output: errors that stop it only.
void av_quiet();

// ---- Output (standin_engine_output.cpp). With the stand-in's lock held:
// shows `f` on output channel (dev, ch) when that channel runs and is not
// paused; `s32Src` is the decoder channel it came from.
void out_store(Data& d, int32_t dev, int32_t ch, const AVFrame* f, int32_t s32Src);

}  // namespace engine
}  // namespace standin
