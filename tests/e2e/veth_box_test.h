// The fixture of the end-to-end tests on a veth link (tools/netns-run
// --veth): skipped elsewhere, the box process ended with the test, and
// requests sent with tools/ctl from the box's own address, so that they
// leave on its link. The test thread only.
#pragma once
#include "box_fixture.h"
#include "e2e/ipdecoder_process.h"
#include "e2e/sim_encoder.h"
#include "platform/box_net.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
    void ctl(const std::string& command, const std::string& body)
    {
        const std::string cmd = std::string(BOX_SOURCE_DIR) + "/tools/ctl --iface 169.254.100.1 --timeout 0.3 '" +
                                command + "' --body '" + body + "' > /dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    void matrixSet(int id) { ctl("matrix set", "{\"rxsource\": {\"txid\": \"" + std::to_string(id) + "\"}}"); }

    pid_t m_box = -1;
};

} // namespace e2e
