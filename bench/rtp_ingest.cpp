// Benchmark of RTP ingest (not a test): a recorded 1080p60 H.265 RTP stream
// (an encoder's at the nearest of 8, 20 and 50 Mbit/s) is replayed over
// loopback at a fixed rate to three receivers in turn, each a process of its
// own with the same socket buffer: the UDP sink ("sink_udp" thread, H.265
// depacketizer), a bare poll + recvmmsg loop with the sink's gather rule
// (the floor) and ffmpeg. One line per rate compares loss, CPU per received
// megabit (the whole receiving process, as the kernel counts it) and the
// sink's hand-off delay, with PASS, FAIL, or UNJUDGED where a peer lost
// packets or ran out of CPU, or the machine stalled too often to judge the
// hand-off. The main thread sends.
#include "rtsplib/src/rtp/include/rtp-packet.h"
#include "rtsplib/src/rtsp/source/media-sink-core.h"
#include "rtsplib/src/rtsp/source/media-sink-gather.h"
#include "rtsplib/src/rtsp/source/media-sink.h"
#include "rtsplib/src/rtsp/source/rtp-socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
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
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

struct Options {
    std::vector<double> rates{8, 20, 50, 200, 800};
    double seconds = 10;
    std::string cache = "rtp_ingest_cache";
};

// The encoder bit rates recorded (Mbit/s); a rate is replayed from the
// highest of them not above it (the lowest below 8).
constexpr int kClipRates[] = {8, 20, 50};
// What the sink asks for its sockets (rmem_max caps it): the floor and
// ffmpeg get the same.
constexpr int kRcvBufRequest = 0x500000;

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
    s.tsSpan = last - first + 1500; // one more frame at 60 frames/s
    std::ifstream sdp(path.substr(0, path.rfind('/')) + "/stream.sdp");
    std::stringstream ss;
    ss << sdp.rdbuf();
    s.sdp = ss.str();
    return !s.sdp.empty();
}

// Makes the clip (2 s of 1080p60 H.265 at `mbit`, noise in the picture so
// that the encoder needs its rate, an IDR each second like the box's
// encoders) and records ffmpeg's RTP packets of it, once per cache.
bool prepare(const std::string& dir, int mbit, Stream& s)
{
    runCmd("mkdir -p '" + dir + "'");
    const std::string clip = dir + "/clip.hevc", packets = dir + "/packets.bin", sdp = dir + "/stream.sdp";
    if (!exists(clip)) {
        const std::string tmp = clip + ".tmp";
        if (runCmd("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=60 -t 2 "
                   "-vf noise=alls=16:allf=t -c:v libx265 -preset ultrafast -b:v " + std::to_string(mbit) +
                   "M -maxrate " + std::to_string(mbit) + "M -bufsize " + std::to_string(mbit) +
                   "M -x265-params log-level=none:bframes=0:keyint=60 -f hevc '" + tmp + "'") != 0)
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

// Replays the stream to 127.0.0.1:port as an encoder sends it: each frame's
// packets (one RTP time stamp) in a burst at the encoder's line rate (1
// Gbit/s, or 4 times `rate` above 250 Mbit/s), the frames spaced so that the
// average is `rate` bit/s; sequence numbers (from 1) and time stamps go on
// across passes.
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
    const double line = std::max(1e9, 4 * rate);
    std::vector<uint8_t> buf(65536);
    const int64_t start = nowNs();
    const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
    double frameAt = static_cast<double>(start); // when the current frame's burst starts
    double next = frameAt;                       // when the next packet goes
    uint64_t frameBytes = 0;
    uint32_t frameTs = 0;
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
        if (i > 0 && ts != frameTs) {
            // A new frame: its burst starts when the last one's bytes have had
            // their share of the average rate.
            frameAt += frameBytes * 8 * 1e9 / rate;
            next = std::max(next, frameAt);
            frameBytes = 0;
        }
        frameTs = ts;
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
        frameBytes += p.bytes.size();
        next += p.bytes.size() * 8 * 1e9 / line;
    }
    res.count = res.sentNs.size();
    close(fd);
    return res;
}

