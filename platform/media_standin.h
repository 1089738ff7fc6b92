// Steering and inspection of the host media stand-in, for tests and the host
// run. "Level 0", the bookkeeping, always runs: it keeps the platform's state
// and decodes nothing. "Level 1", the decoding engine, runs under it when
// turned on: it decodes, scales, composes the HDMI output into a PNG file and
// plays the audio outputs into WAV files, on threads of its own. One lock
// serialises every platform call; HDMI events run on the stand-in's own
// thread. Host build only.
#pragma once
#include "platform/media_platform.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// ---- Whole-stand-in controls.
// Back to power-on: no state, no scripts, empty log, sink unplugged, canned
// encoder off, engine off. Stops the engine and the HDMI event thread first.
void standin_reset();
// The host run of the whole binary: calls mirrored to
// $BOX_ROOT/standin/calls.log, the snapshot encoder in canned mode, and the
// engine on when $BOX_MEDIA_REAL is "1". The virtual sink stays unplugged:
// the host world (platform/box_world.h) plugs it as the chip says.
void standin_box_defaults();
// Stops the engine (the WAV files get their final headers) and the HDMI event
// thread (end of the host run).
void standin_shutdown();

// ---- Decoding engine ("Level 1"). While it is on:
// - each decoder channel decodes on a thread of its own (H.264, H.265, JPEG);
//   its queue holds at most its stream buffer (width x height x 2 bytes), a
//   send that does not fit answers the buffer-full code, and "frames left"
//   is the queue length in pictures (units that begin one: a JPEG, the first
//   slice of a picture); reset drops the queue and flushes the decoder;
// - pictures follow the bindings: scaler groups crop them (thousandths,
//   rounded to even), user-mode channels scale them (240x240 for the
//   snapshot), outputs show the latest one and encoder channels that receive
//   encode it as a JPEG;
// - while the HDMI transmitter runs, $BOX_ROOT/standin/hdmi.png is the output
//   device 0 at its layer's size with the OSD framebuffer ("/dev/fb0")
//   blended over it, written once a second and soon after a change; it is
//   removed while the transmitter is stopped;
// - audio decoder channels decode AAC (ADTS), G.711 and G.726 into the bound
//   output channels, and each enabled output device plays its queues at its
//   rate into standin_ao_wav_path(dev);
// - the canned snapshot and standin_vdec_set_frames_left no longer apply.
// Every engine thread stops on HI_MPI_SYS_Exit, standin_reset and
// standin_shutdown.
bool standin_engine_available();  // false in a build without libavcodec
void standin_engine(bool on);
bool standin_engine_on();
// Waits until the channel has nothing queued and nothing in decode; false on
// time-out. A decoder keeps its last picture or two until more units come.
bool standin_vdec_wait_idle(int32_t chn, uint32_t timeout_ms);
bool standin_adec_wait_idle(int32_t chn, uint32_t timeout_ms);
// A held decoder channel takes no unit from its queue (tests of the queue).
void standin_vdec_hold(int32_t chn, bool hold);
// The picture an output channel shows now.
struct StandinVoPicture {
    bool bShown;
    uint32_t u32Width;
    uint32_t u32Height;
    int32_t s32VdecChn;  // the decoder channel it came from
    uint32_t u32Frames;  // pictures the channel took since the engine started
};
StandinVoPicture standin_vo_picture(int32_t dev, int32_t chn);
// Composes the HDMI output at once: true when the PNG was written, false
// when the transmitter is stopped (the file is then removed) or the engine
// is off.
bool standin_hdmi_png_now();
std::string standin_hdmi_png_path();
// Whether a display shows the HDMI output (the host world's repeater chip
// drives one): while it does not, no PNG is written, as while the
// transmitter is stopped. On at power-on.
void standin_hdmi_display(bool on);
// The output's PNG encoder for any RGB24 picture (W x H, rows top first):
// true when `path` was written whole; false in a build without the engine.
bool standin_png_write(const std::string& path, std::vector<uint8_t>& rgb, int W, int H);
// audio-analog.wav (device 0), audio-hdmi.wav (device 1) under
// $BOX_ROOT/standin.
std::string standin_ao_wav_path(int32_t dev);

