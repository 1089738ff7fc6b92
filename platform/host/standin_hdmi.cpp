// Host media stand-in, HDMI side: transmitter state, the virtual sink and the
// event thread "hdmi_event", which runs the handler without the stand-in's
// lock and never after HI_MPI_HDMI_DeInit has returned. The engine's output
// learns when the transmitter starts and stops.
#include "standin_engine.h"

#include "platform/box_thread.h"

#include <condition_variable>
#include <cstring>
#include <thread>

using namespace standin;

namespace {

struct Events {
    std::mutex m;
    std::condition_variable cv;
    std::deque<uint32_t> queue;
    MpiHdmiCallback cb{};
    bool bRunning = false;  // a handler is being called
    bool bStop = false;
    std::thread th;
    std::thread::id tid;
};

Events& ev()
{
    static Events* e = new Events;  // outlives every caller
    return *e;
}

// Holds the mutex except while waiting or inside a handler. Stop is tested before the queue, so
// events still queued at a stop are not delivered.
void event_loop()
{
    Events& e = ev();
    std::unique_lock<std::mutex> lock(e.m);
    // Written by the thread itself, under the mutex, so that on_event_thread can recognise calls
    // made from inside a handler.
    e.tid = std::this_thread::get_id();
    for (;;) {
        e.cv.wait(lock, [&] { return e.bStop || !e.queue.empty(); });
        if (e.bStop) break;
        uint32_t u32Event = e.queue.front();
        e.queue.pop_front();
        // Copied under the mutex, because the registration may be replaced or cleared while the
        // handler runs unlocked.
        MpiHdmiCallback cb = e.cb;
        if (cb.pfnHdmiEventCallback != nullptr) {
            // Popping the event and setting this flag happen under one hold of the mutex. A
            // quiescing caller therefore finds the event either still queued, and clears it, or
            // marked as running, and waits for it.
            e.bRunning = true;
            lock.unlock();
            cb.pfnHdmiEventCallback(u32Event, cb.pPrivateData);
            lock.lock();
            e.bRunning = false;
        }
        // Wakes those waiting in hdmi_events_quiesce and standin_hdmi_wait_idle, not the loop
        // itself.
        e.cv.notify_all();
    }
    e.cv.notify_all();
}

// Called with ev().m held.
void push_locked(Events& e, uint32_t u32Event)
{
    // Without a handler the event is dropped, not saved; hdmi_set_callback makes up for a missed
    // plug.
    if (e.cb.pfnHdmiEventCallback == nullptr) return;
    e.queue.push_back(u32Event);
    // True before the first delivered event and again after hdmi_events_stop has joined the
    // thread. The new thread blocks on the mutex until the pusher lets go of it.
    if (!e.th.joinable()) {
        e.bStop = false;
        box_thread_start(e.th, "hdmi_event", event_loop);
    }
    e.cv.notify_all();
}

// Call with the mutex held, since the loop writes tid under it. Waiting for the handler or joining
// from its own thread would never end, so the waiting functions ask this first.
bool on_event_thread(const Events& e) { return e.th.joinable() && e.tid == std::this_thread::get_id(); }

}  // namespace

void standin::hdmi_queue_event(uint32_t u32Event)
{
    Events& e = ev();
    std::lock_guard<std::mutex> lock(e.m);
    push_locked(e, u32Event);
}

void standin::hdmi_set_callback(const MpiHdmiCallback* cb)
{
    Events& e = ev();
    std::lock_guard<std::mutex> lock(e.m);
    e.cb = *cb;
    if (st().d.sink.bConnected) push_locked(e, MPI_HDMI_EVENT_HOTPLUG);
}

void standin::hdmi_events_quiesce(bool bUnregister)
{
    Events& e = ev();
    std::unique_lock<std::mutex> lock(e.m);
    if (bUnregister) e.cb = MpiHdmiCallback{};
    e.queue.clear();
    if (!on_event_thread(e)) e.cv.wait(lock, [&] { return !e.bRunning; });
}