// CPU time a process has had, all its threads (the scheduler's own count,
// in nanoseconds: the first field of each thread's schedstat); -1 when it is
// gone.
int64_t processCpuNs(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return -1;
    int64_t sum = 0;
    bool any = false;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream st(dir + "/" + e->d_name + "/schedstat");
        long long ns = 0;
        if (st >> ns) {
            sum += ns;
            any = true;
        }
    }
    closedir(d);
    return any ? sum : -1;
}

// Waits until the receiver has taken everything: its CPU time stops growing.
int64_t cpuWhenDrained(pid_t pid)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int64_t last = processCpuNs(pid);
    for (int i = 0; i < 50; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int64_t now = processCpuNs(pid);
        if (now - last < 2000000) return now;
        last = now;
    }
    return last;
}

// Whether a receiver used nearly a whole core while the stream was sent:
// then it could take no more, and what it lost or spent says nothing of the
// receiver itself.
bool cpuBound(int64_t cpu0, int64_t cpuSent, int64_t sendNs)
{
    return sendNs > 0 && cpu0 >= 0 && cpuSent >= 0 && (cpuSent - cpu0) >= sendNs * 9 / 10;
}

// A receiver in a process of its own: it reports its port, then runs until
// the parent closes the command pipe, then writes what it saw.
struct Child {
    pid_t pid = -1;
    int cmd = -1;    // the parent closes it: stop
    int report = -1; // the child writes its port, then its results
    uint16_t port = 0;
    int rcvbuf = 0;
    int rt = 0;
};

struct ChildResults {
    uint64_t packets = 0;
    uint64_t units = 0;
};

bool readAll(int fd, void* p, size_t n)
{
    auto* b = static_cast<uint8_t*>(p);
    while (n > 0) {
        const ssize_t r = read(fd, b, n);
        if (r <= 0) return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void writeAll(int fd, const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        const ssize_t r = write(fd, b, n);
        if (r <= 0) return;
        b += r;
        n -= static_cast<size_t>(r);
    }
}

template <class Body>
Child forkReceiver(Body body)
{
    Child c;
    int cmd[2], rep[2];
    if (pipe(cmd) != 0) return c;
    if (pipe(rep) != 0) return c;
    fflush(stdout);
    c.pid = fork();
    if (c.pid == 0) {
        close(cmd[1]);
        close(rep[0]);
        _exit(body(cmd[0], rep[1]));
    }
    close(cmd[0]);
    close(rep[1]);
    c.cmd = cmd[1];
    c.report = rep[0];
    int32_t hello[3] = {0, 0, 0};
    if (c.pid < 0 || !readAll(c.report, hello, sizeof hello)) {
        c.pid = -1;
        return c;
    }
    c.port = static_cast<uint16_t>(hello[0]);
    c.rcvbuf = hello[1];
    c.rt = hello[2];
    return c;
}

void hello(int rep, int sock, uint16_t port, int rt)
{
    int rcvbuf = 0;
    socklen_t len = sizeof rcvbuf;
    getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len);
    const int32_t h[3] = {port, rcvbuf, rt};
    writeAll(rep, h, sizeof h);
}

