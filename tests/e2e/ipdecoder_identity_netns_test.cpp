// A first start of the real ipdecoder on a box whose flash holds an identity
// block left by an earlier firmware (and no "/etc/sn", "/etc/mac" or
// "/etc/app.ini"): the identity files are made from the block, the legacy
// settings move into app.ini with the block's web credentials and transport,
// the block's record is invalidated, and a second start changes nothing.
// Inside tools/netns-run: the box binds its fixed ports.
#include "box_fixture.h"
#include "e2e/ipdecoder_process.h"
#include "identity_block.h"

#include "platform/box_net.h"

#include <unistd.h>

#include <chrono>
#include <thread>

using e2e::spawn;
using e2e::wait_exit;

namespace {

class IpdecoderIdentityTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        if (!box_net_real()) GTEST_SKIP() << "runs inside tools/netns-run";
        BoxRootTest::SetUp();
    }
    // One whole run: started, up to its last start-up step, ended by SIGTERM.
    void runOnce()
    {
        unlink(real("/commands.log").c_str());
        pid_t pid = spawn(m_root, m_root + "/ipdecoder.log");
        ASSERT_GT(pid, 0);
        bool started = false;
        for (int i = 0; i < 300 && !started; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            started = readFile("/commands.log").find("avahi-daemon") != std::string::npos;
        }
        EXPECT_TRUE(started) << readFile("/ipdecoder.log");
        kill(pid, SIGTERM);
        // A sanitizer finding ends the process with another status.
        EXPECT_EQ(0, wait_exit(pid, 10)) << readFile("/ipdecoder.log");
    }
};

}  // namespace

TEST_F(IpdecoderIdentityTest, FirstStartTakesTheBlockOverOnce)
{
    IdentityBlock b;
    b.sn = "KT81-0001234";
    b.mac = "02-aa-bb-cc-dd-ee";
    record_put_text(b.record, kRecDeviceName, "legacy box");
    record_put_text(b.record, kRecAlias, "hall left");
    record_put_text(b.record, kRecWebUser, "record-user");
    record_put_text(b.record, kRecWebPsw, "record-pass");
    record_put_u32(b.record, kRecTransport, 3);
    record_put_u32(b.record, kRecStretch, 0);
    b.webuser = "flash-user";
    b.webpsw = "flash-pass";
    b.s32Transport = 1;
    write_identity_block(m_root, b);
    ASSERT_FALSE(exists("/etc/app.ini"));

    runOnce();
    EXPECT_EQ(readFile("/etc/sn"), "KT81-0001234");
    EXPECT_EQ(readFile("/etc/mac"), "02-aa-bb-cc-dd-ee");
    const std::string ini = readFile("/etc/app.ini");
    for (const char* line : {" = legacy box\n", "alias = hall left\n", "webuser = flash-user\n", "webpsw = flash-pass\n",
                             "transporttype = 1\n", "stretch = 0\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
    EXPECT_EQ(ini.find("record-"), std::string::npos) << ini;
    const std::vector<uint8_t> part = read_info_partition(m_root);
    EXPECT_FALSE(info_record_checks(part));
    EXPECT_NE(readFile("/ipdecoder.log").find("getMac: convert image mac 02:aa:bb:cc:dd:ee"), std::string::npos)
        << readFile("/ipdecoder.log");

    // The second start reads the files back and changes nothing.
    runOnce();
    EXPECT_EQ(readFile("/etc/sn"), "KT81-0001234");
    EXPECT_EQ(readFile("/etc/mac"), "02-aa-bb-cc-dd-ee");
    EXPECT_EQ(readFile("/etc/app.ini"), ini);
    EXPECT_EQ(read_info_partition(m_root), part);
}
