// Host media stand-in, decoding engine, audio: one decoder worker thread per
// audio decoder channel ("adec<n>") that decodes with libavcodec into 16-bit
// interleaved stereo and queues it on every bound output channel, and one
// consumer thread per enabled output device ("ao<n>") that plays its queues
// at the device's rate into $BOX_ROOT/standin/audio-analog.wav (device 0) or
// audio-hdmi.wav (device 1). Callers of the channel functions hold the
// stand-in's lock; the workers take it only to read the bindings.
#ifdef BOX_MEDIA_ENGINE
#include "standin_engine_av.h"

#include "platform/box_path.h"
#include "platform/box_thread.h"
#include "platform/le_codec.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>

namespace standin {
namespace engine {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(20);            // consumer pace
constexpr auto kPatchEvery = std::chrono::seconds(1);            // WAV header rewritten
// At 48000 Hz and 4 bytes per point, 60 seconds come to 11,520,000 bytes of samples.
constexpr auto kFileSpan = std::chrono::seconds(60);             // then the file restarts
constexpr auto kPushPatience = std::chrono::milliseconds(500);   // a full output queue
constexpr size_t kWavHead = 44;

// ---- Output queues: interleaved stereo, 16 bits.
struct AoChnQ {
    bool bOn = false;
    std::deque<int16_t> s;  // two per point
    uint64_t u64Points = 0;   // points played since the channel was enabled
    uint64_t u64Pushed = 0;   // points accepted
};
struct AoDevQ {
    bool bEnabled = false;
    uint32_t u32Rate = 48000;
    uint32_t u32PtNumPerFrm = 1024;
    uint32_t u32FrmNum = 30;
    AoChnQ chn[STANDIN_AO_CHNS];
    // The default geometry gives 30 * 1024 = 30720 points, or 0.64 s at 48000 Hz. Queue sizes must
    // be halved before they are compared with this, because the deque holds two values per point.
    size_t cap() const { return static_cast<size_t>(u32FrmNum) * u32PtNumPerFrm; }  // points
};
struct AoState {
    std::mutex m;
    std::condition_variable cv;  // room in a queue, or a stop
    AoDevQ dev[STANDIN_AO_DEVS];
};
AoState& aos()
{
    static AoState* a = new AoState;  // outlives late callers at exit
    return *a;
}

bool dev_ok(int32_t dev) { return dev >= 0 && dev < STANDIN_AO_DEVS; }
bool chn_ok(int32_t dev, int32_t ch) { return dev_ok(dev) && ch >= 0 && ch < STANDIN_AO_CHNS; }

struct AoConsumer : Worker {
    int32_t dev = 0;
};
// Under the stand-in's lock; never destroyed, so that no consumer outlives
// its table at the end of the process.
std::shared_ptr<AoConsumer>* const s_ao = new std::shared_ptr<AoConsumer>[STANDIN_AO_DEVS];

// Its queue holds pieces; `cap` counts pieces.
struct AdecWorker : DecoderWorker<std::vector<uint8_t>> {
    // Separate from bStop, which is guarded by the worker's own mutex: ao_push tests this flag
    // while holding the queue lock, and an atomic spares it a second lock there.
    std::atomic<bool> bQuit{false};  // read while waiting for room in an output
};
// Under the stand-in's lock; never destroyed, so that no worker outlives
// its table at the end of the process.
std::shared_ptr<AdecWorker>* const s_adec = new std::shared_ptr<AdecWorker>[STANDIN_ADEC_CHNS];

// ---- WAV file of one output device.
class WavFile {
public:
    WavFile(std::string path, uint32_t rate) : m_path(std::move(path)), m_rate(rate) { restart(); }
    // The last patch gives the header its final size, covering samples appended since the periodic
    // one.
    ~WavFile()
    {
        if (m_fp != nullptr) {
            patch();
            fclose(m_fp);
        }
    }
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    // Opening with "wb" truncates the old file, so m_bytes must return to zero with it. After a
    // failed open m_fp stays null, and append and patch do nothing until a later restart succeeds.
    void restart()
    {
        if (m_fp != nullptr) fclose(m_fp);
        std::string dir = m_path.substr(0, m_path.rfind('/'));
        mkdir(dir.c_str(), 0755);
        m_fp = fopen(m_path.c_str(), "wb");
        m_bytes = 0;
        if (m_fp == nullptr) {
            fault("audio output", 0, "wav", "cannot write " + m_path);
            return;
        }
        // Writes a header for zero bytes of samples and leaves the position just behind it, where
        // append continues.
        patch();
    }

