// Fuzz target: path cleaning on any text. A result that is accepted never
// begins with '/' or "../", is never "..", and never holds "/../".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webserver/libhttpd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 50100) return 0;
    std::string f(reinterpret_cast<const char*>(data), size);
    if (!httpd_clean_path(&f)) return 0;
    if (f.empty() || f[0] == '/' || f == ".." || f.compare(0, 3, "../") == 0 || f.find("/../") != std::string::npos)
        abort();
    return 0;
}
