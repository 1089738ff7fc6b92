// The server over real multicast on the namespace's loopback (run by
// tools/netns-run): the reply rule, silence, dropped datagrams, and the
// server's lifecycle. The test is the peer; the server thread runs a test
// dispatch table with the recording fake behind it.
#include "protocol/Protocolserver.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/box_net.h"
#include "protocol/test_table.h"
#include "support/box_fixture.h"
#include "support/net_peer.h"
#include "support/protocol_fake.h"

using testtable::request;

namespace {

const char* const kGroup = "239.255.255.250";

// Counts this process's threads by name: /proc/self/task has one directory per thread, and its
// comm file holds the thread's name. A directory that can't be opened gives 0, the same as no
// server thread.
int protocol_threads()
{
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "protocolServer") ++n;
    }
    if (d) closedir(d);
    return n;
}

// Runs a started server for each test and takes it down afterwards. The tests send to the group
// from m_peer, read unicast answers there and group answers on m_group.
class NetServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip leaves m_srv null, and TearDown still runs, hence its check.
        if (!box_net_real()) GTEST_SKIP() << "runs inside tools/netns-run";
        ASSERT_EQ(getEthIP("eth0", m_ip, sizeof m_ip), 0);
        ASSERT_EQ(protocol_server_init(&m_srv, "eth0", kGroup, 8002), 0);
        // Callbacks and table go in before the start, so the server thread finds both with its
        // first request.
        ASSERT_EQ(protocol_server_attach(m_srv, m_fake.table(), &m_fake), 0);
        ASSERT_EQ(protocol_server_set_table(m_srv, testtable::table()), 0);
        ASSERT_EQ(protocol_server_start(m_srv), 0);
        m_peer.reset(new NetPeer(m_ip));
        m_group.reset(new NetPeer(m_ip, 8003));
        ASSERT_TRUE(m_peer->ok());
        ASSERT_TRUE(m_group->ok() && m_group->join(kGroup));
    }
    void TearDown() override
    {
        if (m_srv) {
            // The stop comes first because deinit refuses a running server, and it ends the thread
            // that still calls into m_fake.
            EXPECT_EQ(protocol_server_stop(m_srv), 0);
            EXPECT_EQ(protocol_server_deinit(m_srv), 0);
        }
    }
    bool send(const std::string& json) { return m_peer->sendJson(kGroup, 8002, json); }
    // The next acknowledgement on the peer (or group) socket, as JSON.
    testtable::JsonPtr next(NetPeer& on, sockaddr_in* pFrom = nullptr, size_t* pZeros = nullptr,
                            std::string* pText = nullptr)
    {
        // Null stands for no datagram, an undecodable one or bad JSON alike. The zero count and
        // the text are handed out only once the datagram has decoded.
        std::string datagram, json;
        size_t zeros = 0;
        testtable::JsonPtr none(nullptr, cJSON_Delete);
        if (!on.recv(&datagram, 3000, pFrom)) return none;
        if (!testtable::decode_ack(datagram, &json, &zeros)) return none;
        if (pZeros) *pZeros = zeros;
        if (pText) *pText = json;
        return testtable::JsonPtr(cJSON_Parse(json.c_str()), cJSON_Delete);
    }
    static int seq_of(const testtable::JsonPtr& ack)
    {
        const cJSON* a = cJSON_GetObjectItem(ack.get(), "ack");
        const cJSON* s = cJSON_GetObjectItem(a, "seq");
        // cJSON lookups on a null object give null, so a missing acknowledgement also ends up as
        // -1.
        return s ? s->valueint : -1;
    }
    // After something that must stay unanswered: a query goes through, its
    // answer is the first datagram the peer gets, and the group got nothing.
    void expectNothingSentBefore(int seq)
    {
        // The seq has to differ from that of the request that should stay unanswered: after a
        // setter with seq 9 the follow-up uses 10, so a stray answer would be read first and show
        // 9. The follow-up also leaves its own calls in m_fake.
        ASSERT_TRUE(send(request("config get osd", {"All"}, "c0ffee000001", seq)));
        testtable::JsonPtr a = next(*m_peer);
        ASSERT_NE(a, nullptr) << "the next request was not answered";
        EXPECT_EQ(seq_of(a), seq);
        // By now the server has finished the earlier request, so a group answer to it would have
        // been sent.
        EXPECT_FALSE(m_group->pending());
    }

    char m_ip[32] = {0};
    ProtocolServer* m_srv = nullptr;
    ProtocolServerFake m_fake;
    std::unique_ptr<NetPeer> m_peer, m_group;
};

}  // namespace

