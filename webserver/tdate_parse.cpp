// HTTP date parser: the seven forms real clients send, tried in order, read
// by a small bounded scanner (sscanf's %d is undefined past int), with the
// arithmetic in 64 bits and a Gregorian day count.
#include "tdate_parse.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

// Each name field holds at most this many letters (plus its terminator).
constexpr size_t kNameMax = 400;
// More digits than this can only be out of range: stop counting.
constexpr int kMaxDigits = 9;

struct NameValue {
    const char* name;
    int value;
};

// Sorted by name, searched by bisection.
constexpr NameValue kWdays[] = {
    {"fri", 5}, {"friday", 5}, {"mon", 1}, {"monday", 1}, {"sat", 6}, {"saturday", 6}, {"sun", 0},
    {"sunday", 0}, {"thu", 4}, {"thursday", 4}, {"tue", 2}, {"tuesday", 2}, {"wed", 3}, {"wednesday", 3},
};
constexpr NameValue kMonths[] = {
    {"apr", 3}, {"april", 3}, {"aug", 7}, {"august", 7}, {"dec", 11}, {"december", 11}, {"feb", 1},
    {"february", 1}, {"jan", 0}, {"january", 0}, {"jul", 6}, {"july", 6}, {"jun", 5}, {"june", 5},
    {"mar", 2}, {"march", 2}, {"may", 4}, {"nov", 10}, {"november", 10}, {"oct", 9}, {"october", 9},
    {"sep", 8}, {"september", 8},
};

template <size_t N>
int lookupName(const NameValue (&table)[N], const char* name)
{
    const auto it = std::lower_bound(std::begin(table), std::end(table), name,
                                     [](const NameValue& nv, const char* n) { return strcmp(nv.name, n) < 0; });
    return it != std::end(table) && strcmp(it->name, name) == 0 ? it->value : -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One form, in sscanf's notation: 'd' a number, 'a' a name, ' ' any blanks,
// anything else itself. Numbers and names are stored in order.
struct Fields {
    int64_t num[5];
    char name[2][kNameMax + 1];
};

bool scan(const char* s, const char* form, Fields* f)
{
    int ni = 0, ai = 0;
    for (const char* p = form; *p; ++p) {
        if (*p == ' ') {
            while (isSpace(*s)) ++s;
        } else if (*p == 'd') {
            while (isSpace(*s)) ++s;
            if (!isDigit(*s)) return false;
            int64_t v = 0;
            int digits = 0;
            for (; isDigit(*s); ++s)
                if (++digits <= kMaxDigits) v = v * 10 + (*s - '0');
            f->num[ni++] = digits <= kMaxDigits ? v : std::numeric_limits<int64_t>::max();
        } else if (*p == 'a') {
            size_t n = 0;
            for (; isLetter(*s); ++s) {
                if (n == kNameMax) return false;
                f->name[ai][n++] = static_cast<char>(*s | 0x20);
            }
            if (n == 0) return false;
            f->name[ai++][n] = '\0';
        } else if (*p != *s++) {
            return false;
        }
    }
    while (isSpace(*s)) ++s;
    return *s == '\0';
}

// Where each form keeps its fields: indices into Fields::num (day, year,
// hour, minute, second) and Fields::name (month, week day or -1).
struct Form {
    const char* form;
    int day, year, hour, min, sec;
    int mon, wday;
};

// 'd' fields are numbered in order of appearance, 'a' fields likewise.
constexpr Form kForms[] = {
    {"d-a-d d:d:d GMT", 0, 1, 2, 3, 4, 0, -1},      // 06-Nov-94 08:49:37 GMT
    {"d a d d:d:d GMT", 0, 1, 2, 3, 4, 0, -1},      // 06 Nov 1994 08:49:37 GMT
    {"d:d:d GMT d-a-d", 3, 4, 0, 1, 2, 0, -1},      // 08:49:37 GMT 06-Nov-94
    {"d:d:d GMT d a d", 3, 4, 0, 1, 2, 0, -1},      // 08:49:37 GMT 06 Nov 1994
    {"a, d-a-d d:d:d GMT", 0, 1, 2, 3, 4, 1, 0},    // Sunday, 06-Nov-94 08:49:37 GMT
    {"a, d a d d:d:d GMT", 0, 1, 2, 3, 4, 1, 0},    // Sun, 06 Nov 1994 08:49:37 GMT
    {"a a d d:d:d GMT d", 0, 4, 1, 2, 3, 1, 0},     // Sun Nov 6 08:49:37 GMT 1994
};

// Days from 1970-01-01 to the given date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool inRange(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

}  // namespace

time_t tdate_parse(const char* str)
{
    while (*str == ' ' || *str == '\t') ++str;
    Fields f;
    for (const Form& form : kForms) {
        if (!scan(str, form.form, &f)) continue;
        const int mon = lookupName(kMonths, f.name[form.mon]);
        if (mon < 0) continue;
        if (form.wday >= 0 && lookupName(kWdays, f.name[form.wday]) < 0) continue;
        int64_t year = f.num[form.year];
        if (year > 1900)
            year -= 1900;
        else if (year < 70)
            year += 100;
        year += 1900;
        const int64_t day = f.num[form.day], hour = f.num[form.hour], min = f.num[form.min], sec = f.num[form.sec];
        if (!inRange(day, 1, 31) || !inRange(hour, 0, 23) || !inRange(min, 0, 59) || !inRange(sec, 0, 61) ||
            !inRange(year, 1970, 9999))
            return -1;
        const int64_t t = ((daysFromCivil(year, mon + 1, day) * 24 + hour) * 60 + min) * 60 + sec;
        if (t > static_cast<int64_t>(std::numeric_limits<time_t>::max())) return -1;
        return static_cast<time_t>(t);
    }
    return -1;
}
