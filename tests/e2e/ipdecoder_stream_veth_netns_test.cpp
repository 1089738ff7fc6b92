// The box binary plays the encoder a controller chooses, end to end on a real
// link (tools/netns-run --veth): two simulated encoders with their streams on
// the peer end, "matrix set" sent with tools/ctl, and the media stand-in's
// call log under the box root showing what reached the decoders. The test
// thread only; the box and the encoders are child processes.
#include "box_fixture.h"
#include "e2e/ipdecoder_process.h"
#include "e2e/sim_encoder.h"
#include "e2e/veth_box_test.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/box_net.h"
#include "platform/media_standin.h"

using e2e::peer_netns;
using e2e::SimEncoder;
using e2e::spawn;
using e2e::wait_exit;

namespace {

struct LoggedCall {
    std::string name, args;
};

// The stand-in's mirrored call log, the rotated part first; whole lines only.
std::vector<LoggedCall> call_log(const std::string& root)
{
    std::vector<LoggedCall> out;
    for (const char* file : {"/standin/calls.log.1", "/standin/calls.log"}) {
        std::ifstream in(root + file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        size_t at = 0;
        for (size_t nl = text.find('\n'); nl != std::string::npos; at = nl + 1, nl = text.find('\n', at)) {
            const std::string line = text.substr(at, nl - at);
            const size_t open = line.find('(');
            const size_t close = line.rfind(") = ");
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            out.push_back({line.substr(0, open), line.substr(open + 1, close - open - 1)});
        }
    }
    return out;
}

struct Send {
    size_t at;  // index in the log
    uint64_t pts;
    std::string head;
};

// The stream decoder's (or another channel's) sends from index `from` on.
std::vector<Send> sends(const std::vector<LoggedCall>& log, size_t from, int chn)
{
    std::vector<Send> out;
    for (size_t i = from; i < log.size(); ++i) {
        if (log[i].name != "HI_MPI_VDEC_SendStream") continue;
        int c = -1;
        unsigned len = 0;
        unsigned long long pts = 0;
        if (sscanf(log[i].args.c_str(), "chn=%d len=%u pts=%llu", &c, &len, &pts) != 3 || c != chn) continue;
        const size_t h = log[i].args.find("head=");
        out.push_back({i, pts, h == std::string::npos ? "" : log[i].args.substr(h + 5)});
    }
    return out;
}

// Index of the first call `name` whose arguments begin with `prefix`, from
// index `from` on; SIZE_MAX when there is none.
size_t find_call(const std::vector<LoggedCall>& log, const std::string& name, const std::string& prefix,
                 size_t from = 0)
{
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].name == name && log[i].args.rfind(prefix, 0) == 0) return i;
    return SIZE_MAX;
}

size_t count_calls(const std::vector<LoggedCall>& log, const std::string& name, const std::string& prefix,
                   size_t from)
{
    size_t n = 0;
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].name == name && log[i].args.rfind(prefix, 0) == 0) ++n;
    return n;
}

// Time stamps that never go back and rise over the run.
bool rising(const std::vector<Send>& s, size_t from, size_t minDistinct)
{
    size_t distinct = 1;
    for (size_t k = from + 1; k < s.size(); ++k) {
        if (s[k].pts < s[k - 1].pts) return false;
        if (s[k].pts > s[k - 1].pts) ++distinct;
    }
    return s.size() > from && distinct >= minDistinct;
}

