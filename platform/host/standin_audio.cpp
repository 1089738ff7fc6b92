// Host media stand-in, audio side: AAC registration, decoder channels with a
// bounded capture of what they were sent, and output devices whose channels
// queue frames and play them on the clock seam, or, with the engine on, in
// the engine's queues. Every call runs under the stand-in's lock
// (standin_core.cpp).
#include "standin_engine.h"

#include "platform/box_clock.h"

#include <algorithm>

using namespace standin;

namespace {

// Null for a number out of range, negative ones included; the entry points turn that into an
// invalid channel error.
AdecChn* adec_of(Data& d, int32_t c) { return (c >= 0 && c < STANDIN_ADEC_CHNS) ? &d.adec[c] : nullptr; }
AoDev* ao_of(Data& d, int32_t v) { return (v >= 0 && v < STANDIN_AO_DEVS) ? &d.ao[v] : nullptr; }
bool ao_chn_ok(int32_t c) { return c >= 0 && c < STANDIN_AO_CHNS; }

bool rate_ok(uint32_t r)
{
    static const uint32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 96000};
    return std::find(std::begin(kRates), std::end(kRates), r) != std::end(kRates);
}

bool payload_ok(uint32_t pt)
{
    return pt == MPI_PT_G711A || pt == MPI_PT_G711U || pt == MPI_PT_G726 || pt == MPI_PT_AAC || pt == MPI_PT_ADPCM;
}

// The clock counts milliseconds, so this moves in steps of 1000.
uint64_t now_us() { return box_now_ms() * 1000; }

// Plays the frames of channel `ch` whose time has come: one frame lasts
// points-per-frame / rate seconds, the first from when it was queued.
void ao_play(AoDev& a, int32_t ch, uint64_t u64Now)
{
    StandinAoChn& c = a.view.astChn[ch];
    // The time test also keeps the unsigned subtraction below from wrapping. With the engine on,
    // frames are not queued here, so this normally returns at once.
    if (c.u32Queued == 0 || u64Now <= a.au64HeadUs[ch]) return;
    const uint64_t rate = a.view.stPub.enSamplerate;
    const uint64_t pts = a.view.stPub.u32PtNumPerFrm;
    // Whole frames elapsed. With 1024 points at 48000 Hz and 50000 us gone, 50000 * 48000 /
    // 1024000000 gives 2. The divisor is never zero, because SetPubAttr refuses 0 points and a
    // device needs its attributes before it takes frames.
    const uint64_t done = (u64Now - a.au64HeadUs[ch]) * rate / (pts * 1000000u);
    // More time may have passed than there are frames; the queue then just runs empty.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(done, c.u32Queued));
    c.u32Queued -= n;
    c.u32Played += n;
    // Moves by the frames played and not to the present, so a partly played frame keeps its
    // progress: in the example the head advances 42666 us and 7334 us count towards the third
    // frame.
    a.au64HeadUs[ch] += n * pts * 1000000u / rate;
}

void ao_play_all(AoDev& a)
{
    const uint64_t u64Now = now_us();
    for (int32_t ch = 0; ch < STANDIN_AO_CHNS; ++ch) ao_play(a, ch, u64Now);
}

// Resets the enabled flag and the counters along with the queue, so the channel must be enabled
// again before it takes frames.
void ao_chn_clear(AoDev& a, int32_t ch)
{
    a.view.astChn[ch] = StandinAoChn{};
    a.au64HeadUs[ch] = 0;
}

std::string aio_text(const MpiAioAttr* p)
{
    // The text is built for the log before the caller checks the pointer, so null must be accepted
    // here.
    if (p == nullptr) return "null";
    char b[160];
    snprintf(b, sizeof b, "rate=%u width=%u work=%u sound=%u ex=%u frames=%u points=%u chns=%u clk=%u",
             p->enSamplerate, p->enBitwidth, p->enWorkmode, p->enSoundmode, p->u32EXFlag, p->u32FrmNum,
             p->u32PtNumPerFrm, p->u32ChnCnt, p->u32ClkSel);
    return b;
}

}  // namespace

