// Fuzz target: RTSP parser fed a whole input, message after message, in
// either mode, with a small size limit; every getter is read back.
#include "rtsplib/src/rtsp/source/rtsp-parser.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Also runs on a parser that holds no complete message, so each text is tested for null before its
// length is taken. The volatile sink keeps the reads from being optimized away.
static void readAll(const rtsp_parser_t* p)
{
    volatile size_t sink = 0;
    int major, minor;
    rtsp_get_version(p, &major, &minor);
    if (const char* s = rtsp_get_status_reason(p)) sink += strlen(s);
    if (const char* s = rtsp_get_request_method(p)) sink += strlen(s);
    if (const char* s = rtsp_get_request_uri(p)) sink += strlen(s);
    const int64_t len = rtsp_get_content_length(p);
    if (const char* c = static_cast<const char*>(rtsp_get_content(p))) {
        for (int64_t i = 0; i < len; i++) sink += static_cast<unsigned char>(c[i]);
    }
    for (int i = 0; i < rtsp_get_header_count(p); i++) {
        const char* name;
        const char* value;
        if (rtsp_get_header(p, i, &name, &value) != 0) abort();
        sink += strlen(name) + strlen(value);
    }
    int v;
    rtsp_get_header_by_name2(p, "CSeq", &v);
    for (const char* s : {rtsp_get_content_encoding(p), rtsp_get_transfer_encoding(p), rtsp_get_cookie(p),
                          rtsp_get_location(p), rtsp_get_header_by_name(p, "Session")})
        if (s) sink += strlen(s);
    (void)sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    rtsp_parser_t* p = rtsp_parser_create(data[0] & 1);
    // Bit 0 chose the mode; the other seven bits set the limit, from 256 to 256 + 64 * 127 = 8384
    // bytes.
    rtsp_set_max_size(p, 256 + 64 * static_cast<size_t>(data[0] >> 1));
    const uint8_t* in = data + 1;
    size_t left = size - 1;
    while (left > 0) {
        // Goes in as the bytes offered and comes back as the bytes not taken.
        size_t n = left;
        const int r = rtsp_parser_input(p, in, &n);
        if (n > left) abort();
        if (r == RTSP_PARSER_MORE) {
            if (n != 0) abort();
            break;
        }
        if (r == RTSP_PARSER_DONE) readAll(p);
        if (r != RTSP_PARSER_DONE && r != RTSP_PARSER_BAD && r != RTSP_PARSER_NOMEM) abort();
        // Go on behind the message; after an error skip the byte it stopped at.
        const size_t taken = left - n;
        // With left 10 and n 4 the step is 6. With n equal to left nothing was taken, and the step
        // of 1 keeps the loop from running forever.
        const size_t step = taken ? taken : 1;
        in += step;
        left -= step;
        rtsp_parser_clear(p);
    }
    // After MORE this reads a message that stopped halfway, otherwise a parser just cleared.
    readAll(p);
    rtsp_parser_destroy(p);
    return 0;
}
