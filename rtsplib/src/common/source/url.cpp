// URL splitting for the RTSP connection and request routing: scheme, host,
// port, path and decoded query parameters. A URL object belongs to one thread.
#include "rtsplib/src/common/source/url.h"

#include "rtsplib/src/common/source/urlcodec.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <string>
#include <utility>
#include <vector>

// The parts of one URL, filled by url_parse or by the setters after url_new, and joined again by
// url_geturl. The pairs in params are stored decoded and in order; appendQuery encodes them on the
// way out. The getters hand out pointers into these strings, so a later setter or url_free can
// leave such a pointer dangling.
struct url_t {
    std::string scheme;
    std::string host;
    std::string path;
    // 0 stands for no port: url_geturl then writes none and rtsp_url_parse puts RTSP_DEFAULT_PORT
    // in its place.
    int port = 0;
    std::vector<std::pair<std::string, std::string>> params;
};

namespace {

// Port text after the host's first ':'. Anything but 1-5 digits up to 65535
// would make the client connect somewhere it was not told to.
bool parsePort(const std::string& text, int* port)
{
    // Five digits keep v at 99999 or less, so the sum cannot overflow; "65536" passes here and
    // fails the range check after the loop. The empty text left by "host:" is refused too.
    if (text.empty() || text.size() > 5) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > 65535) return false;
    *port = static_cast<int>(v);
    return true;
}

bool splitAuthority(const std::string& authority, url_t* url)
{
    // No user part is supported: "user:pass@host" would otherwise be read as
    // host "user" with a port taken from "pass@host".
    if (authority.find('@') != std::string::npos) {
        printf("url_parse: user information in the URL is not supported\n");
        return false;
    }
    const size_t colon = authority.find(':');
    if (colon == std::string::npos) {
        url->host = authority;
        return true;
    }
    // The host is already set when the port turns out bad; url_parse then frees the whole object,
    // so no half-filled URL gets out.
    url->host = authority.substr(0, colon);
    if (!parsePort(authority.substr(colon + 1), &url->port)) {
        printf("url_parse: bad port \"%.16s\"\n", authority.c_str() + colon + 1);
        return false;
    }
    return true;
}

// Decodes one query element; false when it is malformed or too long.
bool decodeElement(const std::string& text, std::string* out)
{
    // The extra byte is for the NUL: a text of 2047 decoded bytes fits, one of 2048 fails.
    char buf[URL_PARAM_TEXT_MAX + 1];
    const int n = url_decode_n(text.data(), static_cast<int>(text.size()), buf, sizeof buf);
    if (n < 0) return false;
    // Assigned by length, because a decoded %00 would end a C string early.
    out->assign(buf, static_cast<size_t>(n));
    return true;
}

// Pairs beyond URL_PARAM_MAX are dropped without a message. A repeated name stays as a separate
// entry here, while url_setparam replaces the first match.
void parseQuery(const std::string& query, url_t* url)
{
    size_t pos = 0;
    // With "a=1&" the second round starts at pos 4, equal to the size: substr may start there and
    // gives an empty pair, which is skipped, and pos 5 ends the loop.
    while (pos <= query.size() && url->params.size() < URL_PARAM_MAX) {
        size_t amp = query.find('&', pos);
        if (amp == std::string::npos) amp = query.size();
        const std::string pair = query.substr(pos, amp - pos);
        pos = amp + 1;
        const size_t eq = pair.find('=');
        // "flag" and "=x" are skipped, while "a=" is kept with an empty value. Only the first '='
        // splits, so "a=b=c" gives the value "b=c".
        if (eq == std::string::npos || eq == 0) continue;
        std::string name, value;
        if (!decodeElement(pair.substr(0, eq), &name) || !decodeElement(pair.substr(eq + 1), &value)) {
            printf("url_parse: query parameter skipped (bad coding or longer than %d)\n", URL_PARAM_TEXT_MAX);
            continue;
        }
        url->params.emplace_back(std::move(name), std::move(value));
    }
}

// Returns the full length whether or not the text was copied, so a caller can pass a null buffer
// to learn the size and then provide one byte more.
int writeOut(const std::string& text, char* buf, size_t size)
{
    if (buf && size > 0) {
        // Strictly less, to leave room for the NUL: 10 characters need a size of 11.
        if (text.size() < size) {
            memcpy(buf, text.c_str(), text.size() + 1);
        } else {
            buf[0] = '\0';
        }
    }
    return static_cast<int>(text.size());
}

// On false, part of the query may already be in out; the callers give up and discard it.
bool appendQuery(const url_t* url, std::string* out)
{
    for (size_t i = 0; i < url->params.size(); i++) {
        // Every byte may become three characters.
        std::vector<char> name(url->params[i].first.size() * 3 + 1);
        std::vector<char> value(url->params[i].second.size() * 3 + 1);
        // The lengths are passed along, so a zero byte inside a name or value is written as %00
        // instead of ending it.
        if (url_encode(url->params[i].first.data(), static_cast<int>(url->params[i].first.size()), name.data(),
                       name.size()) != 0 ||
            url_encode(url->params[i].second.data(), static_cast<int>(url->params[i].second.size()), value.data(),
                       value.size()) != 0)
            return false;
        *out += i == 0 ? '?' : '&';
        *out += name.data();
        *out += '=';
        *out += value.data();
    }
    return true;
}

