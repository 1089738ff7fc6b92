// The core's starters of the services beneath it: the control-protocol
// client. Start-up and shut-down thread only.
#include "app/main_services.h"

#include "app/Config.h"
#include "app/main_net.h"
#include "app/main_server.h"
#include "protocol/Protocolclient.h"

#include <cstdio>

int MAIN_Protocolclient_Init(ProtocolServerConfig* pstConfig)
{
    if (pstConfig == nullptr) return -1;
    // A second client would share the port and the reply hand-off.
    if (pstConfig->bStarted) return 0;
    ProtocolClient* pClient = nullptr;
    int s32Ret = Protocol_client_init(&pClient, pstConfig->azIfName, g_stMainServerAttr.stDeviceInfo.azModel,
                                      g_stConfigAttr.azDeviceId, pstConfig->azGroup,
                                      static_cast<int>(pstConfig->u32Port));
    if (s32Ret != 0) {
        printf("Protocol_client_init failed with %#x!\n", s32Ret);
        return -1;
    }
    pstConfig->hHandle = pClient;
    pstConfig->bStarted = 1;
    return 0;
}

int MAIN_Protocolclient_deInit(ProtocolServerConfig* pstConfig)
{
    if (pstConfig == nullptr) return -1;
    if (pstConfig->bStarted) {
        int s32Ret = Protocol_client_deInit(static_cast<ProtocolClient*>(pstConfig->hHandle));
        if (s32Ret != 0) {
            printf("Protocol_client_deInit failed with %#x!\n", s32Ret);
            return -1;
        }
    }
    pstConfig->bStarted = 0;
    pstConfig->hHandle = nullptr;
    return 0;
}
