// The real ipdecoder process on a temporary box root, in the ways that end
// before it opens any socket: without a box root, and after an interrupted
// upgrade. Its full run binds the protocol port: ipdecoder_netns_test.cpp.
#include "box_fixture.h"
#include "e2e/ipdecoder_process.h"

using e2e::spawn;
using e2e::wait_exit;

class IpdecoderTest : public BoxRootTest {};

TEST_F(IpdecoderTest, RefusesToRunWithoutABoxRoot)
{
    std::string logPath = m_root + "/ipdecoder.log";
    pid_t pid = spawn(m_root + "/missing", logPath);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(1, wait_exit(pid, 10));
    EXPECT_NE(std::string::npos, readFile("/ipdecoder.log").find("tools/run-box"));
}

TEST_F(IpdecoderTest, PendingUpgradeEndsStartUp)
{
    writeFile("/root/update/.keep", "");
    pid_t pid = spawn(m_root, m_root + "/ipdecoder.log");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(255, wait_exit(pid, 10));
    EXPECT_NE(std::string::npos, readFile("/ipdecoder.log").find("Update Fail!"));
}
