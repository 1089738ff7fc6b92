// The core's control-protocol callbacks on a fresh box: configuration loaded
// from the test's box root (save timer ready), network block filled, the
// table that start attaches at hand. Tests call the slots through the table,
// so a slot in the wrong place shows.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "app/Config.h"
#include "app/main_net.h"
#include "app/main_protocol.h"
#include "app/main_server.h"
#include "app/main_tunnel.h"
#include "support/box_fixture.h"

class MainProtocolTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        g_bRun = 1;
        g_bReset = 0;
        g_bShow = 0;
        g_bConnected = 0;
        MAIN_ServerAttr_Zero(&g_stMainServerAttr);
        snprintf(g_stMainServerAttr.stDeviceInfo.azMac, sizeof g_stMainServerAttr.stDeviceInfo.azMac,
                 "00:11:22:33:44:55");
        {
            StdoutCapture quiet;
            ASSERT_EQ(MAIN_CONFIG_Init(), 0);
            ASSERT_EQ(MAIN_CONFIG_Recv(&g_stConfigAttr), 0);
            ASSERT_EQ(MAIN_Netserver_DefConifg(&g_stMainServerAttr.stNetServer), 0);
        }
        for (Soip2ClientCtx* c : {&g_stUartTcpClient, &g_stIrTcpClient, &g_stKvmTcpClient}) {
            c->bValid = 1;
            c->bResetPending = 0;
        }
        t = MAIN_Protocolserver_table();
    }
    void TearDown() override
    {
        MAIN_CONFIG_deInit();
        Config_deinit();
        g_bReset = 0;
        g_bShow = 0;
        g_bConnected = 0;
        BoxRootTest::TearDown();
    }
    // Whether a timed save was armed since the last call (and writes it).
    bool saveArmed() { return MAIN_CONFIG_Flush() == 1; }

    ProtocolServerCallbacks t;
    void* const user = nullptr;
};
