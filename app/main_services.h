// The core's small starters of the services beneath it: the control-protocol
// client. Start-up and shut-down thread only.
#pragma once

struct ProtocolServerConfig;

// Starts the client on the block's interface, group and port, with the
// device model as host description and the configured device id as host id
// (the server's own id, so the server ignores the box's own requests).
// 0 (also when already started), or -1.
int MAIN_Protocolclient_Init(ProtocolServerConfig* pstConfig);
// Stops and frees a started client. 0, or -1.
int MAIN_Protocolclient_deInit(ProtocolServerConfig* pstConfig);
