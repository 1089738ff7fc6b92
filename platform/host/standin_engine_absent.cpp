// Host media stand-in without its decoding engine: a build that has no
// libavcodec for its target (the 32-bit ARM test build) keeps the
// bookkeeping only; the engine never turns on. Any thread.
#ifndef BOX_MEDIA_ENGINE
#include "standin_engine.h"

namespace standin {
namespace engine {

bool available() { return false; }
void vdec_create(Data&, int32_t) {}
void vdec_destroy(int32_t) {}
int32_t vdec_send(Data&, int32_t, const uint8_t*, uint32_t) { return 0; }
void vdec_reset(int32_t) {}
uint32_t vdec_left(int32_t) { return 0; }
bool vdec_wait_idle(int32_t, uint32_t) { return true; }
void vdec_hold(int32_t, bool) {}
void video_stop_threads() {}
void out_changed() {}
void out_drop(int32_t, int32_t) {}
StandinVoPicture out_picture(int32_t, int32_t) { return StandinVoPicture{false, 0, 0, -1, 0}; }
bool out_write_now() { return false; }
void out_display(bool) {}
bool png_write(const std::string&, std::vector<uint8_t>&, int, int) { return false; }
void out_ensure() {}
void out_stop_thread() {}
void adec_create(Data&, int32_t) {}
void adec_destroy(int32_t) {}
int32_t adec_send(Data&, int32_t, const uint8_t*, uint32_t) { return 0; }
bool adec_wait_idle(int32_t, uint32_t) { return true; }
void ao_enable(Data&, int32_t) {}
void ao_disable(int32_t) {}
void ao_chn_clear(int32_t, int32_t) {}
int32_t ao_send(Data&, int32_t, int32_t, const MpiAudioFrame&) { return 0; }
uint32_t ao_queued(int32_t, int32_t) { return 0; }
uint32_t ao_played(int32_t, int32_t) { return 0; }
void audio_stop_threads() {}

}  // namespace engine
}  // namespace standin
#endif
