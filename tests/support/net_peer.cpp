// UDP peer of the network tests; Base64 through mbedTLS.
#include "net_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <mbedtls/base64.h>

namespace {

// Returns the new socket, which the caller must close, or -1 when opening the namespace file,
// entering it or creating the socket fails.
int open_udp(const char* netns)
{
    if (netns == nullptr) return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A socket belongs to the namespace it was created in: make it on a
    // thread that enters the peer namespace, then use it from anywhere.
    int fd = -1;
    // setns() with CLONE_NEWNET moves only the calling thread, so the caller's own namespace stays
    // as it was and the change ends with this thread.
    std::thread t([&] {
        int ns = open(netns, O_RDONLY | O_CLOEXEC);
        if (ns < 0) return;
        if (setns(ns, CLONE_NEWNET) == 0) fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        close(ns);
    });
    // The lambda writes fd by reference, so it may be read only after the join.
    t.join();
    return fd;
}

}  // namespace

// m_fd is set only once every step has succeeded; a failure on the way closes the socket and
// leaves -1, which ok() reports.
NetPeer::NetPeer(const std::string& ifaceAddr, int port, const char* netns) : m_addr(ifaceAddr)
{
    int fd = open_udp(netns);
    if (fd < 0) return;
    int on = 1;
    // Has to come before bind(), which is where address reuse is decided.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(port));
    in_addr ifAddr{};
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        inet_pton(AF_INET, ifaceAddr.c_str(), &ifAddr) != 1 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifAddr, sizeof ifAddr) != 0) {
        close(fd);
        return;
    }
    m_fd = fd;
}

NetPeer::~NetPeer()
{
    if (m_fd >= 0) close(m_fd);
}

// Asks the kernel for the bound port, so a peer constructed with port 0 learns the number it was
// given. Returns -1 without a socket.
int NetPeer::port() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
    return ntohs(a.sin_port);
}

bool NetPeer::join(const std::string& group)
{
    ip_mreq m{};
    if (inet_pton(AF_INET, group.c_str(), &m.imr_multiaddr) != 1 ||
        inet_pton(AF_INET, m_addr.c_str(), &m.imr_interface) != 1)
        return false;
    return setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
}

// `addr` must be a numeric IPv4 address, as inet_pton() resolves no names. Empty `bytes` still
// send a datagram, and 0 == 0 counts as success.
bool NetPeer::sendRaw(const std::string& addr, int port, const std::string& bytes)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, addr.c_str(), &to.sin_addr) != 1) return false;
    return sendto(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
}

bool NetPeer::sendJson(const std::string& addr, int port, const std::string& json)
{
    return sendRaw(addr, port, peer_base64_encode(json));
}

// A failed poll() also gives false, and a negative time-out waits without limit. With a null
// `pBytes` the datagram is still consumed.
bool NetPeer::recv(std::string* pBytes, int timeoutMs, sockaddr_in* pFrom)
{
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    // Larger than the biggest IPv4 UDP payload (65507 bytes), so no datagram is cut.
    std::vector<char> buf(65536);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(m_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return false;
    if (pBytes) pBytes->assign(buf.data(), static_cast<size_t>(n));
    if (pFrom) *pFrom = from;
    return true;
}

// Leaves the datagram queued for recv().
bool NetPeer::pending()
{
    pollfd p{m_fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

std::string peer_base64_encode(const std::string& bytes)
{
    size_t olen = 0;
    // With no buffer this call only stores the needed size, terminator included: 3 input bytes
    // give 5. The second call then sets olen to 4, the text alone.
    mbedtls_base64_encode(nullptr, 0, &olen, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::vector<unsigned char> out(olen + 1);
    if (mbedtls_base64_encode(out.data(), out.size(), &olen, reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size()) != 0)
        return std::string();
    return std::string(reinterpret_cast<char*>(out.data()), olen);
}

bool peer_base64_decode(const std::string& text, std::string* pBytes)
{
    size_t olen = 0;
    // Decoded data is never longer than its text, and the extra bytes keep the buffer non-empty
    // for an empty text.
    std::vector<unsigned char> out(text.size() + 3);
    if (mbedtls_base64_decode(out.data(), out.size(), &olen, reinterpret_cast<const unsigned char*>(text.data()),
                              text.size()) != 0)
        return false;
    pBytes->assign(reinterpret_cast<char*>(out.data()), olen);
    return true;
}

// An empty variable counts as unset, so the result can go straight to NetPeer, where nullptr means
// the current namespace. The string belongs to the environment.
const char* peer_netns()
{
    const char* ns = getenv("BOX_PEER_NETNS");
    return (ns != nullptr && ns[0] != '\0') ? ns : nullptr;
}
