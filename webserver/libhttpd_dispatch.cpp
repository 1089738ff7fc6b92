// The file and directory dispatch of a parsed request: redirects, index
// files, permissions, the password file, CGI, ranges, 304 and the mapped
// file. Web server thread only.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <new>

#include "libhttpd.h"
#include "match.h"
#include "mmc.h"
#include "webd_log.h"

namespace {

// Chooses how a request for a file or directory is answered. httpd_start_request runs
// really_start_request, which lets httpd_gate answer or refuse first and then stats the path: a
// file goes to serveFile, a directory to its first existing index file or else to ls. The steps
// share the connection, and expnfilename and sb must describe the same file whenever serveFile is
// called. Refusals, redirects and errors raised here return -1. The names below are tried in order
// of preference.
const char* const kIndexNames[] = {"index.html", "index.htm", "index.xhtml", "index.xht", "Default.htm", "index.cgi"};


int forbid(httpd_conn* hc, int priority, const char* logWhat, const char* form)
{
    webd_syslog(priority, "%.80s URL \"%.80s\" %s", httpd_peer(hc).c_str(), hc->encodedurl.c_str(), logWhat);
    httpd_send_err(hc, 403, err403title, "", form, hc->encodedurl);
    return -1;
}

// Matches the last path element whole and in exact case. "docs/.htpasswd" has 14 characters, so
// its last 10 are compared with "/.htpasswd"; "x.htpasswd" does not match. The size test keeps the
// subtraction from wrapping below zero.
bool isAuthFile(const std::string& name)
{
    static const std::string kAuth = ".htpasswd";
    return name == kAuth || (name.size() > kAuth.size() &&
                             name.compare(name.size() - kAuth.size() - 1, kAuth.size() + 1, "/" + kAuth) == 0);
}

int serveFile(httpd_conn* hc, struct timeval* nowP)
{
    // The password file is never sent, whoever asks.
    if (isAuthFile(hc->expnfilename))
        return forbid(hc, LOG_NOTICE, "tried to retrieve an auth file",
                      "The requested URL '%.80s' is an authorization file, retrieving it is not permitted.\n");
    // Both checks stand before the CGI branch, so no script runs for a request they refuse.
    if (auth_check(hc, hc->expnfilename) == -1) return -1;
    if (!check_referrer(hc)) return -1;
    if (!hc->hs->cgi_pattern.empty() && (hc->sb.st_mode & S_IXOTH) &&
        match(hc->hs->cgi_pattern.c_str(), hc->expnfilename.c_str()))
        return cgi(hc);
    if (!hc->pathinfo.empty())
        return forbid(hc, LOG_INFO, "has pathinfo but isn't CGI",
                      "The requested URL '%.80s' resolves to a file plus CGI-style pathinfo, but the file is not a "
                      "valid CGI file.\n");
    const int64_t size = static_cast<int64_t>(hc->sb.st_size);
    // An open or overlong range ends at the last byte: with 1000 bytes, -1 and 5000 both become
    // 999.
    if (hc->got_range && (hc->last_byte_index == -1 || hc->last_byte_index >= size)) hc->last_byte_index = size - 1;
    figure_mime(hc);
    // Only an equal time counts as unmodified; a later date from the client still gets the whole
    // file. This returns before the file is mapped.
    if (hc->method != METHOD_HEAD && hc->if_modified_since != -1 && hc->if_modified_since == hc->sb.st_mtime) {
        send_mime(hc, 304, "Not Modified", hc->encodings, "", hc->type, -1, hc->sb.st_mtime);
        return 0;
    }
    if (hc->method != METHOD_HEAD) {
        // The map's status replaces the stat: the length sent is what was mapped.
        hc->file_address = mmc_map(httpd_real_path(hc->hs, hc->expnfilename).c_str(), &hc->sb, nowP);
        if (!hc->file_address) {
            httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
            return -1;
        }
        // The file may have shrunk between stat and mapping: if 1000 bytes became 600, an end of
        // 999 must drop to 599 or it would point past the mapping.
        if (hc->got_range && hc->last_byte_index >= static_cast<int64_t>(hc->sb.st_size))
            hc->last_byte_index = static_cast<int64_t>(hc->sb.st_size) - 1;
    }
    send_mime(hc, 200, ok200title, hc->encodings, "", hc->type, static_cast<int64_t>(hc->sb.st_size),
              hc->sb.st_mtime);
    return 0;
}

}  // namespace