void standin::hdmi_events_stop()
{
    Events& e = ev();
    {
        std::lock_guard<std::mutex> lock(e.m);
        if (on_event_thread(e)) return;  // a handler cannot stop its own thread
        e.bStop = true;
        e.queue.clear();
        e.cb = MpiHdmiCallback{};
        e.cv.notify_all();
    }
    if (e.th.joinable()) e.th.join();
    std::lock_guard<std::mutex> lock(e.m);
    e.bStop = false;
    e.bRunning = false;
}

// Returns at once when called from a handler or when no thread was ever started.
void standin_hdmi_wait_idle()
{
    Events& e = ev();
    std::unique_lock<std::mutex> lock(e.m);
    if (on_event_thread(e)) return;
    e.cv.wait(lock, [&] { return (e.queue.empty() && !e.bRunning) || !e.th.joinable(); });
}

// ---- HDMI library calls.
#define HDMI_DEVICE(c, dev)                                                    \
    if (dev != 0) return c.err(MPI_ID_HDMI, MPI_EN_INVALID_DEV)

// A call on the transmitter that logs only its number.
template <typename Body>
static int32_t on_hdmi(const char* name, int32_t dev, Body body)
{
    Call c(name);
    c.args("dev=%d", dev);
    // A call already marked as failed returns its own result before the device number is checked
    // or the body runs, so the state stays as it was.
    if (c.failed()) return c.result();
    HDMI_DEVICE(c, dev);
    return call_body(c, body, c.d().hdmi);
}

extern "C" int32_t HI_MPI_HDMI_Init()
{
    Call c("HI_MPI_HDMI_Init");
    if (c.failed()) return c.result();
    c.d().hdmi.bInit = true;
    return c.ret(0);
}

// A DeInit without Init returns early and leaves queue and handler alone. Otherwise the flags are
// cleared in the inner scope and the handler is removed after it. The stored attributes and
// bAttrSet survive, so after a new Init and Open, Start works without another SetAttr.
extern "C" int32_t HI_MPI_HDMI_DeInit()
{
    {
        Call c("HI_MPI_HDMI_DeInit");
        if (c.failed()) return c.result();
        StandinHdmi& h = c.d().hdmi;
        if (!h.bInit) return c.err(MPI_ID_HDMI, MPI_EN_NOT_READY);
        h.bInit = h.bOpen = h.bCallback = h.bStarted = false;
        if (engine::on()) engine::out_changed();
        c.ret(0);
    }
    // Outside the lock: a running handler may still be calling in.
    hdmi_events_quiesce(true);
    return 0;
}