TEST_F(NetServer, AnswersByTheReplyRule)
{
    m_fake.ongetOsd = [](void*, int* v) {
        *v = 4;
        return 0;
    };
    // A query, formatted and compact, comes back to the sender by unicast.
    for (bool formatted : {true, false}) {
        ASSERT_TRUE(send(request("config get osd", {"a0b1c2d3e4f5"}, "c0ffee000001", 7, "{}", formatted)));
        sockaddr_in from{};
        testtable::JsonPtr a = next(*m_peer, &from);
        ASSERT_NE(a, nullptr);
        char src[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, src, sizeof src);
        EXPECT_STREQ(src, m_ip);
        EXPECT_EQ(ntohs(from.sin_port), 8002);
        EXPECT_EQ(testtable::member_order(a.get()), "ack,info");
        const cJSON* ack = cJSON_GetObjectItem(a.get(), "ack");
        EXPECT_EQ(testtable::member_order(ack), "cmd,status,hostid,deviceid,seq");
        EXPECT_STREQ(cJSON_GetObjectItem(ack, "hostid")->valuestring, "c0ffee000001");
        EXPECT_STREQ(cJSON_GetObjectItem(ack, "deviceid")->valuestring, "a0b1c2d3e4f5");
        EXPECT_EQ(seq_of(a), 7);
        EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(a.get(), "info"), "osd")->valueint, 4);
    }
    // These two go to the group at 8003.
    for (const char* cmd : {"config get device", "config set net params"}) {
        ASSERT_TRUE(send(request(cmd, {"All_RX"}, "c0ffee000001", 8)));
        testtable::JsonPtr a = next(*m_group);
        ASSERT_NE(a, nullptr) << cmd;
        EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(a.get(), "ack"), "cmd")->valuestring, cmd);
        EXPECT_FALSE(m_peer->pending()) << cmd;
    }
    // A setter runs and sends nothing.
    m_fake.clear();
    ASSERT_TRUE(send(request("config set osd", {"12"}, "c0ffee000001", 9, R"({"osd": 1})")));
    expectNothingSentBefore(10);
    auto calls = m_fake.calls();
    // calls[0] is the addressing lookup in slot 0, calls[1] the setter in slot 6; the follow-up
    // query adds its calls behind them.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1].slot, 6);
    EXPECT_EQ(calls[1].args, std::vector<std::string>{"1"});
    // A request for another device calls nothing and sends nothing.
    m_fake.clear();
    ASSERT_TRUE(send(request("config get osd", {"ffffffffffff"}, "c0ffee000001", 11)));
    expectNothingSentBefore(12);
    // Slot 0 for the addressing, then straight on to the next request.
    ASSERT_GE(m_fake.slots().size(), 2u);
    // The ignored request stops after slot 0, and the follow-up adds 0, 7, 0. Had the first been
    // dispatched, slot 7 would stand second.
    EXPECT_EQ(m_fake.slots()[0], 0);
    EXPECT_EQ(m_fake.slots()[1], 0);
}

TEST_F(NetServer, AcknowledgementsEndInOneToFourZeroBytes)
{
    std::set<size_t> lengthsMod4;
    // Host names of one to four characters lengthen the echoed hostid by one byte each time, so
    // the text length passes through all four remainders modulo 4.
    for (const char* host : {"h", "hh", "hhh", "hhhh"}) {
        ASSERT_TRUE(send(request("config get osd", {"All"}, host, 1)));
        size_t zeros = 0;
        std::string text;
        testtable::JsonPtr a = next(*m_peer, nullptr, &zeros, &text);
        ASSERT_NE(a, nullptr) << host;
        EXPECT_GE(zeros, 1u);
        EXPECT_LE(zeros, 4u);
        // A remainder of 1 takes 3 zeros, 3 takes 1, and 0 takes 4 rather than none, so the text
        // has a terminator in each case.
        EXPECT_EQ((text.size() + zeros) % 4, 0u);
        lengthsMod4.insert(text.size() % 4);
    }
    EXPECT_EQ(lengthsMod4.size(), 4u);
}

