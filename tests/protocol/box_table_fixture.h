// A server with the box's own dispatch table and the recording fake behind
// it, driven without sockets: one request through server_process, or one
// datagram through the receive thread's per-datagram step. The sweep row
// runner checks the slots called, their arguments, whether and where an
// acknowledgement goes, and its head and payload.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/Protocolserver.h"
#include "protocol/test_table.h"
#include "support/net_peer.h"
#include "support/protocol_fake.h"

namespace boxtable {

const char* const kHost = "c0ffee000001";
const char* const kOwnId = "a0b1c2d3e4f5";

// Where an acknowledgement goes.
enum class Dest { None, Sender, Group };

// One command of the dispatch list.
struct SweepRow {
    std::string cmd;
    std::string body;                // JSON object whose members follow "request"
    std::vector<int> slots;          // called after slot 0, in order
    std::vector<std::string> args;   // per slot of `slots`: arguments joined by "|"; "*" not checked
    Dest dest;
    std::string payload;             // the ack's second member ("" none)
    std::string members;             // the payload's member order ("" not checked)
    std::string key;                 // a number member of the payload ("" none)...
    int value;                       // ...and its value
};

// A row whose body reaches `slot` as `arg` (slot 1 not checked), with no
// acknowledgement leaving the box.
inline SweepRow unanswered(const std::string& cmd, const std::string& body, int slot, const std::string& arg)
{
    return {cmd, body, {slot, 1}, {arg, "*"}, Dest::None, "", "", "", 0};
}

// The conformance rows of the served commands, in dispatch order, each
// family's defined with its tests: rows 1-42 and rows 43-76.
std::vector<SweepRow> config_sweep_rows();
std::vector<SweepRow> routing_sweep_rows();

inline std::string join(const std::vector<std::string>& v)
{
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "|" : "") + v[i];
    return s;
}

class BoxTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(protocol_server_attach(&m_srv, m_fake.table(), &m_fake), 0);
        ASSERT_EQ(protocol_server_set_table(&m_srv, protocol_server_box_table()), 0);
        m_srv.stGroupDest.sin_family = AF_INET;
        inet_pton(AF_INET, "239.255.255.250", &m_srv.stGroupDest.sin_addr);
        m_srv.stGroupDest.sin_port = htons(8003);
        m_work.reset(new ProtocolServerWork);
        m_from.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &m_from.sin_addr);
        m_from.sin_port = htons(40000);
    }

    // server_process on a request; the reply text lands in m_reply.
    int process(const std::string& text)
    {
        std::string buf(PROTOCOL_REPLY_SIZE, '\0');
        int r = server_process(&m_srv, text.c_str(), &buf[0], PROTOCOL_REPLY_SIZE);
        m_reply = buf.c_str();
        return r;
    }

    // The per-datagram step on the Base64 of `text`: the acknowledgement's
    // JSON text (or "") and where it goes.
    Dest datagram(const std::string& text, std::string* pJson)
    {
        std::string b64 = peer_base64_encode(text);
        pJson->clear();
        if (b64.size() > PROTOCOL_DATAGRAM_MAX) {
            ADD_FAILURE() << "request too long for a datagram";
            return Dest::None;
        }
        memcpy(m_work->azRecv, b64.data(), b64.size());
        sockaddr_in dest{};
        int n = server_process_datagram(&m_srv, m_work.get(), b64.size(), &m_from, &dest);
        if (n <= 0) return Dest::None;
        size_t zeros = 0;
        EXPECT_TRUE(testtable::decode_ack(std::string(m_work->azBase64, static_cast<size_t>(n)), pJson, &zeros));
        if (dest.sin_addr.s_addr == m_srv.stGroupDest.sin_addr.s_addr && dest.sin_port == htons(8003))
            return Dest::Group;
        EXPECT_EQ(dest.sin_addr.s_addr, m_from.sin_addr.s_addr);
        EXPECT_EQ(dest.sin_port, m_from.sin_port);
        return Dest::Sender;
    }

    // Runs one sweep row as request number `seq`.
    void sweep(const SweepRow& row, int seq)
    {
        SCOPED_TRACE(row.cmd + " " + row.body);
        m_fake.clear();
        std::string json;
        Dest d = datagram(testtable::request(row.cmd, {"All"}, kHost, seq, row.body), &json);
        std::vector<ProtocolFakeCall> calls = m_fake.calls();
        std::vector<int> want = row.slots;
        want.insert(want.begin(), 0);
        EXPECT_EQ(m_fake.slots(), want);
        for (size_t i = 0; i < row.args.size() && i + 1 < calls.size(); ++i) {
            if (row.args[i] != "*") {
                EXPECT_EQ(join(calls[i + 1].args), row.args[i]) << "slot " << calls[i + 1].slot;
            }
        }
        EXPECT_EQ(d, row.dest);
        if (row.dest == Dest::None) return;
        testtable::JsonPtr root(cJSON_Parse(json.c_str()), cJSON_Delete);
        ASSERT_NE(root, nullptr) << json;
        EXPECT_EQ(testtable::member_order(root.get()), row.payload.empty() ? "ack" : "ack," + row.payload);
        const cJSON* a = cJSON_GetObjectItem(root.get(), "ack");
        EXPECT_EQ(testtable::member_order(a), "cmd,status,hostid,deviceid,seq");
        EXPECT_EQ(text(a, "cmd"), row.cmd);
        EXPECT_EQ(text(a, "status"), "success");
        EXPECT_EQ(text(a, "hostid"), kHost);
        EXPECT_EQ(text(a, "deviceid"), kOwnId);
        EXPECT_EQ(number(a, "seq"), seq);
        if (row.payload.empty()) return;
        const cJSON* p = cJSON_GetObjectItem(root.get(), row.payload.c_str());
        if (!row.members.empty()) {
            EXPECT_EQ(testtable::member_order(p), row.members);
        }
        if (!row.key.empty()) {
            EXPECT_EQ(number(p, row.key.c_str()), row.value) << json;
        }
    }

    static std::string text(const cJSON* o, const char* k)
    {
        const cJSON* m = cJSON_GetObjectItem(o, k);
        return cJSON_IsString(m) ? m->valuestring : "<not a text>";
    }
    static int number(const cJSON* o, const char* k)
    {
        const cJSON* m = cJSON_GetObjectItem(o, k);
        return cJSON_IsNumber(m) ? m->valueint : -99999;
    }

    ProtocolServer m_srv;
    ProtocolServerFake m_fake;
    std::unique_ptr<ProtocolServerWork> m_work;
    sockaddr_in m_from{};
    std::string m_reply;
};

}  // namespace boxtable
