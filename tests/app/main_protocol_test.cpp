// The core's identity callback of the control protocol (slot 0).
#include "app/main_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/Config.h"

TEST(MainProtocol, DeviceIdCallbackAnswersTypeIdAndNumber)
{
    ConfigAttr saved = g_stConfigAttr;
    std::string longId(40, 'e');
    snprintf(g_stConfigAttr.azDeviceId, sizeof g_stConfigAttr.azDeviceId, "%s", longId.c_str());
    g_stConfigAttr.stManual.s32ID_RX = 37;
    char type[32], id[32];
    memset(type, 'x', sizeof type);
    memset(id, 'x', sizeof id);
    int n = -1;
    EXPECT_EQ(Main_Protocolserver_ongetDeviceid(nullptr, type, id, &n), 0);
    EXPECT_STREQ(type, "RX");
    EXPECT_EQ(std::string(id), longId.substr(0, 31));
    EXPECT_EQ(n, 37);
    g_stConfigAttr = saved;
}
