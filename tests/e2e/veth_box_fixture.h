// End-to-end tests on the veth link of tools/netns-run --veth: skipped
// anywhere else, a fresh box root, and the box process the test spawns
// (m_box) ended with SIGTERM when the test ends.
#pragma once
#include <signal.h>

#include <cstdlib>

#include "box_fixture.h"
#include "e2e/ipdecoder_process.h"
#include "platform/box_net.h"

class VethBoxTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        if (!box_net_real() || getenv("BOX_PEER_NETNS") == nullptr)
            GTEST_SKIP() << "runs inside tools/netns-run --veth";
        BoxRootTest::SetUp();
    }
    void TearDown() override
    {
        if (m_box > 0) {
            kill(m_box, SIGTERM);
            e2e::wait_exit(m_box, 10);
        }
        if (!IsSkipped()) BoxRootTest::TearDown();
    }

    pid_t m_box = -1;
};
