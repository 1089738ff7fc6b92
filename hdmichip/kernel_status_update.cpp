// Actions of the port state machines and the scheduler pass. Runs under the
// stack lock.
#include "hdmichip/kernel_status_update.h"

#include "hdmichip/av_event_handler.h"
#include "hdmichip/uapi_function_mapper.h"

namespace {
constexpr uint32_t kEventDefaultEdid = 13;
}  // namespace

void KfunTxUseDefaultEdid(AvPort* p)
{
    if (p->pstTxStatus == nullptr) return;
    AvHandleEvent(p, kEventDefaultEdid, 0, 0);
    p->pstTxStatus->u8HdmiMode = 1;
    g_stAvUapi.AvUapiTxSetHdmiModeSupport(p);
}
