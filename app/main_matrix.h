// Routing of this decoder: the video matrix, the serial, IR and USB tunnel
// matrices and the video-wall placement. The setters run on the front ends'
// threads ("protocolServer", RS-232, web pipe, keys, IR); the re-pointing
// operations on the stream thread. Matrix, fix and video-wall fields and
// s32ID_TX are written and read under g_stMainServerAttr.mtxStream; a
// tunnel's peer ID under its context's mutex, never both at once.
#pragma once

#include "protocol/Protocolserver_records.h"

// Re-point a tunnel to `pId` (cut to 31 characters) without touching the
// configuration: the tunnel drops its connection and looks the peer up
// again. For tunnels that follow the video source. 0, or -1 for no text.
int Main_SetSerialMatrix(const char* pId);
int Main_SetIrMatrix(const char* pId);
int Main_SetUsbMatrix(const char* pId);

// Routes encoder `s32TxId` to this decoder as the front ends do: the video
// (when `bVideo`) through the video setter, then each tunnel whose fix field
// is 0 through its setter. 0.
int Main_Matrix_RouteAll(int s32TxId, bool bVideo);

// ---- Video routing, slots 43-48.
int Main_Protocolserver_ongetMatrix(void* pUser, ProtocolMatrixSource* pstSrc);      // 43
int Main_Protocolserver_onsetMatrix(void* pUser, ProtocolMatrixSource* pstSrc);      // 44
int Main_Protocolserver_onsetMatrixV2(void* pUser, ProtocolMatrixSource* pstSrc);    // 45
int Main_Protocolserver_onsetMatrixV3(void* pUser, ProtocolMatrixSource* pstSrc);    // 46
int Main_Protocolserver_onsetFixMatrix(void* pUser, ProtocolMatrixSource* pstSrc);   // 47
int Main_Protocolserver_onclearMatrix(void* pUser, ProtocolMatrixSource* pstSrc);    // 48

// ---- Tunnel routing: serial 51-55, IR 57-61, USB 63-67.
int Main_Protocolserver_ongetSerialMatrix(void* pUser, ProtocolMatrixSource* pstSrc);     // 51
int Main_Protocolserver_onsetSerialMatrix(void* pUser, ProtocolMatrixSource* pstSrc);     // 52
int Main_Protocolserver_onsetSerialMatrixV2(void* pUser, ProtocolMatrixSource* pstSrc);   // 53
int Main_Protocolserver_onsetFixSerialMatrix(void* pUser, ProtocolMatrixSource* pstSrc);  // 54
int Main_Protocolserver_onclearSerialMatrix(void* pUser, ProtocolMatrixSource* pstSrc);   // 55
int Main_Protocolserver_ongetIrMatrix(void* pUser, ProtocolMatrixSource* pstSrc);         // 57
int Main_Protocolserver_onsetIrMatrix(void* pUser, ProtocolMatrixSource* pstSrc);         // 58
int Main_Protocolserver_onsetIrMatrixV2(void* pUser, ProtocolMatrixSource* pstSrc);       // 59
int Main_Protocolserver_onsetFixIrMatrix(void* pUser, ProtocolMatrixSource* pstSrc);      // 60
int Main_Protocolserver_onclearIrMatrix(void* pUser, ProtocolMatrixSource* pstSrc);       // 61
int Main_Protocolserver_ongetUsbMatrix(void* pUser, ProtocolMatrixSource* pstSrc);        // 63
int Main_Protocolserver_onsetUsbMatrix(void* pUser, ProtocolMatrixSource* pstSrc);        // 64
int Main_Protocolserver_onsetUsbMatrixV2(void* pUser, ProtocolMatrixSource* pstSrc);      // 65
int Main_Protocolserver_onsetFixUsbMatrix(void* pUser, ProtocolMatrixSource* pstSrc);     // 66
int Main_Protocolserver_onclearUsbMatrix(void* pUser, ProtocolMatrixSource* pstSrc);      // 67

// ---- Video wall, slots 68-70. Row and column 1..9, x 0..column, y 0..row;
// bezel values not below 0, a view no larger than its outer size.
int Main_Protocolserver_onsetVideoWall(void* pUser, ProtocolVideoWall* pstWall);               // 68
int Main_Protocolserver_onremoveVideoWall(void* pUser);                                        // 69
int Main_Protocolserver_onsetVideoWallBezel(void* pUser, ProtocolVideoWallBezel* pstBezel);    // 70
