// The web server's log: syslog on the box, standard error here, or a test's
// sink. "%m" is expanded here so that every destination shows the same text.
#include "webd_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

WebdLogSink s_sink;

#ifndef BOX_TARGET
const char* priorityName(int priority)
{
    static const char* const kNames[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    return kNames[priority & LOG_PRIMASK];
}
#endif

// printf knows no "%m": put errno's text in its place ("%%m" stays).
std::string expandErrno(const char* format, int err)
{
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            out += "%%";
            ++p;
        } else if (p[0] == '%' && p[1] == 'm') {
            for (const char* e = strerror(err); *e; ++e) {
                if (*e == '%') out += '%';
                out += *e;
            }
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

void webd_log_set_sink(WebdLogSink sink) { s_sink = std::move(sink); }

void webd_syslog(int priority, const char* format, ...)
{
    const int err = errno;
    const std::string fmt = expandErrno(format, err);
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    const int n = vsnprintf(nullptr, 0, fmt.c_str(), copy);
    va_end(copy);
    std::vector<char> text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    if (n > 0) vsnprintf(text.data(), text.size(), fmt.c_str(), ap);
    va_end(ap);
    std::string line(text.data());
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (s_sink) {
        s_sink(priority, line);
    } else {
#ifdef BOX_TARGET
        syslog(priority, "%s", line.c_str());
#else
        fprintf(stderr, "webd %s: %s\n", priorityName(priority), line.c_str());
#endif
    }
    errno = err;
}
