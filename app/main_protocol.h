// The core's side of the control-protocol server: registration of the
// callback table at start-up, the server's stop, the callbacks (they run on
// the server's thread "protocolServer") and the setting changes they share
// with the other front ends (which call them on their own threads).
#pragma once
#include <cstdint>

#include "protocol/Protocolserver_callbacks.h"
#include "protocol/Protocolserver_records.h"

struct ProtocolServerConfig;

// Initialises the server on the block's interface, group and port, attaches
// the callbacks and starts it. 0 (also when already started) or the failing
// step's code.
int MAIN_Protocolserver_start(ProtocolServerConfig* pstConfig);
// Stops, detaches and frees a started server. 0, or -1.
int MAIN_Protocolserver_stop(ProtocolServerConfig* pstConfig);
// The table that start attaches: every slot the core serves set, 71 and 74
// empty.
ProtocolServerCallbacks MAIN_Protocolserver_table();

// ---- Setting changes shared by the front ends.
// Output format for a format code (0 follows the source): rebuilds the video
// output when the wanted timing differs from the current one, or with
// bAlways (the front panel's save) even when it is the same. With code 0 and
// no synchronised stream nothing is rebuilt.
void MAIN_Media_ChooseOutput(uint32_t u32Videoformat, bool bAlways = false);
// Transport of the stream: non-zero RTP over UDP (1), zero interleaved TCP
// (3). A change is saved and makes the stream thread reconnect.
void MAIN_Stream_SetTransport(int s32Protocol);
// The same for a transport code of the stream client (its
// RTSP_CLIENT_TRANSPORT_E, 1..3), stored as given.
void MAIN_Stream_SetTransportType(int32_t s32Type);
// The name of an output timing index ("1920X1080P60" for unknown ones).
const char* MAIN_OutputFormatName(uint32_t u32Index);

// ---- The callbacks, by slot.
int Main_Protocolserver_ongetDeviceid(void* pUser, char azType[32], char azId[32], int* ps32Id);   // 0
int Main_Protocolserver_ongetDeviceinfo(void* pUser, ProtocolDeviceInfo* pstInfo);                // 1
int Main_Protocolserver_ongetAlias(void* pUser, char azAlias[32]);                                // 2
int Main_Protocolserver_onsetAlias(void* pUser, const char* pName);                               // 3
int Main_Protocolserver_onremoveAlias(void* pUser, const char* pName);                            // 4
int Main_Protocolserver_onsetHdcpMode(void* pUser, int s32Hdcp);                                  // 5
int Main_Protocolserver_onsetOsd(void* pUser, int s32Osd);                                        // 6
int Main_Protocolserver_ongetOsd(void* pUser, int* ps32Osd);                                      // 7
int Main_Protocolserver_onsetInfoOsd(void* pUser, int s32OsdMode);                                // 8
int Main_Protocolserver_ongetInfoOsd(void* pUser, int* ps32OsdMode);                              // 9
int Main_Protocolserver_onsetId(void* pUser, int s32Id);                                          // 10
int Main_Protocolserver_ongetId(void* pUser, int* ps32Id);                                        // 11
int Main_Protocolserver_onsetScale(void* pUser, int s32Scale);                                    // 12
int Main_Protocolserver_onsetPermission(void* pUser, int s32Permission);                          // 13
int Main_Protocolserver_onsetRotate(void* pUser, int s32Rotate);                                  // 14
int Main_Protocolserver_ongetRotate(void* pUser, int* ps32Rotate);                                // 15
int Main_Protocolserver_onsetStretch(void* pUser, int s32Stretch);                                // 16
int Main_Protocolserver_ongetStretch(void* pUser, int* ps32Stretch);                              // 17
int Main_Protocolserver_onsetIrVoltage(void* pUser, int s32Voltage);                              // 18
int Main_Protocolserver_ongetIrVoltage(void* pUser, int* ps32Voltage);                            // 19
int Main_Protocolserver_onsetDisplayMode(void* pUser, int s32Display);                            // 20
int Main_Protocolserver_ongetDisplayMode(void* pUser, int* ps32Display);                          // 21
int Main_Protocolserver_onsetVideoLostTime(void* pUser, int s32Time);                             // 22
int Main_Protocolserver_onsetOsdColor(void* pUser, int s32Color);                                 // 23
int Main_Protocolserver_onsetPwrLedMode(void* pUser, int s32Led);                                 // 24
int Main_Protocolserver_ongetPwrLedMode(void* pUser, int* ps32Led);                               // 25
int Main_Protocolserver_onsetButtonsMode(void* pUser, int s32Buttons);                            // 26
int Main_Protocolserver_ongetButtonsMode(void* pUser, int* ps32Buttons);                          // 27
int Main_Protocolserver_onsetIrMode(void* pUser, int s32Ir);                                      // 28
int Main_Protocolserver_ongetIrMode(void* pUser, int* ps32Ir);                                    // 29
int Main_Protocolserver_onsetVideoOutput(void* pUser, int s32Output);                             // 30
int Main_Protocolserver_ongetVideoOutput(void* pUser, int* ps32Output);                           // 31
int Main_Protocolserver_onsetVideoMute(void* pUser, int s32Mute);                                 // 32
int Main_Protocolserver_ongetVideoMute(void* pUser, int* ps32Mute);                               // 33
int Main_Protocolserver_onsetVideoPause(void* pUser, int s32Pause);                               // 34
int Main_Protocolserver_ongetVideoPause(void* pUser, int* ps32Pause);                             // 35
int Main_Protocolserver_onsetVideoTransportProtocol(void* pUser, int s32Protocol);                // 36
int Main_Protocolserver_ongetEncodeparams(void* pUser, ProtocolEncodeParams* pstParams);          // 37
int Main_Protocolserver_onsetEncodeparams(void* pUser, ProtocolEncodeParams* pstParams);          // 38
int Main_Protocolserver_ongetDecodeparams(void* pUser, ProtocolDecodeParams* pstParams);          // 39
int Main_Protocolserver_onsetDecodeparams(void* pUser, ProtocolDecodeParams* pstParams);          // 40
int Main_Protocolserver_ongetNet(void* pUser, ProtocolNetParams* pstNet);                         // 41
int Main_Protocolserver_onsetNet(void* pUser, ProtocolNetParams* pstNet);                         // 42
int Main_Protocolserver_ongetSerialparams(void* pUser, ProtocolSerialParams* pstParams);          // 49
int Main_Protocolserver_onsetSerialparams(void* pUser, ProtocolSerialParams* pstParams);          // 50
int Main_Protocolserver_onupdateFirmware(void* pUser, ProtocolUpdateChunk* pstChunk);             // 72
int Main_Protocolserver_ongetEdid(void* pUser, unsigned char au8Edid[256]);                       // 73
int Main_Protocolserver_onshowMe(void* pUser);                                                    // 75
int Main_Protocolserver_onReboot(void* pUser);                                                    // 76
int Main_Protocolserver_onFactory(void* pUser);                                                   // 77
