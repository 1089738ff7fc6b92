// The part both sink kinds share: the sink record, its depacketizers and
// frame buffers, play/pause, and the hand-over of units to the callbacks.
// The receive thread or job uses a sink while the stream connection thread
// only flips its running flag and state.
#include "rtsplib/src/rtsp/source/media-sink-core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Room in front of a video unit for the start code and the NAL header byte.
constexpr int kVideoRoom = 5;

// Guards s_settings, which is read and written as a whole copy, so a sink never starts with half
// of an old and half of a new set.
std::mutex s_settingsMutex;
MediaSinkSettings s_settings;

// Grows the frame buffer keeping its bytes (the depacketizer may be in the
// middle of a unit); on failure the old buffer stays as it was.
void* videoAlloc(void* param, int bytes)
{
    MediaSinkPart* part = static_cast<MediaSinkPart*>(param);
    if (!part || bytes < 0) {
        printf("param err!\n");
        return nullptr;
    }
    // s32BufSize counts the unit alone, without the room in front, and the buffer never shrinks:
    // after a request for 1000 bytes the block holds 1005, and a later request for 800 reuses it.
    if (part->pu8Buf && bytes <= part->s32BufSize) return part->pu8Buf + kVideoRoom;
    // realloc may move the block, so an address returned earlier is stale after growth and the
    // depacketizer has to go on with the new one.
    void* p = realloc(part->pu8Buf, static_cast<size_t>(bytes) + kVideoRoom);
    if (!p) return nullptr;
    part->pu8Buf = static_cast<uint8_t*>(p);
    part->s32BufSize = bytes;
    return part->pu8Buf + kVideoRoom;
}

// Grows like videoAlloc but keeps no room in front, as audio is handed over without a start code.
void* audioAlloc(void* param, int bytes)
{
    MediaSinkPart* part = static_cast<MediaSinkPart*>(param);
    if (!part || bytes < 0) {
        printf("param err!\n");
        return nullptr;
    }
    if (part->pu8Buf && bytes <= part->s32BufSize) return part->pu8Buf;
    // Asks for at least one byte, because realloc to size 0 may free the block and return null,
    // leaving pu8Buf pointing at freed memory.
    void* p = realloc(part->pu8Buf, bytes > 0 ? static_cast<size_t>(bytes) : 1u);
    if (!p) return nullptr;
    part->pu8Buf = static_cast<uint8_t*>(p);
    part->s32BufSize = bytes;
    return part->pu8Buf;
}

// Frees through the part and not through the given address, which for video lies kVideoRoom bytes
// inside the block and cannot be passed to free.
void bufferFree(void* param, void* buffer)
{
    MediaSinkPart* part = static_cast<MediaSinkPart*>(param);
    if (!part) {
        printf("param err!\n");
        return;
    }
    (void)buffer;
    free(part->pu8Buf);
    part->pu8Buf = nullptr;
    part->s32BufSize = 0;
}

void videoPacket(void* param, uint8_t hdr, const void* data, int bytes, uint64_t ms)
{
    MediaSinkPart* part = static_cast<MediaSinkPart*>(param);
    if (!part || !part->pu8Buf) {
        printf("param err!\n");
        return;
    }
    uint8_t* frame = part->pu8Buf;
    // The unit must sit exactly where videoAlloc put it, since the five bytes in front of it are
    // written next. Any other address or an oversized length drops the unit.
    if (data != frame + kVideoRoom || bytes < 0 || bytes > part->s32BufSize) return;
    MediaSink* sink = part->pSink;
    if (!sink->stCb.onvideo) return;
    // The start code 00 00 00 01 and the NAL header byte fill the reserved room, so the unit goes
    // out without a copy: 1000 bytes of data reach onvideo as 1005.
    frame[0] = 0;
    frame[1] = 0;
    frame[2] = 0;
    frame[3] = 1;
    frame[4] = hdr;
    sink->stCb.onvideo(sink->pCbParam, part->s32Payload, hdr, frame, static_cast<uint32_t>(bytes) + kVideoRoom, ms);
}

// Passes the data on from wherever it lies, as nothing is written in front of it; unlike
// videoPacket it does not need the part's buffer.
void audioPacket(void* param, uint8_t hdr, const void* data, int bytes, uint64_t ms)
{
    (void)hdr;
    MediaSinkPart* part = static_cast<MediaSinkPart*>(param);
    if (!part) {
        printf("param err!\n");
        return;
    }
    MediaSink* sink = part->pSink;
    if (!sink->stCb.onaudio || bytes < 0) return;
    sink->stCb.onaudio(sink->pCbParam, part->s32Payload, static_cast<const uint8_t*>(data),
                       static_cast<uint32_t>(bytes), ms);
}

const RtpUnpackCallbacks kVideoCallbacks = {videoAlloc, bufferFree, videoPacket};
const RtpUnpackCallbacks kAudioCallbacks = {audioAlloc, bufferFree, audioPacket};

const RtpUnpacker* videoUnpacker(int payload)
{
    switch (payload) {
    case 96:
        return rtp_h264_unpacker();
    case 98:
        return rtp_h265_unpacker();
    default:
        return nullptr;
    }
}

