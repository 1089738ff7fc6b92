// The routing, tunnel-data, video-wall, firmware, EDID and device commands of
// the control-protocol server: rows 43-76 of the ordered dispatch list and
// their handlers (callback slots 43-77). Run on "protocolServer".
#pragma once
#include "protocol/Protocolserver.h"

// The routing rows, in dispatch order (after the config rows).
const ProtocolDispatchTable& protocol_routing_rows();

// Most bytes a tunnel-data command carries: its callback takes an 8-bit count.
constexpr int PROTOCOL_TUNNEL_DATA_MAX = 255;

// Handlers with a body or payload of their own; the four routing families
// and the device actions are rows of tables inside.
int serial_get_params(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply,
                      size_t replySize);
int serial_set_params(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply,
                      size_t replySize);
int serial_data(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply, size_t replySize);
int ir_data(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply, size_t replySize);
int ir_vw_set(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply, size_t replySize);
int ir_vw_remove(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply, size_t replySize);
int vw_set_bezel(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply, size_t replySize);
int update_rx(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply, size_t replySize);
int edid_get_rx(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply, size_t replySize);