bool pathAndQuery(const url_t* url, std::string* out)
{
    // A path set without its slash, such as "live", still comes out as "/live".
    if (url->path.empty() || url->path[0] != '/') *out += '/';
    *out += url->path;
    return appendQuery(url, out);
}

} // namespace

url_t* url_new()
{
    return new (std::nothrow) url_t();
}

void url_free(url_t* url)
{
    delete url;
}

url_t* url_parse(const char* text)
{
    if (!text) return nullptr;
    url_t* url = url_new();
    if (!url) return nullptr;
    const std::string s(text);
    std::string rest; // from the path's '/' on
    // The first '/' decides the shape: none means the text is all host and port, one inside "://"
    // follows a scheme, and any other starts the path, as in "cam/live".
    const size_t slash = s.find('/');
    bool ok = true;
    if (slash == std::string::npos) {
        ok = splitAuthority(s, url);
    } else if (slash > 0 && s[slash - 1] == ':' && slash + 1 < s.size() && s[slash + 1] == '/') {
        url->scheme = s.substr(0, slash - 1);
        const size_t hostStart = slash + 2;
        size_t next = s.find('/', hostStart);
        if (next == std::string::npos) next = s.size();
        ok = splitAuthority(s.substr(hostStart, next - hostStart), url);
        rest = s.substr(next);
    } else {
        ok = splitAuthority(s.substr(0, slash), url);
        rest = s.substr(slash);
    }
    if (!ok) {
        url_free(url);
        return nullptr;
    }
    const size_t q = rest.find('?');
    // Without a '?' q is npos, and substr then takes all of rest.
    url->path = rest.substr(0, q);
    if (url->path.empty()) url->path = "/";
    if (q != std::string::npos) parseQuery(rest.substr(q + 1), url);
    return url;
}

const char* url_getscheme(const url_t* url)
{
    return url ? url->scheme.c_str() : nullptr;
}

const char* url_gethost(const url_t* url)
{
    return url ? url->host.c_str() : nullptr;
}

const char* url_getpath(const url_t* url)
{
    return url ? url->path.c_str() : nullptr;
}

int url_getport(const url_t* url)
{
    return url ? url->port : 0;
}

int url_getparam_count(const url_t* url)
{
    return url ? static_cast<int>(url->params.size()) : 0;
}

int url_getparam(const url_t* url, int index, const char** name, const char** value)
{
    if (!url || index < 0 || static_cast<size_t>(index) >= url->params.size()) return -1;
    if (name) *name = url->params[index].first.c_str();
    if (value) *value = url->params[index].second.c_str();
    return 0;
}

int url_setscheme(url_t* url, const char* scheme)
{
    if (!url || !scheme) return -1;
    url->scheme = scheme;
    return 0;
}

int url_sethost(url_t* url, const char* host)
{
    if (!url || !host) return -1;
    url->host = host;
    return 0;
}

int url_setpath(url_t* url, const char* path)
{
    if (!url || !path) return -1;
    // Stored as given: the path is not percent-coded here or when the URL is written.
    url->path = path;
    return 0;
}

int url_setport(url_t* url, int port)
{
    // 0 is accepted and removes the port from the URL.
    if (!url || port < 0 || port > 65535) return -1;
    url->port = port;
    return 0;
}

int url_setparam(url_t* url, const char* name, const char* value)
{
    if (!url || !name || !*name || !value) return -1;
    // The same limit as in parsing, measured on the plain text because pairs are stored decoded.
    if (strlen(name) > URL_PARAM_TEXT_MAX || strlen(value) > URL_PARAM_TEXT_MAX) return -1;
    for (auto& p : url->params) {
        if (p.first == name) {
            p.second = value;
            return 0;
        }
    }
    // Tested after the search, so an existing name can still be changed when the list is full.
    if (url->params.size() >= URL_PARAM_MAX) return -1;
    url->params.emplace_back(name, value);
    return 0;
}

int url_geturl(const url_t* url, char* buf, size_t size)
{
    if (!url) return -1;
    std::string out = url->scheme + "://" + url->host;
    if (url->port) out += ":" + std::to_string(url->port);
    if (!pathAndQuery(url, &out)) return -1;
    return writeOut(out, buf, size);
}

int url_geturlpath(const url_t* url, char* buf, size_t size)
{
    if (!url) return -1;
    std::string out;
    if (!pathAndQuery(url, &out)) return -1;
    return writeOut(out, buf, size);
}

// Each output may be null when it is not wanted, and none is written on failure.
int rtsp_url_parse(const char* uri, int* transport, char host[RTSP_URL_HOST_MAX + 1], uint16_t* port)
{
    url_t* url = url_parse(uri);
    if (!url) return -1;
    int r = 0;
    const std::string& h = url->host;
    if (h.empty()) {
        printf("rtsp_url_parse: no host\n");
        r = -1;
    } else if (h.size() > RTSP_URL_HOST_MAX) {
        printf("rtsp_url_parse: host longer than %d characters\n", RTSP_URL_HOST_MAX);
        r = -1;
    } else {
        // The scheme is compared without regard to case; a URL with no scheme gives 2.
        if (transport) *transport = strcasecmp(url->scheme.c_str(), "rtspu") == 0 ? 1 : 2;
        if (host) memcpy(host, h.c_str(), h.size() + 1);
        if (port) *port = static_cast<uint16_t>(url->port ? url->port : RTSP_DEFAULT_PORT);
    }
    // h refers into the URL object, so this must come after its last use.
    url_free(url);
    return r;
}
