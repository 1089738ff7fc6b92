// Path expansion below the web root: symbolic links are followed element by
// element, and the part of a name that does not exist becomes the pathinfo.
// Names are relative to the root (the process never changes directory);
// a link may lead to an absolute name, which the parser then checks against
// the root. Web server thread only.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "libhttpd.h"
#include "platform/box_path.h"
#include "webd_log.h"

namespace {

constexpr int kMaxLinks = 32;
constexpr size_t kLinkBuf = 4999;

void dropLastElement(std::string* checked)
{
    const size_t slash = checked->rfind('/');
    if (slash == std::string::npos) checked->clear();
    else if (slash == 0) checked->assign("/");
    else checked->erase(slash);
}

void appendElement(std::string* checked, const std::string& elem)
{
    if (!checked->empty() && checked->back() != '/') *checked += '/';
    *checked += elem;
}

}  // namespace

std::string httpd_real_path(const httpd_server* hs, const std::string& name)
{
    if (!name.empty() && name[0] == '/') return name;
    if (name.empty() || name == ".") return hs->cwd;
    return hs->cwd + name;
}

bool expand_symlinks(const httpd_server* hs, const std::string& nameIn, std::string* result, std::string* restP,
                     bool no_symlink_check, bool tildemapped)
{
    std::string name = nameIn;
    if (no_symlink_check) {
        struct stat sb;
        if (name.find("cgi-bin/") != std::string::npos || stat(httpd_real_path(hs, name).c_str(), &sb) != -1) {
            while (name.size() > 1 && name.back() == '/') name.pop_back();
            *result = name;
            restP->clear();
            return true;
        }
    }
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    std::string checked;
    if (!tildemapped) {
        while (!name.empty() && name[0] == '/') name.erase(0, 1);
    }
    std::string rest = name;
    int links = 0;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string elem = rest.substr(0, slash);
        std::string after = slash == std::string::npos ? "" : rest.substr(slash + 1);
        if (elem.empty() || elem == ".") {
            rest = after;
            continue;
        }
        if (elem == "..") {
            dropLastElement(&checked);
            rest = after;
            continue;
        }
        const std::string before = checked;
        appendElement(&checked, elem);
        char target[kLinkBuf + 1];
        const ssize_t n = readlink(httpd_real_path(hs, checked).c_str(), target, kLinkBuf);
        if (n < 0) {
            if (errno == EINVAL) {
                rest = after;
                continue;
            }
            if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) {
                checked = before;
                *restP = rest;
                break;
            }
            webd_syslog(LOG_ERR, "readlink %.80s - %m", checked.c_str());
            return false;
        }
        if (++links > kMaxLinks) {
            webd_syslog(LOG_ERR, "too many symlinks in %.80s", nameIn.c_str());
            return false;
        }
        target[n] = '\0';
        // The link's target takes its place; the rest of the name follows it.
        std::string link(target);
        if (!link.empty() && link[0] == '/') checked = "/";
        else checked = before;
        while (!link.empty() && link[0] == '/') link.erase(0, 1);
        rest = after.empty() ? link : link + "/" + after;
        if (rest.empty()) rest.clear();
    }
    if (rest.empty()) restP->clear();
    *result = checked.empty() ? "." : checked;
    return true;
}

std::string httpd_web_root(const std::string& dir, const std::string& data_dir)
{
    std::string root = dir.empty() ? box_path(kWebdBoxRoot) : dir;
    if (!data_dir.empty()) root += "/" + data_dir;
    char real[PATH_MAX];
    if (root.empty() || !realpath(root.c_str(), real)) {
        webd_syslog(LOG_CRIT, "web root %.80s - %m", root.c_str());
        return "";
    }
    // The box's "etc" as it is on disk (its name as given when it is missing).
    const std::string etcName = box_path("/etc");
    char etcReal[PATH_MAX];
    const std::string etc = realpath(etcName.c_str(), etcReal) ? etcReal : etcName;
    const std::string r = real;
    if (r == "/" || etc == r || etc.compare(0, r.size() + 1, r + "/") == 0) {
        webd_syslog(LOG_CRIT, "web root %.80s holds the box's etc - refused", r.c_str());
        return "";
    }
    return r.back() == '/' ? r : r + "/";
}