int really_start_request(httpd_conn* hc, struct timeval* nowP)
{
    // Any other gate value is the final result, so it is passed up unchanged and the file system
    // is not touched.
    const int gate = httpd_gate(hc);
    if (gate != kHttpdGateGoOn) return gate;
    if (stat(httpd_real_path(hc->hs, hc->expnfilename).c_str(), &hc->sb) < 0) {
        httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
        return -1;
    }
    // Either bit for others is enough: 0711 goes on, 0750 is refused.
    if (!(hc->sb.st_mode & (S_IROTH | S_IXOTH)))
        return forbid(hc, LOG_INFO, "resolves to a non world-readable file",
                      "The requested URL '%.80s' resolves to a file that is not world-readable.\n");
    if (!S_ISDIR(hc->sb.st_mode)) return serveFile(hc, nowP);

    if (!hc->pathinfo.empty()) {
        httpd_send_err(hc, 404, err404title, "", err404form, hc->encodedurl);
        return -1;
    }
    // "docs" is redirected and "docs/" is not, because a browser resolves relative links against
    // the last slash.
    if (!hc->origfilename.empty() && hc->origfilename != "." && hc->origfilename.back() != '/') {
        send_dirredirect(hc);
        return -1;
    }
    for (const char* index : kIndexNames) {
        std::string name = hc->expnfilename == "." ? "" : hc->expnfilename;
        if (!name.empty() && name.back() != '/') name += '/';
        name += index;
        struct stat sb;
        if (stat(httpd_real_path(hc->hs, name).c_str(), &sb) < 0) continue;
        std::string expanded, rest;
        // The resolved name replaces the index name, so serveFile applies its password file,
        // access and CGI checks to the link's target.
        if (!expand_symlinks(hc->hs, name, &expanded, &rest, hc->hs->no_symlink_check, hc->tildemapped) ||
            !rest.empty()) {
            httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
            return -1;
        }
        hc->expnfilename = expanded;
        // Until this call sb still holds the directory's status, while serveFile takes mode, size
        // and time from it.
        if (stat(httpd_real_path(hc->hs, hc->expnfilename).c_str(), &hc->sb) < 0) {
            httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
            return -1;
        }
        if (!(hc->sb.st_mode & (S_IROTH | S_IXOTH)))
            return forbid(hc, LOG_INFO, "resolves to a non-world-readable index file",
                          "The requested URL '%.80s' resolves to an index file that is not world-readable.\n");
        return serveFile(hc, nowP);
    }
    // Listing needs the read bit itself: a 0711 directory can serve an index file but is not
    // listed.
    if (!(hc->sb.st_mode & S_IROTH))
        return forbid(hc, LOG_INFO, "tried to index a directory with indexing disabled",
                      "The requested URL '%.80s' resolves to a directory that has indexing disabled.\n");
    // A directory is tested as "name/", so "private/**" covers its listing too.
    if (auth_check(hc, hc->expnfilename == "." ? std::string(".") : hc->expnfilename + "/") == -1) return -1;
    if (!check_referrer(hc)) return -1;
    return ls(hc);
}

int httpd_start_request(httpd_conn* hc, struct timeval* nowP)
{
    try {
        return really_start_request(hc, nowP);
    } catch (const std::bad_alloc&) {
        // Out of memory fails this request, not the process.
        hc->response.clear();
        httpd_send_err(hc, 500, err500title, "", err500form, hc->encodedurl);
        return -1;
    }
}