    void append(const std::vector<int16_t>& s)
    {
        if (m_fp == nullptr || s.empty()) return;
        std::vector<uint8_t> b(s.size() * 2);
        // WAV samples are little-endian, so they go through the writer instead of being dumped in
        // the host's byte order.
        LeWriter w(b.data(), b.size());
        for (int16_t v : s) w.u16(static_cast<uint16_t>(v));
        // m_bytes grows after a complete write, since the next header takes its sizes from it.
        if (fwrite(b.data(), 1, b.size(), m_fp) == b.size()) m_bytes += static_cast<uint32_t>(b.size());
    }

    // The header with the sizes written so far: a reader always finds a
    // whole file up to the last patch.
    void patch()
    {
        if (m_fp == nullptr) return;
        uint8_t h[kWavHead];
        LeWriter w(h, sizeof h);
        w.bytes("RIFF", 4);
        // The RIFF size leaves out its own first 8 bytes: with 1000 bytes of samples the file has
        // 1044 bytes and this field holds 1036.
        w.u32(36 + m_bytes);
        w.bytes("WAVE", 4);
        w.bytes("fmt ", 4);
        w.u32(16);
        w.u16(1);  // PCM
        w.u16(2);  // stereo
        w.u32(m_rate);
        // Bytes per second: two channels of two bytes make 4 bytes per point, so 48000 Hz gives
        // 192000. The next two fields are those 4 bytes per point and the 16 bits per sample.
        w.u32(m_rate * 4);
        w.u16(4);
        w.u16(16);
        w.bytes("data", 4);
        w.u32(m_bytes);
        long pos = ftell(m_fp);
        fseek(m_fp, 0, SEEK_SET);
        fwrite(h, 1, sizeof h, m_fp);
        // Returns to the end of the samples so that the next append does not overwrite them. In a
        // new file the old position is 0, and the maximum with 44 moves it past the header.
        fseek(m_fp, pos < static_cast<long>(kWavHead) ? static_cast<long>(kWavHead) : pos, SEEK_SET);
        fflush(m_fp);
    }

private:
    std::string m_path;
    uint32_t m_rate;
    FILE* m_fp = nullptr;
    uint32_t m_bytes = 0;
};

// Plays the device's queues at its rate; a queue that runs dry plays silence,
// so the file keeps the output's own time line.
void ao_run(AoConsumer* c)
{
    const int32_t dev = c->dev;
    uint32_t rate;
    {
        std::lock_guard<std::mutex> lock(aos().m);
        // The rate is read once for the life of the thread, as it is also fixed in the WAV header.
        // A new rate takes effect through ao_disable and a fresh ao_enable, which start another
        // consumer.
        rate = aos().dev[dev].u32Rate;
    }
    WavFile wav(standin_ao_wav_path(dev), rate);
    const Clock::time_point t0 = Clock::now();
    Clock::time_point fileStart = t0, lastPatch = t0;
    uint64_t u64Written = 0;  // points since t0
    std::vector<int16_t> out;
    // Declared after the WAV file, so on return this lock is released before the file's destructor
    // does its last writes.
    std::unique_lock<std::mutex> lock(c->m);
    while (!c->bStop) {
        // Serves as the tick and as the stop signal. After a stop the body still runs once more,
        // which writes the points due up to that moment.
        c->cv.wait_for(lock, kTick, [&] { return c->bStop; });
        // Mixing and file writes run without the worker's lock, so ask_stop does not have to wait
        // for the disk.
        lock.unlock();
        const Clock::time_point now = Clock::now();
        const uint64_t elapsed = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - t0).count());
        // Counting from t0 instead of from the last tick keeps late wake-ups and rounding from
        // adding up. At 48000 Hz, 20 ms give 960 points; if the next pass comes at 45 ms, the
        // total is 2160 and 1200 are due.
        uint64_t due = elapsed * rate / 1000000u - u64Written;
        // What the cap leaves out stays due, because u64Written grows by the capped number. A 3 s
        // stall at 48000 Hz is made up in passes of 48000 points.
        due = std::min<uint64_t>(due, rate);  // after a stall, at most a second at once
        // Starts as silence; the channels are added on top, and what they cannot fill stays zero.
        out.assign(static_cast<size_t>(due) * 2, 0);
        {
            std::lock_guard<std::mutex> alock(aos().m);
            AoDevQ& q = aos().dev[dev];
            for (auto& ch : q.chn) {
                const size_t n = std::min<size_t>(static_cast<size_t>(due), ch.s.size() / 2);
                for (size_t i = 0; i < n * 2; ++i) {
                    const int32_t v = out[i] + ch.s.front();
                    // The sum is clipped after each channel is added: 30000 + 10000 becomes 32767
                    // instead of wrapping to a negative sample.
                    out[i] = static_cast<int16_t>(std::min(32767, std::max(-32768, v)));
                    ch.s.pop_front();
                }
                // Counts points taken from the queue, not silence, so ao_played stands still while
                // the channel has nothing to play.
                ch.u64Points += n;
            }
        }
        // Room has appeared in the queues, so decoder workers waiting in ao_push can try again.
        aos().cv.notify_all();
        wav.append(out);
        u64Written += due;
        if (now - lastPatch >= kPatchEvery) {
            wav.patch();
            lastPatch = now;
        }
        if (now - fileStart >= kFileSpan) {
            // Never past about a minute of audio (11 MB at 48 kHz).
            wav.restart();
            fileStart = now;
        }
        lock.lock();
    }
}

