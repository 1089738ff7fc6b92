// The box's dispatch table of the control-protocol server: the command
// handlers add their rows here, in the order they are tried. Read on
// "protocolServer" only.
#include "protocol/Protocolserver.h"

const ProtocolDispatchTable& protocol_server_box_table()
{
    static const ProtocolDispatchTable s_stTable{nullptr, 0};
    return s_stTable;
}
