// The RS-232 command language end to end inside tools/netns-run --veth: the
// box process with its user RS-232 port on a pseudo-terminal the test holds
// (own ID 5, serial tunnel idle), a scripted encoder on the peer end that
// logs every request, commands typed on the port.
#include "e2e/veth_box_test.h"
#include "pty_pair.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using e2e::SimEncoder;
using e2e::wait_exit;

namespace {

class IpdecoderRs232Test : public e2e::VethBoxTest {
protected:
    // Each logged request as "cmd > device body" (body members compact).
    std::vector<std::string> requests(const std::string& log)
    {
        std::vector<std::string> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            // The members are cut out by searching for their text, not by parsing JSON, so the
            // exact spacing of the log matters. The offsets 8, 12 and 8 below are the lengths of
            // the three search texts.
            const size_t c = line.find("\"cmd\": \"");
            const size_t d = line.find("\"device\": [\"");
            const size_t b = line.find("\"body\": ");
            if (c == std::string::npos || d == std::string::npos || b == std::string::npos) continue;
            const std::string cmd = line.substr(c + 8, line.find('"', c + 8) - c - 8);
            // These two requests are dropped so that they neither count in waitLogged nor disturb
            // the exact comparison in the test.
            if (cmd == "ip get" || cmd == "stream get") continue;
            const std::string dev = line.substr(d + 12, line.find('"', d + 12) - d - 12);
            // The body ends where the arrival time begins (the line's last member).
            const size_t t = line.rfind(", \"t_us\": ");
            // A line ending in {"id": 9}, "t_us": 5} gives the body {"id": 9}. Without an arrival
            // time the body runs to the line's end, less the brace that closes the whole record.
            const size_t e = t == std::string::npos || t < b ? line.size() - 1 : t;
            out.push_back(cmd + " > " + dev + " " + line.substr(b + 8, e - b - 8));
        }
        return out;
    }
    bool waitLogged(const std::string& log, size_t n)
    {
        // Up to 100 polls of 50 ms, about 5 s, each reading the whole log again. More than `n`
        // requests also pass; the comparison of the full list catches extras.
        for (int i = 0; i < 100; ++i) {
            if (requests(log).size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

TEST_F(IpdecoderRs232Test, CommandsReachTheOtherBoxes)
{
    writeFile("/etc/app.ini", "[manualattr]\nrxid = 5\n[matrixattr]\nserialmatrixid = 0\n");
    writeFile("/script.json", "{\"targets\": {}}");
    const std::string log = m_root + "/requests.log";
    SimEncoder enc(m_root, 1, {"--video", "none", "--script", m_root + "/script.json", "--log", log});
    ASSERT_TRUE(enc.waitReady(60)) << enc.output();
    // The pseudo-terminal is made before the box starts, so that the port is there for it to open.
    PtyPair rs232("/dev/ttyAMA1");
    ASSERT_TRUE(rs232.ok());
    startBox(false);

    // One command: the line typed, the exact reply on the port, and the requests it must cause, in
    // order.
    struct Step {
        const char* line;
        const char* reply;
        std::vector<std::string> logged;
    };
    // Replies pad IDs to three digits while requests carry them plain. "SWITCH 3 ALL" fans out
    // into four requests, and ID 0 is sent to the device "All".
    const Step steps[] = {
        {"SET DEC 12 SWITCH 3 ALL\r", "[SUCCESS]Set decoder 012 from encoder 003.\r\n\r\n",
         {"matrix set v3 > 12 {\"rxsource\": {\"txid\": \"3\"}}",
          "serial matrix set v2 > 12 {\"serialsource\": {\"txid\": \"3\"}}",
          "ir matrix set v2 > 12 {\"irsource\": {\"txid\": \"3\"}}",
          "usb matrix set v2 > 12 {\"usbsource\": {\"txid\": \"3\"}}"}},
        {"SET DEC 12 ID 9\r", "[SUCCESS]Set decoder 012 ID to 009.\r\n\r\n", {"config set rxid > 12 {\"id\": 9}"}},
        {"SET ENC 3 ID 9\r", "[SUCCESS]Set encoder 003 ID to 009.\r\n\r\n", {"config set txid > 3 {\"id\": 9}"}},
        {"SET ENC 3 EDID DEFAULT 2\r", "[SUCCESS]Set encoder 003 edid to DVI 1280x1024@60Hz, Audio None.\r\n\r\n",
         {"edid index set > 3 {\"txedid\": {\"edidindex\": 2}}"}},
        {"SET ENC 3 EDID COPY 5\r", "[SUCCESS]Copy decoder 005 edid to encoder 003.\r\n\r\n",
         {"edid copy > 3 {\"txedid\": {\"rxid\": 5}}"}},
        {"SET ENC 0 REBOOT\r", "[SUCCESS]Set encoder 000 reboot.\r\n\r\n", {"device tx reboot > All {}"}},
    };
    // Grows with each step, since the log is never emptied: 4 requests after the first command, 9
    // after the last.
    std::vector<std::string> want;
    for (const Step& s : steps) {
        ASSERT_TRUE(rs232.write(s.line));
        EXPECT_EQ(reply(rs232, 5000), s.reply) << s.line;
        want.insert(want.end(), s.logged.begin(), s.logged.end());
        // Waiting here before the next command is typed keeps the requests of different steps from
        // mixing in the log.
        EXPECT_TRUE(waitLogged(log, want.size())) << s.line;
    }
    EXPECT_EQ(requests(log), want);

    // Last: every decoder reboots, this one too.
    ASSERT_TRUE(rs232.write("SET DEC 0 REBOOT\r"));
    EXPECT_EQ(reply(rs232, 5000), "[SUCCESS]Set decoder 000 reboot.\r\n\r\n");
    // One more than the 9 requests so far. This command comes last because the box itself ends on
    // it.
    EXPECT_TRUE(waitLogged(log, want.size() + 1));
    const std::vector<std::string> got = requests(log);
    // Calling back() on an empty list is undefined, so the test stops here if nothing was logged.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "device rx reboot > All {}");
    // The box must end by itself with status 2; no signal is sent, and a crash would give 128 or
    // more.
    EXPECT_EQ(wait_exit(m_box, 20), 2);
    // wait_exit has already reaped the process, so its pid is cleared and cannot be signalled or
    // waited for again.
    m_box = -1;
    EXPECT_NE(boxLog().find("the box resets now"), std::string::npos) << boxLog();
}

}  // namespace
