// web_rps: the box's web server (in this process) against nginx (Debian's,
// installed on first use) on the same server core, with the load on other
// cores. Each row runs three times in one invocation, ours and nginx side by
// side in each run; every run is printed, then the medians and the verdict:
//   http   4 KiB file, keep-alive off, wrk c=64: requests/s >= 1.0x nginx
//          and p99 <= 1.0x nginx, no failures, no growth of memory or
//          descriptors;
//   https  the same over TLS 1.2 with one ECDSA P-256 identity on both, wrk
//          c=8 (requests/s >= 1.0x nginx) and c=64 (no collapse: at least
//          half of ours at c=8), and full handshakes (openssl s_time -new)
//          with the server's CPU per handshake (<= 1.5x nginx's);
//   slow   slow-header clients (slowhttptest -H, 800 and 2,000) with both
//          servers' descriptor limits above the attack, while a probe in
//          this process asks once per 100 ms: every probe answered, p99
//          within 2x of the same probe's p99 on the idle server.
// A run whose peer failed requests, or in which the machine held a
// real-time probe back for over 1 % of the time, is not judged; a row with
// fewer than two judged runs (the slow rows: their one run) is UNJUDGED,
// never PASS. The handshakes' CPU is judged whatever the stalls.
//
//   web_rps [--smoke] [--server-core N] [--client-cores LIST] [--seconds S]
//           [--rows http,slow,https]
//   --smoke: 1 s of wrk against ours only (CI). The cores default to the
//   first core this process may run on (servers) and the rest (clients);
//   --seconds is each wrk and s_time run (10); --rows picks rows (all).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/box_path.h"
#include "webserver/Webserver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnections = 64;
constexpr int kRuns = 3;
constexpr long kHeaderTimeoutMs = 10000;
// Both servers may hold more connections than the largest attack, so the
// slow rows measure whether a normal request is served, not who ran out.
constexpr int kSlowLimit = 4096;
constexpr rlim_t kFileLimit = 16384;

std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

long rssKiB()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
    return 0;
}

int openFds()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return 0;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1; // the listing's own
}

// CPU time of every thread of `pid`, in seconds (the scheduler's count).
double cpuSeconds(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return 0;
    long long sum = 0;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream st(dir + "/" + e->d_name + "/schedstat");
        long long ns = 0;
        if (st >> ns) sum += ns;
    }
    closedir(d);
    return sum / 1e9;
}

int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double pct(std::vector<double> v, int p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * p / 100)];
}

// Measures how long the machine itself keeps a sleeping thread from running
// (a probe waking every millisecond adds up each lateness over 1 ms). A run
// held back for more than 1 % of its time cannot be judged: its p99 would
// show the machine, not the server. The probe runs at real-time priority
// where it may, so that the run's own load counts as little as it can.
constexpr double kStallShare = 0.01;
class StallProbe {
public:
    StallProbe()
        : m_thread([this] {
              sched_param sp{};
              sp.sched_priority = 1;
              pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp); // best effort
              auto last = Clock::now();
              while (!m_stop) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  const auto now = Clock::now();
                  const double late = std::chrono::duration<double, std::milli>(now - last).count() - 1;
                  if (late > 1) m_stalledMs = m_stalledMs + late;
                  last = now;
              }
          })
    {
    }
    ~StallProbe() { stopMs(); }
    // The share of the time since the start that the machine held the probe back.
    double stopShare()
    {
        const double ms = stopMs();
        return ms / std::max(1.0, std::chrono::duration<double, std::milli>(Clock::now() - m_start).count());
    }
    double stopMs()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_stalledMs;
    }

private:
    const Clock::time_point m_start = Clock::now();
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_stalledMs{0};
    std::thread m_thread;
};

// A wrk duration ("1.23ms", "850.00us", "1.01s") in milliseconds.
double durationMs(const std::string& s)
{
    const double v = atof(s.c_str());
    if (s.find("us") != std::string::npos) return v / 1000;
    if (s.find("ms") != std::string::npos) return v;
    if (s.find('m') != std::string::npos) return v * 60000;
    return v * 1000;
}

struct WrkResult {
    double rps = 0, p99 = 0;
    long failed = 0;
    bool ok = false;
};

