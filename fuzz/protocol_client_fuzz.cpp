// Fuzz target: the control-protocol client's handling of one answer: the
// receive step of "MulticastRecv" (Base64, JSON, ack, hostid and seq
// check, hand-off), then the waiting caller's parse of an "ip get" or a
// "stream get" answer. Single-threaded.
//
// Input: one flags byte, then the datagram. Flags: bit 0 sends the rest as
// it is (a raw datagram), else it is Base64-encoded first, so that the
// fuzzer works on the JSON text; bit 1 picks "stream get" over "ip get".
// The awaited seq is 7 and this box's hostid "c0ffee000001".
#include "protocol/Protocolclient.h"

#include "fuzz/fuzz_datagram.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kSeq = 7;

bool terminated(const char* p, size_t size) { return memchr(p, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDatagram datagram;
    if (!fuzzDatagram(data, size, &datagram)) return 0;

    static ProtocolClient* client = [] {
        auto* c = new ProtocolClient;
        c->state = PROTOCOL_CLIENT_READY;
        snprintf(c->azHostId, sizeof c->azHostId, "c0ffee000001");
        snprintf(c->azEthName, sizeof c->azEthName, "eth0");
        return c;
    }();
    static ProtocolClientWork* work = new ProtocolClientWork;

    // As recvfrom leaves it: at most the datagram part of the buffer filled.
    memset(work->azRecv, 0x5A, sizeof work->azRecv);
    memcpy(work->azRecv, datagram.text.data(), std::min(datagram.text.size(), PROTOCOL_CLIENT_RECV_MAX));

    // A caller waits for seq 7.
    {
        std::lock_guard<std::mutex> lk(g_ConsoleMsgMutex);
        g_azCmdResult[0] = '\0';
        g_s32ConsoleCmdFlag = kSeq;
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000001);
    const int handed = protocol_client_recv_datagram(client, work, datagram.text.size(), &from);
    std::string answer;
    {
        std::lock_guard<std::mutex> lk(g_ConsoleMsgMutex);
        if (!terminated(g_azCmdResult, sizeof g_azCmdResult)) abort();
        answer = g_azCmdResult;
        g_s32ConsoleCmdFlag = -1;
        g_azCmdResult[0] = '\0';
    }
    if (handed != 0 && handed != 1) abort();
    if (handed == 0) {
        if (!answer.empty()) abort();
        return 0;
    }
    if (answer.size() > PROTOCOL_CLIENT_RESULT_MAX) abort();

    if (datagram.flags & 2) {
        ProtocolStreamInfo info;
        memset(&info, 0xA5, sizeof info);
        const int r = protocol_client_answer_stream(client, answer.c_str(), &info);
        if (r < -1 || r > 0) abort();
        if (r == 0 && info.count != static_cast<int32_t>(0xA5A5A5A5)) {
            if (info.count < 0 || info.count > PROTOCOL_STREAM_MAX) abort();
            if (!terminated(info.deviceid, sizeof info.deviceid)) abort();
            for (int i = 0; i < info.count; i++) {
                if (!terminated(info.stream[i].url, sizeof info.stream[i].url)) abort();
                // "rtspmip" is optional: untouched or terminated.
                const auto& e = info.stream[i];
                if (e.rtspmip[0] != static_cast<char>(0xA5) && !terminated(e.rtspmip, sizeof e.rtspmip)) abort();
            }
        }
    } else {
        char ip[16];
        memset(ip, 0xA5, sizeof ip);
        int id = -12345;
        const int r = protocol_client_answer_ip(client, answer.c_str(), ip, sizeof ip, &id);
        if (r < -1 || r > 0) abort();
        if (r == 0 && id != -12345 && !terminated(ip, sizeof ip)) abort();
    }
    return 0;
}