void waitCommand(int cmd)
{
    char b;
    while (read(cmd, &b, 1) > 0) {
    }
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

// The sink's process: the depacketizer's gap lines go to `gapFile`, the
// hand-off time of each unit (monotonic ns, shared by both processes) back
// through the report pipe.
int sinkChild(int cmd, int rep, const std::string& gapFile, size_t maxUnits)
{
    if (!freopen(gapFile.c_str(), "w", stdout)) return 1;
    int sock[2] = {-1, -1};
    uint16_t port[2] = {0, 0};
    if (rtp_socket_create(nullptr, sock, port) != 0) return 1;
    Ours ours;
    ours.unitNs.assign(maxUnits, 0);
    MediaSinkUdpParam param{};
    param.s32CtrlSock = -1;
    param.bVideo = 1;
    param.s32VideoPayload = 98;
    param.s32VideoRtpSock = sock[0];
    param.s32VideoRtcpSock = sock[1];
    const MediaSinkCallbacks cb = {onVideo, nullptr, nullptr, nullptr};
    void* sink = sink_udp_create(&param, &cb, &ours);
    if (!sink || sink_udp_start(sink) != 0 || sink_udp_play(sink) != 0) return 1;
    int policy = 0;
    sched_param sp{};
    pthread_getschedparam(static_cast<MediaSink*>(sink)->thread.native_handle(), &policy, &sp);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hello(rep, sock[0], port[0], policy == SCHED_RR ? sp.sched_priority : 0);
    waitCommand(cmd);
    sink_udp_stop(sink);
    sink_udp_destroy(sink);
    rtp_socket_close(sock);
    fflush(stdout);
    const uint64_t units = std::min(ours.units.load(), ours.unitNs.size());
    writeAll(rep, &units, sizeof units);
    writeAll(rep, ours.unitNs.data(), units * sizeof(int64_t));
    return 0;
}

// The floor: poll, then one recvmmsg of what the socket holds, and the
// gather pause, as the sink takes it, and nothing done with the packets.
int floorChild(int cmd, int rep)
{
    int sock[2] = {-1, -1};
    uint16_t port[2] = {0, 0};
    if (rtp_socket_create(nullptr, sock, port) != 0) return 1;
    constexpr unsigned kBatch = 64;
    constexpr size_t kDatagram = 65536;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kBatch * kDatagram]);
    iovec iov[kBatch];
    mmsghdr msgs[kBatch];
    for (unsigned i = 0; i < kBatch; i++) {
        iov[i] = {buf.get() + i * kDatagram, kDatagram};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    hello(rep, sock[0], port[0], 0);
    Gather gather;
    const uint32_t gatherCap = static_cast<uint32_t>(MediaSinkSettings{}.s32UdpGatherUs);
    uint64_t packets = 0;
    for (;;) {
        pollfd fds[2] = {{sock[0], POLLIN, 0}, {cmd, POLLIN, 0}};
        if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        const int n = recvmmsg(sock[0], msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (n > 0) packets += static_cast<uint64_t>(n);
        const uint32_t pause = std::min(gatherCap, gather.pauseUs(static_cast<uint64_t>(nowNs() / 1000),
                                                                  std::max(n, 0), n == static_cast<int>(kBatch)));
        if (pause > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause));
    }
    rtp_socket_close(sock);
    writeAll(rep, &packets, sizeof packets);
    return 0;
}

void endChild(Child& c)
{
    if (c.cmd >= 0) close(c.cmd);
    c.cmd = -1;
}

void reapChild(Child& c)
{
    if (c.report >= 0) close(c.report);
    c.report = -1;
    if (c.pid > 0) waitpid(c.pid, nullptr, 0);
    c.pid = -1;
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
    int rt = 0;         // the receive thread's real-time priority, 0 none
    int rcvbuf = 0;
    double stallMs = 0; // time the machine held a sleeping probe thread back
    int windows = 0, cleanWindows = 0; // seconds of the run, and those without a stall
    bool cpuBound = false; // the receiver used nearly a whole core: it could take no more
};

// Measures how long the machine itself keeps a thread from running: a probe
// at the sink's priority wakes every millisecond and adds up each lateness
// over one millisecond, and notes, for each second of the run, whether it
// was late by more than that at all. On a virtual machine whose CPUs are
// paused by their host this explains hand-off delays that no receiver could
// avoid; the hand-off is judged only over the seconds without a stall.
class StallProbe {
public:
    static constexpr int64_t kWindowNs = 1000000000;
    static constexpr int64_t kStallNs = 1000000;

