// The table of driver operations, filled with the driver's own.
#include "hdmichip/uapi_function_mapper.h"

#include "hdmichip/gsv2k2.h"
#include "hdmichip/placeholders.h"
#include "hdmichip/uapi.h"

AvUapiMapper AvUapiMapperDefaults()
{
    AvUapiMapper m{};
    m.AvUapiInit = AvUapiInit;
    m.AvUapiInitDevice = AvUapiInitDevice;
    m.AvUapiAllocateMemory = AvUapiAllocateMemory;
    m.AvUapiRxGetStatus = AvUapiRxGetStatus;
    m.AvUapiTxGetStatus = AvUapiTxGetStatus;
    m.AvUapiTxGetHdcpVersion = AvUapiTxGetHdcpVersion;
    m.AvUapiCheckTxHpdStatus = AvUapiCheckTxHpdStatus;
    m.AvUapiConnectPort = AvUapiConnectPort;
    m.AvUapiCheckVideoScaler = AvUapiCheckVideoScaler;
    m.AvUapiCheckVideoColor = AvUapiCheckVideoColor;
    m.AvUapiCheckVideoGen = AvUapiCheckVideoGen;
    m.AvUapiCheckTxHdcp1P4Stable = AvUapiCheckTxHdcp1P4Stable;
    m.AvUapiCheckTxHdcp1P4Error = AvUapiCheckTxHdcp1P4Error;
    m.AvUapiCheckTxHdcp2P2Stable = AvUapiCheckTxHdcp2P2Stable;
    m.AvUapiCheckTxHdcp2P2Error = AvUapiCheckTxHdcp2P2Error;
    m.AvUapiTxMuteTmds = AvUapiTxMuteTmds;
    return m;
}

AvUapiMapper g_stAvUapi = AvUapiMapperDefaults();
