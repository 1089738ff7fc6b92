// Parser of one entry of the RTP-Info header of a PLAY reply (url, seq,
// rtptime). Pure; safe from any thread.
#include "rtsplib/src/rtsp/source/rtsp-header-rtp-info.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

bool endsValue(char c)
{
    return c == '\0' || c == '\r' || c == '\n';
}

bool endsToken(char c)
{
    return endsValue(c) || c == ',' || c == ';';
}

void skipSpaces(const char*& s)
{
    while (*s == ' ' || *s == '\t') s++;
}

// "name = value" at `s`: true when the name matches, `s` then at the value.
bool param(const char*& s, const char* name)
{
    const size_t n = strlen(name);
    if (strncasecmp(s, name, n) != 0) return false;
    const char* p = s + n;
    skipSpaces(p);
    if (*p != '=') return false;
    p++;
    skipSpaces(p);
    s = p;
    return true;
}

// Decimal number up to `max`, followed by spaces and the token's end.
bool number(const char* s, uint64_t max, uint64_t* out)
{
    if (*s < '0' || *s > '9') return false;
    uint64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + static_cast<uint64_t>(*s - '0');
        if (v > max) return false;
    }
    skipSpaces(s);
    *out = v;
    return endsToken(*s);
}

} // namespace

int rtsp_header_rtp_info(const char* value, rtsp_header_rtp_info_t* info)
{
    if (!value || !info) return -1;
    memset(info, 0, sizeof *info);
    const char* s = value;
    for (;;) {
        skipSpaces(s);
        const char* token = s;
        size_t len = 0;
        while (!endsToken(token[len])) len++;
        if (param(s, "url")) {
            size_t n = len - static_cast<size_t>(s - token);
            while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) n--;
            if (n > RTSP_RTP_INFO_URL_MAX) {
                printf("rtsp_header_rtp_info: url longer than %d characters\n", RTSP_RTP_INFO_URL_MAX);
                return -1;
            }
            memcpy(info->url, s, n);
            info->url[n] = '\0';
        } else if (param(s, "seq")) {
            if (!number(s, 0xFFFF, &info->seq)) return -1;
        } else if (param(s, "rtptime")) {
            if (!number(s, 0xFFFFFFFFu, &info->rtptime)) return -1;
        }
        s = token + len;
        if (endsValue(*s)) return 0;
        s++;
    }
}
