// webd_harness: runs the box's web server alone, the way the bridge starts
// it, so anyone can try it with a browser or curl. Prints its pid and
// ports, obeys "https on|off", "web on|off" and "stop" on standard input,
// and records each data-callback call as one JSON line (kind, length,
// sha256, first bytes) while answering with canned replies.
//
//   webd_harness [--root DIR] [--port N] [--https-port N] [--https on|off]
//                [--auth USER:PASS] [--cert F] [--key F] [--log F]
//                [--throttle F] [--cap N] [--header-timeout MS]
//                [--record FILE]   (default: standard error)
#include <mbedtls/sha256.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "modules/image.h"
#include "webserver/Webserver.h"

namespace {

// Runs the web server inside this process with options from the command line, logs its data
// callbacks, and then obeys standard input until "stop" or end of input. The credentials and the
// record stream are settled before the server starts, so the callbacks read them without a lock;
// g_recordMutex only keeps the JSON lines whole. g_https is shared with the server through the
// address in the options: a command stores into it, wakes the server and waits for the secure port
// to follow.
std::mutex g_recordMutex;
FILE* g_record = stderr;
std::string g_user, g_password;
uint32_t g_https = 0;

std::string hex(const unsigned char* p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

int record(int kind, void* data, int len, char* out)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // A null pointer or a negative length counts as empty; cast directly, -1 would become a huge
    // size.
    size_t n = data && len > 0 ? static_cast<size_t>(len) : 0;
    // For these two kinds data points at a packet header, so the digest and length describe the
    // bytes it refers to, not the header itself.
    if ((kind == 2 || kind == 8) && data) {
        const UpdatePacket_S* p = static_cast<const UpdatePacket_S*>(data);
        bytes = p->pu8Data;
        n = p->u32Length;
    }
    unsigned char sum[32];
    mbedtls_sha256_ret(bytes, n, sum, 0);
    {
        std::lock_guard<std::mutex> lock(g_recordMutex);
        fprintf(g_record, "{\"kind\":%d,\"length\":%zu,\"sha256\":\"%s\",\"first\":\"%s\"}\n", kind, n,
                hex(sum, sizeof sum).c_str(), hex(bytes, n < 16 ? n : 16).c_str());
        fflush(g_record);
    }
    // For kinds 6 and 7 the caller's out buffer must hold 2048 bytes.
    if (kind == 7) snprintf(out, 2048, "version = harness\n");
    if (kind == 6) snprintf(out, 2048, "{\"comhead\":\"harness\",\"result\":1}");
    // Echoes at most the first 18 input bytes. Kinds without a reply here leave out untouched.
    if (kind == 3 || kind == 4) memcpy(out, bytes, n < 18 ? n : 18);
    return 0;
}

int checkAuth(const char* user, const char* password, int)
{
    // Both texts must match exactly; 0 accepts and -1 refuses.
    return g_user == user && g_password == password ? 0 : -1;
}

int usage()
{
    fprintf(stderr,
            "usage: webd_harness [--root DIR] [--port N] [--https-port N] [--https on|off] [--auth USER:PASS]\n"
            "                    [--cert F] [--key F] [--log F] [--throttle F] [--cap N] [--header-timeout MS]\n"
            "                    [--record FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    WebdOptions o;
    o.sport = 0;
    o.https_on = &g_https;
    int port = 0;
    std::vector<std::string> extra;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes a value, so a trailing option without one is a usage error.
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        if (a == "--root") o.dir = v;
        else if (a == "--port") port = atoi(v.c_str());
        else if (a == "--https-port") o.sport = atoi(v.c_str());
        else if (a == "--https") g_https = v == "on" ? 1 : 0;
        else if (a == "--auth" && v.find(':') != std::string::npos) {
            // The split is at the first colon, so "a:b:c" gives user "a" and password "b:c".
            // Without a colon the option falls through to the usage error.
            g_user = v.substr(0, v.find(':'));
            g_password = v.substr(v.find(':') + 1);
        } else if (a == "--cert") o.cert = v;
        else if (a == "--key") o.key = v;
        else if (a == "--log") o.logfile = v;
        else if (a == "--throttle") o.throttlefile = v;
        else if (a == "--cap") o.fd_cap = atoi(v.c_str());
        else if (a == "--header-timeout") o.header_ms = o.idle_ms = atol(v.c_str());
        else if (a == "--record") {
            // Append mode keeps the lines of earlier runs.
            g_record = fopen(v.c_str(), "a");
            if (!g_record) return usage();
        } else {
            return usage();
        }
    }
    // Without a user name no check is registered at all.
    if (!g_user.empty()) HI_WEBD_RegisterAuthCheck(checkAuth);
    Webserver_Init();
    Webserver_RegisterProc(record);
    if (Webserver_StartWith("webd.conf", port, o) != 0) {
        fprintf(stderr, "webd_harness: the server did not start\n");
        return 1;
    }
    printf("pid %d\nhttp %d\n", static_cast<int>(getpid()), webd_getport());
    if (webd_getsport()) printf("https %d\n", webd_getsport());
    // Into a pipe stdout is fully buffered, so a script waiting for the ports would hang without
    // this.
    fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "stop") break;
        if (line == "https on" || line == "https off") {
            __atomic_store_n(&g_https, line == "https on" ? 1u : 0u, __ATOMIC_RELAXED);
            webd_wake();
            // Polls up to 200 times 10 ms, about 2 seconds, until the secure port is nonzero for
            // "on" or zero for "off". After that the port is printed as it stands, so the reader
            // can tell whether the switch happened.
            for (int i = 0; i < 200 && (webd_getsport() != 0) != (line == "https on"); ++i) usleep(10 * 1000);
            printf("https %d\n", webd_getsport());
        } else if (line == "web on" || line == "web off") {
            g_bWebdWebOn = line == "web on" ? 1 : 0;
            printf("%s\n", line.c_str());
        } else {
            printf("unknown: %s (https on|off, web on|off, stop)\n", line.c_str());
        }
        fflush(stdout);
    }
    Webserver_stop();
    return 0;
}
