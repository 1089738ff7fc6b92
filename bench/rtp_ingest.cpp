// Benchmark of RTP ingest (not a test): a recorded H.265 RTP stream is
// replayed over loopback at a fixed rate, first to the UDP sink ("sink_udp"
// thread, H.265 depacketizer), then to ffmpeg, and one summary line compares
// loss, CPU per received megabit and the sink's hand-off delay. The main
// thread sends; the sink's own thread receives.
#include "rtsplib/src/rtp/include/rtp-packet.h"
#include "rtsplib/src/rtsp/source/media-sink-core.h"
#include "rtsplib/src/rtsp/source/media-sink.h"
#include "rtsplib/src/rtsp/source/rtp-socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

struct Options {
    double rateMbit = 200;
    double seconds = 10;
    std::string cache = "rtp_ingest_cache";
};

struct Packet {
    std::vector<uint8_t> bytes;
    int completes = 0; // NAL units this packet completes
};

struct Stream {
    std::vector<Packet> packets;
    uint32_t tsSpan = 0; // RTP ticks one pass of the clip lasts
    std::string sdp;
};

bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Runs `cmd` under sh with `exec`, so the child is the program itself.
pid_t spawn(const std::string& cmd)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int runCmd(const std::string& cmd)
{
    const pid_t pid = spawn(cmd);
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// NAL units an H.265 RTP packet completes at the depacketizer.
int unitsCompleted(const std::vector<uint8_t>& pkt)
{
    rtp_packet_t r;
    if (rtp_packet_deserialize(&r, pkt.data(), static_cast<int>(pkt.size())) != 0 || r.payloadlen < 2) return 0;
    const uint8_t* p = r.payload;
    const int type = (p[0] >> 1) & 0x3F;
    if (type == 49) return r.payloadlen >= 3 && (p[2] & 0x40) ? 1 : 0;
    if (type == 50) return 0;
    if (type != 48) return 1;
    int n = 0, off = 2;
    while (r.payloadlen - off >= 4) {
        const int size = (p[off] << 8) | p[off + 1];
        if (size < 2 || size > r.payloadlen - off - 2) break;
        off += 2 + size;
        n++;
    }
    return n;
}

void put16(std::ofstream& out, uint32_t v)
{
    const char b[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
    out.write(b, 2);
}

bool loadPackets(const std::string& path, Stream& s)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = 0;
    while (pos + 2 <= all.size()) {
        const size_t len = (static_cast<size_t>(all[pos]) << 8) | all[pos + 1];
        pos += 2;
        if (len < 12 || pos + len > all.size()) return false;
        Packet p;
        p.bytes.assign(all.begin() + pos, all.begin() + pos + len);
        p.completes = unitsCompleted(p.bytes);
        s.packets.push_back(std::move(p));
        pos += len;
    }
    if (s.packets.empty()) return false;
    uint32_t first = 0, last = 0;
    for (size_t i = 0; i < s.packets.size(); i++) {
        const uint8_t* b = s.packets[i].bytes.data();
        const uint32_t ts = (uint32_t(b[4]) << 24) | (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | b[7];
        if (i == 0) first = last = ts;
        if (static_cast<int32_t>(ts - last) > 0) last = ts;
    }
    s.tsSpan = last - first + 3600; // one more frame at 25 frames/s
    std::ifstream sdp(path.substr(0, path.rfind('/')) + "/stream.sdp");
    std::stringstream ss;
    ss << sdp.rdbuf();
    s.sdp = ss.str();
    return !s.sdp.empty();
}

// Makes the clip and records ffmpeg's RTP packets of it, once per cache.
bool prepare(const std::string& dir, Stream& s)
{
    runCmd("mkdir -p '" + dir + "'");
    const std::string clip = dir + "/clip.hevc", packets = dir + "/packets.bin", sdp = dir + "/stream.sdp";
    if (!exists(clip)) {
        const std::string tmp = clip + ".tmp";
        if (runCmd("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 2 "
                   "-c:v libx265 -preset ultrafast -b:v 8M -x265-params log-level=none:bframes=0:keyint=25 "
                   "-f hevc '" + tmp + "'") != 0)
            return false;
        rename(tmp.c_str(), clip.c_str());
    }
    if (exists(packets) && exists(sdp)) return loadPackets(packets, s);

    for (const char* pace : {"-readrate 4", "-re"}) {
        int sock[2] = {-1, -1};
        uint16_t port[2] = {0, 0};
        if (rtp_socket_create("127.0.0.1", sock, port) != 0) return false;
        const pid_t pid = spawn("ffmpeg -nostdin -loglevel error " + std::string(pace) + " -i '" + clip +
                                "' -c copy -f rtp -sdp_file '" + sdp + ".tmp' rtp://127.0.0.1:" +
                                std::to_string(port[0]) + " >/dev/null");
        std::vector<std::vector<uint8_t>> got;
        std::vector<uint8_t> buf(65536);
        bool exited = false;
        int status = 0;
        for (;;) {
            pollfd fds[2] = {{sock[0], POLLIN, 0}, {sock[1], POLLIN, 0}};
            const int r = poll(fds, 2, 300);
            if (r > 0) {
                for (pollfd& f : fds) {
                    if (!(f.revents & POLLIN)) continue;
                    const ssize_t n = recv(f.fd, buf.data(), buf.size(), 0);
                    if (n > 0 && f.fd == sock[0]) got.emplace_back(buf.begin(), buf.begin() + n);
                }
                continue;
            }
            if (!exited) exited = waitpid(pid, &status, WNOHANG) == pid;
            if (exited) break;
        }
        rtp_socket_close(sock);
        bool whole = !got.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        for (size_t i = 1; whole && i < got.size(); i++) {
            const uint16_t a = static_cast<uint16_t>((got[i - 1][2] << 8) | got[i - 1][3]);
            const uint16_t b = static_cast<uint16_t>((got[i][2] << 8) | got[i][3]);
            whole = static_cast<uint16_t>(a + 1) == b;
        }
        if (!whole) continue; // lost some while recording: record again, slower
        std::ofstream out(packets + ".tmp", std::ios::binary);
        for (const auto& p : got) {
            put16(out, static_cast<uint32_t>(p.size()));
            out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
        }
        out.close();
        rename((packets + ".tmp").c_str(), packets.c_str());
        rename((sdp + ".tmp").c_str(), sdp.c_str());
        return loadPackets(packets, s);
    }
    return false;
}

struct SendResult {
    std::vector<int64_t> sentNs;    // return time of each sendto
    std::vector<uint32_t> unitPacket; // packet that completes each unit, in order
    uint64_t bytes = 0;
    size_t count = 0;
};

// Replays the stream to 127.0.0.1:port, evenly paced at `rate` bit/s, with
// sequence numbers (from 1) and time stamps going on across passes.
SendResult sendStream(const Stream& s, double rate, double seconds, uint16_t port)
{
    SendResult res;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int sndbuf = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const size_t expect = static_cast<size_t>(rate * seconds / 8 / 1000) + 16;
    res.sentNs.reserve(expect);
    std::vector<uint8_t> buf(65536);
    const int64_t start = nowNs();
    const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
    double next = static_cast<double>(start);
    const size_t n = s.packets.size();
    for (size_t i = 0;; i++) {
        const Packet& p = s.packets[i % n];
        const uint32_t pass = static_cast<uint32_t>(i / n);
        memcpy(buf.data(), p.bytes.data(), p.bytes.size());
        const uint16_t seq = static_cast<uint16_t>(1 + i);
        buf[2] = static_cast<uint8_t>(seq >> 8);
        buf[3] = static_cast<uint8_t>(seq);
        const uint8_t* o = p.bytes.data();
        const uint32_t ts = ((uint32_t(o[4]) << 24) | (uint32_t(o[5]) << 16) | (uint32_t(o[6]) << 8) | o[7]) +
                            pass * s.tsSpan;
        buf[4] = static_cast<uint8_t>(ts >> 24);
        buf[5] = static_cast<uint8_t>(ts >> 16);
        buf[6] = static_cast<uint8_t>(ts >> 8);
        buf[7] = static_cast<uint8_t>(ts);
        if (static_cast<int64_t>(next) >= end) break;
        for (;;) {
            const int64_t left = static_cast<int64_t>(next) - nowNs();
            if (left <= 0) break;
            if (left > 200000) std::this_thread::sleep_for(std::chrono::nanoseconds(left - 100000));
        }
        sendto(fd, buf.data(), p.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        res.sentNs.push_back(nowNs());
        for (int k = 0; k < p.completes; k++) res.unitPacket.push_back(static_cast<uint32_t>(i));
        res.bytes += p.bytes.size();
        next += p.bytes.size() * 8 * 1e9 / rate;
    }
    res.count = res.sentNs.size();
    close(fd);
    return res;
}

// What the sink's callbacks see.
struct Ours {
    std::vector<int64_t> unitNs;
    std::atomic<size_t> units{0};
};

int onVideo(void* p, int, uint8_t, const uint8_t*, uint32_t, uint64_t)
{
    Ours* o = static_cast<Ours*>(p);
    const size_t i = o->units.fetch_add(1);
    if (i < o->unitNs.size()) o->unitNs[i] = nowNs();
    return 0;
}

double threadCpuSeconds(clockid_t id)
{
    timespec t{};
    clock_gettime(id, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Packets lost, from the depacketizer's own sequence gap lines.
uint64_t lostFromGapLines(const std::string& text)
{
    uint64_t lost = 0;
    size_t pos = 0;
    while ((pos = text.find("---seq ", pos)) != std::string::npos) {
        int a = 0, b = 0;
        long long t1 = 0, t2 = 0;
        if (sscanf(text.c_str() + pos, "---seq %d %lld  recv_seq %d %lld", &a, &t1, &b, &t2) == 4)
            lost += static_cast<uint16_t>(b - a - 1);
        pos += 7;
    }
    return lost;
}

struct Result {
    bool ok = false;
    uint64_t lost = 0;
    size_t sent = 0;
    double cpuMsPerMbit = 0;
    double p50 = 0, p99 = 0, max = 0; // microseconds
    bool handoff = false;
    bool rt = false;
    int rcvbuf = 0;
    double stallMs = 0; // time the machine held a sleeping probe thread back
};

// Measures how long the machine itself keeps a thread from running: a probe
// at the sink's priority wakes every millisecond and adds up each lateness
// over one millisecond. On a virtual machine whose CPUs are paused by their
// host this explains hand-off delays that no receiver could avoid.
class StallProbe {
public:
    explicit StallProbe(int priority)
        : m_thread([this, priority] {
              sched_param sp{};
              sp.sched_priority = priority;
              pthread_setschedparam(pthread_self(), SCHED_RR, &sp); // best effort
              int64_t last = nowNs();
              while (!m_stop) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  const int64_t now = nowNs(), late = now - last - 1000000;
                  if (late > 1000000) m_stalledNs += late;
                  last = now;
              }
          })
    {
    }
    ~StallProbe() { stop(); }
    double stopMs()
    {
        stop();
        return m_stalledNs / 1e6;
    }

private:
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::atomic<bool> m_stop{false};
    int64_t m_stalledNs = 0;
    std::thread m_thread;
};

Result runOurs(const Stream& s, const Options& o)
{
    Result r;
    int sock[2] = {-1, -1};
    uint16_t port[2] = {0, 0};
    if (rtp_socket_create(nullptr, sock, port) != 0) return r;
    socklen_t len = sizeof r.rcvbuf;
    getsockopt(sock[0], SOL_SOCKET, SO_RCVBUF, &r.rcvbuf, &len);

    // The depacketizer reports gaps on standard output: catch them.
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return r;
    fflush(stdout);
    const int savedOut = dup(STDOUT_FILENO);
    dup2(pipeFd[1], STDOUT_FILENO);
    std::string printed;
    std::thread reader([&] {
        char b[4096];
        ssize_t n;
        while ((n = read(pipeFd[0], b, sizeof b)) > 0) printed.append(b, static_cast<size_t>(n));
    });

    Ours ours;
    size_t expectUnits = 0;
    for (const Packet& p : s.packets) expectUnits += p.completes;
    ours.unitNs.assign(static_cast<size_t>(o.rateMbit * 1e6 * o.seconds / 8 / 1000) * 2 + expectUnits * 2, 0);
    MediaSinkUdpParam param{};
    param.s32CtrlSock = -1;
    param.bVideo = 1;
    param.s32VideoPayload = 98;
    param.s32VideoRtpSock = sock[0];
    param.s32VideoRtcpSock = sock[1];
    const MediaSinkCallbacks cb = {onVideo, nullptr, nullptr, nullptr};
    void* sink = sink_udp_create(&param, &cb, &ours);
    SendResult sent;
    double cpu = 0;
    if (sink && sink_udp_start(sink) == 0 && sink_udp_play(sink) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        MediaSink* ms = static_cast<MediaSink*>(sink);
        clockid_t cid;
        pthread_getcpuclockid(ms->thread.native_handle(), &cid);
        int policy = 0;
        sched_param sp{};
        pthread_getschedparam(ms->thread.native_handle(), &policy, &sp);
        r.rt = policy == SCHED_RR;
        const double cpu0 = threadCpuSeconds(cid);
        StallProbe probe(sp.sched_priority);
        sent = sendStream(s, o.rateMbit * 1e6, o.seconds, port[0]);
        r.stallMs = probe.stopMs();
        size_t seen = 0;
        for (int quiet = 0; quiet < 4;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const size_t now = ours.units.load();
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
        }
        cpu = threadCpuSeconds(cid) - cpu0;
        sink_udp_stop(sink);
    }
    if (sink) sink_udp_destroy(sink);
    rtp_socket_close(sock);
    fflush(stdout);
    dup2(savedOut, STDOUT_FILENO);
    close(savedOut);
    close(pipeFd[1]);
    reader.join();
    close(pipeFd[0]);
    if (sent.count == 0) return r;

    r.sent = sent.count;
    r.lost = lostFromGapLines(printed);
    const size_t units = ours.units.load();
    if (r.lost == 0 && units != sent.unitPacket.size()) r.lost = 1; // lost at the very end
    const double mbit = sent.bytes * 8.0 * (r.sent - std::min<uint64_t>(r.lost, r.sent)) / r.sent / 1e6;
    r.cpuMsPerMbit = cpu * 1000 / mbit;
    if (units == sent.unitPacket.size() && units > 0) {
        std::vector<double> d(units);
        for (size_t i = 0; i < units; i++)
            d[i] = std::max<int64_t>(0, ours.unitNs[i] - sent.sentNs[sent.unitPacket[i]]) / 1000.0;
        std::sort(d.begin(), d.end());
        r.p50 = d[d.size() / 2];
        r.p99 = d[std::min(d.size() - 1, d.size() * 99 / 100)];
        r.max = d.back();
        r.handoff = true;
    }
    r.ok = true;
    return r;
}

bool udpPortBound(uint16_t port)
{
    std::ifstream in("/proc/net/udp");
    std::string line;
    char want[8];
    snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string sl, local;
        ls >> sl >> local;
        if (local.size() >= 5 && local.compare(local.size() - 5, 5, want) == 0) return true;
    }
    return false;
}

Result runFfmpeg(const Stream& s, const Options& o)
{
    Result r;
    int sock[2] = {-1, -1};
    uint16_t port[2] = {0, 0};
    if (rtp_socket_create(nullptr, sock, port) != 0) return r;
    rtp_socket_close(sock); // ffmpeg binds them

    std::string sdp = s.sdp;
    const size_t m = sdp.find("m=video ");
    if (m == std::string::npos) return r;
    const size_t sp = sdp.find(' ', m + 8);
    sdp.replace(m + 8, sp - (m + 8), std::to_string(port[0]));
    const std::string sdpPath = o.cache + "/phase2.sdp", logPath = o.cache + "/phase2.log";
    std::ofstream(sdpPath) << sdp;

    const pid_t pid = spawn("ffmpeg -hide_banner -nostdin -nostats -protocol_whitelist file,udp,rtp -i '" + sdpPath +
                            "' -c copy -f null - >/dev/null 2>'" + logPath + "'");
    if (pid < 0) return r;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!udpPortBound(port[0]) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const SendResult sent = sendStream(s, o.rateMbit * 1e6, o.seconds, port[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, SIGINT);
    int status = 0;
    rusage ru{};
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    pid_t w = 0;
    while ((w = wait4(pid, &status, WNOHANG, &ru)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (w == 0) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &ru);
    }
    std::ifstream log(logPath);
    std::string line;
    uint64_t missed = 0;
    bool input = false;
    while (std::getline(log, line)) {
        const size_t at = line.find("RTP: missed ");
        if (at != std::string::npos) missed += strtoull(line.c_str() + at + 12, nullptr, 10);
        if (line.find("Input #0") != std::string::npos) input = true;
    }
    if (!input || sent.count == 0) return r;
    r.sent = sent.count;
    r.lost = missed;
    const double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    const double mbit = sent.bytes * 8.0 * (r.sent - std::min<uint64_t>(r.lost, r.sent)) / r.sent / 1e6;
    r.cpuMsPerMbit = cpu * 1000 / mbit;
    r.ok = true;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--rate") o.rateMbit = atof(argv[i + 1]);
        else if (k == "--seconds") o.seconds = atof(argv[i + 1]);
        else if (k == "--cache") o.cache = argv[i + 1];
        else {
            fprintf(stderr, "usage: %s [--rate MBIT_S] [--seconds S] [--cache DIR]\n", argv[0]);
            return 2;
        }
    }
    if (o.rateMbit <= 0 || o.seconds <= 0) return 2;

    Stream s;
    if (!prepare(o.cache, s)) {
        printf("rtp_ingest hevc rate=%.0fMbit/s | no stream (ffmpeg with libx265 needed) | FAIL\n", o.rateMbit);
        return 1;
    }
    const Result ours = runOurs(s, o);
    const Result ff = runFfmpeg(s, o);

    char oursText[256], ffText[160], ratio[64];
    if (ours.ok) {
        char handoff[96] = "handoff n/a";
        if (ours.handoff)
            snprintf(handoff, sizeof handoff, "handoff p50=%.0fus p99=%.0fus max=%.0fus", ours.p50, ours.p99, ours.max);
        snprintf(oursText, sizeof oursText, "ours loss=%llu/%zu cpu=%.4fms/Mbit %s",
                 static_cast<unsigned long long>(ours.lost), ours.sent, ours.cpuMsPerMbit, handoff);
    } else {
        snprintf(oursText, sizeof oursText, "ours failed");
    }
    if (ff.ok)
        snprintf(ffText, sizeof ffText, "ffmpeg loss=%llu/%zu cpu=%.4fms/Mbit handoff n/a",
                 static_cast<unsigned long long>(ff.lost), ff.sent, ff.cpuMsPerMbit);
    else
        snprintf(ffText, sizeof ffText, "ffmpeg failed");
    const bool both = ours.ok && ff.ok && ff.cpuMsPerMbit > 0;
    const double r = both ? ours.cpuMsPerMbit / ff.cpuMsPerMbit : 0;
    if (both) snprintf(ratio, sizeof ratio, "cpu_ratio=%.3f", r);
    else snprintf(ratio, sizeof ratio, "cpu_ratio=n/a");
    const bool pass = both && ours.lost == 0 && ours.handoff && ours.p99 < 1000 && r <= 0.5;
    printf("rtp_ingest hevc rate=%.0fMbit/s rt=%s rcvbuf=%d host_stall=%.0fms/%.0fs | %s | %s | %s | %s\n", o.rateMbit,
           ours.rt ? "on" : "off", ours.rcvbuf, ours.stallMs, o.seconds, oursText, ffText, ratio, pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
