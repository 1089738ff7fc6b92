// The web server's request and reply records and calls: request parsing,
// path mapping and Basic authentication; reply headers, error pages, files,
// listings and CGI. Everything runs on the web server thread; CGI children
// are spawned processes that own their copy of the socket.
#pragma once
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "ssl_session.h"

constexpr const char* SERVER_SOFTWARE = "webd/1.0";
constexpr const char* SERVER_ADDRESS = "http://127.0.0.1/";
// What one connection's request may hold, end of header included.
constexpr size_t kHttpdReadBufSize = 50100;

enum { METHOD_UNKNOWN = 0, METHOD_GET = 1, METHOD_HEAD = 2, METHOD_POST = 3 };
enum { GR_NO_REQUEST = 0, GR_GOT_REQUEST = 1, GR_BAD_REQUEST = 2 };

// The server record: the fields these calls read. The loop fills it from the
// options; tests build it directly.
struct httpd_server {
    std::string binding_hostname;
    std::string server_hostname;
    unsigned short port = 80;
    std::string cgi_pattern;  // empty: no CGI
    int cgi_limit = 0;        // 0: no limit
    int cgi_count = 0;
    std::string charset = "UTF-8";
    std::string p3p;
    int max_age = -1;
    // The web root: absolute, ending in '/'. Files are reached under it;
    // the process never changes directory.
    std::string cwd;
    int listen4_fd = -1;
    int listen6_fd = -1;
    // The HTTPS listener (-1 while none) and its port.
    int listen_ssl4_fd = -1;
    unsigned short sport = 443;
    bool no_log = true;
    FILE* logfp = nullptr;
    bool no_symlink_check = true;
    bool vhost = false;
    bool global_passwd = false;
    std::string url_pattern;
    std::string local_pattern;
    bool no_empty_referrers = false;
};

struct httpd_conn {
    bool initialized = false;
    httpd_server* hs = nullptr;
    sockaddr_in client_addr{};
    std::vector<char> read_buf;
    size_t read_size = 0, read_idx = 0, checked_idx = 0;
    int checked_state = 0;
    int method = METHOD_UNKNOWN;
    int status = 0;
    int64_t bytes_to_send = 0;
    int64_t bytes_sent = 0;
    std::string encodedurl, decodedurl, protocol, origfilename, expnfilename, encodings, pathinfo, query;
    std::string referrer, useragent, accept, accepte, acceptl, cookie, contenttype, reqhost, hdrhost, hostdir,
        authorization, remoteuser;
    std::string response;
    time_t if_modified_since = -1, range_if = -1;
    int64_t contentlength = -1;
    const char* type = "";
    std::string hostname;
    bool mime_flag = true, one_one = false, got_range = false, tildemapped = false;
    int64_t first_byte_index = 0, last_byte_index = -1;
    bool keep_alive = false, should_linger = false;
    struct stat sb {};
    int conn_fd = -1;
    SslSession* ssl = nullptr;
    int is_ssl = 0;
    void* file_address = nullptr;
    bool processed_by_hook = false;
    // A CGI child spawned for this request (0: none).
    pid_t cgi_pid = 0;
    // An internal command's body still to come: the loop reads it to
    // body_dst until body_have reaches body_need, then dispatches again.
    char* body_dst = nullptr;
    size_t body_have = 0, body_need = 0;
};

// The peer's dotted address, for log lines.
std::string httpd_peer(const httpd_conn* hc);

// Sets a connection up for a new request on `fd` (TLS when `ssl` is given).
void httpd_init_conn(httpd_conn* hc, httpd_server* hs, int fd, SslSession* ssl, const sockaddr_in* peer);

// --- request (libhttpd_request.cpp) ---
int httpd_got_request(httpd_conn* hc);
char* bufgets(httpd_conn* hc);
void strdecode(std::string* to, const std::string& from);
int hexit(char c);
int httpd_parse_request(httpd_conn* hc);
const char* httpd_method_str(int method);
// The cleaning of a decoded path (without its leading '/'): false when it
// must be refused (it would leave the web root or begin with '/').
bool httpd_clean_path(std::string* file);

// --- paths (libhttpd_path.cpp) ---
// The box's web root: what the web interface serves and nothing else.
constexpr const char* kWebdBoxRoot = "/mnt/mtd/web";
// The directory to serve, resolved: `dir` ("-d"; empty: the box's web root,
// through box_path) with `data_dir` ("-dd") below it. Empty (logged) when it
// cannot be resolved, or is "/" or holds the box's "etc" (the settings and
// their passwords would be served).
std::string httpd_web_root(const std::string& dir, const std::string& data_dir);
// Resolves `name` below the web root; the unresolved rest goes to *restP.
// False when it cannot be resolved (logged).
bool expand_symlinks(const httpd_server* hs, const std::string& name, std::string* result, std::string* restP,
                     bool no_symlink_check, bool tildemapped);