WrkResult wrk(const std::string& url, int conns, int seconds, const std::string& cores, int threads)
{
    const std::string out = run("taskset -c " + cores + " wrk -t" + std::to_string(std::min(threads, conns)) +
                                " -c" + std::to_string(conns) + " -d" + std::to_string(seconds) +
                                "s --latency -H 'Connection: close' " + url);
    WrkResult r;
    size_t at = out.find("Requests/sec:");
    if (at == std::string::npos) {
        fprintf(stderr, "%s\n", out.c_str());
        return r;
    }
    r.ok = true;
    r.rps = atof(out.c_str() + at + 13);
    at = out.find(" 99%");
    if (at != std::string::npos) {
        char unit[32] = "";
        sscanf(out.c_str() + at + 4, " %31s", unit);
        r.p99 = durationMs(unit);
    }
    at = out.find("Socket errors:");
    if (at != std::string::npos) {
        long c = 0, rd = 0, w = 0, t = 0;
        sscanf(out.c_str() + at, "Socket errors: connect %ld, read %ld, write %ld, timeout %ld", &c, &rd, &w, &t);
        r.failed += c + rd + w + t;
    }
    at = out.find("Non-2xx or 3xx responses:");
    if (at != std::string::npos) r.failed += atol(out.c_str() + at + 26);
    return r;
}

// One plain GET of the 4 KiB file from this process: the milliseconds to
// the whole reply, or -1 when it failed or took over 2 s.
double probeOnce(int port)
{
    const auto t0 = Clock::now();
    const auto left = [&] {
        return 2000 - static_cast<int>(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    };
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    double ms = -1;
    std::string got;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        const std::string req = "GET /4k.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (poll(&p, 1, std::max(0, left())) == 1 && send(fd, req.data(), req.size(), MSG_NOSIGNAL) ==
                                                          static_cast<ssize_t>(req.size())) {
            char buf[8192];
            for (;;) {
                p = {fd, POLLIN, 0};
                if (left() <= 0 || poll(&p, 1, std::max(0, left())) != 1) break;
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    if (n == 0 && got.compare(0, 12, "HTTP/1.1 200") == 0 && got.size() >= 4096)
                        ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                    break;
                }
                got.append(buf, static_cast<size_t>(n));
            }
        }
    }
    close(fd);
    return ms;
}

struct Probe {
    long ok = 0, total = 0;
    double p99 = 0;
};