// Starts the consumer thread if the engine is on, the device is enabled and it has none yet. The
// caller must have released the queue lock, which is taken here.
void ao_ensure(int32_t dev)
{
    if (!on() || !dev_ok(dev) || s_ao[dev]) return;
    {
        std::lock_guard<std::mutex> lock(aos().m);
        if (!aos().dev[dev].bEnabled) return;
    }
    auto c = std::make_shared<AoConsumer>();
    c->dev = dev;
    char name[16];
    snprintf(name, sizeof name, "ao%d", static_cast<int>(dev));
    // The thread gets a plain pointer; ownership stays with the table slot and later passes
    // through retire to the reaper, which joins the thread.
    AoConsumer* raw = c.get();
    if (box_thread_start(c->th, name, [raw] { ao_run(raw); }) != 0) {
        fault("audio output", dev, "thread", "cannot start the output thread");
        // The slot stays empty after a failed start, so the next ao_enable tries again.
        return;
    }
    s_ao[dev] = std::move(c);
}

// Queues `pcm` (stereo points) on an output channel: at once (bWait false,
// false when there is no room) or waiting up to kPushPatience for room.
bool ao_push(int32_t dev, int32_t ch, const std::vector<int16_t>& pcm, bool bWait, const AdecWorker* w)
{
    if (!chn_ok(dev, ch) || pcm.empty()) return true;
    std::unique_lock<std::mutex> lock(aos().m);
    const Clock::time_point deadline = Clock::now() + kPushPatience;
    for (;;) {
        // The state is looked at afresh on each pass, because the wait below releases the lock and
        // the device may be disabled or the channel cleared meanwhile.
        AoDevQ& q = aos().dev[dev];
        AoChnQ& c = q.chn[ch];
        if (!q.bEnabled || !c.bOn) return true;  // nothing plays there
        const size_t have = c.s.size() / 2, add = pcm.size() / 2;
        // An empty queue takes a block of any size; otherwise one larger than the whole capacity
        // could never get in. With a cap of 30720 points and 30000 queued, 720 more fit and 1024
        // do not.
        if (have + add <= q.cap() || have == 0) {
            c.s.insert(c.s.end(), pcm.begin(), pcm.end());
            c.u64Pushed += add;
            return true;
        }
        if (!bWait) return false;
        if ((w != nullptr && w->bQuit) || Clock::now() >= deadline) {
            fault("audio output", dev, "full", "output queue stays full; decoded audio dropped");
            return false;
        }
        // The short timeout bounds how late bQuit and the deadline are noticed: bQuit is set
        // without this lock, so its wake-up can fall between the test and the wait.
        aos().cv.wait_for(lock, std::chrono::milliseconds(20));
    }
}