// ---- Call log: a bounded ring, oldest first.
struct StandinCall {
    std::string name;
    std::string args;
    int32_t ret;
};
constexpr size_t STANDIN_LOG_MAX = 8192;
std::vector<StandinCall> standin_calls();
std::vector<std::string> standin_call_names();
int standin_count(const std::string& name);
void standin_calls_clear();
// Mirror every call to $BOX_ROOT/standin/calls.log (rotated to calls.log.1
// past STANDIN_MIRROR_MAX bytes), one line each: "NAME(ARGS) = RET", then
// " t_us=N", the monotonic clock in microseconds. With the engine on, each
// picture that reaches an output adds "picture(dev=D chn=C src=S n=N) = 0"
// (S the decoder channel, N the output channel's count) in the same shape.
constexpr long STANDIN_MIRROR_MAX = 1L << 20;
void standin_mirror(bool on);

// ---- Scripting. The call `name` fails with `code` (and no effect) `count`
// times in a row, starting at its nth call from now (1 = the next one);
// count -1: from then on. One script per name; a new one replaces it.
void standin_fail(const std::string& name, uint32_t code, uint32_t nth = 1, int32_t count = 1);
void standin_fail_clear();
// Called at the start of every platform call, under the stand-in's lock: the
// hook may read the stand-in's state but must not wait for another thread
// that calls the platform.
void standin_on_call(std::function<void(const std::string& name)> hook);

// ---- State views.
struct StandinSys {
    bool bVbConfigured;
    bool bVbInit;
    MpiVbConf stVbConf;
    bool bSysConfigured;
    bool bSysInit;
    MpiSysConf stSysConf;
    std::vector<std::pair<uint32_t, MpiVbConf>> modPools;  // initialised module pools
};
StandinSys standin_sys();

constexpr int32_t STANDIN_VPSS_GRPS = 32;
constexpr int32_t STANDIN_VPSS_CHNS = 4;
struct StandinVpssChn {
    MpiVpssChnAttr stAttr;
    MpiVpssChnMode stMode;
    bool bEnabled;
};
struct StandinVpssGrp {
    bool bCreated;
    bool bStarted;
    MpiVpssGrpAttr stAttr;
    MpiVpssCrop stCrop;
    MpiVpssPreScale stPreScale;
    uint32_t u32Resets;
    StandinVpssChn astChn[STANDIN_VPSS_CHNS];
};
StandinVpssGrp standin_vpss(int32_t grp);

constexpr int32_t STANDIN_VDEC_CHNS = 32;
struct StandinVdecChn {
    bool bExists;
    MpiVdecChnAttr stAttr;
    bool bReceiving;
    uint32_t u32DisplayMode;
    uint32_t u32Rotate;
    uint32_t u32FramesLeft;
    uint32_t u32Sent;  // sends accepted since creation
    uint32_t u32Resets;
};
StandinVdecChn standin_vdec(int32_t chn);
// The "stream frames left" count that HI_MPI_VDEC_Query reports while the
// engine is off.
void standin_vdec_set_frames_left(int32_t chn, uint32_t frames);

constexpr int32_t STANDIN_VENC_CHNS = 16;
struct StandinVencChn {
    bool bExists;
    MpiVencChnAttr stAttr;
    bool bReceiving;
    int32_t s32Fd;       // eventfd, readable while a picture waits
    uint32_t u32Pending; // pictures waiting
    bool bHeld;          // a picture taken and not yet released
};
StandinVencChn standin_venc(int32_t chn);
struct StandinPacket {
    std::vector<uint8_t> bytes;  // header bytes, then data from u32Offset on
    uint32_t u32Offset;
};
// A picture of these packets (none: an empty picture) waits on the channel.
void standin_venc_push(int32_t chn, const std::vector<StandinPacket>& packets);
// Canned mode (engine off): every picture reception started delivers the
// committed 240x240 JPEG in two packets with data offsets.
void standin_venc_canned(bool on);
std::vector<uint8_t> standin_canned_jpeg();

