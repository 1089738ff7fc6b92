// The routing, tunnel-data, video-wall, firmware, EDID and device commands of
// the control-protocol server: rows 43-76 of the ordered dispatch list and
// their handlers (callback slots 43-77). Run on "protocolServer".
#pragma once
#include "protocol/Protocolserver.h"

// The routing rows, in dispatch order (after the config rows).
const ProtocolDispatchTable& protocol_routing_rows();

// Most bytes a tunnel-data command carries: its callback takes an 8-bit count.
constexpr int PROTOCOL_TUNNEL_DATA_MAX = 255;

// Handlers with a body or payload of their own (each a ProtocolHandlerFunc);
// the four routing families and the device actions are rows of tables inside.
ProtocolHandlerFunc serial_get_params;
ProtocolHandlerFunc serial_set_params;
ProtocolHandlerFunc serial_data;
ProtocolHandlerFunc ir_data;
ProtocolHandlerFunc ir_vw_set;
ProtocolHandlerFunc ir_vw_remove;
ProtocolHandlerFunc vw_set_bezel;
ProtocolHandlerFunc update_rx;
ProtocolHandlerFunc edid_get_rx;