// ---- Decoder.
#define ADEC_CHANNEL(c, ch, a)                                                 \
    AdecChn* a = adec_of(c.d(), ch);                                           \
    if (a == nullptr) return c.err(MPI_ID_ADEC, MPI_EN_INVALID_CHN);           \
    if (!a->view.bExists) return c.err(MPI_ID_ADEC, MPI_EN_UNEXIST)

extern "C" int32_t HI_MPI_ADEC_AacInit()
{
    Call c("HI_MPI_ADEC_AacInit");
    // A call that already counts as failed returns here, before it checks its arguments or changes
    // any state.
    if (c.failed()) return c.result();
    // Registered once per process: a second registration is refused.
    if (c.d().bAacRegistered) return c.err(MPI_ID_ADEC, MPI_EN_EXIST);
    c.d().bAacRegistered = true;
    return c.ret(0);
}

extern "C" int32_t HI_MPI_ADEC_CreateChn(int32_t ch, const MpiAdecChnAttr* p)
{
    // Declared before c, so it is destroyed after c; the same order holds in the other calls that
    // have one.
    Reaper r;
    Call c("HI_MPI_ADEC_CreateChn");
    if (p != nullptr)
        c.args("chn=%d pt=%u buf=%u mode=%u trans=%u", ch, p->enType, p->u32BufSize, p->enMode, p->u32AacTransType);
    if (c.failed()) return c.result();
    // The order of the checks decides which error a call with several mistakes gets: channel
    // number, null pointer, existing channel, payload type, then ranges.
    AdecChn* a = adec_of(c.d(), ch);
    if (a == nullptr) return c.err(MPI_ID_ADEC, MPI_EN_INVALID_CHN);
    if (p == nullptr) return c.err(MPI_ID_ADEC, MPI_EN_NULL_PTR);
    if (a->view.bExists) return c.err(MPI_ID_ADEC, MPI_EN_EXIST);
    // AAC is decoded only once its decoder is registered.
    if (!payload_ok(p->enType) || (p->enType == MPI_PT_AAC && !c.d().bAacRegistered))
        return c.err(MPI_ID_ADEC, MPI_EN_NOT_SUPPORT);
    // The buffer size is 1 to 50 pieces.
    if (p->u32BufSize == 0 || p->u32BufSize > 50 || p->enMode > MPI_ADEC_MODE_STREAM)
        return c.err(MPI_ID_ADEC, MPI_EN_INVALID_PARAM);
    *a = AdecChn{};
    // The record has just been replaced by a fresh one, so captured pieces and counts of an
    // earlier channel with this number are gone.
    a->view.bExists = true;
    a->view.stAttr = *p;
    if (engine::on()) engine::adec_create(c.d(), ch);
    return c.ret(0);
}

extern "C" int32_t HI_MPI_ADEC_DestroyChn(int32_t ch)
{
    Reaper r;
    Call c("HI_MPI_ADEC_DestroyChn");
    c.args("chn=%d", ch);
    if (c.failed()) return c.result();
    // Returns from this function for a bad or absent channel, so destroying a channel twice gives
    // an unexist error the second time.
    ADEC_CHANNEL(c, ch, a);
    *a = AdecChn{};
    // Called with the engine on or off, unlike the create side.
    engine::adec_destroy(ch);
    return c.ret(0);
}