// --- authentication (libhttpd_auth.cpp) ---
typedef int (*WebdAuthCheck)(const char* user, const char* password, int level);
int HI_WEBD_RegisterAuthCheck(WebdAuthCheck check);
int auth_check(httpd_conn* hc, const std::string& dirname);
int check_referrer(httpd_conn* hc);
int check_internal_cgi(const char* text, const char* pattern);
// Lenient Base64: bytes outside the alphabet are skipped; at most `max` bytes out.
size_t b64_decode(const char* str, unsigned char* space, size_t max);

// --- replies (libhttpd_response.cpp) ---
void add_response(httpd_conn* hc, const std::string& text);
// vprintf into *out; vsnprintf's count (negative on an encoding error, out empty).
int httpd_vformat(std::string* out, const char* fmt, va_list ap);
void inset_response(httpd_conn* hc, const std::string& text);
void httpd_write_response(httpd_conn* hc);
void send_mime(httpd_conn* hc, int status, const char* title, const std::string& encodings,
               const std::string& extraheads, const char* type, int64_t length, time_t mod);
void httpd_send_err(httpd_conn* hc, int status, const char* title, const std::string& extraheads,
                    const char* form, const std::string& arg);
void send_response(httpd_conn* hc, int status, const char* title, const std::string& extraheads, const char* form,
                   const std::string& arg);
int send_err_file(httpd_conn* hc, int status, const char* title, const std::string& extraheads,
                  const std::string& filename);
void send_dirredirect(httpd_conn* hc);
extern const char* const ok200title;
extern const char* const err400title;
extern const char* const err400form;
extern const char* const err401title;
extern const char* const err401form;
extern const char* const err403title;
extern const char* const err404title;
extern const char* const err404form;
extern const char* const err413title;
extern const char* const err413form;
extern const char* const err500title;
extern const char* const err500form;
extern const char* const err501title;
extern const char* const err501form;
extern const char* const err503title;
extern const char* const err503form;
// The wall clock of replies (Date:); a test may fix it (0: the real clock).
time_t httpd_wallclock();
void httpd_test_wallclock(time_t t);
// The HTTP date of `t` ("%a, %d %b %Y %H:%M:%S GMT").
std::string httpd_date(time_t t);

// --- types (libhttpd_mime.cpp) ---
// Sets hc->type and hc->encodings from the expanded file name.
void figure_mime(httpd_conn* hc);

// --- dispatch (libhttpd_dispatch.cpp) ---
// 0 (reply queued), -1 (failed: only what was queued is sent), or
// HTTPD_NEED_BODY (an internal command waits for its body).
enum { HTTPD_NEED_BODY = 1 };
int httpd_start_request(httpd_conn* hc, struct timeval* nowP);
// The request gate in front of the file dispatch (libhttpd_gate.cpp): the
// web and https switches and the internal commands under "cgi-bin/".
// kHttpdGateGoOn goes on to the files; anything else is the dispatcher's result.
int httpd_gate(httpd_conn* hc);
constexpr int kHttpdGateGoOn = 0x7fff;
int really_start_request(httpd_conn* hc, struct timeval* nowP);
// The root-prefixed path of a name below the web root (absolute names stay).
std::string httpd_real_path(const httpd_server* hs, const std::string& name);

// --- listing (libhttpd_listing.cpp) ---
int ls(httpd_conn* hc);

// --- CGI (libhttpd_cgi.cpp) ---
int cgi(httpd_conn* hc);
std::vector<std::string> make_envp(httpd_conn* hc);
std::string build_env(const char* fmt, const std::string& arg);
// Reaps the CGI children that have ended (from the loop's timers); returns how many.
int cgi_reap();
// Children spawned and not reaped yet (programs and interposers).
int cgi_children();
// Ends every child (SIGKILL), reaps what ended within a second and forgets
// the rest: their timers and server record are about to be freed.
void cgi_end_all();

// --- I/O of one connection (libhttpd_io.cpp) ---
enum { HTTPD_IO_AGAIN = -2, HTTPD_IO_CLOSED = -3, HTTPD_IO_ERROR = -1 };
// Bytes, or HTTPD_IO_AGAIN (would block), HTTPD_IO_CLOSED (peer ended), HTTPD_IO_ERROR.
ssize_t httpd_conn_read(httpd_conn* hc, void* buf, size_t len);
ssize_t httpd_conn_write(httpd_conn* hc, const void* buf, size_t len);
ssize_t httpd_conn_writev(httpd_conn* hc, const struct iovec* iov, int count);
// Small queued replies only: waits with poll, 2 s overall.
ssize_t httpd_write_fully(httpd_conn* hc, const void* buf, size_t len);
ssize_t httpd_read_fully(httpd_conn* hc, void* buf, size_t len);
void httpd_set_ndelay(int fd);
void httpd_clear_ndelay(int fd);

// --- access log (libhttpd_log.cpp) ---
void make_log_entry(httpd_conn* hc, struct timeval* nowP);
