// EDID pass-through of the chip stack: the display's EDID on transmitter A
// goes into the receiver's EDID memory with recomputed checksums and a CEC
// physical address derived for the receiver's port; each new sink EDID is
// checked and decides between HDMI and DVI. Called under the stack lock.
#pragma once
#include <cstdint>

#include "hdmichip/av_edid.h"
#include "hdmichip/av_types.h"

// The EDID read from the sink and the one prepared for the receiver.
extern AvEdidBuffer InEdid;
extern AvEdidBuffer OutEdid;

// The pass-through for a receiver; 0. Without a transmitter A whose EDID
// reads well the receiver's EDID is left as it was.
int AvEdidPortManage(AvPort* pstRx);
// Dumps a transmitter's sink EDID and allows every capability; 0.
int AvEdidPortAnalysis(AvPort* pstTx);
// Checks a transmitter's sink EDID once: -1 for a bad header (hot-plug
// state 2, a re-plug), else 0; event 15 when the EDID is new.
int KfunCecUpdateFromEdid(AvPort* pstTx);
int KfunTxReadEdid(AvPort* pstTx, AvEdidBuffer& rEdid);
// pu8Spa: the address written at u8Offset (1: none).
int KfunRxWriteEdid(AvPort* pstRx, const AvEdidBuffer& rEdid, uint8_t u8Offset, uint8_t* pu8Spa);
// Both blocks' checksum bytes (127 and 255).
int AvEdidFuncCheckSum(AvEdidBuffer& rEdid);
// The HDMI vendor block's physical address: the offset of its two bytes in
// the EDID, with them in pu8Spa; 1 when there is none (pu8Spa FF FF).
int KfunFindCecSPAFromEdid(const AvEdidBuffer& rEdid, uint8_t* pu8Spa);
// The address of a device on port u8Port below the address in pu8Spa,
// in place.
int KfunGenerateSourceSpa(AvPort* pstRx, uint8_t* pu8Spa, uint8_t u8Port);
