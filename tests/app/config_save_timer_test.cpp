// The save timer of the configuration store: created, armed by a change,
// tried again after a failed save and flushed at shutdown. Its thread comes
// from the C library's timer helper, which the 32-bit emulated run must be
// able to start.
#include "app/Config.h"
#include "app/main_server.h"
#include "support/box_fixture.h"
#include "support/descriptors_held.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

class ConfigSaveTimer : public BoxRootTest {
protected:
    // The store and its timer on a fresh box root, the record loaded.
    void start()
    {
        snprintf(g_stMainServerAttr.stDeviceInfo.azMac, sizeof g_stMainServerAttr.stDeviceInfo.azMac,
                 "00:11:22:33:44:55");
        g_bRun = 1;
        ASSERT_EQ(0, MAIN_CONFIG_Init());
        ASSERT_EQ(0, MAIN_CONFIG_Recv(&g_stConfigAttr));
    }
    void TearDown() override
    {
        MAIN_CONFIG_deInit();
        Config_deinit();
        BoxRootTest::TearDown();
    }
};

TEST_F(ConfigSaveTimer, PendingSaveIsWrittenOnFlush)
{
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(0, MAIN_CONFIG_Flush());  // nothing armed yet

    snprintf(g_stConfigAttr.azAlias, sizeof g_stConfigAttr.azAlias, "RX 042");
    ASSERT_EQ(0, MAIN_CONFIG_Update());
    EXPECT_EQ(std::string::npos, readFile("/etc/app.ini").find("alias = RX 042"));
    EXPECT_EQ(1, MAIN_CONFIG_Flush());
    EXPECT_NE(std::string::npos, readFile("/etc/app.ini").find("alias = RX 042"));
    EXPECT_EQ(0, MAIN_CONFIG_Flush());  // the timer was disarmed
}

TEST_F(ConfigSaveTimer, ASaveThatFailsIsTriedAgain)
{
    ASSERT_NO_FATAL_FAILURE(start());
    {
        // The timer's save finds no descriptor for the file.
        DescriptorsHeld held;
        ASSERT_TRUE(held.ok());
        snprintf(g_stConfigAttr.azAlias, sizeof g_stConfigAttr.azAlias, "RX 043");
        ASSERT_EQ(0, MAIN_CONFIG_Update());
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    }
    bool saved = false;
    for (int i = 0; i < 100 && !saved; ++i) {
        saved = readFile("/etc/app.ini").find("alias = RX 043") != std::string::npos;
        if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(saved);
}
