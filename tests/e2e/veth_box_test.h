// The fixture of the end-to-end tests on a veth link (tools/netns-run
// --veth): skipped elsewhere, the box process on the link's "eth0" ended with
// the test, and requests sent with tools/ctl from the box's own address, so
// that they leave on its link. The test thread only.
#pragma once
#include "box_fixture.h"
#include "e2e/ipdecoder_process.h"
#include "e2e/sim_encoder.h"
#include "platform/box_net.h"
#include "pty_pair.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace e2e {

class VethBoxTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        if (!box_net_real() || peer_netns() == nullptr) GTEST_SKIP() << "runs inside tools/netns-run --veth";
        BoxRootTest::SetUp();
    }
    void TearDown() override
    {
        if (m_box > 0) {
            kill(m_box, SIGTERM);
            wait_exit(m_box, 10);
        }
        if (!IsSkipped()) BoxRootTest::TearDown();
    }
    // Starts the box and waits until it has run its last start-up command.
    void startBox(bool mediaReal)
    {
        m_box = spawn(m_root, m_root + "/ipdecoder.log", "eth0", mediaReal);
        ASSERT_GT(m_box, 0);
        bool started = false;
        for (int i = 0; i < 200 && !started; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            started = readFile("/commands.log").find("avahi-daemon") != std::string::npos;
        }
        ASSERT_TRUE(started) << boxLog();
    }
    // Ends the box with SIGTERM: it must exit cleanly.
    void stopBox()
    {
        kill(m_box, SIGTERM);
        EXPECT_EQ(0, wait_exit(m_box, 10)) << boxLog();
        m_box = -1;
    }
    // The address on the box's end of the link: the box sets its own at
    // start (its link-local default, a lease or a static one), replacing
    // the one tools/netns-run gave; empty when none comes within 5 s.
    std::string boxAddr() const
    {
        for (int i = 0; i < 100; ++i) {
            const std::string out = run_command("ip -4 -o addr show dev eth0");
            const size_t at = out.find(" inet ");
            if (at != std::string::npos) return out.substr(at + 6, out.find('/', at) - at - 6);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }
    void ctl(const std::string& command, const std::string& body)
    {
        const std::string cmd = std::string(BOX_SOURCE_DIR) + "/tools/ctl --iface " + boxAddr() + " --timeout 0.3 '" +
                                command + "' --body '" + body + "' > /dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    void matrixSet(int id) { ctl("matrix set", "{\"rxsource\": {\"txid\": \"" + std::to_string(id) + "\"}}"); }
    std::string boxLog() const { return readFile("/ipdecoder.log"); }
    // Video units sent to the stream decoder, in both parts of the call log.
    size_t streamUnits() const
    {
        size_t n = 0;
        for (const char* file : {"/standin/calls.log.1", "/standin/calls.log"}) {
            std::ifstream in(m_root + file);
            for (std::string line; std::getline(in, line);)
                if (line.rfind("HI_MPI_VDEC_SendStream(chn=0 ", 0) == 0) n++;
        }
        return n;
    }
    // An RS-232 reply: what the port gives until its closing blank line, or
    // what came within `ms`.
    std::string reply(PtyPair& port, int ms)
    {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end)
            out += port.read(1, 50);
        return out;
    }

    pid_t m_box = -1;
};

}  // namespace e2e