extern "C" int32_t HI_MPI_ADEC_SendStream(int32_t ch, const MpiAudioStream* p, uint32_t block)
{
    Call c("HI_MPI_ADEC_SendStream");
    // Logged before the checks, hence the fallbacks for a null stream.
    c.args("chn=%d len=%u pts=%llu seq=%u block=%u head=%s", ch, p ? p->u32Len : 0,
           p ? static_cast<unsigned long long>(p->u64TimeStamp) : 0ULL, p ? p->u32Seq : 0, block,
           p ? hex_head(p->pu8Stream, p->u32Len).c_str() : "");
    if (c.failed()) return c.result();
    ADEC_CHANNEL(c, ch, a);
    if (p == nullptr) return c.err(MPI_ID_ADEC, MPI_EN_NULL_PTR);
    if (p->pu8Stream == nullptr || p->u32Len == 0 || p->u32Len > STANDIN_ADEC_PIECE_MAX)
        return c.err(MPI_ID_ADEC, MPI_EN_INVALID_PARAM);
    // Never waits, whatever the block flag: Level 0 is never full; the
    // engine's queue (the channel's buffer size in pieces) may be.
    if (engine::on()) {
        // The engine is asked first: a piece that it refuses is neither captured nor counted, and
        // its error goes back to the caller.
        int32_t r = engine::adec_send(c.d(), ch, p->pu8Stream, p->u32Len);
        if (r != 0) return c.ret(r);
    }
    // The bytes are copied, so the caller may reuse its buffer. Only the newest
    // STANDIN_ADEC_CAPTURE pieces are kept, while u32Sent goes on counting all accepted ones.
    a->pieces.emplace_back(p->pu8Stream, p->pu8Stream + p->u32Len);
    while (a->pieces.size() > STANDIN_ADEC_CAPTURE) a->pieces.pop_front();
    ++a->view.u32Sent;
    return c.ret(0);
}

// ---- Output devices.
#define AO_DEVICE(c, dev, a)                                                   \
    AoDev* a = ao_of(c.d(), dev);                                              \
    if (a == nullptr) return c.err(MPI_ID_AO, MPI_EN_INVALID_DEV)
// Checks only the fixed limit of the channel array. The configured channel count is tested when a
// channel is enabled; one beyond it stays disabled and is refused for that.
#define AO_CHANNEL(c, ch)                                                      \
    if (!ao_chn_ok(ch)) return c.err(MPI_ID_AO, MPI_EN_INVALID_CHN)

// A call on a device that logs only its number.
template <typename Body>
static int32_t on_ao(const char* name, int32_t dev, Body body)
{
    Call c(name);
    c.args("dev=%d", dev);
    if (c.failed()) return c.result();
    AO_DEVICE(c, dev, a);
    // Bodies may return a result or nothing, as the one in AO_Disable does; call_body() takes both
    // kinds.
    return call_body(c, body, *a);
}

// A call on a channel of a device that logs only the two numbers.
template <typename Body>
static int32_t on_ao_chn(const char* name, int32_t dev, int32_t ch, Body body)
{
    Call c(name);
    c.args("dev=%d chn=%d", dev, ch);
    if (c.failed()) return c.result();
    AO_DEVICE(c, dev, a);
    AO_CHANNEL(c, ch);
    return call_body(c, body, *a);
}

extern "C" int32_t HI_MPI_AO_SetPubAttr(int32_t dev, const MpiAioAttr* p)
{
    Call c("HI_MPI_AO_SetPubAttr");
    c.args("dev=%d %s", dev, aio_text(p).c_str());
    if (c.failed()) return c.result();
    AO_DEVICE(c, dev, a);
    if (p == nullptr) return c.err(MPI_ID_AO, MPI_EN_NULL_PTR);
    // The attributes are frozen while the device is enabled, because ao_play() times the queued
    // frames by the rate and points stored here.
    if (a->view.bEnabled) return c.err(MPI_ID_AO, MPI_EN_BUSY);
    // The ranges protect later arithmetic: the rate and points are divisors in ao_play(), the
    // frame number is the queue's depth, and the channel count may not exceed the array.
    bool bad = !rate_ok(p->enSamplerate) || p->enBitwidth > 2 || p->enSoundmode > MPI_AUDIO_SOUND_STEREO ||
               p->u32FrmNum < 2 || p->u32FrmNum > 50 || p->u32PtNumPerFrm == 0 || p->u32PtNumPerFrm > 2048 ||
               p->u32ChnCnt == 0 || p->u32ChnCnt > static_cast<uint32_t>(STANDIN_AO_CHNS);
    if (bad) return c.err(MPI_ID_AO, MPI_EN_INVALID_PARAM);
    a->view.stPub = *p;
    a->view.bPubSet = true;
    return c.ret(0);
}

