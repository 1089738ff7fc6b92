// Inside the decoding engine: libavcodec/libswscale helpers shared by its
// video, output and audio parts, and the hand-over of pictures from the
// decoder workers to the output compositor. Engine threads and the
// bookkeeping (with the stand-in's lock held where said).
#pragma once
#include "standin_engine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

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
