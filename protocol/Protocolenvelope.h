// The envelope every control-protocol datagram shares, used by the server
// and the client alike: the two accepted Base64 prefixes, the 1500-character
// datagram limit, decoding with the rounding slack, encoding with 1-4
// trailing zero bytes, bounded printing of a JSON reply, the box
// interface's address, the UDP socket both ends open and whom they take
// datagrams from. Pure functions, one ioctl and one socket call: safe from any
// thread.
#pragma once
#include <netinet/in.h>

#include <cstddef>

#include <cjson/cJSON.h>

// Base64 of how a formatted request begins (brace, newline, tab, "request")
// and of how an unformatted one begins ({"request":{).
extern const char g_u8Base64Head[];
extern const char g_u8Base64Head_JsonUnformat[];
constexpr size_t PROTOCOL_PREFIX_LEN = 16;

// Longest datagram, in Base64 characters, either way.
constexpr size_t PROTOCOL_DATAGRAM_MAX = 1500;
// Most bytes one datagram decodes into (1500 characters plus the slack).
constexpr size_t PROTOCOL_DECODED_MAX = (PROTOCOL_DATAGRAM_MAX + 4) / 4 * 3;

// True when the first 16 of `len` characters are one of the two prefixes.
bool protocol_envelope_prefix_ok(const char* pText, size_t len);

// Decodes the text of a datagram (`len` bytes; a NUL byte ends it early) as
// the protocol does: (length + 4) rounded down to a multiple of 4 characters,
// the characters past the text counting as zero bits. `pOut` receives the
// bytes and a terminator. Returns the number of bytes, -1 when `outSize`
// cannot hold them.
int protocol_envelope_decode(const char* pText, size_t len, char* pOut, size_t outSize);

// Room the encoder needs for a text of at most `textMax` characters.
constexpr size_t protocol_envelope_encode_size(size_t textMax) { return (textMax + 4 + 2) / 3 * 4 + 1; }

// Encodes the text and 1 to 4 zero bytes (so that their count is a multiple
// of 4) into terminated Base64. Returns the number of characters, or -1 with
// a message when they would exceed the 1500-character datagram or `outSize`.
int protocol_envelope_encode(const char* pText, char* pOut, size_t outSize);

// Prints `pRoot` formatted into `pOut` (terminated). Returns the length, or -1
// with a message when the text does not fit: a reply is never cut.
int protocol_json_print(const cJSON* pRoot, char* pOut, size_t outSize);

// A UDP socket (close-on-exec) with SO_REUSEADDR, set before any bind, where
// it has an effect. The descriptor, or -1 after perror.
int protocol_udp_socket();

// Whether a datagram from `pFrom` is taken: on the box from any sender, on a
// development machine from loopback only.
bool protocol_sender_allowed(const sockaddr_in* pFrom);

// Reads the IPv4 address of a box interface ("eth0" is the box's link, see
// platform/box_net.h) as dotted text into `pOut`. 0, or -1 with a message.
int getEthIP(const char* pEthName, char* pOut, size_t outSize);
