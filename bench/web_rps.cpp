// web_rps: the box's web server (in this process) against nginx (Debian's,
// installed on first use) on the same core: requests per second and p99 of
// a 4 KiB file without keep-alive (wrk, on the other cores), our memory and
// descriptors before and after, then slow-header clients (slowhttptest -H,
// 800 and 2,000) while a probe asks once per 100 ms. One line per run with
// the figures and PASS or FAIL.
//
//   web_rps [--smoke]    --smoke: 1 s of wrk against ours only (CI)
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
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
#include <string>
#include <thread>
#include <vector>

#include "webserver/Webserver.h"

namespace {

constexpr int kConnections = 64;
constexpr long kHeaderTimeoutMs = 10000;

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
    for (int fd = 0; fd < 65536; ++fd)
        if (fcntl(fd, F_GETFD) != -1) ++n;
    return n;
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

WrkResult wrk(int port, int seconds, const std::string& cores, int threads)
{
    const std::string out = run("taskset -c " + cores + " wrk -t" + std::to_string(threads) + " -c" +
                                std::to_string(kConnections) + " -d" + std::to_string(seconds) +
                                "s --latency -H 'Connection: close' http://127.0.0.1:" + std::to_string(port) +
                                "/4k.html");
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

// The probe during a slow-client run: one curl -m 2 per 100 ms.
struct Probe {
    long ok = 0, total = 0;
    double p99 = 0;
};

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
    Probe p;
    std::vector<double> times;
    while (!done) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string code = run("taskset -c " + cores + " curl -s -o /dev/null -m 2 -w '%{http_code}' http://127.0.0.1:" +
                                     std::to_string(port) + "/4k.html");
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        ++p.total;
        if (code == "200") {
            ++p.ok;
            times.push_back(ms);
        } else {
            times.push_back(2000);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    attacker.join();
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        p.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    }
    return p;
}

// nginx from a configuration of our own: one worker, no daemon, no access
// log, no keep-alive, our header time-out, everything in `dir`.
pid_t startNginx(const std::string& dir, const std::string& root, int port)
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
    mkdir((dir + "/tmp").c_str(), 0755);
    std::ofstream(dir + "/nginx.conf")
        << "worker_processes 1;\ndaemon off;\npid " << dir << "/nginx.pid;\nerror_log " << dir
        << "/error.log;\nworker_rlimit_nofile 8192;\nevents { worker_connections 1024; }\nhttp {\n"
        << "  access_log off;\n  keepalive_timeout 0;\n  client_header_timeout " << kHeaderTimeoutMs / 1000
        << "s;\n  client_body_temp_path " << dir << "/tmp;\n  proxy_temp_path " << dir << "/tmp;\n  fastcgi_temp_path "
        << dir << "/tmp;\n  uwsgi_temp_path " << dir << "/tmp;\n  scgi_temp_path " << dir << "/tmp;\n"
        << "  server { listen 127.0.0.1:" << port << "; root " << root << "; }\n}\n";
    const pid_t pid = fork();
    if (pid == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(0, &set);
        sched_setaffinity(0, sizeof set, &set);
        const std::string e = dir + "/error.log", c = dir + "/nginx.conf";
        execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-e", e.c_str(), "-c", c.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
        if (run("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) + "/4k.html") == "200")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pid;
}

const char* verdict(bool pass) { return pass ? "PASS" : "FAIL"; }

}  // namespace

int main(int argc, char** argv)
{
    const bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
    signal(SIGPIPE, SIG_IGN);
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);

    char tmpl[] = "/tmp/web_rps.XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // nginx's worker runs as another user: it must read the root.
    chmod(dir.c_str(), 0755);
    const std::string root = dir + "/www";
    mkdir(root.c_str(), 0755);
    std::ofstream(root + "/4k.html") << std::string(4096, 'x');

    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    const int threads = std::max(1, std::min(4, cpus - 1));
    const std::string clientCores = cpus > 1 ? "1-" + std::to_string(cpus - 1) : "0";

    // Ours: the server thread on core 0 (it inherits this thread's set).
    cpu_set_t set, all;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    sched_setaffinity(0, sizeof set, &set);
    WebdOptions o;
    o.dir = root;
    o.header_ms = o.idle_ms = kHeaderTimeoutMs;
    if (Webserver_StartWith("webd.conf", 0, o) != 0) {
        fprintf(stderr, "web_rps: our server did not start\n");
        return 1;
    }
    sched_setaffinity(0, sizeof all, &all);
    const int ours = webd_getport();
    const int seconds = smoke ? 1 : 10;

    if (!smoke) wrk(ours, 2, clientCores, threads);
    const long rss0 = rssKiB();
    const int fds0 = openFds();
    const WrkResult a = wrk(ours, seconds, clientCores, threads);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long rssGrowth = rssKiB() - rss0;
    const int fdGrowth = openFds() - fds0;

    if (smoke) {
        Webserver_stop();
        printf("web_rps 4KiB keepalive=off c=%d %ds | ours rps=%.0f p99=%.2fms failed=%ld rss+=%ldKiB fds+=%d | %s\n",
               kConnections, seconds, a.rps, a.p99, a.failed, rssGrowth, fdGrowth,
               verdict(a.ok && a.failed == 0 && fdGrowth <= 0));
        run("rm -rf " + dir);
        return 0;
    }

    const int nport = freePort();
    const pid_t nginx = startNginx(dir, root, nport);
    wrk(nport, 2, clientCores, threads);
    const WrkResult n = wrk(nport, seconds, clientCores, threads);
    const double ratio = n.rps > 0 ? a.rps / n.rps : 0;
    const bool pass = a.ok && n.ok && ratio >= 0.7 && a.p99 <= 2 * n.p99 && a.failed == 0 && rssGrowth <= 1024 &&
                      fdGrowth <= 0;
    printf("web_rps 4KiB keepalive=off c=%d %ds | ours rps=%.0f p99=%.2fms failed=%ld rss+=%ldKiB fds+=%d | nginx "
           "rps=%.0f p99=%.2fms failed=%ld | ratio=%.2f | %s\n",
           kConnections, seconds, a.rps, a.p99, a.failed, rssGrowth, fdGrowth, n.rps, n.p99, n.failed, ratio,
           verdict(pass));
    fflush(stdout);

    for (int conns : {800, 2000}) {
        const Probe po = probeDuring(ours, 20, conns, clientCores);
        const Probe pn = probeDuring(nport, 20, conns, clientCores);
        const double so = po.total ? 100.0 * po.ok / po.total : 0, sn = pn.total ? 100.0 * pn.ok / pn.total : 0;
        const bool ok = conns <= 800 ? po.ok == po.total && po.total > 0 : so >= sn;
        printf("web_slow c=%d | ours ok=%.1f%% p99=%.0fms | nginx ok=%.1f%% p99=%.0fms | %s\n", conns, so, po.p99, sn,
               pn.p99, verdict(ok));
        fflush(stdout);
    }
    kill(nginx, SIGTERM);
    waitpid(nginx, nullptr, 0);
    Webserver_stop();
    run("rm -rf " + dir);
    return 0;
}
