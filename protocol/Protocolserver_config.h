// The "config ..." commands of the control-protocol server: rows 1-42 of the
// ordered dispatch list and their handlers (settings read and written through
// callback slots 1-42). Run on "protocolServer".
#pragma once
#include "protocol/Protocolserver.h"

// The config rows, in dispatch order.
const ProtocolDispatchTable& protocol_config_rows();

// The handlers with a body or a payload of their own; the single-value
// setters and queries are rows of two tables inside.
int config_get_device(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply,
                      size_t replySize);
int config_get_tx_params(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply,
                         size_t replySize);
int config_set_tx_params(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply,
                         size_t replySize);
int config_get_rx_params(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply,
                         size_t replySize);
int config_set_rx_params(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply,
                         size_t replySize);
int config_set_alias(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply,
                     size_t replySize);
int config_remove_alias(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply,
                        size_t replySize);
int config_get_net_params(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply,
                          size_t replySize);
int config_set_net_params(ProtocolServer* pServer, RequestHead* pHead, const char* pRequest, char* pReply,
                          size_t replySize);
