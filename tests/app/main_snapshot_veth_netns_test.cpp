// The snapshot server thread on its real port 6888 inside tools/netns-run
// --veth: tools/snap-get on the peer end fetches and decrypts a picture that
// ffmpeg made, as a controller would; the bound address with and without a
// real link; a port already taken. The server thread runs in this process
// (the whole box would remove the file with its idle picture).
#include "support/box_fixture.h"
#include "support/run_command.h"
#include "support/net_peer.h"

#include "app/main_snapshot.h"
#include "platform/box_net.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

const char* const kBoxAddr = "169.254.100.1";

// Local addresses bound to UDP port 6888, as /proc/net/udp shows them.
std::vector<std::string> udp_6888_binds()
{
    std::vector<std::string> out;
    std::ifstream f("/proc/net/udp");
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream ls(line);
        std::string sl, local;
        ls >> sl >> local;
        if (local.size() > 5 && local.substr(local.size() - 5) == ":1AE8") out.push_back(local.substr(0, 8));
    }
    return out;
}

class SnapServerVethTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        if (!box_net_real() || peer_netns() == nullptr) GTEST_SKIP() << "runs inside tools/netns-run --veth";
        BoxRootTest::SetUp();
    }
    void TearDown() override
    {
        MAIN_UDPServer_Stop();
        setenv("BOX_NET_REAL", "1", 1);
        if (!IsSkipped()) BoxRootTest::TearDown();
    }
    // Waits until the server thread has bound its port.
    static bool bound()
    {
        for (int i = 0; i < 100; ++i) {
            if (!udp_6888_binds().empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

TEST_F(SnapServerVethTest, SnapGetOnThePeerEndWritesThePicture)
{
    const std::string pic = real("/tmp/snap.jpg");
    ASSERT_EQ(system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=240x240 -frames:v 1 "
                      "-pix_fmt yuvj420p '" + pic + "'").c_str()),
              0);
    std::ifstream f(pic, std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(jpeg.size(), 128u);
    ASSERT_EQ(MAIN_UDPServer_Start(), 0);
    ASSERT_TRUE(bound());
    EXPECT_EQ(udp_6888_binds(), std::vector<std::string>{"00000000"}) << "every address with a real link";

    const std::string out = m_root + "/got.jpg";
    const std::string msg = run_command(std::string("nsenter --net=") + peer_netns() + " " + BOX_SOURCE_DIR +
                                "/tools/snap-get " + kBoxAddr + " " + out + " 2>&1");
    std::ifstream g(out, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, jpeg) << msg;
    EXPECT_EQ(run_command("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + out + "'"),
              "240,240\n");

    // Two requests from the peer end: the same datagram twice (no chained vector).
    NetPeer peer(getenv("BOX_PEER_ADDR") ? getenv("BOX_PEER_ADDR") : "169.254.100.2", 0, peer_netns());
    ASSERT_TRUE(peer.ok());
    std::string a, b;
    ASSERT_TRUE(peer.sendRaw(kBoxAddr, MAIN_SNAP_UDP_PORT, "ss get snap!"));
    ASSERT_TRUE(peer.recv(&a, 2000));
    ASSERT_TRUE(peer.sendRaw(kBoxAddr, MAIN_SNAP_UDP_PORT, "please ss get snap!"));
    ASSERT_TRUE(peer.recv(&b, 2000));
    EXPECT_EQ(a.size(), 12 + 144 + jpeg.size() - 128);
    EXPECT_EQ(a, b);
    // Only the first 2048 bytes of a datagram are read and searched.
    ASSERT_TRUE(peer.sendRaw(kBoxAddr, MAIN_SNAP_UDP_PORT, std::string(2040, 'x') + "ss get snap!"));
    EXPECT_FALSE(peer.recv(&b, 500));
}

TEST_F(SnapServerVethTest, WithoutARealLinkOnlyLoopbackIsBound)
{
    setenv("BOX_NET_REAL", "0", 1);
    ASSERT_EQ(MAIN_UDPServer_Start(), 0);
    ASSERT_TRUE(bound());
    EXPECT_EQ(udp_6888_binds(), std::vector<std::string>{"0100007F"});
}

TEST_F(SnapServerVethTest, APortAlreadyTakenEndsTheServer)
{
    int taken = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(MAIN_SNAP_UDP_PORT);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    StdoutCapture out;
    ASSERT_EQ(MAIN_UDPServer_Start(), 0);
    MAIN_UDPServer_Stop();
    EXPECT_EQ(out.text(), "bind,Address already in use\n");
    close(taken);
}

}  // namespace