// ---- Decoding.
int16_t sample_at(const AVFrame* f, int c, int i)
{
    const int chans = f->ch_layout.nb_channels;
    const AVSampleFormat fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const int bytes = av_get_bytes_per_sample(fmt);
    // Planar formats have one buffer per channel, packed ones interleave them in the first. In
    // packed 16-bit stereo, sample 10 of channel 1 lies at (10 * 2 + 1) * 2 = byte 42.
    const uint8_t* p = planar ? f->extended_data[c] + static_cast<size_t>(i) * bytes
                              : f->extended_data[0] + (static_cast<size_t>(i) * chans + c) * bytes;
    // Mapping to the packed name lets one case serve both layouts, as the address is already
    // worked out.
    switch (av_get_packed_sample_fmt(fmt)) {
    // Unsigned 8-bit audio has its zero at 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
    // 32512.
    case AV_SAMPLE_FMT_U8: return static_cast<int16_t>((static_cast<int>(p[0]) - 128) << 8);
    case AV_SAMPLE_FMT_S16: {
        int16_t v;
        memcpy(&v, p, sizeof v);
        return v;
    }
    case AV_SAMPLE_FMT_S32: {
        int32_t v;
        memcpy(&v, p, sizeof v);
        return static_cast<int16_t>(v >> 16);
    }
    case AV_SAMPLE_FMT_FLT: {
        float v;
        memcpy(&v, p, sizeof v);
        // Full scale 1.0 gives 32768, one more than 16 bits can hold, hence the clamp before the
        // cast.
        return static_cast<int16_t>(std::min(32767.0f, std::max(-32768.0f, v * 32768.0f)));
    }
    case AV_SAMPLE_FMT_DBL: {
        double v;
        memcpy(&v, p, sizeof v);
        return static_cast<int16_t>(std::min(32767.0, std::max(-32768.0, v * 32768.0)));
    }
    default: return 0;
    }
}

// 16-bit interleaved stereo; mono is duplicated.
std::vector<int16_t> to_stereo16(const AVFrame* f)
{
    std::vector<int16_t> out;
    const int chans = f->ch_layout.nb_channels;
    if (chans < 1 || f->nb_samples <= 0) return out;
    out.resize(static_cast<size_t>(f->nb_samples) * 2);
    for (int i = 0; i < f->nb_samples; ++i) {
        out[static_cast<size_t>(i) * 2] = sample_at(f, 0, i);
        // With more than two channels the first two are kept and the rest are left out, without a
        // downmix.
        out[static_cast<size_t>(i) * 2 + 1] = sample_at(f, chans > 1 ? 1 : 0, i);
    }
    return out;
}

void adec_deliver(AdecWorker& w, const std::vector<int16_t>& pcm)
{
    std::vector<std::pair<int32_t, int32_t>> dests;
    {
        std::lock_guard<std::recursive_mutex> lock(st().mutex);
        if (!on()) return;
        for (const auto& [key, src] : st().d.binds) {
            if (src.enModId != MPI_ID_ADEC || src.s32ChnId != w.ch || std::get<0>(key) != MPI_ID_AO) continue;
            const int32_t dev = std::get<1>(key);
            // An output the platform runs has its queues and its consumer.
            if (dev_ok(dev) && st().d.ao[dev].view.bEnabled) ao_enable(st().d, dev);
            dests.emplace_back(dev, std::get<2>(key));
        }
    }
    for (const auto& [dev, ch] : dests) ao_push(dev, ch, pcm, true, &w);
}

class AudioDecoder : AvDecoder {
public:
    explicit AudioDecoder(AdecWorker& w) : m_w(w) { open(); }

