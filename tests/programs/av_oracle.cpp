// av_oracle: libavcodec as the decode oracle of the stream tests, in a
// process of its own (libavcodec's dependencies must not meet the box's
// symbols). Reads the units or frames a test recorded and prints what they
// decode to. Single-threaded.
//
//   av_oracle video PAYLOAD FILE      (96 H.264, 98 H.265)
//   av_oracle audio CODE RATE FILE    (105 AAC/ADTS, 0 mu-law, 8 A-law)
//
// FILE holds records: a 4-byte big-endian length, then that many bytes.
// Prints one line: "pictures N width W height H other K errors E" or
// "frames N rate R channels C samples S peak P errors E".
#include "av_oracle.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Counts for the whole process, because the log callback has no link to a Decoder. Each decode
// call takes the difference between its start and its end.
std::atomic<int> s_logErrors{0};

// Lines of error level count as decode errors; they still reach stderr.
void logCounter(void* avcl, int level, const char* fmt, va_list vl)
{
    // In libavutil a smaller level is more severe, so this also counts fatal and panic messages.
    // Warnings are printed but not counted.
    if (level <= AV_LOG_ERROR) s_logErrors++;
    if (level <= AV_LOG_WARNING) av_log_default_callback(avcl, level, fmt, vl);
}

// The static local runs its initialiser once, however many decoders are built.
void installLog()
{
    static const bool once = [] {
        av_log_set_callback(logCounter);
        return true;
    }();
    (void)once;
}

// Owns the codec context, packet and frame and frees them in the destructor. A constructor step
// that fails leaves a null pointer behind, so ok() must be checked before send(), which uses them
// unchecked.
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
        // Zero leaves a value unset for streams that carry it themselves. Raw G.711 has no header,
        // so there the caller must supply it.
        if (rate) ctx->sample_rate = rate;
        if (channels) av_channel_layout_default(&ctx->ch_layout, channels);
        // On failure this also sets ctx to null, which makes ok() false.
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
        // Each call reads frames until the decoder wants more input, so the next packet finds
        // room. AVERROR_EOF only says that the decoder was already drained and is not an error.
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
            // The frame's data is released right after take returns, so take must copy what it
            // needs and keep no pointer.
            take(frame);
            av_frame_unref(frame);
        }
    }
};

// The decoders read a little past the end of their input.
std::vector<uint8_t> pad(const std::vector<uint8_t>& in)
{
    // The extra zero bytes belong to the buffer only. Callers pass the original size to the
    // decoder.
    std::vector<uint8_t> out(in.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::copy(in.begin(), in.end(), out.begin());
    return out;
}

} // namespace

// Units go through the parser, which emits whole access units for the decoder. The first picture
// fixes the reported size, and later pictures of another size are counted in otherSize.
AvVideoResult av_decode_video(int payload, const AvUnits& units)
{
    AvVideoResult out;
    // Any payload other than 98 is decoded as H.264.
    const AVCodecID id = payload == 98 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    Decoder d(id, 0, 0);
    AVCodecParserContext* parser = av_parser_init(id);
    if (!d.ok() || !parser) {
        out.errors = 1;
        if (parser) av_parser_close(parser);
        return out;
    }
    // Taken after the decoder is open, so messages from opening it are left out of the error
    // count.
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
        // The body must run once even for size 0, because that call makes the parser give out the
        // access unit it still holds.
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
                // outData lies in the parser's own buffer or in the input and is good only until
                // the next parse call, so it is sent at once.
                d.pkt->data = outData;
                d.pkt->size = outSize;
                d.send(d.pkt, take);
            }
        } while (size > 0);
    };
    for (const std::vector<uint8_t>& u : units) {
        // An empty unit would look like the end of the stream to the parser.
        if (u.empty()) continue;
        const std::vector<uint8_t> padded = pad(u);
        parse(padded.data(), static_cast<int>(u.size()));
    }
    // The order matters: the parser's last access unit has to reach the decoder before the decoder
    // is drained.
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
    // AAC takes its rate and channels from the ADTS headers. The G.711 codes get the caller's rate
    // and one channel.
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
            // S16 samples are interleaved, so 160 samples in stereo are 320 values of two bytes.
            // The value is widened to int before abs, so -32768 gives 32768.
            for (int i = 0; i < n * out.channels; i++) {
                int16_t s;
                memcpy(&s, f->data[0] + 2 * i, sizeof s);
                out.peak = std::max(out.peak, std::abs(int(s)));
            }
        } else if (f->format == AV_SAMPLE_FMT_FLTP) {
            // FLTP keeps each channel in its own plane. Floats are scaled to the 16-bit range: 0.5
            // * 32767 is cut to 16383.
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
    // Draining brings out frames that the decoder still holds back.
    d.send(nullptr, take);
    out.errors = d.errors + (s_logErrors - logBefore);
    return out;
}


// Exit status 2 means bad arguments or a broken record. Decode errors still exit with 0 and appear
// only in the printed line.
int main(int argc, char** argv)
{
    const bool video = argc == 4 && strcmp(argv[1], "video") == 0;
    const bool audio = argc == 5 && strcmp(argv[1], "audio") == 0;
    if (!video && !audio) {
        fprintf(stderr, "usage: av_oracle video PAYLOAD FILE | av_oracle audio CODE RATE FILE\n");
        return 2;
    }
    std::ifstream in(argv[argc - 1], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    AvUnits records;
    for (size_t at = 0; at + 4 <= bytes.size();) {
        // Each byte is widened before its shift, so a high first byte does not overflow an int. 00
        // 00 01 02 gives 258.
        const size_t n = size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        at += 4;
        // Comparing with the bytes that remain avoids the sum at + n, which could wrap. One to
        // three stray bytes at the end of the file end the loop without an error.
        if (n > bytes.size() - at) {
            fprintf(stderr, "av_oracle: record past the end\n");
            return 2;
        }
        records.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + n));
        at += n;
    }
    if (video) {
        const AvVideoResult r = av_decode_video(atoi(argv[2]), records);
        printf("pictures %d width %d height %d other %d errors %d\n", r.pictures, r.width, r.height, r.otherSize,
               r.errors);
    } else {
        const AvAudioResult r = av_decode_audio(uint32_t(atoi(argv[2])), records, atoi(argv[3]));
        printf("frames %d rate %d channels %d samples %ld peak %d errors %d\n", r.frames, r.sampleRate, r.channels,
               r.samples, r.peak, r.errors);
    }
    return 0;
}