    explicit StallProbe(int priority, double seconds)
        : m_startNs(nowNs()), m_stalled(static_cast<size_t>(seconds) + 2, 0),
          m_thread([this, priority] {
              sched_param sp{};
              sp.sched_priority = priority;
              if (priority > 0) pthread_setschedparam(pthread_self(), SCHED_RR, &sp); // best effort
              int64_t last = nowNs();
              while (!m_stop) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  const int64_t now = nowNs(), late = now - last - 1000000;
                  if (late > kStallNs) {
                      m_stalledNs += late;
                      // The stall spans [last, now]: every window it touches.
                      for (int64_t w = window(last); w <= window(now) && w < int64_t(m_stalled.size()); w++)
                          if (w >= 0) m_stalled[static_cast<size_t>(w)] = 1;
                  }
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
    // After stop: whether the window holding `ns` saw no stall.
    bool clean(int64_t ns) const
    {
        const int64_t w = window(ns);
        return w >= 0 && w < int64_t(m_stalled.size()) && !m_stalled[static_cast<size_t>(w)];
    }
    // After stop: the windows of the first `seconds` (whole ones), and how
    // many of them saw no stall.
    int windows(double seconds) const { return std::max(1, static_cast<int>(seconds)); }
    int cleanWindows(double seconds) const
    {
        int n = 0;
        for (int w = 0; w < windows(seconds); w++) n += !m_stalled[static_cast<size_t>(w)];
        return n;
    }

private:
    int64_t window(int64_t ns) const { return (ns - m_startNs) / kWindowNs; }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    const int64_t m_startNs;
    std::vector<uint8_t> m_stalled;
    std::atomic<bool> m_stop{false};
    int64_t m_stalledNs = 0;
    std::thread m_thread;
};

double mbitReceived(const SendResult& sent, uint64_t lost)
{
    return sent.bytes * 8.0 * (sent.count - std::min<uint64_t>(lost, sent.count)) / sent.count / 1e6;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Result runOurs(const Stream& s, double rate, const Options& o)
{
    Result r;
    size_t clipUnits = 0;
    for (const Packet& p : s.packets) clipUnits += p.completes;
    const size_t maxUnits = static_cast<size_t>(rate * 1e6 * o.seconds / 8 / 1000) * 2 + clipUnits * 2;
    const std::string gapFile = o.cache + "/ours.out";
    Child c = forkReceiver([&](int cmd, int rep) { return sinkChild(cmd, rep, gapFile, maxUnits); });
    if (c.pid < 0) return r;
    r.rcvbuf = c.rcvbuf;
    r.rt = c.rt;
    const int64_t cpu0 = processCpuNs(c.pid);
    StallProbe probe(c.rt, o.seconds);
    const SendResult sent = sendStream(s, rate * 1e6, o.seconds, c.port);
    r.stallMs = probe.stopMs();
    r.windows = probe.windows(o.seconds);
    r.cleanWindows = probe.cleanWindows(o.seconds);
    const int64_t cpu1 = cpuWhenDrained(c.pid);
    endChild(c);
    uint64_t units = 0;
    std::vector<int64_t> unitNs;
    if (readAll(c.report, &units, sizeof units)) {
        unitNs.resize(units);
        if (!readAll(c.report, unitNs.data(), units * sizeof(int64_t))) unitNs.clear();
    }
    reapChild(c);
    if (sent.count == 0 || cpu0 < 0 || cpu1 < 0) return r;

    r.sent = sent.count;
    r.lost = lostFromGapLines(readText(gapFile));
    if (r.lost == 0 && unitNs.size() != sent.unitPacket.size()) r.lost = 1; // lost at the very end
    r.cpuMsPerMbit = (cpu1 - cpu0) / 1e6 / mbitReceived(sent, r.lost);
    if (unitNs.size() == sent.unitPacket.size() && !unitNs.empty()) {
        // Only units sent and handed off inside seconds without a stall.
        std::vector<double> d;
        for (size_t i = 0; i < unitNs.size(); i++) {
            const int64_t at = sent.sentNs[sent.unitPacket[i]];
            if (probe.clean(at) && probe.clean(unitNs[i]))
                d.push_back(std::max<int64_t>(0, unitNs[i] - at) / 1000.0);
        }
        std::sort(d.begin(), d.end());
        if (!d.empty()) {
            r.p50 = d[d.size() / 2];
            r.p99 = d[std::min(d.size() - 1, d.size() * 99 / 100)];
            r.max = d.back();
        }
        r.handoff = true;
    }
    r.ok = true;
    return r;
}

Result runFloor(const Stream& s, double rate, const Options& o)
{
    Result r;
    Child c = forkReceiver([](int cmd, int rep) { return floorChild(cmd, rep); });
    if (c.pid < 0) return r;
    r.rcvbuf = c.rcvbuf;
    const int64_t cpu0 = processCpuNs(c.pid), t0 = nowNs();
    const SendResult sent = sendStream(s, rate * 1e6, o.seconds, c.port);
    r.cpuBound = cpuBound(cpu0, processCpuNs(c.pid), nowNs() - t0);
    const int64_t cpu1 = cpuWhenDrained(c.pid);
    endChild(c);
    uint64_t packets = 0;
    const bool got = readAll(c.report, &packets, sizeof packets);
    reapChild(c);
    if (!got || sent.count == 0 || cpu0 < 0 || cpu1 < 0) return r;
    r.sent = sent.count;
    r.lost = sent.count > packets ? sent.count - packets : 0;
    r.cpuMsPerMbit = (cpu1 - cpu0) / 1e6 / mbitReceived(sent, r.lost);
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

// The receive buffer of the socket bound to `port`, as ss(8) shows it; 0
// when it cannot tell.
int rcvbufOfPort(uint16_t port)
{
    FILE* p = popen(("ss -H -u -a -m 'sport = :" + std::to_string(port) + "' 2>/dev/null").c_str(), "r");
    if (p == nullptr) return 0;
    char buf[512];
    int rb = 0;
    while (fgets(buf, sizeof buf, p) != nullptr) {
        const char* at = strstr(buf, ",rb");
        if (at != nullptr) rb = atoi(at + 3);
    }
    pclose(p);
    return rb;
}

Result runFfmpeg(const Stream& s, double rate, const Options& o)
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

    const pid_t pid = spawn("ffmpeg -hide_banner -nostdin -nostats -protocol_whitelist file,udp,rtp -buffer_size " +
                            std::to_string(kRcvBufRequest) + " -i '" + sdpPath + "' -c copy -f null - >/dev/null 2>'" +
                            logPath + "'");
    if (pid < 0) return r;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!udpPortBound(port[0]) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    r.rcvbuf = rcvbufOfPort(port[0]);
    const int64_t cpu0 = processCpuNs(pid), t0 = nowNs();
    const SendResult sent = sendStream(s, rate * 1e6, o.seconds, port[0]);
    r.cpuBound = cpuBound(cpu0, processCpuNs(pid), nowNs() - t0);
    const int64_t cpu1 = cpuWhenDrained(pid);
    kill(pid, SIGINT);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    pid_t w = 0;
    while ((w = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (w == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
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
    if (!input || sent.count == 0 || cpu0 < 0 || cpu1 < 0) return r;
    r.sent = sent.count;
    r.lost = missed;
    r.cpuMsPerMbit = (cpu1 - cpu0) / 1e6 / mbitReceived(sent, r.lost);
    r.ok = true;
    return r;
}

std::string lossText(const char* who, const Result& r)
{
    if (!r.ok) return std::string(who) + " failed";
    char b[160];
    snprintf(b, sizeof b, "%s loss=%llu/%zu cpu=%.4fms/Mbit", who, static_cast<unsigned long long>(r.lost), r.sent,
             r.cpuMsPerMbit);
    return b;
}

// A line's verdict from its checks: FAIL when a judged check failed, else
// UNJUDGED when a check could not be judged, else PASS.
struct Verdict {
    bool failed = false, unjudged = false;
    std::string notes;
    void check(const char* what, bool judged, bool ok, const char* why = "")
    {
        if (!judged) {
            unjudged = true;
            notes += std::string(" ") + what + ":unjudged(" + why + ")";
        } else if (!ok) {
            failed = true;
            notes += std::string(" ") + what + ":fail";
        }
    }
    const char* text() const { return failed ? "FAIL" : unjudged ? "UNJUDGED" : "PASS"; }
};

// Why a peer's figures cannot stand beside ours ("" when they can).
const char* peerFault(const Result& r)
{
    if (!r.ok) return "peer failed";
    if (r.lost > r.sent) return "peer miscounted";
    if (r.lost > 0) return "peer lost packets";
    if (r.cpuBound) return "peer out of CPU";
    return "";
}

// One rate: the three receivers in turn, one line. False on FAIL.
bool benchRate(double rate, const Options& o)
{
    int clip = kClipRates[0];
    for (int c : kClipRates)
        if (c <= rate) clip = c;
    Stream s;
    if (!prepare(o.cache + "/h265-1080p60-" + std::to_string(clip) + "M", clip, s)) {
        printf("rtp_ingest hevc rate=%.0fMbit/s | no stream (ffmpeg with libx265 needed) | FAIL\n", rate);
        return false;
    }
    const Result ours = runOurs(s, rate, o);
    const Result floor = runFloor(s, rate, o);
    const Result ff = runFfmpeg(s, rate, o);

    std::string oursText = lossText("ours", ours);
    if (ours.ok) {
        char handoff[128] = " handoff n/a";
        if (ours.handoff)
            snprintf(handoff, sizeof handoff, " handoff(stall-free %d/%ds) p50=%.0fus p99=%.0fus max=%.0fus",
                     ours.cleanWindows, ours.windows, ours.p50, ours.p99, ours.max);
        oursText += handoff;
    }
    const double vsFf = ours.ok && ff.ok && ff.cpuMsPerMbit > 0 ? ours.cpuMsPerMbit / ff.cpuMsPerMbit : 0;
    const double vsFloor = ours.ok && floor.ok && floor.cpuMsPerMbit > 0 ? ours.cpuMsPerMbit / floor.cpuMsPerMbit : 0;
    char ratio[96];
    snprintf(ratio, sizeof ratio, "vs_ffmpeg=%.2f vs_floor=%.2f", vsFf, vsFloor);

    Verdict v;
    v.check("ours", true, ours.ok && ours.lost == 0);
    // The hand-off bound is judged over the seconds in which the machine
    // held no thread back, and only when there are enough of them.
    const int needClean = std::min(3, ours.windows);
    v.check("handoff", ours.handoff && ours.cleanWindows >= needClean && ours.cleanWindows > 0,
            ours.handoff && ours.p99 < 1000, "too few stall-free seconds");
    // The goal: at most half of ffmpeg's CPU at encoder rates, 0.3 from 200 Mbit/s.
    const double ffGoal = rate >= 200 ? 0.3 : 0.5;
    v.check("vs_ffmpeg", !*peerFault(ff), vsFf > 0 && vsFf <= ffGoal, peerFault(ff));
    // At encoder rates the sink must also be near the bare loop.
    if (rate <= 50) v.check("vs_floor", !*peerFault(floor), vsFloor > 0 && vsFloor <= 1.5, peerFault(floor));
    printf("rtp_ingest hevc rate=%.0fMbit/s clip=1080p60@%dM cpu=process rcvbuf=%d/%d/%d rt=%d host_stall=%.0fms/%.0fs "
           "| %s | %s%s | %s%s | %s |%s %s\n",
           rate, clip, ours.rcvbuf, floor.rcvbuf, ff.rcvbuf, ours.rt, ours.stallMs, o.seconds, oursText.c_str(),
           lossText("floor", floor).c_str(), floor.cpuBound ? " cpu-bound" : "", lossText("ffmpeg", ff).c_str(),
           ff.cpuBound ? " cpu-bound" : "", ratio, v.notes.c_str(), v.text());
    fflush(stdout);
    return !v.failed;
}

} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--rate") {
            o.rates.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string one; std::getline(list, one, ',');) o.rates.push_back(atof(one.c_str()));
        } else if (k == "--seconds") {
            o.seconds = atof(argv[i + 1]);
        } else if (k == "--cache") {
            o.cache = argv[i + 1];
        } else {
            fprintf(stderr, "usage: %s [--rate MBIT_S[,MBIT_S...]] [--seconds S] [--cache DIR]\n", argv[0]);
            return 2;
        }
    }
    if (o.rates.empty() || o.seconds <= 0) return 2;
    for (double r : o.rates)
        if (r <= 0) return 2;
    bool all = true;
    for (double r : o.rates) all = benchRate(r, o) && all;
    return all ? 0 : 1;
}
