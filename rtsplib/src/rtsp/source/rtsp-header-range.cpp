// Parser of the Range header of a PLAY reply (npt, clock and smpte forms).
// Pure; safe from any thread.
#include "rtsplib/src/rtsp/source/rtsp-header-range.h"

#include <cstring>
#include <strings.h>

namespace {

// Turns the text of a Range value into a form, a start and an end in milliseconds, and an optional
// time. rtsp_header_range() picks the form by its prefix, and rangeTime() hands each time to the
// reader of that form. The readers share one cursor, passed by reference: each moves it past what
// it took, and the next step judges the character it then stands on. A reader that returns false
// may leave the cursor midway, so the whole parse gives up with -1.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// 1+ digits into a number that must not overflow 64 bits.
bool digits(const char*& s, uint64_t* out)
{
    if (!isDigit(*s)) return false;
    uint64_t v = 0;
    while (isDigit(*s)) {
        const uint64_t d = static_cast<uint64_t>(*s - '0');
        // Tested before the multiplication, since unsigned overflow wraps silently:
        // 1844674407370955161 followed by 5 is exactly UINT64_MAX and passes, followed by 6 it is
        // refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
        s++;
    }
    *out = v;
    return true;
}

// Exactly `n` digits.
bool fixedDigits(const char*& s, int n, uint64_t* out)
{
    uint64_t v = 0;
    for (int i = 0; i < n; i++) {
        // The terminating NUL is no digit, so a short string ends the loop before anything behind
        // it is read.
        if (!isDigit(s[i])) return false;
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    s += n;
    *out = v;
    return true;
}

// Optional ".ddd...": milliseconds from the first three digits.
uint64_t fraction(const char*& s)
{
    if (*s != '.') return 0;
    s++;
    uint64_t ms = 0;
    int n = 0;
    for (; isDigit(*s); s++, n++) {
        // Digits after the third are consumed but dropped, so ".1239" gives 123, cut and not
        // rounded.
        if (n < 3) ms = ms * 10 + static_cast<uint64_t>(*s - '0');
    }
    // Pads a short fraction to thousandths: ".5" goes 5, 50, 500. A lone "." gives 0.
    for (; n < 3; n++) ms *= 10;
    return ms;
}

bool toMs(uint64_t seconds, uint64_t ms, uint64_t* out)
{
    if (seconds > (UINT64_MAX - ms) / 1000) return false;
    *out = seconds * 1000 + ms;
    return true;
}

// npt-time: seconds[.frac] or h:mm:ss[.frac] with minutes and seconds below 60.
bool nptTime(const char*& s, uint64_t* ms)
{
    uint64_t first = 0;
    if (!digits(s, &first)) return false;
    // The first number is seconds unless a ':' follows, which makes it hours: "1:02:03.5" gives
    // 3723 seconds, then 3723500 ms.
    uint64_t seconds = first;
    if (*s == ':') {
        s++;
        uint64_t mm = 0, ss = 0;
        if (!digits(s, &mm) || mm >= 60 || *s != ':') return false;
        s++;
        if (!digits(s, &ss) || ss >= 60) return false;
        // mm * 60 + ss is at most 3599 here, so the subtraction cannot wrap.
        if (first > (UINT64_MAX - mm * 60 - ss) / 3600) return false;
        seconds = first * 3600 + mm * 60 + ss;
    }
    return toMs(seconds, fraction(s), ms);
}

bool isLeap(uint64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days from 1970-01-01 to a date (from 1970 on) of the proleptic Gregorian
// calendar, counted in 400-year eras from 0000-03-01.
uint64_t daysSinceEpoch(uint64_t y, uint64_t m, uint64_t d)
{
    // January and February count as the end of the year before, which puts the leap day last in
    // its year.
    if (m <= 2) y--;
    const uint64_t era = y / 400;
    const uint64_t yoe = y - era * 400;
    // Day of a year that starts on March 1: April is month 1, (153 + 2) / 5 = 31 days after March
    // began.
    const uint64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
    // 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// utc-time: YYYYMMDDThhmmss[.frac][Z], a date that exists, from 1970 on.
bool clockTime(const char*& s, uint64_t* ms)
{
    static const unsigned monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint64_t y, mo, d, h, mi, sec;
    if (!fixedDigits(s, 4, &y) || !fixedDigits(s, 2, &mo) || !fixedDigits(s, 2, &d) || *s++ != 'T' ||
        !fixedDigits(s, 2, &h) || !fixedDigits(s, 2, &mi) || !fixedDigits(s, 2, &sec))
        return false;
    // Must come before the table lookup, which needs a month of 1..12, and before
    // daysSinceEpoch(), whose unsigned result would wrap for earlier years.
    if (y < 1970 || mo < 1 || mo > 12 || d < 1) return false;
    const uint64_t maxDay = monthDays[mo - 1] + (mo == 2 && isLeap(y) ? 1 : 0);
    if (d > maxDay || h >= 24 || mi >= 60 || sec >= 60) return false;
    const uint64_t frac = fraction(s);
    if (*s == 'Z') s++;
    const uint64_t seconds = daysSinceEpoch(y, mo, d) * 86400 + h * 3600 + mi * 60 + sec;
    *ms = seconds * 1000 + frac;
    return true;
}

// smpte-time: hh:mm:ss[:frames[.subframes]]; hours modulo 24, minutes modulo
// 60. Frames are read and not counted: nothing uses them.
bool smpteTime(const char*& s, uint64_t* ms)
{
    uint64_t h, m, sec, frames, sub;
    // Only the seconds are held below 60; hours and minutes of any size are accepted and reduced
    // below.
    if (!digits(s, &h) || *s++ != ':' || !digits(s, &m) || *s++ != ':' || !digits(s, &sec) || sec >= 60) return false;
    if (*s == ':') {
        s++;
        if (!digits(s, &frames)) return false;
        if (*s == '.') {
            s++;
            if (!digits(s, &sub)) return false;
        }
    }
    *ms = ((h % 24) * 3600 + (m % 60) * 60 + sec) * 1000;
    return true;
}

// Marks where a range or a parameter stops. The comma is among them, so only the first range of a
// list is read.
bool endsRange(char c)
{
    return c == '\0' || c == ',' || c == ';' || c == '\r' || c == '\n';
}

bool rangeTime(int type, const char*& s, uint64_t* ms)
{
    switch (type) {
    case RTSP_RANGE_NPT:
        return nptTime(s, ms);
    case RTSP_RANGE_CLOCK:
        return clockTime(s, ms);
    default:
        return smpteTime(s, ms);
    }
}

} // namespace

int rtsp_header_range(const char* value, rtsp_header_range_t* range)
{
    if (!value || !range) return -1;
    // Leaves 0 in the fields that the value does not give. After a later failure *range may be
    // half filled, so the return value has to be checked first.
    memset(range, 0, sizeof *range);
    const char* s = value;
    while (*s == ' ' || *s == '\t') s++;
    static const struct {
        const char* prefix;
        int type;
    } kinds[] = {
        {"npt=", RTSP_RANGE_NPT},
        {"clock=", RTSP_RANGE_CLOCK},
        {"smpte-30-drop=", RTSP_RANGE_SMPTE_30},
        {"smpte-25=", RTSP_RANGE_SMPTE_25},
        {"smpte=", RTSP_RANGE_SMPTE},
    };
    // The RTSP_RANGE_* values start at 1, which leaves 0 to mean that no prefix matched.
    int type = 0;
    for (const auto& k : kinds) {
        const size_t n = strlen(k.prefix);
        if (strncasecmp(s, k.prefix, n) == 0) {
            type = k.type;
            s += n;
            break;
        }
    }
    if (!type) return -1;
    range->type = type;

    if (type == RTSP_RANGE_NPT && strncasecmp(s, "now", 3) == 0) {
        s += 3;
        range->from_value = RTSP_RANGE_TIME_NOW;
    } else {
        if (!rangeTime(type, s, &range->from)) return -1;
        range->from_value = RTSP_RANGE_TIME_NORMAL;
    }
    if (*s++ != '-') return -1;
    // An open end such as "npt=10-" keeps `to` at 0; to_value tells it from a real time of 0.
    if (endsRange(*s)) {
        range->to_value = RTSP_RANGE_TIME_NOVALUE;
    } else if (type == RTSP_RANGE_NPT && strncasecmp(s, "now", 3) == 0) {
        s += 3;
        range->to_value = RTSP_RANGE_TIME_NOW;
    } else {
        if (!rangeTime(type, s, &range->to)) return -1;
        range->to_value = RTSP_RANGE_TIME_NORMAL;
    }
    while (*s == ' ' || *s == '\t') s++;

    // Parameters: "time=" is read, others are skipped.
    while (*s == ';') {
        s++;
        while (*s == ' ' || *s == '\t') s++;
        if (strncasecmp(s, "time=", 5) == 0) {
            s += 5;
            // A malformed time fails the whole header, while unknown parameters pass unread.
            if (!clockTime(s, &range->time)) return -1;
        }
        while (!endsRange(*s)) s++;
    }
    // Refuses leftovers directly behind the times, as in "npt=0-5x".
    return endsRange(*s) ? 0 : -1;
}
