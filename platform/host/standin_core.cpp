// Host media stand-in, common part: the one lock, the call log and its file
// mirror, scripted failures, the on-call hook, reset and state views of the
// bindings. Any thread may call in; tests steer it from the test thread.
#include "standin_engine.h"

#include "platform/box_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace standin {

namespace {
// Platform calls this thread is inside (a hook may call in again).
thread_local int t_depth = 0;
}  // namespace

Reaper::~Reaper()
{
    if (t_depth == 0) engine::reap();
}

State& st()
{
    // Never destroyed: the HDMI event thread or a late caller may still reach
    // it while the process ends.
    static State* s = new State;
    return *s;
}

Call::Call(const char* name) : m_lock(st().mutex), m_name(name)
{
    ++t_depth;
    State& s = st();
    if (s.hook) s.hook(m_name);
    auto it = s.d.scripts.find(m_name);
    if (it == s.d.scripts.end()) return;
    Script& sc = it->second;
    if (sc.u32Skip > 0) {
        --sc.u32Skip;
        return;
    }
    if (sc.s32Count == 0) return;
    if (sc.s32Count > 0) --sc.s32Count;
    m_scripted = true;
    m_ret = static_cast<int32_t>(sc.u32Code);
}

void Call::args(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    m_args = buf;
}

// Monotonic microseconds, the clock every process on the machine shares, so
// a benchmark can set a line against its own time.
static unsigned long long now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000000ull + static_cast<unsigned long long>(ts.tv_nsec) / 1000;
}

static void mirror_line(State& s, std::string line)
{
    line += " t_us=" + std::to_string(now_us()) + "\n";
    std::string dir = box_root() + "/standin";
    std::string path = dir + "/calls.log";
    if (s.mirror != nullptr && s.s32MirrorSize + static_cast<long>(line.size()) > STANDIN_MIRROR_MAX) {
        fclose(s.mirror);
        s.mirror = nullptr;
        rename(path.c_str(), (path + ".1").c_str());
    }
    if (s.mirror == nullptr) {
        mkdir(dir.c_str(), 0755);
        s.mirror = fopen(path.c_str(), "a");
        if (s.mirror == nullptr) return;
        s.s32MirrorSize = ftell(s.mirror);
    }
    if (fputs(line.c_str(), s.mirror) >= 0) s.s32MirrorSize += static_cast<long>(line.size());
    fflush(s.mirror);
}

Call::~Call()
{
    State& s = st();
    s.d.log.push_back({m_name, m_args, m_ret});
    while (s.d.log.size() > STANDIN_LOG_MAX) s.d.log.pop_front();
    if (s.bMirror) {
        char ret[16];
        snprintf(ret, sizeof ret, "%#x", static_cast<unsigned>(m_ret));
        mirror_line(s, m_name + "(" + m_args + ") = " + ret + (m_scripted ? " scripted" : ""));
    }
    --t_depth;
}

void mirror_event(const std::string& what)
{
    State& s = st();
    if (s.bMirror) mirror_line(s, what);
}

std::string hex_head(const uint8_t* p, uint32_t len, uint32_t max)
{
    std::string out;
    char b[4];
    for (uint32_t i = 0; p != nullptr && i < len && i < max; ++i) {
        snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        out += b;
    }
    return out;
}

}  // namespace standin

using namespace standin;

void standin_reset()
{
    engine::set_on(false);
    engine::out_display(true);
    hdmi_events_stop();
    State& s = st();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    video_release(s.d);
    s.d = Data{};
    s.hook = nullptr;
    s.bMirror = false;
    if (s.mirror != nullptr) fclose(s.mirror);
    s.mirror = nullptr;
}

void standin_box_defaults()
{
    standin_mirror(true);
    standin_venc_canned(true);
    const char* real = getenv("BOX_MEDIA_REAL");
    if (real != nullptr && strcmp(real, "1") == 0 && engine::available()) {
        engine::set_on(true);
        printf("standin: decoding engine on: HDMI output in %s/standin/hdmi.png, audio in audio-hdmi.wav and "
               "audio-analog.wav beside it\n",
               box_root().c_str());
    }
}

void standin_shutdown()
{
    // Ends every engine thread; the audio files get their final headers.
    engine::set_on(false);
    hdmi_events_stop();
    // The HDMI output ends with the box: the file, which means "HDMI has a
    // picture", goes (not a last frame of a pipeline being torn down).
    unlink(standin_hdmi_png_path().c_str());
}

bool standin_engine_available() { return engine::available(); }

void standin_engine(bool on) { engine::set_on(on); }

bool standin_engine_on() { return engine::on(); }

bool standin_vdec_wait_idle(int32_t chn, uint32_t timeout_ms) { return engine::vdec_wait_idle(chn, timeout_ms); }

void standin_vdec_hold(int32_t chn, bool hold)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    engine::vdec_hold(chn, hold);
}

bool standin_adec_wait_idle(int32_t chn, uint32_t timeout_ms) { return engine::adec_wait_idle(chn, timeout_ms); }

StandinVoPicture standin_vo_picture(int32_t dev, int32_t chn) { return engine::out_picture(dev, chn); }

