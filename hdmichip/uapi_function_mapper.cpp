// The table of driver operations, filled with the driver's own.
#include "hdmichip/uapi_function_mapper.h"

#include "hdmichip/gsv2k2.h"
#include "hdmichip/gsv2k2_rx.h"
#include "hdmichip/gsv2k2_tx.h"
#include "hdmichip/uapi.h"

// Builds the table by value, pairing each entry with the function of the same name, and uses it to
// fill the global g_stAvUapi. Callers go through that global, so replacing an entry there
// redirects later calls made through the table but not direct calls to the function. Each call
// returns a fresh copy and leaves the global alone; assigning the result to g_stAvUapi puts every
// default back. A new operation needs both a member in the struct and an assignment here.
AvUapiMapper AvUapiMapperDefaults()
{
    // The braces set every pointer to null first, so a member added to the struct but not assigned
    // below is null rather than a random address.
    AvUapiMapper m{};
    // On the right stands the global function, on the left the member that shares its name.
    // Calling this entry nulls the board hooks, so it must come before they are installed.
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
    m.AvUapiTxPortInit = AvUapiTxPortInit;
    m.AvUapiTxEnableCore = AvUapiTxEnableCore;
    m.AvUapiTxDisableCore = AvUapiTxDisableCore;
    m.AvUapiDisconnectPort = AvUapiDisconnectPort;
    m.AvUapiTxReadEdid = AvUapiTxReadEdid;
    m.AvUapiTxSetHdmiModeSupport = AvUapiTxSetHdmiModeSupport;
    m.AvUapiTxSetFeatureSupport = AvUapiTxSetFeatureSupport;
    m.AvUapiTxGetHdcpStatus = AvUapiTxGetHdcpStatus;
    m.AvUapiTxEncryptSink = AvUapiTxEncryptSink;
    m.AvUapiTxDecryptSink = AvUapiTxDecryptSink;
    m.AvUapiTxClearBksvReady = AvUapiTxClearBksvReady;
    m.AvUapiTxHdcp2p2Manage = AvUapiTxHdcp2p2Manage;
    m.AvUapiTxClearRxidReady = AvUapiTxClearRxidReady;
    m.AvUapiTxVideoManage = AvUapiTxVideoManage;
    m.AvUapiTxSetVideoTiming = AvUapiTxSetVideoTiming;
    m.AvUapiTxSetHdmiDeepColor = AvUapiTxSetHdmiDeepColor;
    m.AvUapiTxSetAvMute = AvUapiTxSetAvMute;
    m.AvUapiTxSetBlackMute = AvUapiTxSetBlackMute;
    m.AvUapiTxSetPacketContent = AvUapiTxSetPacketContent;
    m.AvUapiTxEnableInfoFrames = AvUapiTxEnableInfoFrames;
    m.AvUapiTxSetAudioPackets = AvUapiTxSetAudioPackets;
    m.AvUapiTxAudioManage = AvUapiTxAudioManage;
    m.AvUapiTxSetAudNValue = AvUapiTxSetAudNValue;
    // This operation returns 0 without touching the port, as do AvUapiRxReadInfo and
    // AvUapiRxReadStdi below, so their 0 does not mean that anything was detected or read.
    m.AvUapiTxDetectMode = AvUapiTxDetectMode;
    m.AvUapiRxPortInit = AvUapiRxPortInit;
    m.AvUapiRxSetHpdDown = AvUapiRxSetHpdDown;
    m.AvUapiRxSetHpdUp = AvUapiRxSetHpdUp;
    m.AvUapiResetPort = AvUapiResetPort;
    m.AvUapiRxReadInfo = AvUapiRxReadInfo;
    m.AvUapiRxReadStdi = AvUapiRxReadStdi;
    m.AvUapiRxGetVideoTiming = AvUapiRxGetVideoTiming;
    m.AvUapiRxGetHdmiDeepColor = AvUapiRxGetHdmiDeepColor;
    m.AvUapiRxGetAvMute = AvUapiRxGetAvMute;
    m.AvUapiRxGetHdmiModeSupport = AvUapiRxGetHdmiModeSupport;
    m.AvUapiRxClearFlags = AvUapiRxClearFlags;
    m.AvUapiRxEnableFreeRun = AvUapiRxEnableFreeRun;
    m.AvUapiRxGetAudioInternalMute = AvUapiRxGetAudioInternalMute;
    m.AvUapiRxSetAudioInternalMute = AvUapiRxSetAudioInternalMute;
    m.AvUapiRxAudioManage = AvUapiRxAudioManage;
    m.AvUapiRxGetHdmiAcrInfo = AvUapiRxGetHdmiAcrInfo;
    m.AvUapiRxVideoManage = AvUapiRxVideoManage;
    m.AvUapiRxSetHdcpEnable = AvUapiRxSetHdcpEnable;
    m.AvUapiHdcp2p2Mode = AvUapiHdcp2p2Mode;
    m.AvUapiRxHdcp2p2Manage = AvUapiRxHdcp2p2Manage;
    m.AvUapiRxGetVideoPacketStatus = AvUapiRxGetVideoPacketStatus;
    m.AvUapiRxGetAudioPacketStatus = AvUapiRxGetAudioPacketStatus;
    m.AvUapiRxClearVideoInterrupt = AvUapiRxClearVideoInterrupt;
    m.AvUapiRxClearAudioInterrupt = AvUapiRxClearAudioInterrupt;
    m.AvUapiRxGetPacketContent = AvUapiRxGetPacketContent;
    m.AvUapiRxGetHdcpStatus = AvUapiRxGetHdcpStatus;
    m.AvUapiRxClearHdcpInterrupt = AvUapiRxClearHdcpInterrupt;
    m.AvUapiRxSetHdcpMode = AvUapiRxSetHdcpMode;
    m.AvUapiRxWriteEdid = AvUapiRxWriteEdid;
    m.AvUapiRxSetSpa = AvUapiRxSetSpa;
    m.AvUapiRxEnableInternalEdid = AvUapiRxEnableInternalEdid;
    return m;
}

// Filled by a function call while the program's globals are being initialised. The order between
// source files is not fixed, so another file's global initialiser must not call through the table:
// its entries may still be null.
AvUapiMapper g_stAvUapi = AvUapiMapperDefaults();