extern "C" int32_t HI_MPI_HDMI_Open(int32_t dev)
{
    return on_hdmi("HI_MPI_HDMI_Open", dev, [](Call& c, StandinHdmi& h) {
        if (!h.bInit) return c.err(MPI_ID_HDMI, MPI_EN_NOT_READY);
        h.bOpen = true;
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_HDMI_Close(int32_t dev)
{
    // Events belong to an open transmitter: a closing caller lets a running
    // handler finish and drops what is queued, so no handler meets a device
    // closed under it.
    if (dev == 0) hdmi_events_quiesce(false);
    // The open check comes after the queue was emptied, so even a Close that returns an error has
    // dropped the waiting events.
    return on_hdmi("HI_MPI_HDMI_Close", dev, [](Call& c, StandinHdmi& h) {
        if (!h.bOpen) return c.err(MPI_ID_HDMI, MPI_EN_NOT_READY);
        h.bOpen = h.bStarted = false;
        if (engine::on()) engine::out_changed();
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_HDMI_RegCallbackFunc(int32_t dev, const MpiHdmiCallback* p)
{
    return on_hdmi("HI_MPI_HDMI_RegCallbackFunc", dev, [p](Call& c, StandinHdmi& h) {
        if (p == nullptr || p->pfnHdmiEventCallback == nullptr) return c.err(MPI_ID_HDMI, MPI_EN_NULL_PTR);
        if (!h.bOpen) return c.err(MPI_ID_HDMI, MPI_EN_NOT_READY);
        h.bCallback = true;
        hdmi_set_callback(p);
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_HDMI_GetAttr(int32_t dev, MpiHdmiAttr* p)
{
    // bAttrSet is not consulted: before any SetAttr the caller gets the initial contents of
    // stAttr.
    return on_hdmi("HI_MPI_HDMI_GetAttr", dev, [p](Call& c, StandinHdmi& h) {
        if (p == nullptr) return c.err(MPI_ID_HDMI, MPI_EN_NULL_PTR);
        if (!h.bOpen) return c.err(MPI_ID_HDMI, MPI_EN_NOT_READY);
        *p = h.stAttr;
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_HDMI_SetAttr(int32_t dev, const MpiHdmiAttr* p)
{
    Call c("HI_MPI_HDMI_SetAttr");
    // The log line reads through p, so a null pointer skips it; the error for it follows after the
    // device check.
    if (p != nullptr)
        c.args("dev=%d hdmi=%u video=%u fmt=%u out=%u deep=%u xvycc=%u audio=%u intf=%u multi=%u rate=%u depth=%u "
               "avi=%u aud=%u spd=%u mpeg=%u debug=%u hdcp=%u 3d=%u",
               dev, p->bEnableHdmi, p->bEnableVideo, p->enVideoFmt, p->enVidOutMode, p->enDeepColorMode, p->bxvYCCMode,
               p->bEnableAudio, p->enSoundIntf, p->bIsMultiChannel, p->enSampleRate, p->enBitDepth,
               p->bEnableAviInfoFrame, p->bEnableAudInfoFrame, p->bEnableSpdInfoFrame, p->bEnableMpegInfoFrame,
               p->bDebugFlag, p->bHDCPEnable, p->b3DEnable);
    if (c.failed()) return c.result();
    HDMI_DEVICE(c, dev);
    if (p == nullptr) return c.err(MPI_ID_HDMI, MPI_EN_NULL_PTR);
    if (!c.d().hdmi.bOpen) return c.err(MPI_ID_HDMI, MPI_EN_NOT_READY);
    uint32_t d = p->enBitDepth;
    // The depth matters only with audio enabled: 20 is refused then, but stored as given when
    // audio is off.
    if (p->bEnableAudio && d != 8 && d != 16 && d != 24) return c.err(MPI_ID_HDMI, MPI_EN_INVALID_PARAM);
    c.d().hdmi.stAttr = *p;
    c.d().hdmi.bAttrSet = true;
    return c.ret(0);
}

extern "C" int32_t HI_MPI_HDMI_Start(int32_t dev)
{
    return on_hdmi("HI_MPI_HDMI_Start", dev, [](Call& c, StandinHdmi& h) {
        if (!h.bOpen) return c.err(MPI_ID_HDMI, MPI_EN_NOT_READY);
        if (!h.bAttrSet) return c.err(MPI_ID_HDMI, MPI_EN_NOT_CONFIG);
        h.bStarted = true;
        // Counts every successful Start, also on a running transmitter, while Stop counts only
        // when it was started. Start, Start, Stop, Stop gives 2 starts and 1 stop.
        ++h.u32Starts;
        if (engine::on()) engine::out_changed();
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_HDMI_Stop(int32_t dev)
{
    return on_hdmi("HI_MPI_HDMI_Stop", dev, [](Call& c, StandinHdmi& h) {
        if (!h.bOpen) return c.err(MPI_ID_HDMI, MPI_EN_NOT_READY);
        if (h.bStarted) ++h.u32Stops;
        h.bStarted = false;
        if (engine::on()) engine::out_changed();
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_HDMI_SetAVMute(int32_t dev, uint32_t on)
{
    Call c("HI_MPI_HDMI_SetAVMute");
    c.args("dev=%d mute=%u", dev, on);
    if (c.failed()) return c.result();
    HDMI_DEVICE(c, dev);
    if (!c.d().hdmi.bOpen) return c.err(MPI_ID_HDMI, MPI_EN_NOT_READY);
    c.d().hdmi.bAvMute = on != 0;
    return c.ret(0);
}

extern "C" int32_t HI_MPI_HDMI_GetSinkCapability(int32_t dev, MpiHdmiSinkCap* p)
{
    // Needs Init but not Open. A missing sink is no error here: the call succeeds with bConnected
    // false, whereas Force_GetEDID returns MPI_EN_UNEXIST.
    return on_hdmi("HI_MPI_HDMI_GetSinkCapability", dev, [p](Call& c, StandinHdmi& h) {
        if (p == nullptr) return c.err(MPI_ID_HDMI, MPI_EN_NULL_PTR);
        if (!h.bInit) return c.err(MPI_ID_HDMI, MPI_EN_NOT_READY);
        p->bConnected = c.d().sink.bConnected;
        p->bSupportHdmi = c.d().sink.bSupportHdmi;
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_HDMI_Force_GetEDID(int32_t dev, MpiHdmiEdid* p)
{
    return on_hdmi("HI_MPI_HDMI_Force_GetEDID", dev, [p](Call& c, StandinHdmi& h) {
        if (p == nullptr) return c.err(MPI_ID_HDMI, MPI_EN_NULL_PTR);
        if (!h.bInit) return c.err(MPI_ID_HDMI, MPI_EN_NOT_READY);
        const Sink& s = c.d().sink;
        if (!s.bConnected) return c.err(MPI_ID_HDMI, MPI_EN_UNEXIST);
        memset(p, 0, sizeof *p);
        // Cut to the caller's array; a shorter EDID leaves the zeros of the memset behind it.
        size_t n = s.edid.size() < sizeof p->au8Edid ? s.edid.size() : sizeof p->au8Edid;
        memcpy(p->au8Edid, s.edid.data(), n);
        p->bValid = s.bEdidValid;
        // The reported length may deliberately differ from the bytes copied: a set value of 512 is
        // returned as 512 whatever n is. A negative value means n itself.
        p->u32Len = s.s32ReportedLen >= 0 ? static_cast<uint32_t>(s.s32ReportedLen) : static_cast<uint32_t>(n);
        return c.ret(0);
    });
}

// ---- Views and the virtual sink.
StandinHdmi standin_hdmi()
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    return st().d.hdmi;
}

void standin_sink_plug(bool bSupportHdmi)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().d.sink.bConnected = true;
    st().d.sink.bSupportHdmi = bSupportHdmi;
    hdmi_queue_event(MPI_HDMI_EVENT_HOTPLUG);
}

void standin_sink_unplug()
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    // The EDID stays stored: it cannot be read while unplugged, but is there again at the next
    // plug.
    st().d.sink.bConnected = false;
    hdmi_queue_event(MPI_HDMI_EVENT_NO_PLUG);
}

// Queues no event; a handler learns of a new EDID only if the sink is plugged again.
void standin_sink_set_edid(const std::vector<uint8_t>& edid, bool bValid, int32_t reportedLen)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().d.sink.edid = edid;
    st().d.sink.bEdidValid = bValid;
    st().d.sink.s32ReportedLen = reportedLen;
}

namespace {

// 1920x1080 at 60 Hz, 148.5 MHz: an 18-byte detailed timing descriptor.
const uint8_t kDtd1080p60[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                                 0x2C, 0x45, 0x00, 0x58, 0x54, 0x21, 0x00, 0x00, 0x1E};

// Makes the 128 bytes of a block add up to 0 modulo 256. A sum of 0x34 gives 0xCC; a sum of 0
// gives 0x100, which the cast turns into 0. Must run after the block's other bytes are final.
void seal(uint8_t* block)
{
    uint8_t sum = 0;
    for (int i = 0; i < 127; ++i) sum = static_cast<uint8_t>(sum + block[i]);
    block[127] = static_cast<uint8_t>(0x100 - sum);
}

}  // namespace

std::vector<uint8_t> standin_edid_1080p()
{
    std::vector<uint8_t> e(256, 0);
    uint8_t* b = e.data();
    const uint8_t head[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    memcpy(b, head, sizeof head);
    // With A as 1, V, S, K are 22, 19, 11; packed as 10110 10011 01011 below a zero bit they make
    // 0x5A6B, high byte first.
    b[8] = 0x5A;  // maker "VSK": three 5-bit letters
    b[9] = 0x6B;
    b[10] = 0x01;  // product 1
    b[12] = 0x01;  // serial 1
    b[16] = 1;     // week 1 of 2020
    // Years count from 1990: 1990 + 30 = 2020.
    b[17] = 30;
    b[18] = 1;  // EDID 1.3
    b[19] = 3;
    b[20] = 0x80;  // digital input
    b[21] = 60;    // 60 x 34 cm
    b[22] = 34;
    // Stored as gamma times 100, minus 100: 220 - 100 = 120 = 0x78.
    b[23] = 0x78;  // gamma 2.2
    b[24] = 0x0A;  // RGB, preferred timing first
    const uint8_t chroma[] = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
    memcpy(b + 25, chroma, sizeof chroma);
    b[35] = 0x21;  // established timings
    b[36] = 0x08;
    // The width is stored as pixels / 8 - 31: 1920 / 8 - 31 = 209 = 0xD1. In the next byte the top
    // two bits select 16:9 and the lower six hold the rate minus 60, here 0.
    b[38] = 0xD1;  // standard timing 1920x1080 at 60 Hz, 16:9
    b[39] = 0xC0;
    for (int i = 40; i < 54; ++i) b[i] = 0x01;  // unused standard timings
    memcpy(b + 54, kDtd1080p60, sizeof kDtd1080p60);
    const uint8_t range[18] = {0, 0, 0, 0xFD, 0, 56, 75, 30, 83, 17, 0, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    memcpy(b + 72, range, sizeof range);
    const uint8_t name[18] = {0, 0, 0, 0xFC, 0, 'V', 'I', 'R', 'T', 'U', 'A', 'L', ' ', 'S', 'I', 'N', 'K', 0x0A};
    memcpy(b + 90, name, sizeof name);
    // The four 18-byte descriptors start at 54, 72, 90 and 108. The type sits at offset 3, hence
    // 111; the rest keeps the zeros of the vector.
    b[111] = 0x10;  // dummy descriptor
    // Must agree with the vector's size: 256 bytes are the base block and one extension of 128.
    b[126] = 1;     // one extension
    seal(b);

    uint8_t* x = b + 128;  // timing extension
    // The third byte is the offset of the timing and must equal this array's length: 4 + 4 + 4 + 4
    // + 6 = 22. Each data block opens with its type in the top three bits and its length in the
    // lower five, so 0x65 is followed by 5 bytes. Adding an entry means changing both lengths and
    // the offset used below.
    const uint8_t cea[] = {
        0x02, 0x03, 22, 0x41,                    // tag, revision, timings at 22, basic audio, 1 native
        0x43, 0x90, 0x04, 0x1F,                  // video: 1080p60 (native), 720p60, 1080p50
        0x23, 0x09, 0x07, 0x07,                  // audio: 2-channel PCM, 32/44.1/48 kHz, 16/20/24 bits
        0x83, 0x01, 0x00, 0x00,                  // speakers: front left and right
        0x65, 0x03, 0x0C, 0x00, 0x10, 0x00,      // HDMI vendor block, address 1.0.0.0
    };
    memcpy(x, cea, sizeof cea);
    memcpy(x + 22, kDtd1080p60, sizeof kDtd1080p60);
    // Each block carries its own checksum, so the extension is sealed separately.
    seal(x);
    return e;
}
