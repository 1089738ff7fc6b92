// The box's serial and IR tunnels end to end inside tools/netns-run --veth:
// the box process with its user RS-232 port and board link on
// pseudo-terminals the test holds, two simulated encoders with their tunnel
// ports on the peer end (encoder 8 on a second address), routing changed
// with tools/ctl.
#include "e2e/veth_box_test.h"
#include "pty_pair.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using e2e::peer_netns;
using e2e::SimEncoder;

namespace {

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// An IR frame: 0x0000, 0xFFFF, its length, then the data (little-endian words).
std::string irFrame(const std::string& data)
{
    const size_t len = data.size() + 6;
    return std::string("\x00\x00\xff\xff", 4) + static_cast<char>(len & 0xff) + static_cast<char>(len >> 8) + data;
}

class IpdecoderTunnelsTest : public e2e::VethBoxTest {
protected:
    // The tunnel events of one encoder's log for one port: "open", "close",
    // and "recv <hex>" per delivery.
    std::vector<std::string> events(const std::string& log, int port)
    {
        std::vector<std::string> out;
        std::ifstream in(log);
        const std::string tag = "{\"tunnel\": " + std::to_string(port) + ", \"event\": \"";
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(tag, 0) != 0) continue;
            const std::string ev = line.substr(tag.size(), line.find('"', tag.size()) - tag.size());
            const size_t at = line.find("\"hex\": \"");
            out.push_back(at == std::string::npos ? ev : ev + " " + line.substr(at + 8, line.find('"', at + 8) - at - 8));
        }
        return out;
    }
    // Every byte the encoder received on the port, as hex.
    std::string received(const std::string& log, int port)
    {
        std::string all;
        for (const std::string& e : events(log, port))
            if (e.rfind("recv ", 0) == 0) all += e.substr(5);
        return all;
    }
    bool waitFor(const std::function<bool()>& pred, int ms)
    {
        for (int i = 0; i < ms / 50; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return pred();
    }
    int count(const std::string& log, int port, const std::string& ev)
    {
        int n = 0;
        for (const std::string& e : events(log, port)) n += e == ev;
        return n;
    }
    // The next IR frame on the board link, found by its header; display
    // frames (0x0000, 0xFFFE) and anything else are passed over.
    std::string nextIrFrame(PtyPair& board, int ms)
    {
        std::string buf;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            buf += board.read(1, 100);
            const size_t at = buf.find(std::string("\x00\x00\xff\xff", 4));
            if (at == std::string::npos || buf.size() < at + 6) continue;
            const size_t len = static_cast<unsigned char>(buf[at + 4]) | (static_cast<unsigned char>(buf[at + 5]) << 8);
            if (buf.size() >= at + len) return buf.substr(at, len);
        }
        return "";
    }
};

TEST_F(IpdecoderTunnelsTest, SerialAndIrFollowTheirMatrix)
{
    ASSERT_EQ(system(("nsenter --net=" + std::string(peer_netns()) + " ip addr add 169.254.100.3/16 dev peer0").c_str()),
              0);
    const std::string irFromEncoder = irFrame("encoder-key");
    const std::string log7 = m_root + "/enc7.log", log8 = m_root + "/enc8.log";
    SimEncoder seven(m_root, 7, {"--video", "none", "--tunnels", "--log", log7, "--ir-frame", hex(irFromEncoder)});
    SimEncoder eight(m_root, 8, {"--video", "none", "--tunnels", "--log", log8, "--addr", "169.254.100.3"});
    ASSERT_TRUE(seven.waitReady(60)) << seven.output();
    ASSERT_TRUE(eight.waitReady(60)) << eight.output();
    PtyPair rs232("/dev/ttyAMA1"), board("/dev/ttyAMA2");
    ASSERT_TRUE(rs232.ok() && board.ok());
    // No video source: tunnels at "000000000000" would follow its encoder.
    writeFile("/etc/app.ini", "[matrixattr]\nvideomatrixid = 0\n");
    startBox(false);

    ctl("serial matrix set", R"({"serialsource": {"txid": "7"}})");
    ASSERT_TRUE(waitFor([&] { return count(log7, 7888, "open") == 1; }, 15000)) << boxLog();
    ASSERT_TRUE(rs232.write("ping\r"));
    EXPECT_EQ(rs232.read(5, 5000), "ping\r");
    EXPECT_EQ(received(log7, 7888), hex("ping\r"));

    ctl("serial matrix set", R"({"serialsource": {"txid": "8"}})");
    EXPECT_TRUE(waitFor([&] { return count(log7, 7888, "close") == 1; }, 15000)) << boxLog();
    EXPECT_TRUE(waitFor([&] { return count(log8, 7888, "open") == 1; }, 15000)) << boxLog();

    ctl("ir matrix set", R"({"irsource": {"txid": "7"}})");
    ASSERT_TRUE(waitFor([&] { return count(log7, 7889, "open") == 1; }, 15000)) << boxLog();
    EXPECT_EQ(nextIrFrame(board, 5000), irFromEncoder);
    const std::string key = irFrame("remote-key-42");
    ASSERT_TRUE(board.write(key.substr(0, 7)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(board.write(key.substr(7)));
    EXPECT_TRUE(waitFor([&] { return received(log7, 7889) == hex(key); }, 5000)) << received(log7, 7889);
    stopBox();
}

}  // namespace
