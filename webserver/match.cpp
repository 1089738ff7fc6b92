// Pattern match: each alternative against the whole string; a run ('*' or
// "**") tries its longest length first. Pure; any thread.
#include "match.h"

#include <cstring>

namespace {

int match_one(const char* p, int pl, const char* s)
{
    for (; pl > 0; ++p, --pl, ++s) {
        if (*p == '?') {
            if (*s == '\0') return 0;
        } else if (*p == '*') {
            // The length test keeps the look at p[1] inside this alternative, which ends at `pl`
            // and not at a terminator.
            const bool any = pl > 1 && p[1] == '*';
            const int skip = any ? 2 : 1;
            p += skip;
            pl -= skip;
            const size_t run = any ? strlen(s) : strcspn(s, "/");
            // Counts down from `run` to 0 inclusive: "*.js" on "a.js" has a run of 4, fails at
            // offsets 4, 3 and 2, then matches at 1.
            for (size_t i = run + 1; i-- > 0;)
                if (match_one(p, pl, s + i)) return 1;
            return 0;
        } else if (*p != *s) {
            // Also stops at the string's terminator, which no pattern byte equals, so `s` never
            // moves past it.
            return 0;
        }
    }
    return *s == '\0';
}

}  // namespace

int match(const char* pattern, const char* string)
{
    for (;;) {
        const char* or_clause = strchr(pattern, '|');
        const int pl = or_clause ? static_cast<int>(or_clause - pattern) : static_cast<int>(strlen(pattern));
        if (match_one(pattern, pl, string)) return 1;
        if (!or_clause) return 0;
        pattern = or_clause + 1;
    }
}
