// A UDP peer for tests that talk to the box over real sockets: opened in the
// test's namespace or, through setns on a helper thread, in the peer
// namespace of tools/netns-run --veth. Base64 here is mbedTLS's, independent
// of the box's own. Used from the test's thread only.
#pragma once
#include <netinet/in.h>

#include <string>

class NetPeer {
public:
    // A UDP socket bound to any address and `port` (0: any port) whose
    // multicast leaves through `ifaceAddr`; in the namespace file `netns`
    // when given. ok() tells whether everything worked.
    NetPeer(const std::string& ifaceAddr, int port = 0, const char* netns = nullptr);
    ~NetPeer();
    NetPeer(const NetPeer&) = delete;
    NetPeer& operator=(const NetPeer&) = delete;

    bool ok() const { return m_fd >= 0; }
    int port() const;
    // Joins `group` on the peer's interface address.
    bool join(const std::string& group);
    bool sendRaw(const std::string& addr, int port, const std::string& bytes);
    // Sends the Base64 of `json`.
    bool sendJson(const std::string& addr, int port, const std::string& json);
    // Waits at most `timeoutMs` for one datagram; false on time-out.
    bool recv(std::string* pBytes, int timeoutMs, sockaddr_in* pFrom = nullptr);
    // True when a datagram is waiting right now.
    bool pending();

private:
    int m_fd = -1;
    std::string m_addr;
};

std::string peer_base64_encode(const std::string& bytes);
// False when the text is not valid Base64.
bool peer_base64_decode(const std::string& text, std::string* pBytes);
// The namespace of the peer end (tools/netns-run --veth), or nullptr.
const char* peer_netns();
