// The "config ..." commands of the control-protocol server: rows 1-42 of the
// ordered dispatch list and their handlers (settings read and written through
// callback slots 1-42). Run on "protocolServer".
#pragma once
#include "protocol/Protocolserver.h"

// The config rows, in dispatch order.
const ProtocolDispatchTable& protocol_config_rows();

// The handlers with a body or a payload of their own (each a
// ProtocolHandlerFunc); the single-value setters and queries are rows of two
// tables inside.
ProtocolHandlerFunc config_get_device;
ProtocolHandlerFunc config_get_tx_params;
ProtocolHandlerFunc config_set_tx_params;
ProtocolHandlerFunc config_get_rx_params;
ProtocolHandlerFunc config_set_rx_params;
ProtocolHandlerFunc config_set_alias;
ProtocolHandlerFunc config_remove_alias;
ProtocolHandlerFunc config_get_net_params;
ProtocolHandlerFunc config_set_net_params;
