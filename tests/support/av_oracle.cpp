// The decode oracle of the stream tests, seen from a test: the recorded
// units or frames go to the av_oracle program (libavcodec, in its own
// process) and its one-line verdict comes back. Called from the test thread
// after the stream has stopped.
#include "av_oracle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef BOX_BINARY_DIR
#define BOX_BINARY_DIR "."
#endif

namespace {

const std::string kProgram = std::string(BOX_BINARY_DIR) + "/av_oracle";

// Runs the oracle over `records`; its output line, empty on failure.
std::string run(const std::string& args, const AvUnits& records)
{
    char path[] = "/tmp/av_oracle_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(path);
        return "";
    }
    for (const std::vector<uint8_t>& r : records) {
        const uint32_t n = uint32_t(r.size());
        const unsigned char head[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        fwrite(head, 1, 4, f);
        if (n) fwrite(r.data(), 1, n, f);
    }
    fclose(f);
    std::string out;
    if (FILE* p = popen((kProgram + " " + args + " " + path).c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, p)) out += line;
        if (pclose(p) != 0) out.clear();
    }
    unlink(path);
    return out;
}

} // namespace

bool av_oracle_available()
{
    struct stat st {};
    return stat(kProgram.c_str(), &st) == 0;
}

AvVideoResult av_decode_video(int payload, const AvUnits& units)
{
    AvVideoResult r;
    const std::string out = run("video " + std::to_string(payload), units);
    if (sscanf(out.c_str(), "pictures %d width %d height %d other %d errors %d", &r.pictures, &r.width, &r.height,
               &r.otherSize, &r.errors) != 5)
        r = AvVideoResult{0, 0, 0, 0, 1};
    return r;
}

AvAudioResult av_decode_audio(uint32_t code, const AvUnits& frames, int rate)
{
    AvAudioResult r;
    const std::string out = run("audio " + std::to_string(code) + " " + std::to_string(rate), frames);
    if (sscanf(out.c_str(), "frames %d rate %d channels %d samples %ld peak %d errors %d", &r.frames, &r.sampleRate,
               &r.channels, &r.samples, &r.peak, &r.errors) != 6)
        r = AvAudioResult{0, 0, 0, 0, 0, 1};
    return r;
}
