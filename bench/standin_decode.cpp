// Benchmark of the media stand-in's decoding engine (not a test): a 10 s
// 1080p60 H.264 stream, made with ffmpeg on the first run and kept in a
// cache folder, goes through decoder 0, scaler group 0 and output 0 with the
// HDMI transmitter running (so the output file is written as on a desk),
// fed as fast as the channel accepts. One line gives the decoded pictures
// per second; real time is 60. Pin it as the box would run: taskset -c 0,1.
// The main thread feeds; the engine's threads decode and compose.
#include "platform/box_path.h"
#include "platform/media_platform.h"
#include "platform/media_standin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string cache = "standin_decode_cache";
    int seconds = 10;
};

bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// NAL units with their start codes, as the stream client hands them over.
std::vector<Bytes> nal_units(const Bytes& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
    std::vector<Bytes> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (end > starts[k] && s[end - 1] == 0) --end;
        Bytes u = {0, 0, 0, 1};
        u.insert(u.end(), s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
        out.push_back(std::move(u));
    }
    return out;
}

bool ok(const char* what, int32_t r)
{
    if (r != 0) fprintf(stderr, "standin_decode: %s failed with %#x\n", what, static_cast<unsigned>(r));
    return r == 0;
}

// Decoder 0 -> group 0 -> output 0 at 1080p60, HDMI running.
bool build_chain()
{
    MpiVpssGrpAttr grp{1920, 1920, MPI_PIXEL_YUV_SP420, 0, 0, 0, 0, 0};
    MpiVpssChnMode mode{MPI_VPSS_CHN_AUTO, 1920, 1920, 0, MPI_PIXEL_YUV_SP420, 0};
    MpiVoPubAttr pub{};
    pub.enIntfType = MPI_VO_INTF_HDMI;
    pub.enIntfSync = 12;
    MpiVoLayerAttr layer{{0, 0, 1920, 1080}, {1920, 1080}, 60, MPI_PIXEL_YUV_SP420, 0, 0};
    MpiVoChnAttr chn{0, {0, 0, 1920, 1080}, 0};
    MpiHdmiAttr hdmi{};
    hdmi.bEnableHdmi = hdmi.bEnableVideo = 1;
    MpiVdecChnAttr vdec{MPI_PT_H264, 1920 * 1200 * 2, 1, 1920, 1200, MPI_VDEC_SEND_FRAME, 2, 0};
    MpiChn dec{MPI_ID_VDEC, 0, 0}, vpss{MPI_ID_VPSS, 0, 0}, vo{MPI_ID_VO, 0, 0};
    return ok("group", HI_MPI_VPSS_CreateGrp(0, &grp)) && ok("group start", HI_MPI_VPSS_StartGrp(0)) &&
           ok("group mode", HI_MPI_VPSS_SetChnMode(0, 0, &mode)) && ok("group chn", HI_MPI_VPSS_EnableChn(0, 0)) &&
           ok("output", HI_MPI_VO_SetPubAttr(0, &pub)) && ok("output on", HI_MPI_VO_Enable(0)) &&
           ok("layer", HI_MPI_VO_SetVideoLayerAttr(0, &layer)) && ok("layer on", HI_MPI_VO_EnableVideoLayer(0)) &&
           ok("output chn", HI_MPI_VO_SetChnAttr(0, 0, &chn)) && ok("output chn on", HI_MPI_VO_EnableChn(0, 0)) &&
           ok("hdmi", HI_MPI_HDMI_Init()) && ok("hdmi open", HI_MPI_HDMI_Open(0)) &&
           ok("hdmi attr", HI_MPI_HDMI_SetAttr(0, &hdmi)) && ok("hdmi start", HI_MPI_HDMI_Start(0)) &&
           ok("decoder", HI_MPI_VDEC_CreateChn(0, &vdec)) && ok("decoder start", HI_MPI_VDEC_StartRecvStream(0)) &&
           ok("bind decoder", HI_MPI_SYS_Bind(&dec, &vpss)) && ok("bind output", HI_MPI_SYS_Bind(&vpss, &vo));
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--cache") == 0) {
            o.cache = argv[i + 1];
        } else if (strcmp(argv[i], "--seconds") == 0) {
            o.seconds = atoi(argv[i + 1]);
        } else {
            fprintf(stderr, "usage: %s [--cache DIR] [--seconds S]\n", argv[0]);
            return 2;
        }
    }
    if (!standin_engine_available()) {
        printf("standin_decode: this build has no decoding engine\n");
        return 1;
    }
    mkdir(o.cache.c_str(), 0755);
    const std::string clip = o.cache + "/testsrc2_1080p60_" + std::to_string(o.seconds) + "s.h264";
    if (!exists(clip)) {
        // The encoders' kind of stream: no B-frames, an IDR each second.
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=60 -t " +
                                std::to_string(o.seconds) +
                                " -c:v libx264 -preset veryfast -tune zerolatency -bf 0 -g 60 -b:v 8M "
                                "-pix_fmt yuv420p -f h264 '" + clip + "'";
        printf("standin_decode: making %s\n", clip.c_str());
        if (std::system(cmd.c_str()) != 0 || !exists(clip)) {
            fprintf(stderr, "standin_decode: ffmpeg failed\n");
            return 1;
        }
    }
    std::ifstream f(clip, std::ios::binary);
    const std::vector<Bytes> units = nal_units(Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));

    char tmpl[] = "/tmp/standin_decode.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    box_root_set(tmpl);
    standin_reset();
    standin_engine(true);
    if (!build_chain()) return 1;

    size_t refused = 0;
    const Clock::time_point t0 = Clock::now();
    for (const Bytes& u : units) {
        MpiVdecStream s{u.data(), static_cast<uint32_t>(u.size()), 0, 0, 0};
        while (HI_MPI_VDEC_SendStream(0, &s, 0) != 0) {
            ++refused;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    standin_vdec_wait_idle(0, 60000);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const StandinVoPicture pic = standin_vo_picture(0, 0);
    const bool png = standin_hdmi_png_now();
    standin_reset();
    std::string rm = std::string("rm -rf '") + tmpl + "'";
    if (std::system(rm.c_str()) != 0) fprintf(stderr, "standin_decode: could not remove %s\n", tmpl);

    const double fps = pic.u32Frames / secs;
    printf("standin_decode h264 1920x1080 pictures=%u of %d seconds=%.2f fps=%.1f refused=%zu png=%s | %s\n",
           pic.u32Frames, o.seconds * 60, secs, fps, refused, png ? "yes" : "no", fps >= 60 ? "PASS" : "FAIL");
    return fps >= 60 ? 0 : 1;
}
