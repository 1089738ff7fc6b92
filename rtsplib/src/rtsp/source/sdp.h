// Session description (SDP text) of a DESCRIBE reply, parsed once into an
// immutable object: one private copy of the text, every field a view into it.
// Built and read by the stream connection thread; no shared state.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

struct sdp_t;

enum {
    SDP_M_MEDIA_AUDIO = 1001,
    SDP_M_MEDIA_VIDEO = 1002,
    SDP_M_MEDIA_TEXT = 1003,
    SDP_M_MEDIA_APPLICATION = 1004,
    SDP_M_MEDIA_MESSAGE = 1005,
};

enum {
    SDP_NETWORK_UNKNOWN = 0,
    SDP_NETWORK_IN = 1,
};

enum {
    SDP_ADDRESS_UNKNOWN = 0,
    SDP_ADDRESS_IP4 = 1,
    SDP_ADDRESS_IP6 = 2,
};

// Parses `length` bytes of `text` (a NUL ends the text early). The end of the
// text ends the last line; a blank line ends the description. None for a
// line without '=', a line end other than CRLF/LF, a first character that is
// not a lower-case letter, a malformed media line, or a lack of memory.
sdp_t* sdp_parse(const char* text, size_t length);
sdp_t* sdp_parse(const char* text);
void sdp_destroy(sdp_t* sdp);

// The number a media type name stands for (SDP_M_MEDIA_*), or its value read
// as a number when it is none of them.
int sdp_media_format_value(std::string_view type);

// Session level.
int sdp_version_get(const sdp_t* sdp);
// 0 with the six words of "o=", or -1 when the description has none.
int sdp_origin_get(const sdp_t* sdp, std::string_view* username, std::string_view* session,
                   std::string_view* version, std::string_view* network, std::string_view* addrtype,
                   std::string_view* address);
int sdp_origin_get_network(const sdp_t* sdp);  // SDP_NETWORK_*
int sdp_origin_get_addrtype(const sdp_t* sdp); // SDP_ADDRESS_*
std::string_view sdp_session_get_name(const sdp_t* sdp);
std::string_view sdp_session_get_information(const sdp_t* sdp);
std::string_view sdp_uri_get(const sdp_t* sdp);
int sdp_email_count(const sdp_t* sdp);
std::string_view sdp_email_get(const sdp_t* sdp, int idx);
int sdp_phone_count(const sdp_t* sdp);
std::string_view sdp_phone_get(const sdp_t* sdp, int idx);
// 0 with the session's "c=" fields, or -1 when it has none.
int sdp_connection_get(const sdp_t* sdp, std::string_view* network, std::string_view* addrtype,
                       std::string_view* address);
std::string_view sdp_connection_get_address(const sdp_t* sdp);
int sdp_connection_get_network(const sdp_t* sdp);
int sdp_connection_get_addrtype(const sdp_t* sdp);
int sdp_bandwidth_count(const sdp_t* sdp);
std::string_view sdp_bandwidth_get_type(const sdp_t* sdp, int idx);
int sdp_bandwidth_get_value(const sdp_t* sdp, int idx);
int sdp_timing_count(const sdp_t* sdp);
int sdp_attribute_count(const sdp_t* sdp);
// 0 with name and value of attribute `idx` (the value empty for a flag), or -1.
int sdp_attribute_get(const sdp_t* sdp, int idx, std::string_view* name, std::string_view* value);
// Value of the first session attribute named `name` (case-sensitive), or none.
std::optional<std::string_view> sdp_attribute_find(const sdp_t* sdp, std::string_view name);
// Calls `onattr` with every session attribute (only those named `name`
// unless it is empty); a nonzero result stops the walk and is returned.
using sdp_attr_fn = int (*)(void* param, std::string_view name, std::string_view value);
int sdp_attribute_list(const sdp_t* sdp, std::string_view name, sdp_attr_fn onattr, void* param);

// Media level; `media` counts from 0. Out-of-range indexes give empty
// results (-1 where a number is returned).
int sdp_media_count(const sdp_t* sdp);
std::string_view sdp_media_type(const sdp_t* sdp, int media);
// Writes the port and, when the line gives one, the port count; returns how
// many of the two it wrote (1 or 2), or -1.
int sdp_media_port(const sdp_t* sdp, int media, int port[2]);
std::string_view sdp_media_proto(const sdp_t* sdp, int media);
// Writes at most `count` payload numbers (-1 for a format that is not a
// number) and returns how many formats the media line has.
int sdp_media_formats(const sdp_t* sdp, int media, int* formats, int count);
// The media's own connection, else the session's.
std::string_view sdp_media_get_connection_address(const sdp_t* sdp, int media);
int sdp_media_get_connection_network(const sdp_t* sdp, int media);
int sdp_media_get_connection_addrtype(const sdp_t* sdp, int media);
int sdp_media_bandwidth_count(const sdp_t* sdp, int media);
std::string_view sdp_media_bandwidth_get_type(const sdp_t* sdp, int media, int idx);
int sdp_media_bandwidth_get_value(const sdp_t* sdp, int media, int idx);
std::optional<std::string_view> sdp_media_attribute_find(const sdp_t* sdp, int media, std::string_view name);
int sdp_media_attribute_list(const sdp_t* sdp, int media, std::string_view name, sdp_attr_fn onattr,
                             void* param);
