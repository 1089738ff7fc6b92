// The core's side of a live stream in tests: a callback table whose four
// callbacks (and onAuth, when credentials are set) record what the stream
// client hands over, on whichever thread calls them. One recorder is active
// at a time; the test thread waits for and reads its records.
#include "stream_recorder.h"

#include "rtsplib/src/rtsp/client/rtsp-client-app-internal.h"

#include <atomic>
#include <cstdio>

namespace {

// Records what a stream client delivers through plain C-style callbacks and lets a test thread
// wait for it. The callbacks are static, so they find their recorder through this pointer. Each
// takes the recorder's mutex, passes the table to checkTable, stores its record and wakes the
// waiters. The wait methods and the getters read those same records from the test's side.
// Credentials go in before funcs() is called, since funcs() decides then whether onAuth is
// offered.
std::atomic<StreamRecorder*> s_active{nullptr};

bool decodable(const RecordedUnit& u) { return recorded_clean_start(u); }

} // namespace

// For payload 98 the type alone decides; key and bytes are not looked at. Otherwise the unit must
// be marked key and have at least six bytes, because byte 5 is read as the start of the slice
// header. There 0x88 has its top bit set and passes, while 0x40 (bits 010, the value 1) is a later
// slice and fails.
bool recorded_clean_start(const RecordedUnit& u)
{
    if (u.payload == 98) return u.type == 32;
    // first_mb_in_slice, the slice header's first ue(v), is 0: a lone 1 bit.
    return u.key == 1 && u.data.size() > 5 && (u.data[5] & 0x80);
}

// A recorder built later takes the slot over, and callbacks then go to that one.
StreamRecorder::StreamRecorder() { s_active = this; }

StreamRecorder::~StreamRecorder()
{
    StreamRecorder* me = this;
    // Clears the slot only while it still holds this recorder, so a newer one stays active. The
    // exchange overwrites its expected value on failure, hence the local copy. Callbacks use the
    // bare pointer, so streams must have stopped by now.
    s_active.compare_exchange_strong(me, nullptr);
}

StreamRecorder* StreamRecorder::active() { return s_active.load(); }

RTSP_CLIENT_STREAM_FUNC_S StreamRecorder::funcs() const
{
    // Zeroed, so pOwner and the reserved slots start null. checkTable expects pOwner set, so the
    // table's user has to fill it in before calling back.
    RTSP_CLIENT_STREAM_FUNC_S f{};
    f.onStreamInfo = &StreamRecorder::onStreamInfo;
    f.onAudioStream = &StreamRecorder::onAudio;
    f.onVideoStream = &StreamRecorder::onVideo;
    f.onState = &StreamRecorder::onState;
    if (m_auth) f.onAuth = &StreamRecorder::onAuth;
    return f;
}

void StreamRecorder::setCredentials(const std::string& user, const std::string& password)
{
    // Written without the mutex, so call this before a stream can reach onAuth.
    m_user = user;
    m_password = password;
    m_auth = true;
}

void StreamRecorder::setCountOnly(bool countOnly)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_countOnly = countOnly;
}

void StreamRecorder::setInfoResult(int result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_infoResult = result;
}

void StreamRecorder::seal()
{
    // With the lock held, a callback is either recorded in full before the seal or counted as late
    // after it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sealed = true;
}

// The late count and the table verdict survive, so both cover the recorder's whole life.
// Count-only mode, the info result and the credentials stay too.
void StreamRecorder::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sealed = false;
    m_infoCount = 0;
    m_info = {};
    // Lets the next stream bring a table at another address without failing the check.
    m_table = nullptr;
    m_video.clear();
    m_audio.clear();
    m_states.clear();
    m_videoCount = m_audioCount = 0;
}

// Remembers the first table's address and compares later ones with it; one mismatch clears
// m_tableIntact for good. A sealed recorder still checks the table, but the false result tells the
// caller to store nothing.
bool StreamRecorder::checkTable(const RTSP_CLIENT_STREAM_FUNC_S* f)
{
    if (m_sealed) m_late++;
    if (!f || f->pReserved3 || f->pReserved6 || !f->pOwner || (m_table && m_table != f)) m_tableIntact = false;
    if (!m_table) m_table = f;
    return !m_sealed;
}

int StreamRecorder::onStreamInfo(const RTSP_CLIENT_STREAM_FUNC_S* f, const RTSP_CLIENT_STREAM_INFO_S* info,
                                 const uint64_t* end)
{
    (void)end;
    StreamRecorder* r = active();
    if (!r) return 0;
    std::lock_guard<std::mutex> lock(r->m_mutex);
    if (!r->checkTable(f)) return 0;
    r->m_infoCount++;
    // A null info still counts as a call and leaves the previous info in place.
    if (info) r->m_info = *info;
    r->m_cv.notify_all();
    return r->m_infoResult;
}

