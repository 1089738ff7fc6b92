// Registration of the core's control-protocol callbacks and the callbacks
// themselves. Start and stop run on the start-up / shut-down thread; the
// callbacks run on "protocolServer".
#include "app/main_protocol.h"

#include "app/Config.h"
#include "app/main_net.h"
#include "protocol/Protocolserver.h"

#include <cstdio>

int Main_Protocolserver_ongetDeviceid(void* /*pUser*/, char azType[32], char azId[32], int* ps32Id)
{
    if (azType != nullptr) snprintf(azType, 32, "RX");
    if (azId != nullptr) snprintf(azId, 32, "%.31s", g_stConfigAttr.azDeviceId);
    if (ps32Id != nullptr) *ps32Id = g_stConfigAttr.stManual.s32ID_RX;
    return 0;
}

int MAIN_Protocolserver_start(ProtocolServerConfig* pstConfig)
{
    if (pstConfig == nullptr) return -1;
    if (pstConfig->bStarted) return 0;
    ProtocolServer* pServer = nullptr;
    int s32Ret = protocol_server_init(&pServer, pstConfig->azIfName, pstConfig->azGroup,
                                      static_cast<int>(pstConfig->u32Port));
    if (s32Ret != 0) {
        printf("protocol_server_init failed with %#x!\n", s32Ret);
        return s32Ret;
    }
    ProtocolServerCallbacks stCallbacks{};
    stCallbacks.ongetDeviceid = Main_Protocolserver_ongetDeviceid;
    s32Ret = protocol_server_attach(pServer, stCallbacks, pServer);
    if (s32Ret != 0) {
        printf("protocol_server_attach failed with %#x!\n", s32Ret);
        protocol_server_deinit(pServer);
        return s32Ret;
    }
    s32Ret = protocol_server_start(pServer);
    if (s32Ret != 0) {
        printf("protocol_server_start failed with %#x!\n", s32Ret);
        protocol_server_detach(pServer);
        protocol_server_deinit(pServer);
        return s32Ret;
    }
    pstConfig->hHandle = pServer;
    pstConfig->bStarted = 1;
    return 0;
}

int MAIN_Protocolserver_stop(ProtocolServerConfig* pstConfig)
{
    if (pstConfig == nullptr) return -1;
    if (pstConfig->bStarted) {
        ProtocolServer* pServer = static_cast<ProtocolServer*>(pstConfig->hHandle);
        if (protocol_server_stop(pServer) != 0 || protocol_server_detach(pServer) != 0 ||
            protocol_server_deinit(pServer) != 0) {
            printf("MAIN_Protocolserver_stop failed with %#x!\n", -1);
            return -1;
        }
    }
    pstConfig->bStarted = 0;
    pstConfig->hHandle = nullptr;
    return 0;
}
