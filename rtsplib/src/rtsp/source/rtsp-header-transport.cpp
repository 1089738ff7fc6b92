// Parser of the Transport header of a SETUP reply: lower transport, unicast
// or multicast, addresses, ports, interleaved channels, ttl and ssrc. Pure;
// safe from any thread.
#include "rtsplib/src/rtsp/source/rtsp-header-transport.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <string_view>

namespace {

using sv = std::string_view;

bool same(sv a, const char* b) { return strlen(b) == a.size() && strncasecmp(a.data(), b, a.size()) == 0; }

// Decimal number of at most `max`, the whole of `v`.
bool readNumber(sv v, unsigned max, unsigned* out)
{
    if (v.empty() || v.size() > 10) return false;
    unsigned long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > max) return false;
    *out = static_cast<unsigned>(n);
    return true;
}

// "a-b" or "a"; a single number stands for the pair around it.
bool readPair(sv v, unsigned max, unsigned* a, unsigned* b, bool evenPair)
{
    const size_t dash = v.find('-');
    if (dash == sv::npos) {
        if (!readNumber(v, max, a)) return false;
        if (evenPair) {
            *a &= ~1u;
            *b = *a | 1u;
        } else {
            *b = *a + 1;
            if (*b > max) return false;
        }
        return true;
    }
    return readNumber(v.substr(0, dash), max, a) && readNumber(v.substr(dash + 1), max, b);
}

bool readText(sv v, char* out)
{
    if (v.size() > RTSP_TRANSPORT_ADDRESS_MAX) return false;
    if (!v.empty()) memcpy(out, v.data(), v.size());
    out[v.size()] = '\0';
    return true;
}

sv unquote(sv v)
{
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
    return v;
}

bool readSsrc(sv v, uint32_t* out)
{
    if (v.empty() || v.size() > 8) return false;
    uint32_t n = 0;
    for (char c : v) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        n = (n << 4) | static_cast<uint32_t>(d);
    }
    *out = n;
    return true;
}

// A group address (224.0.0.0/4 or ff00::/8).
bool isGroup(const char* address)
{
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, address, &v4) == 1) return (ntohl(v4.s_addr) >> 28) == 0xE;
    if (inet_pton(AF_INET6, address, &v6) == 1) return v6.s6_addr[0] == 0xFF;
    return false;
}

} // namespace

int rtsp_header_transport(const char* value, rtsp_header_transport_t* t)
{
    if (!value || !t) return -1;
    rtsp_header_transport_t r{};
    r.transport = RTSP_TRANSPORT_RTP_UDP;
    r.interleaved1 = r.interleaved2 = -1;
    sv ssrc;
    bool haveSsrc = false;
    bool multicastOnly = false, unicastOnly = false; // fields seen, checked once the whole value is read
    int cast = -1; // the last of "unicast" (0) or "multicast" (1), -1 for neither

    const char* p = value;
    for (;;) {
        const size_t n = strcspn(p, ",;\r\n");
        sv token(p, n);
        while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
        while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
        const size_t eq = token.find('=');
        const sv name = token.substr(0, eq);
        const sv arg = eq == sv::npos ? sv() : token.substr(eq + 1);
        unsigned a, b;

        if (same(token, "RTP/AVP") || same(token, "RTP/AVP/UDP")) {
            r.transport = RTSP_TRANSPORT_RTP_UDP;
        } else if (same(token, "RTP/AVP/TCP")) {
            r.transport = RTSP_TRANSPORT_RTP_TCP;
        } else if (same(token, "RAW/RAW/UDP")) {
            r.transport = RTSP_TRANSPORT_RAW;
        } else if (same(token, "unicast")) {
            cast = 0;
        } else if (same(token, "multicast")) {
            cast = 1;
        } else if (same(token, "append")) {
            r.append = 1;
        } else if (eq == sv::npos) {
            // other flags are skipped
        } else if (same(name, "destination")) {
            if (!readText(arg, r.destination)) return -1;
        } else if (same(name, "source")) {
            if (!readText(arg, r.source)) return -1;
        } else if (same(name, "mode")) {
            const sv m = unquote(arg);
            if (same(m, "PLAY"))
                r.mode = RTSP_TRANSPORT_PLAY;
            else if (same(m, "RECORD"))
                r.mode = RTSP_TRANSPORT_RECORD;
        } else if (same(name, "interleaved")) {
            if (!readPair(arg, 255, &a, &b, false)) return -1;
            r.interleaved1 = static_cast<int>(a);
            r.interleaved2 = static_cast<int>(b);
        } else if (same(name, "ttl")) {
            if (!readNumber(arg, 255, &a)) return -1;
            multicastOnly = true;
            r.ttl = static_cast<int>(a);
        } else if (same(name, "layers")) {
            if (!readNumber(arg, 255, &a)) return -1;
            r.layers = static_cast<int>(a);
        } else if (same(name, "port")) {
            if (!readPair(arg, 65535, &a, &b, true)) return -1;
            multicastOnly = true;
            r.port1 = static_cast<uint16_t>(a);
            r.port2 = static_cast<uint16_t>(b);
        } else if (same(name, "client_port")) {
            if (!readPair(arg, 65535, &a, &b, true)) return -1;
            unicastOnly = true;
            r.client_port1 = static_cast<uint16_t>(a);
            r.client_port2 = static_cast<uint16_t>(b);
        } else if (same(name, "server_port")) {
            if (!readPair(arg, 65535, &a, &b, true)) return -1;
            unicastOnly = true;
            r.server_port1 = static_cast<uint16_t>(a);
            r.server_port2 = static_cast<uint16_t>(b);
        } else if (same(name, "ssrc")) {
            ssrc = arg;
            haveSsrc = true;
        }

        const char end = p[n];
        if (end == '\0' || end == '\r' || end == '\n') break;
        p += n + 1;
    }
    // Without either word multicast is the default, but servers leave the
    // word out of unicast replies too: what the reply holds decides. Over
    // TCP, with interleaved channels, unicast ports or a destination that is
    // no group it is unicast; otherwise (a group, or only port and ttl)
    // multicast.
    if (cast < 0)
        cast = r.transport == RTSP_TRANSPORT_RTP_TCP || r.interleaved1 >= 0 || unicastOnly ||
                       (r.destination[0] && !isGroup(r.destination))
                   ? 0
                   : 1;
    r.multicast = cast;
    if (r.multicast ? unicastOnly : multicastOnly) return -1;
    // ssrc means something only for unicast; a malformed one is ignored.
    if (haveSsrc && !r.multicast && readSsrc(ssrc, &r.ssrc)) r.has_ssrc = 1;
    *t = r;
    return 0;
}