bool standin_hdmi_png_now() { return engine::out_write_now(); }
void standin_hdmi_display(bool on) { engine::out_display(on); }

std::string standin_hdmi_png_path() { return box_root() + "/standin/hdmi.png"; }

bool standin_png_write(const std::string& path, std::vector<uint8_t>& rgb, int W, int H)
{
    return engine::png_write(path, rgb, W, H);
}

std::string standin_ao_wav_path(int32_t dev)
{
    const std::string dir = box_root() + "/standin/";
    if (dev == 0) return dir + "audio-analog.wav";
    if (dev == 1) return dir + "audio-hdmi.wav";
    return dir + "audio-" + std::to_string(dev) + ".wav";
}

std::vector<StandinCall> standin_calls()
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    return {st().d.log.begin(), st().d.log.end()};
}

std::vector<std::string> standin_call_names()
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    std::vector<std::string> out;
    for (const auto& c : st().d.log) out.push_back(c.name);
    return out;
}

int standin_count(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    return static_cast<int>(
        std::count_if(st().d.log.begin(), st().d.log.end(), [&](const StandinCall& c) { return c.name == name; }));
}

void standin_calls_clear()
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().d.log.clear();
}

void standin_mirror(bool on)
{
    State& s = st();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.bMirror = on;
    if (!on && s.mirror != nullptr) {
        fclose(s.mirror);
        s.mirror = nullptr;
    }
}

void standin_fail(const std::string& name, uint32_t code, uint32_t nth, int32_t count)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().d.scripts[name] = Script{code, nth > 0 ? nth - 1 : 0, count};
}

void standin_fail_clear()
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().d.scripts.clear();
}

void standin_on_call(std::function<void(const std::string& name)> hook)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    st().hook = std::move(hook);
}

std::vector<std::pair<MpiChn, MpiChn>> standin_binds()
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    std::vector<std::pair<MpiChn, MpiChn>> out;
    for (const auto& [key, src] : st().d.binds)
        out.push_back({src, MpiChn{std::get<0>(key), std::get<1>(key), std::get<2>(key)}});
    return out;
}

// ---- Bindings. Edges name channel numbers only: they outlive the channels'
// re-creation and an output's disable/enable, as on the box.
static bool bind_end_ok(const MpiChn* p)
{
    if (p == nullptr) return false;
    switch (p->enModId) {
    case MPI_ID_VDEC: case MPI_ID_VPSS: case MPI_ID_VENC: case MPI_ID_VO:
    case MPI_ID_AI: case MPI_ID_AO: case MPI_ID_ADEC:
        return p->s32DevId >= 0 && p->s32ChnId >= 0;
    default:
        return false;
    }
}

static std::string chn_text(const MpiChn* p)
{
    if (p == nullptr) return "null";
    char b[48];
    snprintf(b, sizeof b, "%u/%d/%d", p->enModId, p->s32DevId, p->s32ChnId);
    return b;
}

static bool same(const MpiChn& a, const MpiChn& b)
{
    return a.enModId == b.enModId && a.s32DevId == b.s32DevId && a.s32ChnId == b.s32ChnId;
}

extern "C" int32_t HI_MPI_SYS_Bind(const MpiChn* src, const MpiChn* dst)
{
    Call c("HI_MPI_SYS_Bind");
    c.args("%s -> %s", chn_text(src).c_str(), chn_text(dst).c_str());
    if (c.failed()) return c.result();
    if (src == nullptr || dst == nullptr) return c.err(MPI_ID_SYS, MPI_EN_NULL_PTR);
    if (!bind_end_ok(src) || !bind_end_ok(dst)) return c.err(MPI_ID_SYS, MPI_EN_INVALID_PARAM);
    BindKey key{dst->enModId, dst->s32DevId, dst->s32ChnId};
    auto it = c.d().binds.find(key);
    if (it != c.d().binds.end()) {
        // The same edge again is harmless; a second source is not.
        return same(it->second, *src) ? c.ret(0) : c.err(MPI_ID_SYS, MPI_EN_EXIST);
    }
    c.d().binds[key] = *src;
    return c.ret(0);
}

extern "C" int32_t HI_MPI_SYS_UnBind(const MpiChn* src, const MpiChn* dst)
{
    Call c("HI_MPI_SYS_UnBind");
    c.args("%s -> %s", chn_text(src).c_str(), chn_text(dst).c_str());
    if (c.failed()) return c.result();
    if (src == nullptr || dst == nullptr) return c.err(MPI_ID_SYS, MPI_EN_NULL_PTR);
    if (!bind_end_ok(src) || !bind_end_ok(dst)) return c.err(MPI_ID_SYS, MPI_EN_INVALID_PARAM);
    // An edge that is not there leaves nothing to undo: the platform answers
    // success and the destination keeps whatever source it has (the core
    // unbinds the idle picture at every connect, also when it is long gone).
    auto it = c.d().binds.find(BindKey{dst->enModId, dst->s32DevId, dst->s32ChnId});
    if (it != c.d().binds.end() && same(it->second, *src)) c.d().binds.erase(it);
    return c.ret(0);
}
