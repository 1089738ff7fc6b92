// libavcodec as the decode oracle of the stream tests: decodes what the
// stream client delivered (H.264/H.265 units, AAC and G.711 frames) and
// reports pictures, sizes, rates and every decoder error. The decoding runs
// in the av_oracle program (tests/programs), so that no test program loads
// libavcodec. Used from the test thread after the stream has stopped.
#pragma once
#include <cstdint>
#include <vector>

using AvUnits = std::vector<std::vector<uint8_t>>;

// False in a build without libavcodec (the 32-bit ARM test build): there is
// no av_oracle program.
bool av_oracle_available();

struct AvVideoResult {
    int pictures = 0;
    int width = 0, height = 0; // of the last picture
    int otherSize = 0;          // pictures of another size than the first
    int errors = 0;             // decoder errors: failed calls, corrupt pictures, error lines logged
};
// Units behind 00 00 00 01, in order, as one elementary stream (payload 96
// H.264, 98 H.265).
AvVideoResult av_decode_video(int payload, const AvUnits& units);

struct AvAudioResult {
    int frames = 0;
    int sampleRate = 0, channels = 0;
    long samples = 0; // per channel
    int peak = 0;     // largest magnitude, 16-bit scale
    int errors = 0;
};
// Frames of audio code 105 (ADTS), 0 (mu-law) or 8 (A-law); G.711 is read
// as mono at `rate`.
AvAudioResult av_decode_audio(uint32_t code, const AvUnits& frames, int rate);
