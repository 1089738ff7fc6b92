// Inside the host media stand-in: the decoding engine ("Level 1") under the
// bookkeeping. Decoder workers, the output compositor and the audio output
// consumers are threads of their own; the bookkeeping calls in here with the
// stand-in's lock held unless a function says otherwise, and nothing here
// ever waits for an engine thread while that lock is held.
#pragma once
#include "standin_internal.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {
namespace engine {

// Whether this build has the engine, and whether it runs.
bool available();
bool on();
// Without the stand-in's lock: turning it off stops every engine thread.
void set_on(bool bOn);
// Asks every engine thread to stop (HI_MPI_SYS_Exit); they are joined by the
// next reap(). Threads come back as the channels are used again.
void stop_threads();
// Without the stand-in's lock: joins the threads asked to stop.
void reap();
// Without the stand-in's lock: stops and joins every engine thread.
void stop_all();

// A thread with a stop flag, its lock and its condition.
struct Worker {
    virtual ~Worker() = default;
    std::mutex m;
    std::condition_variable cv;
    bool bStop = false;
    std::thread th;
    void ask_stop()
    {
        {
            std::lock_guard<std::mutex> lock(m);
            bStop = true;
        }
        cv.notify_all();
    }
};
// Hands a worker asked to stop to the next reap().
void retire(std::shared_ptr<Worker> w);

// Prints `text` once per channel and kind of fault until the engine stops.
void fault(const char* who, int32_t s32Chn, const char* kind, const std::string& text);
void faults_clear();
// A channel made again reports its faults afresh.
void faults_forget(const char* who, int32_t s32Chn);

// ---- Video (standin_engine_video.cpp).
void vdec_create(Data& d, int32_t ch);
void vdec_destroy(int32_t ch);
// 0, or the buffer-full code when the unit does not fit the channel's stream
// buffer (its picture width x height x 2 bytes).
int32_t vdec_send(Data& d, int32_t ch, const uint8_t* p, uint32_t len);
// Drops what is queued; the worker flushes its parser and decoder.
void vdec_reset(int32_t ch);
// Pictures begun in the queue: the stream frames left.
uint32_t vdec_left(int32_t ch);
// Without the stand-in's lock.
bool vdec_wait_idle(int32_t ch, uint32_t ms);
// Tests: the worker takes no unit while held.
void vdec_hold(int32_t ch, bool bHold);
void video_stop_threads();

// ---- Snapshot encoder (standin_video.cpp). With the stand-in's lock held:
// whether encoder channel `ch` waits for a picture, and its picture size.
bool venc_wants(Data& d, int32_t ch, uint32_t* pu32W, uint32_t* pu32H);
// Hands an encoded JPEG to the channel as one picture of two packets; false
// (and a fault line) when the channel no longer waits or the picture does not
// fit its stream buffer.
bool venc_deliver(Data& d, int32_t ch, const std::vector<uint8_t>& jpeg);

// ---- Output (standin_engine_output.cpp).
// The output changed (timing, transmitter, pause, clear, channel on/off):
// the HDMI file is written soon.
void out_changed();
// Clear-all and a disabled channel drop the picture (background shows).
void out_drop(int32_t dev, int32_t ch);
StandinVoPicture out_picture(int32_t dev, int32_t ch);
// Without the stand-in's lock: composes and writes the file now.
bool out_write_now();
// Whether a display shows the output; without one no PNG is written.
void out_display(bool on);
// Any thread: an RGB24 picture as a PNG file, written whole; false when
// encoding or writing fails.
bool png_write(const std::string& path, std::vector<uint8_t>& rgb, int W, int H);
void out_ensure();
void out_stop_thread();

// ---- Audio (standin_engine_audio.cpp).
void adec_create(Data& d, int32_t ch);
void adec_destroy(int32_t ch);
int32_t adec_send(Data& d, int32_t ch, const uint8_t* p, uint32_t len);
bool adec_wait_idle(int32_t ch, uint32_t ms);
void ao_enable(Data& d, int32_t dev);
void ao_disable(int32_t dev);
void ao_chn_clear(int32_t dev, int32_t ch);
// 0, or the buffer-full code when the output channel's queue has no room.
int32_t ao_send(Data& d, int32_t dev, int32_t ch, const MpiAudioFrame& f);
uint32_t ao_queued(int32_t dev, int32_t ch);   // frames waiting
uint32_t ao_played(int32_t dev, int32_t ch);   // frames written out
void audio_stop_threads();

}  // namespace engine
}  // namespace standin
