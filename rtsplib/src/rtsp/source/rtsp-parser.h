// Incremental parser of RTSP/1.0 messages (replies, or requests in mode 1):
// fed the bytes of one connection in any split, it takes one whole message at
// a time and gives its start line, headers and body. One parser belongs to
// the thread that feeds it.
#pragma once
#include <cstddef>
#include <cstdint>

struct rtsp_parser_t;

enum {
    RTSP_PARSER_DONE = 0,     // a whole message is buffered
    RTSP_PARSER_MORE = 1,     // more input is needed
    RTSP_PARSER_BAD = -1,     // malformed message
    RTSP_PARSER_NOMEM = 12,   // beyond the size limit, or the buffer could not grow
    RTSP_PARSER_MAX_SIZE_DEFAULT = 1024 * 1024,
};

rtsp_parser_t* rtsp_parser_create(int mode); // 1 requests, anything else replies
void rtsp_parser_destroy(rtsp_parser_t* parser);
// Forgets the message: back to the start with an empty buffer and table.
void rtsp_parser_clear(rtsp_parser_t* parser);

// Takes input up to the end of one message. On return `*bytes` holds the
// number of bytes NOT taken (those after the message's end), which belong to
// what follows and stay with the caller. An interleaved '$' frame in front of
// a message is taken and dropped whole (4 + its length). After 0, -1 or 12
// nothing more is taken until rtsp_parser_clear. Returns RTSP_PARSER_*.
int rtsp_parser_input(rtsp_parser_t* parser, const void* data, size_t* bytes);

// Limit of one message, header table included (default 1 MiB); exceeding it
// gives RTSP_PARSER_NOMEM. 0, or -1 for a limit of 0.
size_t rtsp_get_max_size(const rtsp_parser_t* parser);
int rtsp_set_max_size(rtsp_parser_t* parser, size_t bytes);

// Getters of the buffered message. Texts live until the next clear or input.
int rtsp_get_version(const rtsp_parser_t* parser, int* major, int* minor);
int rtsp_get_status_code(const rtsp_parser_t* parser);
const char* rtsp_get_status_reason(const rtsp_parser_t* parser);
const char* rtsp_get_request_method(const rtsp_parser_t* parser);
const char* rtsp_get_request_uri(const rtsp_parser_t* parser);
const void* rtsp_get_content(const rtsp_parser_t* parser); // NUL-terminated
// The Content-Length given, or the body bytes buffered when none was given.
int64_t rtsp_get_content_length(const rtsp_parser_t* parser);
int rtsp_get_header_count(const rtsp_parser_t* parser);
// 0, or 22 (EINVAL) for an index out of range.
int rtsp_get_header(const rtsp_parser_t* parser, int index, const char** name, const char** value);
// First header of that name (case-insensitive); its value, or none.
const char* rtsp_get_header_by_name(const rtsp_parser_t* parser, const char* name);
// The same value as a decimal integer: 0, or -1 when absent or not a number.
int rtsp_get_header_by_name2(const rtsp_parser_t* parser, const char* name, int* value);
int rtsp_get_connection(const rtsp_parser_t* parser); // 1 for "Connection: close"
const char* rtsp_get_content_encoding(const rtsp_parser_t* parser);
const char* rtsp_get_transfer_encoding(const rtsp_parser_t* parser);
const char* rtsp_get_cookie(const rtsp_parser_t* parser);
const char* rtsp_get_location(const rtsp_parser_t* parser);
