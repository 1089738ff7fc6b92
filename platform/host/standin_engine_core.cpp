// Host media stand-in, decoding engine common part: the on/off switch, the
// retired threads waiting to be joined and the once-per-kind fault lines.
// Any thread; joins happen only on callers that hold no stand-in lock.
#include "standin_engine.h"

#include <atomic>
#include <cstdio>
#include <set>
#include <vector>

namespace standin {
namespace engine {

namespace {

std::atomic<bool> s_bOn{false};

struct Retired {
    std::mutex m;
    std::vector<std::shared_ptr<Worker>> list;
};
Retired& retired()
{
    static Retired* r = new Retired;  // outlives late callers at exit
    return *r;
}

struct Faults {
    std::mutex m;
    std::set<std::string> seen;
};
Faults& faults()
{
    static Faults* f = new Faults;
    return *f;
}

}  // namespace

bool on() { return s_bOn.load(); }

void set_on(bool bOn)
{
    if (bOn && !available()) {
        printf("standin: this build has no decoding engine; the media stand-in keeps its bookkeeping only\n");
        return;
    }
    if (!bOn) {
        s_bOn = false;
        stop_all();
        faults_clear();
        return;
    }
    s_bOn = true;
}

void stop_threads()
{
    video_stop_threads();
    out_stop_thread();
    audio_stop_threads();
}

void retire(std::shared_ptr<Worker> w)
{
    if (!w) return;
    w->ask_stop();
    std::lock_guard<std::mutex> lock(retired().m);
    retired().list.push_back(std::move(w));
}

void reap()
{
    std::vector<std::shared_ptr<Worker>> list;
    {
        std::lock_guard<std::mutex> lock(retired().m);
        list.swap(retired().list);
    }
    for (auto& w : list)
        if (w->th.joinable() && w->th.get_id() != std::this_thread::get_id()) w->th.join();
}

void stop_all()
{
    {
        // The workers' tables are the bookkeeping's: change them under its lock.
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        stop_threads();
    }
    reap();
}

void fault(const char* who, int32_t s32Chn, const char* kind, const std::string& text)
{
    std::string key = std::string(who) + "/" + std::to_string(s32Chn) + "/" + kind;
    {
        std::lock_guard<std::mutex> lock(faults().m);
        if (!faults().seen.insert(key).second) return;
    }
    printf("standin: %s %d: %s (further ones not shown)\n", who, static_cast<int>(s32Chn), text.c_str());
    fflush(stdout);
}

void faults_forget(const char* who, int32_t s32Chn)
{
    const std::string prefix = std::string(who) + "/" + std::to_string(s32Chn) + "/";
    std::lock_guard<std::mutex> lock(faults().m);
    auto it = faults().seen.lower_bound(prefix);
    while (it != faults().seen.end() && it->compare(0, prefix.size(), prefix) == 0) it = faults().seen.erase(it);
}

void faults_clear()
{
    std::lock_guard<std::mutex> lock(faults().m);
    faults().seen.clear();
}

}  // namespace engine
}  // namespace standin