// The probe once per 100 ms while `busy` holds (or `count` times).
Probe probe(int port, const std::function<bool()>& busy, int count = 0)
{
    Probe p;
    std::vector<double> times;
    while (count > 0 ? p.total < count : busy()) {
        const double ms = probeOnce(port);
        ++p.total;
        if (ms >= 0) ++p.ok;
        times.push_back(ms >= 0 ? ms : 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    p.p99 = pct(times, 99);
    return p;
}

Probe probeDuring(int port, int seconds, int conns, const std::string& cores)
{
    std::atomic<bool> done{false};
    std::thread attacker([&] {
        run("taskset -c " + cores + " timeout " + std::to_string(seconds + 30) + " slowhttptest -H -c " +
            std::to_string(conns) + " -i 5 -r " + std::to_string(std::max(200, conns / 5)) + " -l " +
            std::to_string(seconds) + " -s 8192 -t GET -u http://127.0.0.1:" + std::to_string(port) +
            "/4k.html -p 3 -x 24");
        done = true;
    });
    // Let the slow clients take their places first.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const Probe p = probe(port, [&] { return !done; });
    attacker.join();
    return p;
}

// The identity both servers present: a self-signed ECDSA P-256 certificate.
bool makeIdentity(const std::string& dir)
{
    run("mkdir -p " + dir);
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + dir +
        "/privkey.pem -out " + dir + "/cacert.pem -days 30 -subj /CN=127.0.0.1");
    struct stat st {};
    return stat((dir + "/privkey.pem").c_str(), &st) == 0 && stat((dir + "/cacert.pem").c_str(), &st) == 0;
}

void pinTo(pid_t pid, int core)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

struct Nginx {
    pid_t pid = -1;
    int port = 0, sport = 0;
};

// nginx from a configuration of our own: one worker, no daemon, no access
// log, no keep-alive, our header time-out, TLS 1.2 with the same identity
// and session settings as ours, everything in `dir`.
Nginx startNginx(const std::string& dir, const std::string& root, const std::string& tls, int core)
{
    if (access("/usr/sbin/nginx", X_OK) != 0) {
        // Installing must not start the system's own nginx service.
        const bool ownPolicy = access("/usr/sbin/policy-rc.d", F_OK) != 0;
        if (ownPolicy) {
            std::ofstream("/usr/sbin/policy-rc.d") << "#!/bin/sh\nexit 101\n";
            chmod("/usr/sbin/policy-rc.d", 0755);
        }
        run("DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends nginx");
        if (ownPolicy) unlink("/usr/sbin/policy-rc.d");
    }
    Nginx n;
    n.port = freePort();
    n.sport = freePort();
    mkdir((dir + "/tmp").c_str(), 0755);
    std::ofstream(dir + "/nginx.conf")
        << "worker_processes 1;\ndaemon off;\npid " << dir << "/nginx.pid;\nerror_log " << dir
        << "/error.log;\nworker_rlimit_nofile " << kFileLimit << ";\nevents { worker_connections " << kSlowLimit
        << "; }\nhttp {\n"
        << "  access_log off;\n  keepalive_timeout 0;\n  client_header_timeout " << kHeaderTimeoutMs / 1000
        << "s;\n  client_body_temp_path " << dir << "/tmp;\n  proxy_temp_path " << dir << "/tmp;\n  fastcgi_temp_path "
        << dir << "/tmp;\n  uwsgi_temp_path " << dir << "/tmp;\n  scgi_temp_path " << dir << "/tmp;\n"
        << "  ssl_protocols TLSv1.2;\n  ssl_session_tickets off;\n  ssl_session_cache shared:SSL:1m;\n"
        << "  server { listen 127.0.0.1:" << n.port << "; listen 127.0.0.1:" << n.sport << " ssl; root " << root
        << "; ssl_certificate " << tls << "/cacert.pem; ssl_certificate_key " << tls << "/privkey.pem; }\n}\n";
    n.pid = fork();
    if (n.pid == 0) {
        pinTo(0, core);
        const std::string e = dir + "/error.log", c = dir + "/nginx.conf";
        execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-e", e.c_str(), "-c", c.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
        if (probeOnce(n.port) >= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return n;
}

// The CPU of nginx's master and its worker.
double nginxCpu(pid_t master)
{
    double sum = cpuSeconds(master);
    std::istringstream kids(run("pgrep -P " + std::to_string(master)));
    for (pid_t k; kids >> k;) sum += cpuSeconds(k);
    return sum;
}

// Full handshakes for `seconds` (openssl s_time -new): per second, and the
// server's CPU per handshake in ms.
struct Handshakes {
    double perSec = 0, cpuMs = 0;
    bool ok = false;
};

Handshakes handshakes(int port, int seconds, const std::string& cores, const std::function<double()>& serverCpu)
{
    Handshakes h;
    const double cpu0 = serverCpu();
    const auto t0 = Clock::now();
    const std::string out = run("taskset -c " + cores + " openssl s_time -connect 127.0.0.1:" + std::to_string(port) +
                                " -new -tls1_2 -time " + std::to_string(seconds));
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = serverCpu() - cpu0;
    // "N connections in S real seconds, ..." (the line before counts the
    // client's own CPU seconds, not the wall clock).
    const size_t at = out.find(" real seconds");
    const size_t start = at == std::string::npos ? at : out.rfind('\n', at);
    long n = 0;
    if (at == std::string::npos ||
        sscanf(out.c_str() + (start == std::string::npos ? 0 : start + 1), "%ld connections in", &n) != 1 || n <= 0) {
        fprintf(stderr, "%s\n", out.c_str());
        return h;
    }
    h.perSec = n / secs;
    h.cpuMs = cpu * 1000 / n;
    h.ok = true;
    return h;
}

// Cores in a taskset list ("1-3,5" is 4).
int coreCount(const std::string& list)
{
    int n = 0;
    std::stringstream in(list);
    for (std::string one; std::getline(in, one, ',');) {
        const size_t dash = one.find('-');
        n += dash == std::string::npos ? 1 : std::max(1, atoi(one.c_str() + dash + 1) - atoi(one.c_str()) + 1);
    }
    return n;
}

const char* verdict(bool judged, bool pass) { return !judged ? "UNJUDGED" : pass ? "PASS" : "FAIL"; }

struct Setup {
    std::string clientCores;
    int serverCore = 0;
    int threads = 1;
    int seconds = 10;
    std::string rows = ",http,slow,https,";
    bool want(const char* row) const { return rows.find(std::string(",") + row + ",") != std::string::npos; }
};

// Ours then nginx, kRuns times over `url` (their ports differ): each run
// printed, the medians returned with whether every run could be judged.
struct Pair {
    WrkResult ours, nginx;
    bool judged = true;
};

// The figures of a row's runs.
struct Series {
    std::vector<double> orps, op99, nrps, np99;
    void add(const WrkResult& ours, const WrkResult& nginx)
    {
        orps.push_back(ours.rps);
        op99.push_back(ours.p99);
        nrps.push_back(nginx.rps);
        np99.push_back(nginx.p99);
    }
};

Pair wrkRuns(const char* label, const std::string& oursUrl, const std::string& nginxUrl, int conns, const Setup& s)
{
    // The medians are of the calm runs (held back no more than kStallShare,
    // the peer without failures) when at least two were; else of all runs,
    // and the row is not judged.
    Series all, calm;
    Pair m;
    m.ours.ok = m.nginx.ok = true;
    for (int i = 0; i < kRuns; ++i) {
        StallProbe stall;
        const WrkResult a = wrk(oursUrl, conns, s.seconds, s.clientCores, s.threads);
        const WrkResult n = wrk(nginxUrl, conns, s.seconds, s.clientCores, s.threads);
        const double stalled = stall.stopShare();
        const bool isCalm = n.ok && n.failed == 0 && stalled <= kStallShare;
        printf("web_rps %s c=%d run %d/%d | ours rps=%.0f p99=%.2fms failed=%ld | nginx rps=%.0f p99=%.2fms "
               "failed=%ld | host_stall=%.1f%%%s\n",
               label, conns, i + 1, kRuns, a.rps, a.p99, a.failed, n.rps, n.p99, n.failed, stalled * 100,
               isCalm ? "" : " (not judged)");
        fflush(stdout);
        all.add(a, n);
        if (isCalm) calm.add(a, n);
        m.ours.ok = m.ours.ok && a.ok;
        m.ours.failed += a.failed;
        m.nginx.ok = m.nginx.ok && n.ok;
        m.nginx.failed += n.failed;
    }
    m.judged = calm.orps.size() >= 2;
    const Series& use = m.judged ? calm : all;
    m.ours.rps = median(use.orps);
    m.ours.p99 = median(use.op99);
    m.nginx.rps = median(use.nrps);
    m.nginx.p99 = median(use.np99);
    return m;
}

}  // namespace

int main(int argc, char** argv)
{
    bool smoke = false;
    Setup s;
    // Defaults from the cores this process may use, so a caller's taskset holds.
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cores.push_back(c);
    s.serverCore = cores.empty() ? 0 : cores[0];
    for (size_t i = 1; i < cores.size(); ++i) s.clientCores += (s.clientCores.empty() ? "" : ",") + std::to_string(cores[i]);
    if (s.clientCores.empty()) s.clientCores = std::to_string(s.serverCore);
    for (int i = 1; i < argc; ++i) {
        const std::string k = argv[i];
        if (k == "--smoke") {
            smoke = true;
        } else if (k == "--server-core" && i + 1 < argc) {
            s.serverCore = atoi(argv[++i]);
        } else if (k == "--client-cores" && i + 1 < argc) {
            s.clientCores = argv[++i];
        } else if (k == "--rows" && i + 1 < argc) {
            s.rows = std::string(",") + argv[++i] + ",";
        } else if (k == "--seconds" && i + 1 < argc) {
            s.seconds = std::max(1, atoi(argv[++i]));
        } else {
            fprintf(stderr, "usage: %s [--smoke] [--server-core N] [--client-cores LIST] [--seconds S] [--rows http,slow,https]\n", argv[0]);
            return 2;
        }
    }
    // wrk's threads: one per client core, at most 4.
    s.threads = std::max(1, std::min(4, coreCount(s.clientCores)));
    signal(SIGPIPE, SIG_IGN);
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_max = std::max(lim.rlim_max, kFileLimit);
    lim.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }

    char tmpl[] = "/tmp/web_rps.XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // nginx's worker runs as another user: it must read the root.
    chmod(dir.c_str(), 0755);
    const std::string root = dir + "/www";
    mkdir(root.c_str(), 0755);
    std::ofstream(root + "/4k.html") << std::string(4096, 'x');
    // Our identity is a box path under this box root.
    box_root_set(dir + "/box");
    const std::string tls = dir + "/box/mnt/mtd";
    const bool haveTls = !smoke && makeIdentity(tls);

    // Ours: the server thread on the server core (it inherits this thread's
    // set), on any free ports; the https switch goes on for the HTTPS rows
    // only, since with it on plain requests are sent there.
    pinTo(0, s.serverCore);
    static uint32_t httpsOn = 0;
    WebdOptions o;
    o.port = 0;
    o.sport = 0;
    o.dir = root;
    o.header_ms = o.idle_ms = kHeaderTimeoutMs;
    o.fd_cap = kSlowLimit + 64;
    o.https_on = &httpsOn;
    if (Webserver_StartWith("webd.conf", 0, o) != 0) {
        fprintf(stderr, "web_rps: our server did not start\n");
        return 1;
    }
    sched_setaffinity(0, sizeof allowed, &allowed);
    const int ours = webd_getport();

    if (smoke) {
        const std::string url = "http://127.0.0.1:" + std::to_string(ours) + "/4k.html";
        const long rss0 = rssKiB();
        const int fds0 = openFds();
        const WrkResult a = wrk(url, kConnections, 1, s.clientCores, s.threads);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long rssGrowth = rssKiB() - rss0;
        const int fdGrowth = openFds() - fds0;
        Webserver_stop();
        printf("web_rps 4KiB keepalive=off c=%d 1s | ours rps=%.0f p99=%.2fms failed=%ld rss+=%ldKiB fds+=%d | %s\n",
               kConnections, a.rps, a.p99, a.failed, rssGrowth, fdGrowth,
               verdict(true, a.ok && a.failed == 0 && fdGrowth <= 0));
        run("rm -rf " + dir);
        return 0;
    }

    const Nginx nginx = startNginx(dir, root, tls, s.serverCore);
    const auto url = [](const char* scheme, int port) {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/4k.html";
    };
    printf("web_rps server_core=%d client_cores=%s wrk_threads=%d %ds per run\n", s.serverCore, s.clientCores.c_str(),
           s.threads, s.seconds);

    // Warm both, then the plain rows with memory and descriptors around them.
    if (s.want("http")) {
        wrk(url("http", ours), kConnections, 2, s.clientCores, s.threads);
        wrk(url("http", nginx.port), kConnections, 2, s.clientCores, s.threads);
        const long rss0 = rssKiB();
        const int fds0 = openFds();
        const Pair h = wrkRuns("4KiB http keepalive=off", url("http", ours), url("http", nginx.port), kConnections, s);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long rssGrowth = rssKiB() - rss0;
        const int fdGrowth = openFds() - fds0;
        const double ratio = h.nginx.rps > 0 ? h.ours.rps / h.nginx.rps : 0;
        const bool httpPass = h.ours.ok && h.ours.failed == 0 && ratio >= 1.0 && h.ours.p99 <= h.nginx.p99 &&
                              rssGrowth <= 1024 && fdGrowth <= 0;
        printf("web_rps 4KiB http keepalive=off c=%d median of the calm runs | ours rps=%.0f p99=%.2fms failed=%ld "
               "rss+=%ldKiB fds+=%d | nginx rps=%.0f p99=%.2fms failed=%ld | ratio=%.2f p99_ratio=%.2f | %s\n",
               kConnections, h.ours.rps, h.ours.p99, h.ours.failed, rssGrowth, fdGrowth, h.nginx.rps,
               h.nginx.p99, h.nginx.failed, ratio, h.nginx.p99 > 0 ? h.ours.p99 / h.nginx.p99 : 0,
               verdict(h.judged, httpPass));
        fflush(stdout);
    }

    // Slow clients: each server's probe idle, then under the attack.
    for (int conns : {800, 2000}) {
        if (!s.want("slow")) break;
        struct Side {
            const char* name;
            int port;
            Probe idle, busy;
        } sides[] = {{"ours", ours, {}, {}}, {"nginx", nginx.port, {}, {}}};
        StallProbe stall;
        for (Side& side : sides) {
            side.idle = probe(side.port, nullptr, 50);
            side.busy = probeDuring(side.port, 20, conns, s.clientCores);
        }
        const double stalled = stall.stopShare();
        const auto holds = [](const Side& x) {
            return x.busy.total > 0 && x.busy.ok == x.busy.total && x.busy.p99 <= 2 * x.idle.p99;
        };
        const auto share = [](const Probe& p) { return p.total ? 100.0 * p.ok / p.total : 0; };
        // Where nginx did not hold either, the attack was more than this
        // machine lets a server stand.
        const bool judged = sides[1].idle.ok == sides[1].idle.total && holds(sides[1]) && stalled <= kStallShare;
        printf("web_slow c=%d limits=%d | ours ok=%.1f%% p99=%.1fms idle_p99=%.1fms | nginx ok=%.1f%% p99=%.1fms "
               "idle_p99=%.1fms | host_stall=%.1f%% | %s\n",
               conns, kSlowLimit, share(sides[0].busy), sides[0].busy.p99, sides[0].idle.p99, share(sides[1].busy),
               sides[1].busy.p99, sides[1].idle.p99, stalled * 100, verdict(judged, holds(sides[0])));
        fflush(stdout);
    }
    __atomic_store_n(&httpsOn, 1, __ATOMIC_RELAXED);
    int oursTls = 0;
    for (int i = 0; i < 100 && haveTls && (oursTls = webd_getsport()) <= 0; ++i) {
        webd_wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!s.want("https")) {
    } else if (oursTls > 0) {
        double oursAt8 = 0;
        for (int conns : {8, 64}) {
            const Pair t = wrkRuns("4KiB https tls1.2 keepalive=off", url("https", oursTls), url("https", nginx.sport),
                                   conns, s);
            const double r = t.nginx.rps > 0 ? t.ours.rps / t.nginx.rps : 0;
            if (conns == 8) oursAt8 = t.ours.rps;
            // c=8 is the goal; c=64 must not collapse against ours at c=8.
            const bool pass = t.ours.ok && t.ours.failed == 0 && (conns == 8 ? r >= 1.0 : t.ours.rps >= 0.5 * oursAt8);
            printf("web_rps 4KiB https tls1.2 keepalive=off c=%d median of the calm runs | ours rps=%.0f p99=%.2fms "
                   "failed=%ld | nginx rps=%.0f p99=%.2fms failed=%ld | ratio=%.2f%s | %s\n",
                   conns, t.ours.rps, t.ours.p99, t.ours.failed, t.nginx.rps, t.nginx.p99, t.nginx.failed, r,
                   conns == 8 ? "" : " (rule: ours >= 0.5x ours at c=8)", verdict(t.judged, pass));
            fflush(stdout);
        }
        std::vector<double> ops, ocpu, nps, ncpu;
        bool judged = true, ok = true;
        for (int i = 0; i < kRuns; ++i) {
            StallProbe stall;
            const Handshakes a = handshakes(oursTls, s.seconds, s.clientCores, [] { return cpuSeconds(getpid()); });
            const Handshakes n = handshakes(nginx.sport, s.seconds, s.clientCores, [&] { return nginxCpu(nginx.pid); });
            const double stalled = stall.stopShare();
            printf("web_rps tls1.2 full handshakes run %d/%d | ours %.0f/s cpu=%.2fms | nginx %.0f/s cpu=%.2fms | "
                   "host_stall=%.1f%%\n",
                   i + 1, kRuns, a.perSec, a.cpuMs, n.perSec, n.cpuMs, stalled * 100);
            fflush(stdout);
            ok = ok && a.ok;
            // CPU time counts only time run: a stall does not bend it.
            judged = judged && n.ok;
            ops.push_back(a.perSec);
            ocpu.push_back(a.cpuMs);
            nps.push_back(n.perSec);
            ncpu.push_back(n.cpuMs);
        }
        const double cpuRatio = median(ncpu) > 0 ? median(ocpu) / median(ncpu) : 0;
        printf("web_rps tls1.2 full handshakes median of %d | ours %.0f/s cpu=%.2fms | nginx %.0f/s cpu=%.2fms | "
               "cpu_ratio=%.2f | %s\n",
               kRuns, median(ops), median(ocpu), median(nps), median(ncpu), cpuRatio,
               verdict(judged, ok && cpuRatio > 0 && cpuRatio <= 1.5));
        fflush(stdout);
    } else {
        printf("web_rps https | no TLS identity or listener (openssl needed) | FAIL\n");
    }

    kill(nginx.pid, SIGTERM);
    waitpid(nginx.pid, nullptr, 0);
    Webserver_stop();
    run("rm -rf " + dir);
    return 0;
}
