// Fuzz target: any text against the web server's fixed patterns (the CGI
// pattern, the user-agent test and the test password file's patterns).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webserver/match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 50100) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const char* const kPatterns[] = {"cgi-bin/**", "**MSIE**", "private/**", "scripts/**",
                                            "*.html|*.htm", "a?c*|**/x/*"};
    for (const char* p : kPatterns) {
        const int r = match(p, text.c_str());
        if (r != 0 && r != 1) abort();
    }
    // The prefix pattern agrees with a plain comparison.
    const bool cgi = text.compare(0, 8, "cgi-bin/") == 0 && text.find('\0') == std::string::npos;
    if (match("cgi-bin/**", text.c_str()) != (cgi ? 1 : 0) && text.find('\0') == std::string::npos) abort();
    return 0;
}
