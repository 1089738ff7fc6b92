// A thousand idle peers on the upload port cannot take the box down, end to
// end inside tools/netns-run --veth: the box process with the descriptor
// limit of the box (1,024), two encoders on the peer end, more than a
// thousand connections to port 5888 from as many addresses that never send a
// byte,
// held while the source changes and RS-232 asks for the MAC, then released.
// The change is saved, the new source plays, the box lives on.
#include "e2e/veth_box_test.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using e2e::SimEncoder;

namespace {

// More peers than the box has descriptors, whatever it uses itself; those
// it does not take wait in the listen backlog.
constexpr int kPeers = 1100;
constexpr int kBoxDescriptors = 1024;

// Connections to the box's port 5888 from 127.0.<1..>.<1..250>, one each,
// held until release() or the end of the test.
struct HeldPeers {
    std::vector<int> fds;
    ~HeldPeers() { release(); }
    void release()
    {
        for (int fd : fds) close(fd);
        fds.clear();
    }
};

void hold_connections(int n, HeldPeers* pPeers)
{
    std::vector<int>& fds = pPeers->fds;
    for (int i = 0; i < n; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl((127u << 24) | (static_cast<uint32_t>(i / 250 + 1) << 8) | (i % 250 + 1));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5888);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(fd);
            continue;
        }
        fds.push_back(fd);
    }
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

bool eventually(int seconds, const std::function<bool()>& done)
{
    for (int i = 0; i < seconds * 10; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

class IpdecoderIdleClientsTest : public e2e::VethBoxTest {};

}  // namespace

TEST_F(IpdecoderIdleClientsTest, AThousandIdlePeersLeaveTheBoxWorking)
{
    writeFile("/etc/app.ini", "[matrixattr]\nvideomatrixid = 13\n");
    SimEncoder first(m_root, 13, {"--video", "h264", "--size", "320x240", "--mount", "e13"});
    SimEncoder second(m_root, 12, {"--video", "h264", "--size", "320x240", "--mount", "e12"});
    ASSERT_TRUE(first.waitReady(60)) << first.output();
    ASSERT_TRUE(second.waitReady(60)) << second.output();
    PtyPair rs232("/dev/ttyAMA1");
    ASSERT_TRUE(rs232.ok());
    {
        // The box's own limit; this process holds the peers' ends.
        rlimit saved{};
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit box = saved;
        box.rlim_cur = kBoxDescriptors;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &box), 0);
        startBox(false);
        setrlimit(RLIMIT_NOFILE, &saved);
    }
    ASSERT_TRUE(eventually(20, [&] { return streamUnits() > 0; })) << boxLog();
    ASSERT_TRUE(rs232.write("GET MAC\r"));
    const std::string mac = reply(rs232, 5000);
    ASSERT_EQ(mac.rfind("[SUCCESS]MAC is ", 0), 0u) << mac;

    HeldPeers peers;
    hold_connections(kPeers, &peers);
    EXPECT_EQ(peers.fds.size(), static_cast<size_t>(kPeers));
    // While they are held (and the box has had time to take what it would
    // take): the source changes (a setting saved) and the MAC is read.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    matrixSet(12);
    ASSERT_TRUE(rs232.write("GET MAC\r"));
    EXPECT_EQ(reply(rs232, 5000), mac);
    eventually(6, [&] { return readFile("/etc/app.ini").find("\nvideomatrixid = 12\n") != std::string::npos; });
    peers.release();

    EXPECT_TRUE(eventually(10, [&] {
        return readFile("/etc/app.ini").find("\nvideomatrixid = 12\n") != std::string::npos;
    })) << readFile("/etc/app.ini");
    // The new source plays: units after its URL was taken.
    ASSERT_TRUE(eventually(20, [&] { return boxLog().find("/e12\n") != std::string::npos; })) << boxLog();
    const size_t units = streamUnits();
    EXPECT_TRUE(eventually(20, [&] { return streamUnits() > units; })) << boxLog();
    const std::string log = boxLog();
    EXPECT_LE(count(log, "client-accept() error"), 1u);
    stopBox();
}
