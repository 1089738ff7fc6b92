// The control protocol's envelope, shared by the server ("protocolServer")
// and the client ("MulticastRecv" and its callers). Pure functions, one ioctl
// on a private socket and the opening of a socket: safe from any thread.
#include "protocol/Protocolenvelope.h"

#include "platform/box_net.h"
#include "protocol/base64.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// Turns request and reply text into Base64 datagrams and back, and supplies the socket helpers
// around that exchange. Outgoing JSON is printed into a caller's buffer, then padded with zero
// bytes and encoded; an incoming datagram can be checked by its first characters before it is
// decoded. The functions share no mutable state, write into buffers the caller owns, and report
// failure as -1, or as false from the two checks.
const char g_u8Base64Head[] = "ewoJInJlcXVlc3Qi";
const char g_u8Base64Head_JsonUnformat[] = "eyJyZXF1ZXN0Ijp7";
static_assert(sizeof g_u8Base64Head - 1 == PROTOCOL_PREFIX_LEN, "prefix length");
static_assert(sizeof g_u8Base64Head_JsonUnformat - 1 == PROTOCOL_PREFIX_LEN, "prefix length");

bool protocol_envelope_prefix_ok(const char* pText, size_t len)
{
    if (pText == nullptr || len < PROTOCOL_PREFIX_LEN) return false;
    return memcmp(pText, g_u8Base64Head, PROTOCOL_PREFIX_LEN) == 0 ||
           memcmp(pText, g_u8Base64Head_JsonUnformat, PROTOCOL_PREFIX_LEN) == 0;
}

int protocol_envelope_decode(const char* pText, size_t len, char* pOut, size_t outSize)
{
    if (pText == nullptr || pOut == nullptr) return -1;
    size_t n = strnlen(pText, len);
    // Rounds up past a full group: 8 characters give 3 groups, the last all zero bytes, and need
    // 10 bytes of output with the terminator. strnlen ends the input at an embedded zero byte.
    size_t groups = (n + 4) / 4;
    if (groups * 3 + 1 > outSize) return -1;
    size_t o = 0;
    for (size_t g = 0; g < groups; ++g) {
        char grp[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < 4 && g * 4 + k < n; ++k) grp[k] = pText[g * 4 + k];
        // Only the last group's "=" shortens it, as when the whole padded
        // text goes through the decoder at once; elsewhere it is zero bits.
        if (g + 1 < groups)
            for (char& c : grp)
                if (c == '=') c = 'A';
        int r = base64_decode_tavik(reinterpret_cast<uint8_t*>(pOut) + o, outSize - 1 - o, grp, 4);
        if (r < 0) return -1;
        o += static_cast<size_t>(r);
    }
    pOut[o] = '\0';
    return static_cast<int>(o);
}

int protocol_envelope_encode(const char* pText, char* pOut, size_t outSize)
{
    if (pText == nullptr || pOut == nullptr || outSize == 0) return -1;
    size_t m = strlen(pText);
    // At least one zero always follows the text: 5 characters become 8 bytes, 8 become 12.
    size_t total = (m + 4) / 4 * 4;  // the text and 1-4 zero bytes
    size_t chars = base64_encoded_size(total);
    if (chars > PROTOCOL_DATAGRAM_MAX || chars + 1 > outSize) {
        printf("ack of %zu characters (%zu in Base64) does not fit a datagram, dropped\n", m, chars);
        pOut[0] = '\0';
        return -1;
    }
    // Whole 3-byte groups straight from the text, then the tail with its zeros.
    size_t bulk = m / 3 * 3;
    // A multiple of 3 bytes encodes without "=", so the tail's Base64 can be appended directly.
    // For 5 characters, 3 bytes go here and 5 into the tail.
    int a = base64_encode_tavik(pOut, outSize - 1, reinterpret_cast<const uint8_t*>(pText), bulk);
    // At most 2 leftover characters and 4 zeros, so 6 of the 8 bytes are used.
    uint8_t tail[8] = {0};
    memcpy(tail, pText + bulk, m - bulk);
    int b = a < 0 ? -1 : base64_encode_tavik(pOut + a, outSize - 1 - a, tail, total - bulk);
    if (b < 0) {
        pOut[0] = '\0';
        return -1;
    }
    pOut[a + b] = '\0';
    return a + b;
}

int protocol_json_print(const cJSON* pRoot, char* pOut, size_t outSize)
{
    if (pOut == nullptr || outSize == 0) return -1;
    pOut[0] = '\0';
    char* text = pRoot ? cJSON_Print(pRoot) : nullptr;
    if (text == nullptr) {
        printf("cJSON_Print err!\n");
        return -1;
    }
    size_t len = strlen(text);
    int s32Ret = -1;
    // Text that does not fit is refused whole, since cut JSON would not parse; pOut stays empty.
    if (len + 1 > outSize) {
        printf("reply of %zu characters does not fit its buffer (%zu), not sent\n", len, outSize);
    } else {
        memcpy(pOut, text, len + 1);
        s32Ret = static_cast<int>(len);
    }
    cJSON_free(text);
    return s32Ret;
}

int protocol_udp_socket()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("socket()");
        return -1;
    }
    int on = 1;
    // Has to be set before the caller binds, or it has no effect on that bind. The caller owns the
    // returned descriptor.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        perror("Setting SO_REUSEADDR error");
        close(fd);
        return -1;
    }
    return fd;
}

bool protocol_sender_allowed(const sockaddr_in* pFrom)
{
    if (box_net_real()) return true;
    return pFrom != nullptr && (ntohl(pFrom->sin_addr.s_addr) >> 24) == 127;
}

int getEthIP(const char* pEthName, char* pOut, size_t outSize)
{
    if (pEthName == nullptr || pOut == nullptr || outSize == 0) return -1;
    pOut[0] = '\0';
    // Serves only as a handle for the ioctl; it is never connected.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printf("socket create failed!/n\n");
        return -1;
    }
    std::string real = box_iface_name(pEthName);
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    // Names are cut to 15 characters, leaving room for the terminator in ifr_name.
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%.15s", real.c_str());
    int s32Ret = ioctl(fd, SIOCGIFADDR, &ifr);
    close(fd);
    if (s32Ret < 0 || ifr.ifr_addr.sa_family != AF_INET) {
        printf("SIOCGIFADDR Failed!/n\n");
        return -1;
    }
    struct sockaddr_in sin;
    memcpy(&sin, &ifr.ifr_addr, sizeof sin);
    char azIp[INET_ADDRSTRLEN] = {0};
    // An address too long for pOut fails with pOut empty instead of being truncated; 16 bytes hold
    // any IPv4 text.
    if (inet_ntop(AF_INET, &sin.sin_addr, azIp, sizeof azIp) == nullptr || strlen(azIp) + 1 > outSize) return -1;
    snprintf(pOut, outSize, "%s", azIp);
    return 0;
}