constexpr int32_t STANDIN_VO_DEVS = 2;
constexpr int32_t STANDIN_VO_CHNS = 4;
struct StandinVoChn {
    MpiVoChnAttr stAttr;
    bool bAttrSet;
    bool bEnabled;
    bool bPaused;
    int32_t s32LastClear;  // -1 never, else the clear-all flag of the last clear
    uint32_t u32Clears;
};
struct StandinVo {
    MpiVoPubAttr stPub;
    bool bPubSet;
    bool bEnabled;
    MpiVoLayerAttr stLayer;
    bool bLayerSet;
    bool bLayerEnabled;
    MpiVoHdmiParam stCsc;
    StandinVoChn astChn[STANDIN_VO_CHNS];
};
StandinVo standin_vo(int32_t dev);

struct StandinHdmi {
    bool bInit;
    bool bOpen;
    bool bCallback;   // a handler is registered
    bool bStarted;
    bool bAvMute;
    bool bAttrSet;
    MpiHdmiAttr stAttr;
    uint32_t u32Starts;
    uint32_t u32Stops;
};
StandinHdmi standin_hdmi();

// ---- Audio. Level 0 decodes nothing: a decoder channel keeps what it was
// sent, an output channel counts queued frames and plays them on the clock
// seam (box_now_ms) at the device's rate, or when a test drains them. With
// the engine on, the queues are the engine's.
constexpr int32_t STANDIN_ADEC_CHNS = 32;
constexpr uint32_t STANDIN_ADEC_CAPTURE = 64;       // pieces kept per channel
constexpr uint32_t STANDIN_ADEC_PIECE_MAX = 16384;  // bytes of one send
struct StandinAdecChn {
    bool bExists;
    MpiAdecChnAttr stAttr;
    uint32_t u32Sent;  // sends accepted since creation
};
StandinAdecChn standin_adec(int32_t chn);
// The last STANDIN_ADEC_CAPTURE pieces sent to the channel, oldest first.
std::vector<std::vector<uint8_t>> standin_adec_pieces(int32_t chn);
// Whether HI_MPI_ADEC_AacInit has registered the AAC decoder.
bool standin_adec_aac_registered();

constexpr int32_t STANDIN_AO_DEVS = 4;
constexpr int32_t STANDIN_AO_CHNS = 2;
struct StandinAoChn {
    bool bEnabled;
    uint32_t u32Queued;  // frames waiting to be played
    uint32_t u32Sent;    // frames accepted since the channel was enabled
    uint32_t u32Played;
};
struct StandinAo {
    MpiAioAttr stPub;
    bool bPubSet;
    bool bEnabled;
    StandinAoChn astChn[STANDIN_AO_CHNS];
};
// Plays what the clock has played first.
StandinAo standin_ao(int32_t dev);
// Plays n queued frames of an output channel at once (-1: all of them).
void standin_ao_drain(int32_t dev, int32_t chn, int32_t n = -1);

// Bindings as {source, destination}, ordered by destination.
std::vector<std::pair<MpiChn, MpiChn>> standin_binds();

// ---- Virtual HDMI sink. Plugging fires event 16 and unplugging event 17 on
// the stand-in's thread when a handler is registered.
void standin_sink_plug(bool bSupportHdmi);
void standin_sink_unplug();
// What HI_MPI_HDMI_Force_GetEDID returns; `reportedLen` >= 0 reports another
// length than the bytes (only the bytes are ever copied).
void standin_sink_set_edid(const std::vector<uint8_t>& edid, bool bValid = true, int32_t reportedLen = -1);
// Waits until no HDMI event is queued or running.
void standin_hdmi_wait_idle();
// A 256-byte EDID of a 1080p60 HDMI display, checksums correct.
std::vector<uint8_t> standin_edid_1080p();