int StreamRecorder::onAudio(const RTSP_CLIENT_STREAM_FUNC_S* f, const RTSP_CLIENT_AUDIO_FRAME_S* frame,
                            const uint8_t* data)
{
    StreamRecorder* r = active();
    // A null frame returns before checkTable, so it is neither counted as late nor checked.
    if (!r || !frame) return 0;
    std::lock_guard<std::mutex> lock(r->m_mutex);
    if (!r->checkTable(f)) return 0;
    // The separate data argument must be the very pointer the frame holds, and the sequence number
    // must be zero.
    if (data != frame->pu8Data || frame->u32Seq != 0) r->m_tableIntact = false;
    r->m_audioCount++;
    if (!r->m_countOnly)
        r->m_audio.push_back({std::vector<uint8_t>(frame->pu8Data, frame->pu8Data + frame->u32Len), frame->u64Pts,
                              frame->u32AudioCode, std::chrono::steady_clock::now()});
    r->m_cv.notify_all();
    return 0;
}

int StreamRecorder::onVideo(const RTSP_CLIENT_STREAM_FUNC_S* f, const RTSP_CLIENT_VIDEO_FRAME_S* frame)
{
    StreamRecorder* r = active();
    if (!r || !frame) return 0;
    std::lock_guard<std::mutex> lock(r->m_mutex);
    if (!r->checkTable(f)) return 0;
    if (frame->u32Seq != 0) r->m_tableIntact = false;
    r->m_videoCount++;
    // checkTable marks a null table but lets the call go on, so f is tested again here.
    const uint8_t* owner = f ? static_cast<const uint8_t*>(f->pOwner) : nullptr;
    // Tells by address alone where the bytes live: inside the stream object, from pOwner up to but
    // not including its end.
    const bool injected =
        owner && frame->pu8Data >= owner && frame->pu8Data < owner + sizeof(RTSP_CLIENT_APP_S);
    RecordedUnit u{{}, frame->u64Pts, frame->u32Key, frame->u32Payload, frame->u32NalType, injected,
                   std::chrono::steady_clock::now()};
    if (frame->u32Len) u.data.assign(frame->pu8Data, frame->pu8Data + frame->u32Len);
    // Count-only mode still keeps the first four units and each clean start, which waitDecodable
    // searches for. m_video can therefore be shorter than m_videoCount.
    if (!r->m_countOnly || decodable(u) || r->m_video.size() < 4) r->m_video.push_back(std::move(u));
    r->m_cv.notify_all();
    return 0;
}

int StreamRecorder::onState(const RTSP_CLIENT_STREAM_FUNC_S* f, uint32_t code, uint32_t reserved)
{
    (void)reserved;
    StreamRecorder* r = active();
    if (!r) return 0;
    std::lock_guard<std::mutex> lock(r->m_mutex);
    if (!r->checkTable(f)) return 0;
    r->m_states.push_back({code, std::chrono::steady_clock::now()});
    r->m_cv.notify_all();
    return 0;
}

int StreamRecorder::onAuth(const RTSP_CLIENT_STREAM_FUNC_S* f, char* user, char* password)
{
    StreamRecorder* r = active();
    if (!r) return -1;
    std::lock_guard<std::mutex> lock(r->m_mutex);
    // Refusing with -1 leaves both buffers untouched.
    if (!r->checkTable(f)) return -1;
    if (user[0] || password[0]) r->m_tableIntact = false; // both arrive zeroed
    // Cuts a longer name to RTSP_CLIENT_AUTH_SIZE - 1 characters and always terminates it.
    snprintf(user, RTSP_CLIENT_AUTH_SIZE, "%s", r->m_user.c_str());
    snprintf(password, RTSP_CLIENT_AUTH_SIZE, "%s", r->m_password.c_str());
    return 0;
}

bool StreamRecorder::waitVideo(size_t count, int ms)
{
    // Compares the running count since the last reset, not the size of m_video, which may lag
    // behind it.
    return waitFor(ms, [&] { return m_videoCount >= count; });
}

bool StreamRecorder::waitAudio(size_t count, int ms)
{
    return waitFor(ms, [&] { return m_audioCount >= count; });
}

// Matches a state recorded before the call as well, so reset first when waiting for the same code
// to come again.
bool StreamRecorder::waitState(uint32_t code, int ms)
{
    return waitFor(ms, [&] {
        for (const RecordedState& s : m_states)
            if (s.code == code) return true;
        return false;
    });
}

bool StreamRecorder::waitDecodable(int ms)
{
    return waitFor(ms, [&] {
        for (const RecordedUnit& u : m_video)
            if (decodable(u)) return true;
        return false;
    });
}

int StreamRecorder::infoCount() { return locked(m_infoCount); }
RTSP_CLIENT_STREAM_INFO_S StreamRecorder::info() { return locked(m_info); }
// Set only while null, so this is the first table seen since the last reset.
const RTSP_CLIENT_STREAM_FUNC_S* StreamRecorder::lastTable() { return locked(m_table); }
std::vector<RecordedUnit> StreamRecorder::video() { return locked(m_video); }
std::vector<RecordedAudio> StreamRecorder::audio() { return locked(m_audio); }
std::vector<RecordedState> StreamRecorder::states() { return locked(m_states); }
size_t StreamRecorder::videoCount() { return locked(m_videoCount); }
size_t StreamRecorder::audioCount() { return locked(m_audioCount); }
size_t StreamRecorder::late() { return locked(m_late); }
bool StreamRecorder::tableIntact() { return locked(m_tableIntact); }
