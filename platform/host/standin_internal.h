// Inside the host media stand-in: its state under one lock and the Call guard
// each platform call opens (lock, hook, script, log). The HDMI event thread
// (standin_hdmi.cpp) never holds that lock while it runs a handler.
#pragma once
#include "platform/media_standin.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace standin {

struct Script {
    uint32_t u32Code;
    uint32_t u32Skip;  // calls to let through first
    int32_t s32Count;  // failures left; -1 for ever
};

struct VencPicture {
    std::vector<StandinPacket> packets;
};

struct VencChn {
    StandinVencChn view;
    std::deque<VencPicture> queue;
    VencPicture held;
    uint32_t u32Seq;
    int32_t s32PicsLeft;  // engine: pictures still to encode since reception started
};

struct Sink {
    bool bConnected;
    bool bSupportHdmi;
    std::vector<uint8_t> edid;
    bool bEdidValid;
    int32_t s32ReportedLen;
};

struct AdecChn {
    StandinAdecChn view;
    std::deque<std::vector<uint8_t>> pieces;  // at most STANDIN_ADEC_CAPTURE
};

struct AoDev {
    StandinAo view;
    uint64_t au64HeadUs[STANDIN_AO_CHNS];  // when each queue's first frame began to play
};

using BindKey = std::tuple<uint32_t, int32_t, int32_t>;

// Everything a reset clears.
struct Data {
    Data()
    {
        for (auto& v : venc) v.view.s32Fd = -1;
        // The output's picture adjustment as the platform starts it.
        for (auto& v : vo) v.stCsc = MpiVoHdmiParam{1, 50, 50, 50, 50};
    }
    std::deque<StandinCall> log;
    std::map<std::string, Script> scripts;
    StandinSys sys{};
    std::map<uint32_t, MpiVbConf> modConf;
    std::map<uint32_t, MpiVbConf> modInit;
    StandinVpssGrp vpss[STANDIN_VPSS_GRPS]{};
    StandinVdecChn vdec[STANDIN_VDEC_CHNS]{};
    VencChn venc[STANDIN_VENC_CHNS]{};
    bool bCanned = false;
    StandinVo vo[STANDIN_VO_DEVS]{};
    StandinHdmi hdmi{};
    Sink sink{false, true, {}, true, -1};
    bool bAacRegistered = false;
    AdecChn adec[STANDIN_ADEC_CHNS]{};
    AoDev ao[STANDIN_AO_DEVS]{};
    std::map<BindKey, MpiChn> binds;  // destination -> source
};

struct State {
    std::recursive_mutex mutex;
    Data d;
    std::function<void(const std::string&)> hook;
    bool bMirror = false;
    FILE* mirror = nullptr;
    long s32MirrorSize = 0;
};

State& st();

// Opened at the start of each platform call: takes the lock, runs the hook,
// applies a script. Its end logs the call (name, arguments, result).
class Call {
public:
    explicit Call(const char* name);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    void args(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // A script made this call fail: return result() at once.
    bool failed() const { return m_scripted; }
    int32_t result() const { return m_ret; }
    int32_t ret(int32_t r)
    {
        m_ret = r;
        return r;
    }
    int32_t err(uint32_t mod, uint32_t num) { return ret(static_cast<int32_t>(MPI_ERR(mod, num))); }
    Data& d() { return st().d; }

private:
    std::unique_lock<std::recursive_mutex> m_lock;
    std::string m_name;
    std::string m_args;
    int32_t m_ret = 0;
    bool m_scripted = false;
};

// The part of a platform call that is its own, run once the checks its
// family shares have passed: `body(c, obj...)` returns the call's result, or
// nothing when it cannot fail (the call then returns 0).
template <typename Body, typename... Obj>
int32_t call_body(Call& c, Body& body, Obj&... obj)
{
    if constexpr (std::is_void_v<decltype(body(c, obj...))>) {
        body(c, obj...);
        return c.ret(0);
    } else {
        return body(c, obj...);
    }
}

// Declared before a Call in a platform function: joins the engine threads
// that call asked to stop, once the call has released the lock (not when
// the caller was already inside a platform call).
struct Reaper {
    Reaper() = default;
    ~Reaper();
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;
};

// A JPEG as the snapshot encoder hands it out: two packets, each with
// header bytes before its data offset.
VencPicture venc_picture(const uint8_t* jpeg, size_t n);

// HDMI event queue (standin_hdmi.cpp). Called with the state lock held.
void hdmi_queue_event(uint32_t u32Event);
// Stops the event thread, dropping queued events; waits for a running handler.
void hdmi_events_stop();
// Drops queued events and waits for a running handler unless called from the
// event thread itself; with bUnregister the handler is forgotten too. Called
// without the state lock.
void hdmi_events_quiesce(bool bUnregister);
void hdmi_set_callback(const MpiHdmiCallback* cb);

// Closes what a reset drops (encoder eventfds). Called with the lock held.
void video_release(Data& d);

std::string hex_head(const uint8_t* p, uint32_t len, uint32_t max = 8);

// A line of the stand-in's own (not a platform call) in the mirrored call
// log, shaped like a call's. Called with the state lock held.
void mirror_event(const std::string& what);

}  // namespace standin
