// The state-change lines of the port state machines, "Port%d: <state>".
// Printing PlugRx states also raises events 9 (InputLock) and 8
// (PullDownHpd without 5 V). Runs under the stack lock.
#include "hdmichip/kapi_debug_info.h"

#include "hdmichip/av_event_handler.h"
#include "hdmichip/kapi.h"
#include "hdmichip/uapi.h"

#include <iterator>

namespace {
// The entries must follow the order of the PlugRx enum in kapi.h, because a name is looked up by
// state number minus one: PlugRxInputLock is 4 and takes entry 3. The other tables depend on their
// state numbers in the same way.
constexpr const char* kPlugRxNames[] = {"PlugRxDefault", "PlugRxDetect", "PlugRxInfoUpdate",
                                        "PlugRxInputLock", "PlugRxPlugged", "PlugRxPullDownHpd",
                                        "PlugRxReadTiming", "PlugRxReset", "PlugRxStable"};
constexpr const char* kReceiverNames[] = {"RxDefault", "RxDetect", "RxFreerun", "RxReceiving", "RxReset"};
constexpr const char* kPlugTxNames[] = {"PlugTxDefault", "PlugTxDefaultEdid", "PlugTxEdid",
                                        "PlugTxEdidError", "PlugTxEdidManage", "PlugTxEnableTxCore",
                                        "PlugTxHdcp", "PlugTxHpdAntiDither", "PlugTxReset",
                                        "PlugTxStable", "PlugTxTransmitVideo", "PlugTxVideoUnlocked"};
// State 2, the start value that AvFsmEnterFunHdcpFsm writes, lands on HdcpDefault.
constexpr const char* kHdcpNames[] = {"Hdcp2p2State", "HdcpDefault", "HdcpDisable", "HdcpFail",
                                      "HdcpReAuthentication", "HdcpReadBksv", "HdcpReceiverMode",
                                      "HdcpRepeaterMode", "HdcpRepeaterReset", "HdcpRequestSinkHdcp",
                                      "HdcpStartAuthentication", "HdcpUpstreamConnected"};

// Prints the state's name; false for a state of 0 or beyond the table.
template <size_t N>
bool print(AvPort* p, const uint8_t* pu8State, const char* const (&names)[N])
{
    // N comes from the table itself, so a longer table widens the accepted range without a change
    // here. State 0 has to be refused, since it would index entry -1.
    if (pu8State == nullptr || *pu8State == 0 || *pu8State > N) return false;
    AvUapiOuputDbgMsg("Port%d: %s", static_cast<int>(p->u32Index), names[*pu8State - 1]);
    return true;
}
}  // namespace

void PrintPlugRxFsm(AvPort* p)
{
    // A false result also covers a null state pointer, so the lines below may dereference it.
    if (!print(p, p->pu8PlugRxState, kPlugRxNames)) return;
    if (*p->pu8PlugRxState == PlugRxInputLock) AvHandleEvent(p, AvEventInputLock, 0, 0);
    // The hot-plug line also goes down with 5 V present, for example when the EDID is not ready;
    // that case prints its line but raises no event.
    if (*p->pu8PlugRxState == PlugRxPullDownHpd && p->pstRxStatus != nullptr && p->pstRxStatus->u8Input5V == 0)
        AvHandleEvent(p, AvEventPullDownNo5V, 0, 0);
}
void PrintReceiverFsm(AvPort* p) { print(p, p->pu8ReceiverState, kReceiverNames); }
void PrintPlugTxFsm(AvPort* p) { print(p, p->pu8PlugTxState, kPlugTxNames); }
void PrintHdcpFsm(AvPort* p) { print(p, p->pu8HdcpState, kHdcpNames); }
