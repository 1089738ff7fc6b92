// libavcodec as the decode oracle of the stream tests: decodes what the
// stream client delivered (H.264/H.265 units, AAC and G.711 frames) and
// reports pictures, sizes, rates and every decoder error. Test-only; used
// from the test thread after the stream has stopped.
#include "av_oracle.h"

#ifdef BOX_HAVE_AVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> s_logErrors{0};

// Lines of error level count as decode errors; they still reach stderr.
void logCounter(void* avcl, int level, const char* fmt, va_list vl)
{
    if (level <= AV_LOG_ERROR) s_logErrors++;
    if (level <= AV_LOG_WARNING) av_log_default_callback(avcl, level, fmt, vl);
}

void installLog()
{
    static const bool once = [] {
        av_log_set_callback(logCounter);
        return true;
    }();
    (void)once;
}

struct Decoder {
    const AVCodec* codec = nullptr;
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    int errors = 0;

    Decoder(AVCodecID id, int rate, int channels)
    {
        installLog();
        codec = avcodec_find_decoder(id);
        if (!codec) return;
        ctx = avcodec_alloc_context3(codec);
        if (!ctx) return;
        ctx->thread_count = 1;
        if (rate) ctx->sample_rate = rate;
        if (channels) av_channel_layout_default(&ctx->ch_layout, channels);
        if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
        pkt = av_packet_alloc();
        frame = av_frame_alloc();
    }
    ~Decoder()
    {
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    bool ok() const { return ctx && pkt && frame; }

    // Sends one packet (none: drain) and hands every frame it yields to `take`.
    template <class Take> void send(AVPacket* p, Take take)
    {
        int r = avcodec_send_packet(ctx, p);
        if (r < 0 && r != AVERROR_EOF) errors++;
        for (;;) {
            r = avcodec_receive_frame(ctx, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) {
                errors++;
                break;
            }
            if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) errors++;
            take(frame);
            av_frame_unref(frame);
        }
    }
};

// The decoders read a little past the end of their input.
std::vector<uint8_t> pad(const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out(in.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::copy(in.begin(), in.end(), out.begin());
    return out;
}

} // namespace

bool av_oracle_available() { return true; }

AvVideoResult av_decode_video(int payload, const AvUnits& units)
{
    AvVideoResult out;
    const AVCodecID id = payload == 98 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    Decoder d(id, 0, 0);
    AVCodecParserContext* parser = av_parser_init(id);
    if (!d.ok() || !parser) {
        out.errors = 1;
        if (parser) av_parser_close(parser);
        return out;
    }
    const int logBefore = s_logErrors;
    auto take = [&](AVFrame* f) {
        if (out.pictures == 0) {
            out.width = f->width;
            out.height = f->height;
        } else if (f->width != out.width || f->height != out.height) {
            out.otherSize++;
        }
        out.pictures++;
    };
    // The parser gathers the units into access units, as a decoder box does.
    auto parse = [&](const uint8_t* data, int size) {
        do {
            uint8_t* outData = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(parser, d.ctx, &outData, &outSize, data, size, AV_NOPTS_VALUE,
                                              AV_NOPTS_VALUE, 0);
            if (used < 0) {
                d.errors++;
                return;
            }
            data += used;
            size -= used;
            if (outSize > 0) {
                d.pkt->data = outData;
                d.pkt->size = outSize;
                d.send(d.pkt, take);
            }
        } while (size > 0);
    };
    for (const std::vector<uint8_t>& u : units) {
        if (u.empty()) continue;
        const std::vector<uint8_t> padded = pad(u);
        parse(padded.data(), static_cast<int>(u.size()));
    }
    parse(nullptr, 0);
    d.send(nullptr, take);
    av_parser_close(parser);
    out.errors = d.errors + (s_logErrors - logBefore);
    return out;
}

AvAudioResult av_decode_audio(uint32_t code, const AvUnits& frames, int rate)
{
    AvAudioResult out;
    const AVCodecID id = code == 105 ? AV_CODEC_ID_AAC : code == 8 ? AV_CODEC_ID_PCM_ALAW : AV_CODEC_ID_PCM_MULAW;
    Decoder d(id, code == 105 ? 0 : rate, code == 105 ? 0 : 1);
    if (!d.ok()) {
        out.errors = 1;
        return out;
    }
    const int logBefore = s_logErrors;
    auto take = [&](AVFrame* f) {
        out.frames++;
        out.sampleRate = f->sample_rate;
        out.channels = f->ch_layout.nb_channels;
        out.samples += f->nb_samples;
        const int n = f->nb_samples;
        if (f->format == AV_SAMPLE_FMT_S16) {
            for (int i = 0; i < n * out.channels; i++) {
                int16_t s;
                memcpy(&s, f->data[0] + 2 * i, sizeof s);
                out.peak = std::max(out.peak, std::abs(int(s)));
            }
        } else if (f->format == AV_SAMPLE_FMT_FLTP) {
            for (int c = 0; c < out.channels; c++) {
                for (int i = 0; i < n; i++) {
                    float s;
                    memcpy(&s, f->extended_data[c] + sizeof s * i, sizeof s);
                    out.peak = std::max(out.peak, static_cast<int>(std::fabs(s) * 32767.0f));
                }
            }
        }
    };
    for (const std::vector<uint8_t>& f : frames) {
        if (f.empty()) continue;
        std::vector<uint8_t> padded = pad(f);
        d.pkt->data = padded.data();
        d.pkt->size = static_cast<int>(f.size());
        d.send(d.pkt, take);
    }
    d.send(nullptr, take);
    out.errors = d.errors + (s_logErrors - logBefore);
    return out;
}

#else

bool av_oracle_available() { return false; }
AvVideoResult av_decode_video(int, const AvUnits&) { return {}; }
AvAudioResult av_decode_audio(uint32_t, const AvUnits&, int) { return {}; }

#endif
