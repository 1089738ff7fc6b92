// Path authentication: ".htpasswd" in the web root lists glob patterns of
// protected paths with a level each; Basic credentials are checked by the
// registered check. With no check registered, protected paths are refused.
// Also the referrer check. Web server thread only.
#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "libhttpd.h"
#include "match.h"
#include "webd_log.h"

namespace {

WebdAuthCheck g_pfunAuthCheck = nullptr;

constexpr size_t kLineMax = 500;
constexpr size_t kCredMax = 499;
constexpr const char* kAuthFile = ".htpasswd";


// A realm is a quoted string: '"' and '\' are escaped.
std::string quoted(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

int refuse(httpd_conn* hc, const std::string& path)
{
    httpd_send_err(hc, 401, err401title, "WWW-Authenticate: Basic realm=\"" + quoted(path) + "\"\r\n", err401form,
                   hc->encodedurl);
    if (hc->method == METHOD_POST) hc->should_linger = true;
    return -1;
}

// Tests one path against the password file: 1 authorised, 0 not protected,
// -1 refused. `noFile` is set when there is no password file at all.
int auth_check2(httpd_conn* hc, const std::string& path, bool& noFile)
{
    const std::string file = hc->hs->cwd + kAuthFile;
    FILE* fp = fopen(file.c_str(), "re");
    if (!fp) {
        noFile = errno == ENOENT;
        if (noFile) return 0;
        perror("open authentication file fail");
        webd_syslog(LOG_ERR, "%.80s auth file %.80s could not be opened - %m", httpd_peer(hc).c_str(), file.c_str());
        httpd_send_err(hc, 403, err403title, "",
                       "The requested URL '%.80s' is protected by an authentication file, but the authentication "
                       "file cannot be opened.\n",
                       hc->encodedurl);
        return -1;
    }
    char line[kLineMax + 2];
    int level = -1;
    bool protectedPath = false;
    while (fgets(line, sizeof line, fp)) {
        const size_t len = strlen(line);
        // The rest of an overlong line is no line of its own.
        if (len > 0 && line[len - 1] != '\n' && !feof(fp)) {
            int c;
            while ((c = fgetc(fp)) != EOF && c != '\n') {
            }
        }
        if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
        char* colon = strchr(line, ':');
        if (!colon) continue;
        *colon = '\0';
        if (match(line, path.c_str())) {
            protectedPath = true;
            level = atoi(colon + 1);
            break;
        }
    }
    fclose(fp);
    if (!protectedPath) return 0;

    const char* auth = hc->authorization.c_str();
    if (strncmp(auth, "Basic ", 6) != 0) return refuse(hc, path);
    unsigned char decoded[kCredMax + 1];
    const size_t n = b64_decode(auth + 6, decoded, kCredMax);
    const std::string cred(reinterpret_cast<char*>(decoded), n);
    // The user ends at the first ':'; a password may hold ':' itself.
    const size_t colon = cred.find(':');
    if (colon == std::string::npos) return refuse(hc, path);
    const std::string user = cred.substr(0, colon), password = cred.substr(colon + 1);
    if (user.empty() || password.empty() || user.find('\0') != std::string::npos ||
        password.find('\0') != std::string::npos)
        return refuse(hc, path);
    // With no check registered nothing can be verified: fail closed.
    if (!g_pfunAuthCheck || g_pfunAuthCheck(user.c_str(), password.c_str(), level) != 0) {
        if (g_pfunAuthCheck) printf("you haven't this path' authentication\n");
        return refuse(hc, path);
    }
    hc->remoteuser = user;
    return 1;
}

}  // namespace

int HI_WEBD_RegisterAuthCheck(WebdAuthCheck check)
{
    g_pfunAuthCheck = check;
    return 0;
}

int auth_check(httpd_conn* hc, const std::string& dirname)
{
    if (dirname.empty()) return -1;
    // The whole name is tested: a cut name could match other patterns.
    std::string path = dirname;
    if (hc->hs->global_passwd && hc->hs->vhost && !hc->hostdir.empty()) {
        path = hc->hostdir;
        printf("the top dir is %s\n", path.c_str());
    }
    // Without a password file no shorter path is protected either: one look
    // at the file system is enough.
    bool noFile = false;
    for (;;) {
        const int r = auth_check2(hc, path, noFile);
        if (r != 0 || noFile) return r;
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) break;
        path.erase(slash);
    }
    return path == "." ? 0 : auth_check2(hc, ".", noFile);
}

int check_referrer(httpd_conn* hc)
{
    const httpd_server* hs = hc->hs;
    if (hs->url_pattern.empty() || !match(hs->url_pattern.c_str(), hc->origfilename.c_str())) return 1;
    const std::string& ref = hc->referrer;
    const size_t start = ref.find("//");
    if (ref.empty() || start == std::string::npos) return hs->no_empty_referrers ? 0 : 1;
    std::string host = ref.substr(start + 2);
    const size_t end = host.find_first_of("/:");
    if (end != std::string::npos) host.erase(end);
    for (char& c : host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::string local = hs->local_pattern;
    if (local.empty()) local = hc->hostname.empty() ? hs->server_hostname : hc->hostname;
    if (!local.empty() && match(local.c_str(), host.c_str())) return 1;
    webd_syslog(LOG_INFO, "%.80s non-local referrer \"%.80s%.80s\" \"%.200s\"", httpd_peer(hc).c_str(), host.c_str(),
                hc->encodedurl.c_str(), ref.c_str());
    httpd_send_err(hc, 403, err403title, "", "You must supply a local referrer to get URL '%.80s' from this server.\n",
                   hc->encodedurl);
    return 0;
}

int check_internal_cgi(const char* text, const char* pattern)
{
    return text && pattern && strstr(text, pattern) != nullptr;
}
