// The web server's thread "webdmain": its options, set-up, and one poll loop
// over every connection (HTTP, and HTTPS while the https switch is on).
// Start and stop run in the caller's thread; everything else runs in the
// server thread. Nothing here ends the process: set-up errors fail the
// start, run-time errors end a connection or, at worst, the server thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "libhttpd.h"
#include "webd_log.h"

// The server's settings. The options of the vector ("-C", "-p", ...) change
// only the settings they name; the rest are ours. Paths of box files go
// through box_path.
struct WebdOptions {
    // The option vector's settings.
    int port = 80;                    // HTTP port; 0 = any free port
    std::string dir;                  // "-d": the web root (else the box's, kWebdBoxRoot)
    bool do_chroot = false;           // "-r": the root is the tree boundary (no chroot)
    std::string data_dir;             // "-dd": the served directory below the root
    bool no_symlink_check = false;    // "-s"/"-nos"
    std::string user = "nobody";      // "-u": looked up, never switched to (a thread of the box)
    std::string cgi_pattern;          // "-c"
    std::string throttlefile;         // "-t" (box path)
    std::string hostname;             // "-h": the bind address
    std::string logfile;              // "-l" (box path; "/dev/null" none, "-" standard output)
    bool do_vhost = false;            // "-v"/"-nov"
    bool do_global_passwd = false;    // "-g"/"-nog"
    std::string pidfile;              // "-i" (box path)
    std::string charset = "UTF-8";    // "-T"
    std::string p3p;                  // "-P"
    int max_age = -1;                 // "-M"
    bool debug = false;               // "-D"
    int cgi_limit = 0;
    bool version = false;             // "-V": print the version, no server
    // Ours.
    int sport = 443;                  // HTTPS port; 0 = any free port
    std::string cert = "/mnt/mtd/cacert.pem";
    std::string key = "/mnt/mtd/privkey.pem";
    int fd_cap = 1024;                // descriptor cap of the watcher
    long idle_ms = 60000;             // reading, no byte for this long: 408
    long header_ms = 60000;           // request header not complete this long after accept: 408
    long handshake_ms = 4000;         // TLS handshake not done this long after accept: closed
    long evict_after_ms = 2000;       // no room (table full, no TLS session free): a connection
                                      // this long without a complete request gives its place (408)
    long body_stall_ms = 10000;       // a command's body, no byte for this long: the command fails
    long send_ms = 300000;            // sending (or a command's body in all) this long: closed
    long linger_ms = 500;
    WebdLogSink log;                  // empty: the default log
    // The https switch (1 = HTTPS only), read with __atomic_load_n; none = off.
    const uint32_t* https_on = nullptr;
};

// Scans argv from its second entry while entries begin with '-', over the
// settings given (a fresh record holds the defaults); an unknown option, or
// one without its value, ends the scan. "-C" applies the fixed profile (its
// value is skipped, never read).
void webd_scan_options(int argc, const char* const* argv, WebdOptions* o);

// Starts "webdmain" with the option vector and settings; returns once the
// listeners (and TLS, with https on) are set up: 0, or -1 when set-up failed
// (logged; the thread is gone). -1 too while a server runs.
int webd_server_start(const std::vector<std::string>& argv, const WebdOptions& base);
// Ends the loop (within a pass), closes every connection and joins. 0.
int webd_server_stop();
// Wakes the loop for one pass (tests that move the injected clock).
void webd_wake();
// The bound ports (0 while none is open).
int webd_getport();
int webd_getsport();
// Kept for callers of the box's interface; nothing reads the flag.
int webd_setStopFlag();
int webd_clearStopFlag();

// Loop statistics (tests): passes of the loop and open connections.
struct WebdCounts {
    long passes;
    int connections;
    bool https_listening;
};
WebdCounts webd_counts();

// The pre-request hook: after every read it gets the socket, the read buffer
// and the read length and returns an HTTP status; anything but 200 ends the
// connection without closing its socket (the hook owns it).
typedef int (*WebdDistribLink)(int fd, char* buf, int len);
int HI_WEBD_RegisterDistribLink(WebdDistribLink hook);

// --- the bridge's side of the request gate (libhttpd_gate.cpp) ---

// One internal-CGI request's reply settings, filled by the handler.
struct IcgiResult {
    uint32_t sendHeader;
    uint32_t lengthMode;
    uint32_t status;
    char title[64];
    char extraHeaders[64];
    char contentType[64];
};
typedef int (*IcgiWriter)(httpd_conn* hc, const char* format, ...);
typedef int (*InternalCgiProc)(httpd_conn* hc, IcgiWriter writer, IcgiResult* result, int httpsOn);
int HI_WEBD_RegisterInternalCgiProc(InternalCgiProc proc);
int get_icgi_retstring(httpd_conn* hc, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A handler's answer: its command's body is still to come (the loop reads
// it into hc->body_dst and calls the dispatcher again).
constexpr int kIcgiNeedBody = 0x100;

// The https switch of the running server (none: off), and whether the loop
// has an HTTPS listener to redirect to.
extern const uint32_t* g_pHttpsOn;
// The switch's value now (0 without one).
int webd_https_on();
bool webd_https_listening();
int webd_https_port();
