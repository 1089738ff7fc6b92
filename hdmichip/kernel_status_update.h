// Actions of the port state machines and the scheduler pass: small updates
// of the port records that also call the driver. Called under the stack lock.
#pragma once
#include "hdmichip/av_types.h"

// ---- Receiver (PlugRx and Receiver machines).
void KfunPrVarInit(AvPort* pstPort);
void KfunPrResetPort(AvPort* pstPort);
// The hot-plug line towards the source low (state 0) or high (state 1).
void KfunPrHpdDown(AvPort* pstPort);
void KfunPrHpdUp(AvPort* pstPort);
// The receiver's hot-plug management: the line stays low for at least 15
// polls after an EDID change and goes up only when an output can take the
// signal.
void KfunManageHpa(AvPort* pstPort);
void KfunPrepareEdid(AvPort* pstPort);
void KfunStdiReadStatus(AvPort* pstPort);
void KfunRxReadInfo(AvPort* pstPort);
void KfunRxRoutingClearEndInfo(AvPort* pstPort);
void KfunRxVarInit(AvPort* pstPort);
// Clears the receiver's HDCP counts and status byte; the mode and the
// network-source byte stay.
void KfunHdcpReset(AvPort* pstPort);
void KfunHdcpVarInit(AvPort* pstPort);
void KfunRxEnableFrun(AvPort* pstPort);
void KfunRxDisableFrun(AvPort* pstPort);
void KfunRxClearFlags(AvPort* pstPort);

// ---- Transmitter (PlugTx machine).
void KfunPtVarInit(AvPort* pstPort);
void KfunPtResetPort(AvPort* pstPort);
void KfunPtPortInit(AvPort* pstPort);
void KfunPtAntiDither(AvPort* pstPort);
void KfunPtEnableTxCore(AvPort* pstPort);
void KfunTxUnlockProtection(AvPort* pstPort);
// AV mute and blank on (off), for a sink in HDMI mode only.
void KfunTxSetMuteAv(AvPort* pstPort);
void KfunTxClearMuteAv(AvPort* pstPort);
void KfunTxHdcpManage(AvPort* pstPort);
void KfunTxSinkLost(AvPort* pstPort);
// The transmitter runs on the default EDID: every capability, HDMI mode.
void KfunTxUseDefaultEdid(AvPort* pstPort);
void KfunTxEdidError(AvPort* pstPort);

// ---- Actions with no caller on this board.
void KfunRxInit(AvPort* pstPort);
void KfunPollingRxStatus(AvPort* pstPort);
void KfunReadBksv(AvPort* pstPort);
void KfunUploadSinkInfo(AvPort* pstPort);
void KfunEncryptSink(AvPort* pstPort);
void KfunDecryptSink(AvPort* pstPort);
void KfunDecryptNewSink(AvPort* pstPort);
void KfunHdcpUnMuteAv(AvPort* pstPort);
void KfunCopyBksv(AvPort* pstPort);
void KfunTxRoutingVarInit(AvPort* pstPort);
void KfunRxRoutingVarInit(AvPort* pstPort);
void KfunRxConnection(AvPort* pstPort);
void KfunTxTmdsMute(AvPort* pstPort);
void KfunTxTmdsUnmute(AvPort* pstPort);
void KfunPollingTxStatus(AvPort* pstPort);
void KfunHdcp2p2Manage(AvPort* pstPort);
void KfunTxSetHdmiModeSupport(AvPort* pstPort);
void KfunCheckEncryption(AvPort* pstPort);
void KfunHdcpMuteAv(AvPort* pstPort);
// The HDCP sinks of a receiver that encrypt.
int KfunTxConnection(AvPort* pstPort);
