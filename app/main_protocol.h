// The core's side of the control-protocol server: registration of the
// callback table at start-up, the server's stop, and the callbacks, which run
// on the server's thread "protocolServer".
#pragma once

struct ProtocolServerConfig;

// Initialises the server on the block's interface, group and port, attaches
// the callbacks and starts it. 0 (also when already started) or the failing
// step's code.
int MAIN_Protocolserver_start(ProtocolServerConfig* pstConfig);
// Stops, detaches and frees a started server. 0, or -1.
int MAIN_Protocolserver_stop(ProtocolServerConfig* pstConfig);

// Slot 0: this decoder's type "RX", its device id and its numeric id.
int Main_Protocolserver_ongetDeviceid(void* pUser, char azType[32], char azId[32], int* ps32Id);