extern "C" int32_t HI_MPI_AO_GetPubAttr(int32_t dev, MpiAioAttr* p)
{
    return on_ao("HI_MPI_AO_GetPubAttr", dev, [p](Call& c, AoDev& a) {
        if (p == nullptr) return c.err(MPI_ID_AO, MPI_EN_NULL_PTR);
        // The attributes survive AO_Disable, so this fails only before the first successful
        // SetPubAttr.
        if (!a.view.bPubSet) return c.err(MPI_ID_AO, MPI_EN_NOT_CONFIG);
        *p = a.view.stPub;
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_AO_Enable(int32_t dev)
{
    return on_ao("HI_MPI_AO_Enable", dev, [dev](Call& c, AoDev& a) {
        if (!a.view.bPubSet) return c.err(MPI_ID_AO, MPI_EN_NOT_CONFIG);
        // Enables the device alone; each channel needs its own AO_EnableChn before it takes
        // frames. Enabling twice is accepted.
        a.view.bEnabled = true;
        if (engine::on()) engine::ao_enable(c.d(), dev);
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_AO_Disable(int32_t dev)
{
    Reaper r;
    return on_ao("HI_MPI_AO_Disable", dev, [dev](Call&, AoDev& a) {
        a.view.bEnabled = false;
        // Frames still queued are dropped and not counted as played, and the channels do not come
        // back with the next AO_Enable.
        for (int32_t ch = 0; ch < STANDIN_AO_CHNS; ++ch) ao_chn_clear(a, ch);
        // Its consumer ends and finishes the WAV file.
        engine::ao_disable(dev);
    });
}

extern "C" int32_t HI_MPI_AO_EnableChn(int32_t dev, int32_t ch)
{
    return on_ao_chn("HI_MPI_AO_EnableChn", dev, ch, [dev, ch](Call& c, AoDev& a) {
        if (!a.view.bEnabled) return c.err(MPI_ID_AO, MPI_EN_NOT_READY);
        // The cast is fine because on_ao_chn() has already refused negative numbers. With a
        // channel count of 1, only channel 0 can be enabled.
        if (static_cast<uint32_t>(ch) >= a.view.stPub.u32ChnCnt) return c.err(MPI_ID_AO, MPI_EN_INVALID_CHN);
        // Enabling an enabled channel is harmless and keeps its queue.
        a.view.astChn[ch].bEnabled = true;
        if (engine::on()) engine::ao_enable(c.d(), dev);
        return c.ret(0);
    });
}

extern "C" int32_t HI_MPI_AO_DisableChn(int32_t dev, int32_t ch)
{
    return on_ao_chn("HI_MPI_AO_DisableChn", dev, ch, [dev, ch](Call&, AoDev& a) {
        // Succeeds on a channel that was not enabled too. Its queued frames and its counters are
        // lost.
        ao_chn_clear(a, ch);
        engine::ao_chn_clear(dev, ch);
    });
}

extern "C" int32_t HI_MPI_AO_SendFrame(int32_t dev, int32_t ch, const MpiAudioFrame* p, int32_t ms)
{
    Call c("HI_MPI_AO_SendFrame");
    c.args("dev=%d chn=%d len=%u seq=%u timeout=%d", dev, ch, p ? p->u32Len : 0, p ? p->u32Seq : 0, ms);
    if (c.failed()) return c.result();
    AO_DEVICE(c, dev, a);
    AO_CHANNEL(c, ch);
    if (p == nullptr) return c.err(MPI_ID_AO, MPI_EN_NULL_PTR);
    StandinAoChn& q = a->view.astChn[ch];
    // Both the device and the channel must be enabled; this is tested before the frame's contents.
    if (!a->view.bEnabled || !q.bEnabled) return c.err(MPI_ID_AO, MPI_EN_NOT_READY);
    if (p->apu8Addr[0] == nullptr || p->u32Len == 0) return c.err(MPI_ID_AO, MPI_EN_INVALID_PARAM);
    if (engine::on()) {
        // Never waits, whatever the time-out: a full queue refuses the frame.
        int32_t r = engine::ao_send(c.d(), dev, ch, *p);
        // Only accepted frames count as sent. The queued and played counts stay with the engine,
        // and the views fetch them from there.
        if (r != 0) return c.ret(r);
        ++q.u32Sent;
        return c.ret(0);
    }
    const uint64_t u64Now = now_us();
    // Frames whose time is over leave the queue first; otherwise a sender that kept pace with the
    // clock would find it full.
    ao_play(*a, ch, u64Now);
    // Never waits, whatever the time-out: a full queue refuses the frame.
    if (q.u32Queued >= a->view.stPub.u32FrmNum) return c.err(MPI_ID_AO, MPI_EN_BUF_FULL);
    // The clock starts only for a frame that enters an empty queue; one behind others begins when
    // its predecessor ends. With a depth of 2, two frames sent at once are taken and a third is
    // refused until one frame time has passed.
    if (q.u32Queued++ == 0) a->au64HeadUs[ch] = u64Now;
    ++q.u32Sent;
    return c.ret(0);
}

extern "C" int32_t HI_MPI_AO_QueryChnStat(int32_t dev, int32_t ch, MpiAoChnState* p)
{
    return on_ao_chn("HI_MPI_AO_QueryChnStat", dev, ch, [dev, ch, p](Call& c, AoDev& a) {
        if (p == nullptr) return c.err(MPI_ID_AO, MPI_EN_NULL_PTR);
        const StandinAoChn& q = a.view.astChn[ch];
        if (!a.view.bEnabled || !q.bEnabled) return c.err(MPI_ID_AO, MPI_EN_NOT_READY);
        // Brings the queue up to the present, so the busy count falls with time even if nothing is
        // sent.
        ao_play(a, ch, now_us());
        // The engine's count is capped at the depth, or the unsigned free count below would wrap.
        // The local queue cannot exceed the depth, as AO_SendFrame refuses more.
        const uint32_t busy =
            engine::on() ? std::min(engine::ao_queued(dev, ch), a.view.stPub.u32FrmNum) : q.u32Queued;
        p->u32ChnTotalNum = a.view.stPub.u32FrmNum;
        p->u32ChnBusyNum = busy;
        p->u32ChnFreeNum = a.view.stPub.u32FrmNum - busy;
        return c.ret(0);
    });
}

// ---- Views and test controls.
StandinAdecChn standin_adec(int32_t ch)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    const AdecChn* p = adec_of(st().d, ch);
    // A number out of range gives a default view, so a caller cannot tell it from a channel that
    // was not created.
    return p ? p->view : StandinAdecChn{};
}

std::vector<std::vector<uint8_t>> standin_adec_pieces(int32_t ch)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    const AdecChn* p = adec_of(st().d, ch);
    if (p == nullptr) return {};
    // A copy, oldest piece first, holding at most the newest STANDIN_ADEC_CAPTURE pieces.
    return {p->pieces.begin(), p->pieces.end()};
}

bool standin_adec_aac_registered()
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    return st().d.bAacRegistered;
}

StandinAo standin_ao(int32_t dev)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    AoDev* p = ao_of(st().d, dev);
    if (p == nullptr) return StandinAo{};
    // Counts move only when something asks, so due frames are played before the view is taken.
    ao_play_all(*p);
    StandinAo v = p->view;
    if (engine::on()) {
        // The engine's counts replace those in the copy alone; the device's own record is not
        // changed.
        for (int32_t ch = 0; ch < STANDIN_AO_CHNS; ++ch) {
            v.astChn[ch].u32Queued = engine::ao_queued(dev, ch);
            v.astChn[ch].u32Played = engine::ao_played(dev, ch);
        }
    }
    return v;
}

void standin_ao_drain(int32_t dev, int32_t ch, int32_t n)
{
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    AoDev* p = ao_of(st().d, dev);
    if (p == nullptr || !ao_chn_ok(ch)) return;
    StandinAoChn& q = p->view.astChn[ch];
    // A negative n drains everything, and a larger n than is queued is cut down: 5 with 2 queued
    // plays 2. This works on the local queue, not on the engine's.
    const uint32_t k = n < 0 ? q.u32Queued : std::min<uint32_t>(static_cast<uint32_t>(n), q.u32Queued);
    q.u32Queued -= k;
    q.u32Played += k;
    // The next frame begins to play now.
    p->au64HeadUs[ch] = now_us();
}