    void decode(const uint8_t* p, size_t n)
    {
        // A failed open leaves no context; the pieces are then taken from the queue and dropped,
        // so senders do not run into a full buffer.
        if (!m_ctx || m_pkt == nullptr || m_frame == nullptr) return;
        // Without a parser each piece goes to the decoder as one packet.
        if (m_parser == nullptr) {
            send(p, n);
            return;
        }
        // AAC in ADTS, cut anywhere: the parser finds the frames.
        while (n > 0) {
            uint8_t* out = nullptr;
            int outN = 0;
            const int in = static_cast<int>(std::min<size_t>(n, INT32_MAX));
            int used = av_parser_parse2(m_parser, m_ctx.get(), &out, &outN, p, in, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0) {
                fault("audio decoder", m_w.ch, "parser", "stream parser error: " + av_text(used));
                return;
            }
            p += used;
            n -= static_cast<size_t>(used);
            // The parser may hand out a frame without consuming input, so zero progress ends the
            // loop just when no frame came out either.
            if (outN > 0) {
                send(out, static_cast<size_t>(outN));
            } else if (used == 0) {
                break;
            }
        }
    }

private:
    void open()
    {
        AVCodecID id = AV_CODEC_ID_NONE;
        switch (m_w.payload) {
        case MPI_PT_AAC: id = AV_CODEC_ID_AAC; break;
        case MPI_PT_G711A: id = AV_CODEC_ID_PCM_ALAW; break;
        case MPI_PT_G711U: id = AV_CODEC_ID_PCM_MULAW; break;
        case MPI_PT_G726: id = AV_CODEC_ID_ADPCM_G726; break;
        default: break;
        }
        const AVCodec* codec = id != AV_CODEC_ID_NONE ? avcodec_find_decoder(id) : nullptr;
        CodecPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
        if (!ctx) {
            fault("audio decoder", m_w.ch, "codec", "payload " + std::to_string(m_w.payload) + " is not decoded here");
            return;
        }
        if (id != AV_CODEC_ID_AAC) {
            // The telephone codecs: 8000 Hz mono; G.726 at 32 kbit/s.
            ctx->sample_rate = 8000;
            av_channel_layout_default(&ctx->ch_layout, 1);
            if (id == AV_CODEC_ID_ADPCM_G726) {
                // 4 bits per sample at 8000 samples per second make the 32000 bit/s below.
                ctx->bits_per_coded_sample = 4;
                ctx->bit_rate = 32000;
            }
        }
        int r = avcodec_open2(ctx.get(), codec, nullptr);
        if (r < 0) {
            fault("audio decoder", m_w.ch, "open", "decoder open failed: " + av_text(r));
            return;
        }
        // The context is kept after a successful open, so a non-null m_ctx means the decoder is
        // ready.
        m_ctx = std::move(ctx);
        if (id == AV_CODEC_ID_AAC) m_parser = av_parser_init(id);
    }

    void send(const uint8_t* p, size_t n)
    {
        m_pkt->data = const_cast<uint8_t*>(p);
        m_pkt->size = static_cast<int>(std::min<size_t>(n, INT32_MAX));
        int r = avcodec_send_packet(m_ctx.get(), m_pkt);
        // The packet merely borrowed the caller's bytes; clearing it leaves no pointer to a piece
        // that is about to be freed.
        m_pkt->data = nullptr;
        m_pkt->size = 0;
        if (r < 0 && r != AVERROR(EAGAIN))
            fault("audio decoder", m_w.ch, "corrupt", "corrupt audio dropped: " + av_text(r));
        // One packet may yield no frame or several. Draining until EAGAIN also leaves the decoder
        // ready to accept the next packet.
        for (;;) {
            r = avcodec_receive_frame(m_ctx.get(), m_frame);
            if (r < 0) {
                if (r != AVERROR(EAGAIN) && r != AVERROR_EOF)
                    fault("audio decoder", m_w.ch, "corrupt", "corrupt audio dropped: " + av_text(r));
                return;
            }
            adec_deliver(m_w, to_stereo16(m_frame));
            av_frame_unref(m_frame);
        }
    }

    AdecWorker& m_w;
};

