// The media stand-in's decoding engine, audio side: a 1 kHz tone as AAC
// (ADTS), G.711 A-law and PCM frames, sent through the wrappers into a
// decoder bound to both outputs, plays into both WAV files.
#ifdef BOX_MEDIA_ENGINE
#include "media_engine_fixture.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace {

constexpr uint32_t kAdecFull = 0xA018800Fu;  // audio decoder: buffer full
constexpr uint32_t kAoFull = 0xA016800Fu;    // audio output: buffer full

struct Tone {
    double seconds = 0;
    double crossingsPerSecond = 0;
    int peak = 0;
};

// The sounding part of the left channel: its length, zero crossings and peak.
Tone measure(const Wav& w)
{
    Tone t;
    const auto& s = w.left;
    size_t a = 0, b = s.size();
    while (a < b && std::abs(s[a]) < 200) ++a;
    while (b > a && std::abs(s[b - 1]) < 200) --b;
    if (b <= a || w.rate == 0) return t;
    int crossings = 0;
    int last = 0;
    for (size_t i = a; i < b; ++i) {
        const int sign = s[i] > 0 ? 1 : (s[i] < 0 ? -1 : 0);
        if (sign != 0 && last != 0 && sign != last) ++crossings;
        if (sign != 0) last = sign;
        t.peak = std::max(t.peak, std::abs(static_cast<int>(s[i])));
    }
    t.seconds = static_cast<double>(b - a) / w.rate;
    t.crossingsPerSecond = crossings / t.seconds;
    return t;
}

}  // namespace

TEST_F(EngineTest, ToneThroughEachAudioPathPlaysIntoBothWavFiles)
{
    // ffmpeg's 1 kHz sine, 1 s.
    const Bytes aac = media("tone.aac", "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1 -ac 2 "
                                        "-c:a aac -b:a 128k -f adts");
    const Bytes alaw = media("tone.alaw", "-f lavfi -i sine=frequency=1000:sample_rate=8000:duration=1 -ac 1 "
                                          "-c:a pcm_alaw -f alaw");
    std::vector<Bytes> pcm;  // 16-bit points, 1024 per frame
    for (int f = 0; f < 47; ++f) {
        Bytes b(2048);
        for (int i = 0; i < 1024; ++i) {
            const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * (f * 1024 + i) / 48000.0));
            le_put_u16(b.data(), b.size(), static_cast<size_t>(i) * 2, static_cast<uint16_t>(v));
        }
        pcm.push_back(b);
    }
    struct Case {
        const char* name;
        int type;  // audio decoder type; -1: PCM straight to the outputs
        uint32_t rate;
        const Bytes* stream;
        size_t piece;
    } cases[] = {
        {"AAC", 4, 48000, &aac, 700},  // cut anywhere: the decoder's stream mode
        {"G.711 A-law", 1, 8000, &alaw, 320},
        {"PCM", -1, 48000, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaAoAttr ao{c.rate, c.rate, MPI_AUDIO_BIT_WIDTH_16, MPI_AUDIO_SOUND_STEREO, 1024};
        ASSERT_EQ(0, HI_Media_Ao_start(1, &ao));
        ASSERT_EQ(0, HI_Media_Ao_start(0, &ao));
        if (c.type >= 0) {
            ASSERT_EQ(0, HI_Media_Adec_CreateChn(0, c.type));
            ASSERT_EQ(0, HI_Media_Ao_BindAdec(0, 1, 0));
            ASSERT_EQ(0, HI_Media_Ao_BindAdec(0, 0, 0));
            for (size_t off = 0; off < c.stream->size(); off += c.piece) {
                const size_t n = std::min(c.piece, c.stream->size() - off);
                MpiAudioStream s{c.stream->data() + off, static_cast<uint32_t>(n), 0, 0};
                int32_t r;
                while ((r = HI_MPI_ADEC_SendStream(0, &s, 0)) == static_cast<int32_t>(kAdecFull))
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ASSERT_EQ(0, r);
            }
            ASSERT_TRUE(standin_adec_wait_idle(0, 5000));
        } else {
            for (const Bytes& b : pcm) {
                MpiAudioFrame f{MPI_AUDIO_BIT_WIDTH_16, MPI_AUDIO_SOUND_STEREO, {b.data(), b.data()}, 0, 0, 2048};
                for (int dev : {1, 0}) {
                    int32_t r;
                    while ((r = HI_MPI_AO_SendFrame(dev, 0, &f, 0)) == static_cast<int32_t>(kAoFull))
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    ASSERT_EQ(0, r);
                }
            }
        }
        // Played out at the outputs' rate, then the files are finished.
        for (int i = 0; i < 300 && (standin_ao(1).astChn[0].u32Queued || standin_ao(0).astChn[0].u32Queued); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ASSERT_EQ(0, HI_Media_Ao_Stop(1));
        ASSERT_EQ(0, HI_Media_Ao_Stop(0));
        for (int dev : {1, 0}) {
            SCOPED_TRACE(dev);
            Wav w = read_wav(standin_ao_wav_path(dev));
            EXPECT_EQ(c.rate, w.rate);
            EXPECT_EQ(2, w.channels);
            Tone t = measure(w);
            EXPECT_GT(t.peak, 1000);
            EXPECT_NEAR(1.0, t.seconds, 0.15);
            EXPECT_NEAR(2000, t.crossingsPerSecond, 100);
        }
        if (c.type >= 0) {
            HI_Media_Ao_UnbindAdec(0, 1, 0);
            HI_Media_Ao_UnbindAdec(0, 0, 0);
            HI_Media_Adec_DestroyChn(0);
        }
    }
}

// A burst of G.711 frames of the sizes VLC sends (64 and 160 samples), as
// many as it sends at once, is taken whole by a decoder the wrapper made.
TEST_F(EngineTest, DecoderTakesABurstOfSmallG711Frames)
{
    MediaAoAttr ao{8000, 8000, MPI_AUDIO_BIT_WIDTH_16, MPI_AUDIO_SOUND_STEREO, 1024};
    ASSERT_EQ(0, HI_Media_Ao_start(0, &ao));
    ASSERT_EQ(0, HI_Media_Adec_CreateChn(0, 2));
    ASSERT_EQ(0, HI_Media_Ao_BindAdec(0, 0, 0));
    const Bytes big(160, 0x55), small(64, 0x55);
    int refused = 0;
    for (int i = 0; i < 46; ++i) {
        const Bytes& b = i % 6 == 5 ? small : big;
        MpiAudioStream s{b.data(), static_cast<uint32_t>(b.size()), 0, 0};
        if (HI_MPI_ADEC_SendStream(0, &s, 0) != 0) ++refused;
    }
    EXPECT_EQ(0, refused);
    EXPECT_TRUE(standin_adec_wait_idle(0, 5000));
    HI_Media_Ao_UnbindAdec(0, 0, 0);
    HI_Media_Adec_DestroyChn(0);
    ASSERT_EQ(0, HI_Media_Ao_Stop(0));
}

#endif