// G.726 is accepted but has no depacketizer: its packets are dropped.
bool audioUnpacker(int payload, const RtpUnpacker** table)
{
    // The result and the table are separate answers: false refuses the whole sink, while true with
    // a null table accepts the part and lets media_sink_input drop its packets.
    switch (payload) {
    case 0:
    case 8:
        *table = rtp_g711_unpacker();
        return true;
    case 97:
        *table = rtp_aac_unpacker();
        return true;
    case 108:
        *table = rtp_pcm_unpacker();
        return true;
    case 23:
        *table = nullptr;
        return true;
    default:
        return false;
    }
}

void destroyUnpacker(MediaSinkPart& part)
{
    // The depacketizer goes before the buffer it may still use. If it hands the buffer back
    // through bufferFree, pu8Buf is null by then and the free below does nothing.
    if (part.pUnpacker && part.pUnpackFunc) part.pUnpackFunc->destroy(part.pUnpacker);
    part.pUnpacker = nullptr;
    free(part.pu8Buf);
    part.pu8Buf = nullptr;
    part.s32BufSize = 0;
}

} // namespace

void media_sink_settings_set(const MediaSinkSettings& settings)
{
    std::lock_guard<std::mutex> lock(s_settingsMutex);
    s_settings = settings;
}

MediaSinkSettings media_sink_settings_get()
{
    std::lock_guard<std::mutex> lock(s_settingsMutex);
    return s_settings;
}

MediaSink* media_sink_core_create(int kind, const MediaSinkPart& video, const MediaSinkPart& audio,
                                  const MediaSinkCallbacks* cb, void* cbParam)
{
    const RtpUnpacker* videoTable = nullptr;
    const RtpUnpacker* audioTable = nullptr;
    // Both payload codes are checked before anything is allocated, so a refusal has nothing to
    // undo.
    if (video.bPresent && !(videoTable = videoUnpacker(video.s32Payload))) {
        printf("Not supported video payload(%d) type!\n", video.s32Payload);
        return nullptr;
    }
    if (audio.bPresent && !audioUnpacker(audio.s32Payload, &audioTable)) {
        printf("Not supported audio payload(%d) type!\n", audio.s32Payload);
        return nullptr;
    }
    // The parentheses matter: they zero the members that have no initialiser of their own, such as
    // pPool and s32CtrlSock.
    MediaSink* sink = new (std::nothrow) MediaSink();
    if (!sink) {
        printf("malloc err!\n");
        return nullptr;
    }
    sink->s32Kind = kind;
    sink->stCb = *cb;
    sink->pCbParam = cbParam;
    // A copy taken at creation, so later calls of media_sink_settings_set affect new sinks only.
    sink->stSettings = media_sink_settings_get();
    sink->stVideo = video;
    sink->stAudio = audio;
    // The parts were copied from the caller, so their working fields are reset before use. This
    // also lets media_sink_core_free take a half-built sink.
    for (MediaSinkPart* part : {&sink->stVideo, &sink->stAudio}) {
        part->pSink = sink;
        part->pUnpacker = nullptr;
        part->pUnpackFunc = nullptr;
        part->pu8Buf = nullptr;
        part->s32BufSize = 0;
    }
    bool ok = true;
    if (video.bPresent) {
        sink->stVideo.pUnpackFunc = videoTable;
        // The callbacks get the sink's own part, not the caller's, because the address must stay
        // valid as long as the depacketizer lives.
        sink->stVideo.pUnpacker = videoTable->create(&kVideoCallbacks, &sink->stVideo);
        ok = sink->stVideo.pUnpacker != nullptr;
    }
    if (ok && audio.bPresent && audioTable) {
        sink->stAudio.pUnpackFunc = audioTable;
        sink->stAudio.pUnpacker = audioTable->create(&kAudioCallbacks, &sink->stAudio);
        ok = sink->stAudio.pUnpacker != nullptr;
    }
    if (!ok) {
        media_sink_core_free(sink);
        return nullptr;
    }
    // Set last, so media_sink_check accepts a sink only once its depacketizers exist.
    sink->bInit = 1;
    return sink;
}

// Accepts null. The receive thread must have been joined before, since destroying a std::thread
// that is still joinable ends the process.
void media_sink_core_free(MediaSink* sink)
{
    if (!sink) return;
    destroyUnpacker(sink->stVideo);
    destroyUnpacker(sink->stAudio);
    sink->bInit = 0;
    delete sink;
}

MediaSink* media_sink_check(void* handle)
{
    MediaSink* sink = static_cast<MediaSink*>(handle);
    if (!sink || !sink->bInit) {
        printf("not init!\n");
        return nullptr;
    }
    return sink;
}

// Play and pause are refused unless the sink is running, so the state cannot change before the
// start or after the stop.
int media_sink_core_state(MediaSink* sink, int state)
{
    if (!sink->bRunning) {
        printf("not start!\n");
        return -1;
    }
    sink->s32State = state;
    return 0;
}

int media_sink_input(MediaSinkPart& part, const void* packet, int bytes)
{
    // Covers an absent part and G.726 alike; the 0 tells the caller that a dropped packet is no
    // error.
    if (!part.pUnpacker || !part.pUnpackFunc) return 0;
    return part.pUnpackFunc->input(part.pUnpacker, packet, bytes);
}

void media_sink_report(MediaSink* sink, int code)
{
    // Once the running flag is cleared, errors met while the sink winds down are no longer
    // reported.
    if (sink->bRunning && sink->stCb.onerror) sink->stCb.onerror(sink->pCbParam, code);
}
