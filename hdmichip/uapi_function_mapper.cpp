// The table of driver operations, filled with the driver's own.
#include "hdmichip/uapi_function_mapper.h"

#include "hdmichip/gsv2k2.h"
#include "hdmichip/placeholders.h"

AvUapiMapper AvUapiMapperDefaults()
{
    AvUapiMapper m{};
    m.AvUapiInitDevice = AvUapiInitDevice;
    m.AvUapiTxMuteTmds = AvUapiTxMuteTmds;
    return m;
}

AvUapiMapper g_stAvUapi = AvUapiMapperDefaults();
