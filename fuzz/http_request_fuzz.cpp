// Fuzz target: request bytes, cut into pieces (fuzz_split.h), through the
// scanner and the parser as the server reads them; the status must be one
// the server sends.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_split.h"
#include "webserver/libhttpd.h"
#include "webserver/webd_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first call and reused by later inputs, whereas the connection below is new each
    // time.
    static httpd_server hs = [] {
        webd_log_set_sink([](int, const std::string&) {});
        httpd_server s;
        s.cwd = "/nonexistent-web-root/";
        return s;
    }();
    if (size < 1) return 0;
    // Zero to seven size bytes follow: a first byte of 10 gives two, so the request starts at
    // offset 3.
    const size_t nsizes = data[0] % 8;
    if (1 + nsizes > size) return 0;
    const uint8_t* bytes = data + 1 + nsizes;
    const size_t total = size - 1 - nsizes;
    httpd_conn hc;
    httpd_init_conn(&hc, &hs, -1, nullptr, nullptr);
    int gr = GR_NO_REQUEST;
    size_t off = 0;
    for (size_t piece : fuzzPieces(data + 1, nsizes, total)) {
        // Cut to the room left in the read buffer; off advances by the bytes copied, so later
        // pieces continue there and stay inside the input.
        const size_t n = std::min(piece, hc.read_size - hc.read_idx);
        memcpy(&hc.read_buf[hc.read_idx], bytes + off, n);
        hc.read_idx += n;
        off += n;
        gr = httpd_got_request(&hc);
        if (gr != GR_NO_REQUEST) break;
    }
    // An incomplete or rejected request ends here, because the parser needs a whole one.
    if (gr != GR_GOT_REQUEST) return 0;
    if (httpd_parse_request(&hc) == 0) {
        // An accepted path must be non-empty and relative.
        if (hc.origfilename.empty() || hc.origfilename[0] == '/') abort();
    } else {
        static const int kStatuses[] = {400, 403, 413, 500, 501};
        bool known = false;
        for (int s : kStatuses) known = known || hc.status == s;
        if (!known) abort();
    }
    return 0;
}
