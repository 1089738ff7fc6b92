// Records what a media sink hands to its three callbacks (on the sink's
// receive thread) so that tests can wait for it from the test thread.
#include "sink_events.h"

#include <algorithm>

// The static callbacks take `p` as the SinkEvents to fill; each appends a record under m_mutex and
// then wakes waiters through m_cv. The waits and counts on the test's side test the same vectors,
// which only grow, so a count once reached stays reached. This helper takes no lock itself,
// because its callers run it inside waitFor() or underLock().
size_t SinkEvents::errorsOf(int code) const
{
    return static_cast<size_t>(std::count(m_errors.begin(), m_errors.end(), code));
}

bool SinkEvents::waitVideo(size_t count, int ms)
{
    return waitFor(ms, [&] { return m_video.size() >= count; });
}

bool SinkEvents::waitAudio(size_t count, int ms)
{
    return waitFor(ms, [&] { return m_audio.size() >= count; });
}

bool SinkEvents::waitError(int code, size_t count, int ms)
{
    // Counts only errors equal to `code`; others wake the wait but do not end it.
    return waitFor(ms, [&] { return errorsOf(code) >= count; });
}

size_t SinkEvents::videoCount() { return underLock([&] { return m_video.size(); }); }
size_t SinkEvents::audioCount() { return underLock([&] { return m_audio.size(); }); }
size_t SinkEvents::errorCount(int code) { return underLock([&] { return errorsOf(code); }); }
std::vector<SinkVideo> SinkEvents::video() { return locked(m_video); }
std::vector<SinkAudio> SinkEvents::audio() { return locked(m_audio); }
std::vector<int> SinkEvents::errors() { return locked(m_errors); }

int SinkEvents::onvideo(void* p, int payload, uint8_t hdr, const uint8_t* data, uint32_t length, uint64_t pts)
{
    SinkEvents* self = static_cast<SinkEvents*>(p);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    // The bytes are copied, so the record does not depend on the sink's buffer after the return.
    self->m_video.push_back({payload, hdr, Bytes(data, data + length), pts});
    self->m_cv.notify_all();
    return 0;
}

int SinkEvents::onaudio(void* p, int payload, const uint8_t* data, uint32_t length, uint64_t pts)
{
    SinkEvents* self = static_cast<SinkEvents*>(p);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_audio.push_back({payload, Bytes(data, data + length), pts});
    self->m_cv.notify_all();
    return 0;
}

int SinkEvents::onerror(void* p, int code)
{
    SinkEvents* self = static_cast<SinkEvents*>(p);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_errors.push_back(code);
    self->m_cv.notify_all();
    return 0;
}
