// The directory listing, built in the server thread into the reply text
// (names sorted, dot files hidden but "..", sizes in KB, links %-escaped,
// texts HTML-escaped). Web server thread only.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <vector>

#include "libhttpd.h"
#include "webd_log.h"

namespace {

// Answers a GET for a directory with an HTML table of its entries. ls reads and sorts the names,
// builds the whole page in memory through the helpers, and only then queues headers and page, so a
// failing opendir can still get an error reply. The limits bound a row: 80 characters of name grow
// to at most 480 when escaped, and with a link of 252 the row fits printfString's 2048-byte
// buffer.
constexpr size_t kNameShown = 80;
constexpr size_t kLinkMax = 252;

// Works in one pass, so the "&" of an inserted entity is not escaped again: "a&b" gives "a&amp;b".
std::string htmlEscape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string urlEscape(const std::string& s)
{
    static const char kSafe[] = "/_.-~";
    std::string out;
    for (unsigned char c : s) {
        // The test on c is needed because strchr also finds the terminating zero. The unsigned
        // type keeps isalnum defined for bytes above 127.
        if (isalnum(c) || (c && strchr(kSafe, c))) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            snprintf(buf, sizeof buf, "%%%02x", c);
            out += buf;
        }
        if (out.size() >= kLinkMax) break;
    }
    return out.substr(0, kLinkMax);
}

// The format must hold exactly five string conversions, since the arguments are passed on
// unchecked.
std::string printfString(const char* fmt, const char* a, const char* b, const char* c, const char* d, const char* e)
{
    char buf[2048];
    snprintf(buf, sizeof buf, fmt, a, b, c, d, e);
    return buf;
}

}  // namespace

int ls(httpd_conn* hc)
{
    // HEAD is answered before opendir, so it gets 200 even where a GET would fail with 404.
    if (hc->method == METHOD_HEAD) {
        printf("<webd>ls_ext error. wrong method type: METHOD_HEAD\n");
        send_mime(hc, 200, ok200title, "", "", "text/html; charset=%s", -1, hc->sb.st_mtime);
        return 0;
    }
    if (hc->method != METHOD_GET) {
        printf("<webd>ls_ext error. wrong method type: %d\n", hc->method);
        httpd_send_err(hc, 501, err501title, "", err501form, httpd_method_str(hc->method));
        return -1;
    }
    const std::string dirPath = httpd_real_path(hc->hs, hc->expnfilename);
    DIR* dir = opendir(dirPath.c_str());
    if (!dir) {
        // %m prints errno, so this call must directly follow the failed opendir.
        webd_syslog(LOG_ERR, "opendir %.80s - %m", hc->expnfilename.c_str());
        httpd_send_err(hc, 404, err404title, "", err404form, hc->encodedurl);
        return -1;
    }
    std::vector<std::string> names;
    while (const dirent* de = readdir(dir)) names.emplace_back(de->d_name);
    closedir(dir);
    // The order is by byte value, which puts "Z" before "a".
    std::sort(names.begin(), names.end());

    // Cutting before escaping keeps an entity from being split.
    const std::string title = htmlEscape(hc->encodedurl.substr(0, 80));
    std::string page = "<HTML><HEAD><TITLE>Index of " + title +
                       "</TITLE>\n<META HTTP-EQUIV=\"Pragma\" CONTENT=\"no-cache\">\n"
                       "<META HTTP-EQUIV=\"Cache-Control\" CONTENT=\"no-cache\">\n</HEAD>\n"
                       "<BODY BGCOLOR=\"#505050\" TEXT=\"#FFFFFF\" LINK=\"#FFFFFF\" VLINK=\"#E1E1E1\">\n"
                       "<H2>Index of " + title + "</H2>\n<PRE>\nSize(KByte)  Date                 Name\n<HR>";
    // really_start_request has redirected names without a final slash, so "docs/" and "a.txt" join
    // to "docs/a.txt".
    const std::string prefix = hc->origfilename == "." ? "" : hc->origfilename;
    int items = 0;
    for (const std::string& name : names) {
        // "." is hidden too, as its second character is the terminating zero; ".." passes.
        if (name[0] == '.' && name[1] != '.') continue;
        const std::string path = dirPath + (dirPath.back() == '/' ? "" : "/") + name;
        struct stat sb, lsb;
        // A link whose target is gone fails here and is neither shown nor counted.
        if (stat(path.c_str(), &sb) < 0 || lstat(path.c_str(), &lsb) < 0) {
            printf("<webd>ls_ext, cann't stat file:%s\n", name.c_str());
            continue;
        }
        const std::string link = urlEscape(prefix + name);
        char date[64] = "";
        struct tm tm;
        localtime_r(&sb.st_mtime, &tm);
        snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec);
        const std::string shown = htmlEscape(name.substr(0, kNameShown));
        if (name == "..") {
            printf("<webd>is ..\n");
            page += printfString("%8s    %20s  <a href=\"/%.500s%s\">[%.80s]</A>\n", "", "", link.c_str(), "",
                                 "Parent Folder");
        } else if (S_ISDIR(sb.st_mode)) {
            // The final "/" spares the client the redirect for a directory named without it.
            page += printfString("%8s    %20s  <a href=\"/%.500s%s\">[%s]</A>\n", "", date, link.c_str(), "/",
                                 shown.c_str());
        } else {
            char kb[32];
            // Adding 512 rounds to the nearest KB: 511 bytes show as 0, 512 as 1 and 1536 as 2.
            snprintf(kb, sizeof kb, "%llu", (static_cast<unsigned long long>(sb.st_size) + 512) / 1024);
            page += printfString("%8sKB  %20s  <a href=\"/%.500s%s\">%s</A>\n", kb, date, link.c_str(), "",
                                 shown.c_str());
        }
        ++items;
    }
    char total[64];
    snprintf(total, sizeof total, "<HR>Total %d Items.\n", items);
    page += total;
    page += "</PRE></BODY>\n</HTML>\n";
    // The headers have to be queued before the page text.
    send_mime(hc, 200, ok200title, "", "", "text/html; charset=%s", -1, hc->sb.st_mtime);
    add_response(hc, page);
    hc->should_linger = false;
    return 0;
}
