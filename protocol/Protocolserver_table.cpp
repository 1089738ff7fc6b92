// The box's dispatch table of the control-protocol server: the command
// families' rows appended in the order they are tried. Built once; read on
// "protocolServer".
#include "protocol/Protocolserver.h"

#include "protocol/Protocolserver_config.h"
#include "protocol/Protocolserver_routing.h"

#include <vector>

const ProtocolDispatchTable& protocol_server_box_table()
{
    static const std::vector<ProtocolDispatchRow> s_rows = [] {
        std::vector<ProtocolDispatchRow> v;
        for (const ProtocolDispatchTable* t : {&protocol_config_rows(), &protocol_routing_rows()})
            v.insert(v.end(), t->pRows, t->pRows + t->count);
        return v;
    }();
    static const ProtocolDispatchTable s_stTable{s_rows.data(), s_rows.size()};
    return s_stTable;
}