TEST_F(NetServer, DropsBadDatagramsAndKeepsServing)
{
    std::string blankAfterColon =
        R"({"request": {"cmd": "config get osd", "hostid": "h", "seq": 1, "device": [{"id": "All"}]}})";
    struct Bad {
        std::string datagram;
        const char* message;  // nullptr: silently
    };
    // The first two lack a known prefix and are dropped without a word. The next two have one,
    // pass that check and fail in the JSON parser. The last is 1501 characters long, one over the
    // limit.
    const Bad bad[] = {
        {peer_base64_encode(blankAfterColon), nullptr},
        {peer_base64_encode("config get osd"), nullptr},
        {std::string(g_u8Base64Head) + "@@@@####", "cJSON_Parse err!"},
        {peer_base64_encode("{\n\t\"request\":\t{ \"cmd\": oops"), "cJSON_Parse err!"},
        {std::string(g_u8Base64Head) + std::string(1501 - PROTOCOL_PREFIX_LEN, 'A'), "over 1500"},
    };
    int seq = 100;
    for (const Bad& b : bad) {
        m_fake.clear();
        // The server shares this process's stdout. Capturing starts before the send and is read
        // after the follow-up is answered, so the server's message falls in between.
        StdoutCapture out;
        ASSERT_TRUE(m_peer->sendRaw(kGroup, 8002, b.datagram));
        expectNothingSentBefore(++seq);
        std::string text = out.text();
        if (b.message)
            EXPECT_NE(text.find(b.message), std::string::npos) << b.datagram.substr(0, 40) << ": " << text;
        else
            EXPECT_EQ(text, "") << b.datagram.substr(0, 40);
        // Only the follow-up request reached the handlers.
        EXPECT_EQ(m_fake.slots(), (std::vector<int>{0, 7, 0})) << b.datagram.substr(0, 40);
    }
    // A valid request of exactly 1500 characters is answered.
    std::string small = request("config get osd", {"All"}, "c0ffee000001", 200, "{\"pad\": \"\"}", false);
    // Base64 turns 3 bytes into 4 characters, so 1125 bytes give 375 groups, exactly 1500
    // characters. The pad fills what the request with an empty pad leaves; seq and the other
    // fields must be the same in both, or the sum is off.
    size_t padding = 1125 - small.size();
    std::string full =
        request("config get osd", {"All"}, "c0ffee000001", 200, "{\"pad\": \"" + std::string(padding, 'p') + "\"}", false);
    ASSERT_EQ(peer_base64_encode(full).size(), 1500u);
    ASSERT_TRUE(send(full));
    testtable::JsonPtr a = next(*m_peer);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(seq_of(a), 200);
}

TEST(NetServerLifecycle, StatesAndThread)
{
    if (!box_net_real()) GTEST_SKIP() << "runs inside tools/netns-run";
    ProtocolServerFake fake;
    ProtocolServer* srv = nullptr;
    {
        StdoutCapture out;
        EXPECT_EQ(protocol_server_init(&srv, "nosuchif0", kGroup, 8002), -1);
        EXPECT_NE(out.text().find("pEthName(nosuchif0) get ip err!"), std::string::npos);
    }
    ASSERT_EQ(protocol_server_init(&srv, "eth0", kGroup, 8002), 0);
    EXPECT_EQ(srv->state, PROTOCOL_SERVER_READY);
    {
        StdoutCapture out;
        EXPECT_EQ(protocol_server_stop(srv), -1);  // not started
        // The messages print the state as a number: ready is 2 here and running is 3 below.
        EXPECT_NE(out.text().find("server state(2) err!"), std::string::npos);
    }
    protocol_server_attach(srv, fake.table(), &fake);
    protocol_server_set_table(srv, testtable::table());
    ASSERT_EQ(protocol_server_start(srv), 0);
    // A repeated start succeeds without a second thread, which the count of 1 below confirms.
    EXPECT_EQ(protocol_server_start(srv), 0);  // already running
    // The thread names itself once it runs.
    for (int i = 0; i < 200 && protocol_threads() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(protocol_threads(), 1);
    {
        StdoutCapture out;
        EXPECT_EQ(protocol_server_deinit(srv), -1);  // still running
        EXPECT_NE(out.text().find("server state(3) err!"), std::string::npos);
    }
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(protocol_server_stop(srv), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The test sends no datagram during the stop, so the thread has to notice it by itself within
    // this bound.
    EXPECT_LT(ms, 1200);
    // Joined; the kernel's list of the process's threads may lag the join a moment.
    for (int i = 0; i < 200 && protocol_threads() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(protocol_threads(), 0);
    // A server that was stopped accepts another stop, while the one above that had not been
    // started refused it.
    EXPECT_EQ(protocol_server_stop(srv), 0);  // stopped already

    // A stopped server starts again and serves.
    ASSERT_EQ(protocol_server_start(srv), 0);
    char ip[32];
    ASSERT_EQ(getEthIP("eth0", ip, sizeof ip), 0);
    NetPeer peer(ip);
    // Neither the callbacks nor the table were set again, so an answer here shows that both
    // survive a stop.
    ASSERT_TRUE(peer.sendJson(kGroup, 8002, request("config get osd", {"All"})));
    std::string datagram;
    EXPECT_TRUE(peer.recv(&datagram, 3000));
    EXPECT_EQ(protocol_server_stop(srv), 0);
    EXPECT_EQ(protocol_server_detach(srv), 0);
    EXPECT_EQ(srv->stCallbacks.ongetDeviceid, nullptr);
    EXPECT_EQ(protocol_server_deinit(srv), 0);
}
