// The core's side of a live stream in tests: a callback table whose four
// callbacks (and onAuth, when credentials are set) record what the stream
// client hands over, on whichever thread calls them. One recorder is active
// at a time; the test thread waits for and reads its records.
#pragma once
#include "locked_records.h"
#include "rtsplib/src/rtsp/client/rtsp-client-app.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct RecordedUnit {
    std::vector<uint8_t> data;
    uint64_t pts;
    uint32_t key, payload, type;
    bool injected; // pointed into the stream object (the SDP's sets), not the sink's buffer
    std::chrono::steady_clock::time_point at;
};

// A unit a decoder can start at: an H.265 VPS, or the first slice of an
// H.264 key picture (a stream joined mid-picture starts with a later slice).
bool recorded_clean_start(const RecordedUnit& u);

struct RecordedAudio {
    std::vector<uint8_t> data;
    uint64_t pts;
    uint32_t code;
    std::chrono::steady_clock::time_point at;
};

struct RecordedState {
    uint32_t code;
    std::chrono::steady_clock::time_point at;
};

class StreamRecorder : LockedRecords {
public:
    // Makes this recorder the one the callbacks reach.
    StreamRecorder();
    ~StreamRecorder();
    StreamRecorder(const StreamRecorder&) = delete;
    StreamRecorder& operator=(const StreamRecorder&) = delete;

    // The table: stream info, audio, video and state; onAuth only with
    // credentials given.
    RTSP_CLIENT_STREAM_FUNC_S funcs() const;
    void setCredentials(const std::string& user, const std::string& password);
    // Keep only counts of frames, not their bytes (long runs).
    void setCountOnly(bool countOnly);
    // Result onStreamInfo returns.
    void setInfoResult(int result);

    // From now on every callback is a fault (counted in late()).
    void seal();
    void reset(); // forget everything, unseal

    bool waitVideo(size_t count, int ms);
    bool waitAudio(size_t count, int ms);
    bool waitState(uint32_t code, int ms);
    // Waits for the first unit a decoder can start at, up to `ms`.
    bool waitDecodable(int ms);

    int infoCount();
    RTSP_CLIENT_STREAM_INFO_S info();
    const RTSP_CLIENT_STREAM_FUNC_S* lastTable();
    std::vector<RecordedUnit> video();
    std::vector<RecordedAudio> audio();
    std::vector<RecordedState> states();
    size_t videoCount();
    size_t audioCount();
    size_t late();
    // Every callback got the stream's own table: the reserved slots empty,
    // pOwner set, the same table throughout.
    bool tableIntact();

private:
    static int onStreamInfo(const RTSP_CLIENT_STREAM_FUNC_S* f, const RTSP_CLIENT_STREAM_INFO_S* info,
                            const uint64_t* end);
    static int onAudio(const RTSP_CLIENT_STREAM_FUNC_S* f, const RTSP_CLIENT_AUDIO_FRAME_S* frame, const uint8_t* data);
    static int onVideo(const RTSP_CLIENT_STREAM_FUNC_S* f, const RTSP_CLIENT_VIDEO_FRAME_S* frame);
    static int onState(const RTSP_CLIENT_STREAM_FUNC_S* f, uint32_t code, uint32_t reserved);
    static int onAuth(const RTSP_CLIENT_STREAM_FUNC_S* f, char* user, char* password);
    static StreamRecorder* active();
    bool checkTable(const RTSP_CLIENT_STREAM_FUNC_S* f); // with m_mutex held

    bool m_sealed = false;
    bool m_countOnly = false;
    bool m_tableIntact = true;
    int m_infoResult = 0;
    std::string m_user, m_password;
    bool m_auth = false;
    int m_infoCount = 0;
    RTSP_CLIENT_STREAM_INFO_S m_info{};
    const RTSP_CLIENT_STREAM_FUNC_S* m_table = nullptr;
    std::vector<RecordedUnit> m_video;
    std::vector<RecordedAudio> m_audio;
    std::vector<RecordedState> m_states;
    size_t m_videoCount = 0, m_audioCount = 0, m_late = 0;
};
