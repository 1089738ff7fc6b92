// Records what a media sink hands to its three callbacks (on the sink's
// receive thread) so that tests can wait for it from the test thread.
#pragma once
#include "locked_records.h"
#include "rtp_packet_builder.h"

#include "rtsplib/src/rtsp/source/media-sink.h"

#include <vector>

struct SinkVideo {
    int payload;
    uint8_t hdr;
    Bytes data; // start code and header byte included
    uint64_t pts;
};

struct SinkAudio {
    int payload;
    Bytes data;
    uint64_t pts;
};

class SinkEvents : LockedRecords {
public:
    MediaSinkCallbacks callbacks() const
    {
        return {&SinkEvents::onvideo, &SinkEvents::onaudio, &SinkEvents::onerror, nullptr};
    }
    // Wait until that many have arrived, or `ms` pass.
    bool waitVideo(size_t count, int ms);
    bool waitAudio(size_t count, int ms);
    bool waitError(int code, size_t count, int ms);
    size_t videoCount();
    size_t audioCount();
    size_t errorCount(int code);
    std::vector<SinkVideo> video();
    std::vector<SinkAudio> audio();
    std::vector<int> errors();

private:
    static int onvideo(void* p, int payload, uint8_t hdr, const uint8_t* data, uint32_t length, uint64_t pts);
    static int onaudio(void* p, int payload, const uint8_t* data, uint32_t length, uint64_t pts);
    static int onerror(void* p, int code);
    size_t errorsOf(int code) const; // with m_mutex held

    std::vector<SinkVideo> m_video;
    std::vector<SinkAudio> m_audio;
    std::vector<int> m_errors;
};