void adec_run(AdecWorker* w)
{
    av_quiet();
    // Built on the worker thread, so opening the codec does not hold up the caller that creates
    // the channel.
    AudioDecoder dec(*w);
    for (;;) {
        std::vector<uint8_t> piece;
        {
            std::unique_lock<std::mutex> lock(w->m);
            w->cv.wait(lock, [&] { return w->bStop || !w->q.empty(); });
            // A stop wins over queued pieces: what is still waiting is not decoded.
            if (w->bStop) break;
            piece = std::move(w->q.front());
            w->q.pop_front();
            // Set under the same lock as the removal, so nobody can see an empty queue and an idle
            // worker while this piece is still to be decoded.
            w->busy = true;
        }
        // Pieces end in zeros that libavcodec may read.
        dec.decode(piece.data(), piece.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        w->idle();
    }
    w->idle();
}

// Returns the channel's worker, starting one if needed, or null when the engine is off, the
// channel is out of range or does not exist, or the thread cannot start. Creation and sending both
// pass here, so a channel gets its worker back after the threads were stopped.
AdecWorker* adec_ensure(Data& d, int32_t ch)
{
    if (!on() || ch < 0 || ch >= STANDIN_ADEC_CHNS || !d.adec[ch].view.bExists) return nullptr;
    if (!s_adec[ch]) {
        auto w = std::make_shared<AdecWorker>();
        w->ch = ch;
        w->payload = d.adec[ch].view.stAttr.enType;
        // At least one piece: a capacity of zero would make adec_send refuse everything.
        w->cap = std::max<uint32_t>(d.adec[ch].view.stAttr.u32BufSize, 1);
        if (!start_decoder(s_adec[ch], std::move(w), "adec", adec_run, "audio decoder")) return nullptr;
    }
    return s_adec[ch].get();
}

void adec_retire(int32_t ch)
{
    if (ch < 0 || ch >= STANDIN_ADEC_CHNS || !s_adec[ch]) return;
    // Set before the wake-up below, so a worker waiting for room in an output gives up instead of
    // using its full patience.
    s_adec[ch]->bQuit = true;
    retire(std::move(s_adec[ch]));
    aos().cv.notify_all();
}

}  // namespace

void adec_create(Data& d, int32_t ch)
{
    // The old worker must leave the slot first, as adec_ensure keeps an existing one and the new
    // payload and buffer size would not be picked up.
    adec_retire(ch);
    faults_forget("audio decoder", ch);
    adec_ensure(d, ch);
}

void adec_destroy(int32_t ch) { adec_retire(ch); }

