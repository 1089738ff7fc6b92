// The box's display chain on this machine: ipdecoder with the simulated
// repeater chip and a display on its transmitter A ($BOX_CHIP_DISPLAY). A
// controller's "edid get" (tools/ctl) answers the EDID the SoC sees through
// the chip: the display's, with the chip's receiver port in its physical
// address; without a display, the box's default block.
#include "box_fixture.h"
#include "e2e/ipdecoder_process.h"
#include "hdmichip/av_edid.h"
#include "platform/box_net.h"
#include "protocol/base64.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using e2e::spawn;
using e2e::wait_exit;

namespace {
// "edid get" once: the 256 bytes of the answer, or none.
std::vector<uint8_t> edid_get()
{
    const std::string cmd = std::string(BOX_SOURCE_DIR) + "/tools/ctl --timeout 1 'edid get' 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    const size_t brace = out.find('{');
    if (brace == std::string::npos) return {};
    cJSON* root = cJSON_Parse(out.c_str() + brace);
    const cJSON* v = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "rxedid"), "edid");
    std::vector<uint8_t> edid(300);
    int len = cJSON_IsString(v) ? base64_decode_tavik(edid.data(), edid.size(), v->valuestring, strlen(v->valuestring))
                                : -1;
    cJSON_Delete(root);
    edid.resize(len == 256 ? 256 : 0);
    return edid;
}

std::string physical_address(const std::string& dir, const std::vector<uint8_t>& e)
{
    const std::string path = dir + "/edid-get.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(e.data()), static_cast<long>(e.size()));
    std::string out;
    FILE* p = popen(("edid-decode -P " + path + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
}

class IpdecoderChipTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        if (!box_net_real()) GTEST_SKIP() << "runs inside tools/netns-run";
        BoxRootTest::SetUp();
    }
    void TearDown() override
    {
        unsetenv("BOX_CHIP_DISPLAY");
        BoxRootTest::TearDown();
    }
    // "edid get" again and again from the start until the answer holds,
    // within `seconds`: the last answer.
    std::vector<uint8_t> edid_within(int seconds, const std::function<bool(const std::vector<uint8_t>&)>& ok)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::vector<uint8_t> e;
        do {
            e = edid_get();
            if (ok(e)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < end);
        return e;
    }
};

TEST_F(IpdecoderChipTest, EdidGetAnswersTheSimulatedDisplayWithinTenSeconds)
{
    pid_t pid = spawn(m_root, m_root + "/ipdecoder.log");
    ASSERT_GT(pid, 0);
    const std::vector<uint8_t> e =
        edid_within(10, [&](const std::vector<uint8_t>& x) { return !x.empty() && physical_address(m_root, x) == "1.1.0.0\n"; });
    EXPECT_EQ(physical_address(m_root, e), "1.1.0.0\n") << readFile("/ipdecoder.log");
    ASSERT_EQ(e.size(), 256u);
    EXPECT_NE(memcmp(e.data(), Default_Edid_Block.data(), 256), 0) << "the display's, not the default";
    // The SoC may see the EDID before transmitter A's chain is up.
    bool bUp = false;
    for (int i = 0; i < 100 && !bUp; ++i) {
        const std::string log = readFile("/ipdecoder.log");
        bUp = log.find("Port0: PlugRxStable") != std::string::npos && log.find("Port4: PlugTxStable") != std::string::npos;
        if (!bUp) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(bUp) << readFile("/ipdecoder.log");
    kill(pid, SIGTERM);
    EXPECT_EQ(0, wait_exit(pid, 10)) << readFile("/ipdecoder.log");
}

TEST_F(IpdecoderChipTest, WithoutADisplayEdidGetAnswersTheDefaultBlock)
{
    setenv("BOX_CHIP_DISPLAY", "none", 1);
    pid_t pid = spawn(m_root, m_root + "/ipdecoder.log");
    ASSERT_GT(pid, 0);
    const std::vector<uint8_t> e = edid_within(10, [](const std::vector<uint8_t>& x) { return !x.empty(); });
    ASSERT_EQ(e.size(), 256u) << readFile("/ipdecoder.log");
    EXPECT_EQ(memcmp(e.data(), Default_Edid_Block.data(), 256), 0);
    kill(pid, SIGTERM);
    EXPECT_EQ(0, wait_exit(pid, 10)) << readFile("/ipdecoder.log");
}
}  // namespace