class IpdecoderStreamTest : public e2e::VethBoxTest {
protected:
    // Polls the call log until `done` holds, at most `seconds`.
    bool until(int seconds, const std::function<bool(const std::vector<LoggedCall>&)>& done)
    {
        for (int i = 0; i < seconds * 5; ++i) {
            if (done(call_log(m_root))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return done(call_log(m_root));
    }
};

}  // namespace

TEST_F(IpdecoderStreamTest, MatrixSetPlaysTheChosenEncoder)
{
    // No source until the controller chooses one; the idle picture meanwhile.
    // The box puts its configured address on "eth0" at start: the runner's.
    writeFile("/etc/app.ini",
              "[matrixattr]\nvideomatrixid = 0\n[netattr]\nip = 169.254.100.1\ngateway = 169.254.100.2\n");
    const std::vector<uint8_t> jpeg = standin_canned_jpeg();
    writeFile("/mnt/mtd/Video-over-IP.jpg", std::string(jpeg.begin(), jpeg.end()));

    SimEncoder enc12(m_root, 12, {"--video", "h264", "--audio", "aac", "--size", "320x240"});
    SimEncoder enc13(m_root, 13, {"--video", "h265", "--size", "320x240", "--color", "0000ff"});
    ASSERT_TRUE(enc12.waitReady(60)) << enc12.output();
    ASSERT_TRUE(enc13.waitReady(60)) << enc13.output();

    ASSERT_NO_FATAL_FAILURE(startBox(false));

    // Encoder 12: H.264 from its SPS on a rising time line, AAC decoded on
    // the channel bound to both outputs, after the hold.
    matrixSet(12);
    size_t c12 = SIZE_MAX;
    const bool playing12 = until(10, [&](const std::vector<LoggedCall>& log) {
        c12 = find_call(log, "HI_MPI_VDEC_CreateChn", "chn=0 pt=96 ");
        if (c12 == SIZE_MAX) return false;
        const std::vector<Send> s = sends(log, c12, 0);
        return s.size() >= 60 && find_call(log, "HI_MPI_ADEC_SendStream", "chn=0 ", c12) != SIZE_MAX;
    });
    std::vector<LoggedCall> log = call_log(m_root);
    ASSERT_TRUE(playing12) << boxLog() << enc12.output();
    {
        const std::vector<Send> s = sends(log, c12, 0);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s[0].head.substr(0, 14), "00 00 00 01 67") << s[0].head;
        EXPECT_TRUE(rising(s, 0, 10));
        const size_t adec = find_call(log, "HI_MPI_ADEC_CreateChn", "chn=0 pt=37 ", c12);
        ASSERT_NE(adec, SIZE_MAX);
        EXPECT_NE(find_call(log, "HI_MPI_SYS_Bind", "24/0/0 -> 22/1/0", adec), SIZE_MAX);
        EXPECT_NE(find_call(log, "HI_MPI_SYS_Bind", "24/0/0 -> 22/0/0", adec), SIZE_MAX);
    }

    // Encoder 13: the session stops, the decoder is made for H.265, units
    // from a VPS on, the time line going on 30 ms below stream 12's end.
    matrixSet(13);
    size_t c13 = SIZE_MAX;
    const bool playing13 = until(10, [&](const std::vector<LoggedCall>& l) {
        c13 = find_call(l, "HI_MPI_VDEC_CreateChn", "chn=0 pt=265 ", c12);
        return c13 != SIZE_MAX && sends(l, c13, 0).size() >= 60;
    });
    log = call_log(m_root);
    ASSERT_TRUE(playing13) << boxLog() << enc13.output();
    {
        const std::vector<Send> before = sends(std::vector<LoggedCall>(log.begin(), log.begin() + c13), c12, 0);
        const std::vector<Send> s = sends(log, c13, 0);
        ASSERT_FALSE(before.empty());
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s[0].head.substr(0, 17), "00 00 00 01 40 01") << s[0].head;
        EXPECT_EQ(s[0].pts + 30000, before.back().pts);
        EXPECT_TRUE(rising(s, 0, 10));
    }

    // Encoder 13 goes away, stream and all: the idle picture comes back.
    const size_t mark = log.size();
    enc13.stop();
    EXPECT_TRUE(until(15, [&](const std::vector<LoggedCall>& l) {
        return count_calls(l, "HI_MPI_VDEC_SendStream", "chn=1 ", mark) >= 3;
    })) << boxLog();
    stopBox();
}