int32_t adec_send(Data& d, int32_t ch, const uint8_t* p, uint32_t len)
{
    AdecWorker* w = adec_ensure(d, ch);
    // Without a worker the data is dropped and success reported, so callers run the same with the
    // engine off.
    if (w == nullptr || p == nullptr || len == 0) return 0;
    {
        std::lock_guard<std::mutex> lock(w->m);
        if (w->q.size() >= w->cap) return static_cast<int32_t>(MPI_ERR(MPI_ID_ADEC, MPI_EN_BUF_FULL));
        // Zeroed padding follows the copy; adec_run subtracts the same amount to get the real
        // length back.
        std::vector<uint8_t> piece(len + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        memcpy(piece.data(), p, len);
        w->q.push_back(std::move(piece));
    }
    w->cv.notify_all();
    return 0;
}

bool adec_wait_idle(int32_t ch, uint32_t ms) { return wait_idle(s_adec, STANDIN_ADEC_CHNS, ch, ms); }

// Brings the queues in line with the bookkeeping and makes sure a consumer runs. It is cheap to
// repeat: rate and frame sizes are taken over when the device goes from disabled to enabled, the
// channel switches on each call.
void ao_enable(Data& d, int32_t dev)
{
    if (!on() || !dev_ok(dev)) return;
    {
        std::lock_guard<std::mutex> lock(aos().m);
        AoDevQ& q = aos().dev[dev];
        if (!q.bEnabled) {
            q = AoDevQ{};
            q.bEnabled = true;
            q.u32Rate = d.ao[dev].view.stPub.enSamplerate;
            // At least 1, because ao_queued and ao_played divide by it.
            q.u32PtNumPerFrm = std::max<uint32_t>(d.ao[dev].view.stPub.u32PtNumPerFrm, 1);
            q.u32FrmNum = std::max<uint32_t>(d.ao[dev].view.stPub.u32FrmNum, 1);
        }
        for (int32_t ch = 0; ch < STANDIN_AO_CHNS; ++ch) q.chn[ch].bOn = d.ao[dev].view.astChn[ch].bEnabled;
    }
    ao_ensure(dev);
}

void ao_disable(int32_t dev)
{
    if (!dev_ok(dev)) return;
    {
        std::lock_guard<std::mutex> lock(aos().m);
        // Drops the queued audio and marks the device disabled, so a waiting ao_push returns once
        // woken and a consumer still finishing mixes silence.
        aos().dev[dev] = AoDevQ{};
    }
    aos().cv.notify_all();
    retire(std::move(s_ao[dev]));
}

void ao_chn_clear(int32_t dev, int32_t ch)
{
    if (!chn_ok(dev, ch)) return;
    {
        std::lock_guard<std::mutex> lock(aos().m);
        // This switches the channel off as well and zeroes its counters; the next ao_enable sets
        // bOn again from the bookkeeping.
        aos().dev[dev].chn[ch] = AoChnQ{};
    }
    aos().cv.notify_all();
}

int32_t ao_send(Data& d, int32_t dev, int32_t ch, const MpiAudioFrame& f)
{
    if (!on() || !chn_ok(dev, ch)) return 0;
    ao_enable(d, dev);  // picks up channels enabled since
    if (f.enBitwidth != MPI_AUDIO_BIT_WIDTH_16) {
        fault("audio output", dev, "width", "only 16-bit frames are played; frame dropped");
        return 0;
    }
    // u32Len counts the bytes of one channel: 2048 bytes make 1024 points.
    const uint32_t n = f.u32Len / 2;
    const uint8_t* l = f.apu8Addr[0];
    // Mono, or stereo without a second buffer, plays the left samples on both sides.
    const uint8_t* r = (f.enSoundmode == MPI_AUDIO_SOUND_STEREO && f.apu8Addr[1] != nullptr) ? f.apu8Addr[1] : l;
    std::vector<int16_t> pcm(static_cast<size_t>(n) * 2);
    for (uint32_t i = 0; i < n; ++i) {
        int16_t a, b;
        memcpy(&a, l + i * 2, 2);
        memcpy(&b, r + i * 2, 2);
        pcm[i * 2] = a;
        pcm[i * 2 + 1] = b;
    }
    return ao_push(dev, ch, pcm, false, nullptr) ? 0 : static_cast<int32_t>(MPI_ERR(MPI_ID_AO, MPI_EN_BUF_FULL));
}

uint32_t ao_queued(int32_t dev, int32_t ch)
{
    if (!chn_ok(dev, ch)) return 0;
    std::lock_guard<std::mutex> lock(aos().m);
    const AoDevQ& q = aos().dev[dev];
    const size_t points = q.chn[ch].s.size() / 2;
    // Rounds up, so a frame partly played still counts as waiting: 1025 points at 1024 per frame
    // are 2 frames.
    return static_cast<uint32_t>((points + q.u32PtNumPerFrm - 1) / q.u32PtNumPerFrm);
}

uint32_t ao_played(int32_t dev, int32_t ch)
{
    if (!chn_ok(dev, ch)) return 0;
    std::lock_guard<std::mutex> lock(aos().m);
    const AoDevQ& q = aos().dev[dev];
    // Rounds down, so a frame counts once it is played in full: 2047 points at 1024 per frame are
    // 1 frame.
    return static_cast<uint32_t>(q.chn[ch].u64Points / q.u32PtNumPerFrm);
}

void audio_stop_threads()
{
    for (int32_t ch = 0; ch < STANDIN_ADEC_CHNS; ++ch) adec_retire(ch);
    for (int32_t dev = 0; dev < STANDIN_AO_DEVS; ++dev) retire(std::move(s_ao[dev]));
    std::lock_guard<std::mutex> lock(aos().m);
    // The devices become disabled here too, so the next ao_enable reads their settings again and
    // starts new consumers.
    for (auto& q : aos().dev) q = AoDevQ{};
    aos().cv.notify_all();
}

}  // namespace engine
}  // namespace standin
#endif
