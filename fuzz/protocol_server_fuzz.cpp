// Fuzz target: the control-protocol server's handling of one datagram, as
// its receive thread does it after recvfrom (envelope, Base64, JSON head,
// addressing, dispatch, reply rule, acknowledgement encoding), with the
// recording fake as the callback table. Single-threaded.
//
// Input: one flags byte, then the datagram. Flags: bit 0 sends the rest as
// it is (a raw datagram), else it is Base64-encoded first, so that the
// fuzzer works on the JSON text; bit 1 dispatches through the box's own
// table instead of the small table below; bit 2 makes every slot fail;
// bit 3 empties the slots of osd and alias; bit 4 comes from a foreign
// address (dropped on this machine).
#include "protocol/Protocolserver.h"

#include "app/app_up.h"
#include "fuzz/fuzz_datagram.h"
#include "tests/support/protocol_fake.h"
#include "tests/support/protocol_test_handlers.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using JsonPtr = std::unique_ptr<cJSON, void (*)(cJSON*)>;

using protocol_test::ack;
using protocol_test::fail;
using protocol_test::get_osd;
using protocol_test::reply;
using protocol_test::set_osd;

int set_alias(ProtocolServer* s, RequestHead* h, const char* req, char* out, size_t size)
{
    JsonPtr root(cJSON_Parse(req), cJSON_Delete);
    char alias[32];
    if (!root || !cJSON_GetString(root.get(), "alias", alias)) return -1;
    if (s->stCallbacks.onsetAlias == nullptr) return -2;
    int r = s->stCallbacks.onsetAlias(s->pUser, alias);
    return reply(s, h, r < 0 ? "failure" : "success", nullptr, nullptr, out, size);
}

// Echoes the body's "echo" text: replies of any size up to and past the
// reply buffer and the datagram.
int echo(ProtocolServer* s, RequestHead* h, const char* req, char* out, size_t size)
{
    JsonPtr root(cJSON_Parse(req), cJSON_Delete);
    const cJSON* e = root ? cJSON_GetObjectItem(root.get(), "echo") : nullptr;
    if (!cJSON_IsString(e)) return -1;
    return reply(s, h, "success", cJSON_CreateString(e->valuestring), "echo", out, size);
}

const ProtocolDispatchTable& fuzz_table()
{
    static const ProtocolDispatchRow rows[] = {
        {PROTOCOL_MATCH_CONTAINS, "config get device", ack},
        {PROTOCOL_MATCH_CONTAINS, "config set osd", set_osd},
        {PROTOCOL_MATCH_CONTAINS, "config get osd", get_osd},
        {PROTOCOL_MATCH_EQUALS, "config set alias", set_alias},
        {PROTOCOL_MATCH_CONTAINS, "config get rotate", fail},
        {PROTOCOL_MATCH_CONTAINS, "config get stretch", echo},
        {PROTOCOL_MATCH_CONTAINS, "config get id", nullptr},
        {PROTOCOL_MATCH_CONTAINS, "config set net params", ack},
    };
    static const ProtocolDispatchTable t{rows, sizeof rows / sizeof rows[0]};
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDatagram input;
    if (!fuzzDatagram(data, size, &input)) return 0;
    const uint8_t flags = input.flags;
    const std::string& datagram = input.text;

    static ProtocolServerFake* fake = new ProtocolServerFake;
    static ProtocolServerWork* work = new ProtocolServerWork;
    fake->clear();
    fake->results.fill((flags & 4) ? -1 : 0);
    ProtocolServerCallbacks cb = fake->table();
    if (flags & 8) {
        cb.onsetOsd = nullptr;
        cb.ongetOsd = nullptr;
        cb.onsetAlias = nullptr;
    }

    ProtocolServer server;
    server.state = PROTOCOL_SERVER_READY;
    protocol_server_attach(&server, cb, fake);
    protocol_server_set_table(&server, (flags & 2) ? protocol_server_box_table() : fuzz_table());
    server.stGroupDest.sin_family = AF_INET;
    server.stGroupDest.sin_addr.s_addr = htonl(0xE1000001);
    server.stGroupDest.sin_port = htons(8003);

    // The datagram as recvfrom leaves it: at most the buffer's datagram
    // part filled, `len` its real length.
    memset(work->azRecv, 0x5A, sizeof work->azRecv);  // stale bytes of an earlier datagram
    memcpy(work->azRecv, datagram.data(), std::min(datagram.size(), PROTOCOL_DATAGRAM_MAX));

    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((flags & 16) ? 0x0A000002 : 0x7F000001);
    from.sin_port = htons(40000);
    sockaddr_in dest{};
    const int len = server_process_datagram(&server, work, datagram.size(), &from, &dest);

    // What leaves the box: at most one datagram of terminated Base64 whose
    // text is a JSON acknowledgement, to the sender or to the group.
    if (len < 0 || static_cast<size_t>(len) > PROTOCOL_DATAGRAM_MAX) abort();
    if (len > 0) {
        if (strlen(work->azBase64) != static_cast<size_t>(len) || len % 4 != 0) abort();
        const bool toGroup = dest.sin_addr.s_addr == server.stGroupDest.sin_addr.s_addr &&
                             dest.sin_port == server.stGroupDest.sin_port;
        const bool toSender = dest.sin_addr.s_addr == from.sin_addr.s_addr && dest.sin_port == from.sin_port;
        if (!toGroup && !toSender) abort();
        static char text[PROTOCOL_DECODED_MAX + 1];
        if (protocol_envelope_decode(work->azBase64, static_cast<size_t>(len), text, sizeof text) < 0) abort();
        JsonPtr root(cJSON_Parse(text), cJSON_Delete);
        ResponseHead head;
        if (!root || reponse_head_parse(root.get(), &head) != 0) abort();
    }
    return 0;
}
