// The server's per-request and per-datagram steps without sockets: head
// parsing, addressing, dispatch, the reply rule and the envelope, driven
// through a test dispatch table and the recording fake.
#include "protocol/Protocolserver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/box_clock.h"
#include "protocol/test_table.h"
#include "support/box_fixture.h"
#include "support/net_peer.h"
#include "support/protocol_fake.h"

using testtable::request;

namespace {

// Drives server_process on a ProtocolServer that is neither initialised nor started, so no socket
// or thread takes part and each step runs on the test's thread. SetUp fills in by hand what the
// steps need: callbacks, table and group destination.
class ServerProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(protocol_server_attach(&m_srv, m_fake.table(), &m_fake), 0);
        ASSERT_EQ(protocol_server_set_table(&m_srv, testtable::table()), 0);
        m_srv.stGroupDest.sin_family = AF_INET;
        inet_pton(AF_INET, "239.255.255.250", &m_srv.stGroupDest.sin_addr);
        m_srv.stGroupDest.sin_port = htons(8003);
    }
    int process(const std::string& text)
    {
        // The server writes straight into the string, so it gets its full size first and is cut
        // back at the terminator afterwards. Without a written reply the zero fill leaves it
        // empty.
        m_reply.assign(PROTOCOL_REPLY_SIZE, '\0');
        // A positive result is the length of the reply to send, 0 means nothing is sent, -1 is an
        // error and -2 a missing slot 0.
        int r = server_process(&m_srv, text.c_str(), &m_reply[0], PROTOCOL_REPLY_SIZE);
        m_reply.resize(strlen(m_reply.c_str()));
        return r;
    }
    // The reply's "ack" object.
    testtable::JsonPtr ack() const
    {
        testtable::JsonPtr root(cJSON_Parse(m_reply.c_str()), cJSON_Delete);
        // Detaching moves "ack" out of root, which is freed on return; a plain lookup would leave
        // the caller with a dangling pointer. A reply that isn't JSON gives null.
        return testtable::JsonPtr(root ? cJSON_DetachItemFromObject(root.get(), "ack") : nullptr, cJSON_Delete);
    }

    ProtocolServer m_srv;
    ProtocolServerFake m_fake;
    std::string m_reply;
};

}  // namespace

TEST_F(ServerProcess, Addressing)
{
    struct Case {
        const char* ownId;
        const char* hostid;
        // An initializer_list doesn't own its elements. They live as long as cases because that
        // array is initialised in place; a std::vector<Case> built from the same rows would be
        // left with dangling lists.
        std::initializer_list<const char*> ids;
        bool addressed;
    };
    // The own id and All_RX match by their beginning: a longer text is accepted, an own id one
    // character short isn't. Upper and lower case count. The number 12 may have one leading zero
    // or a trailing letter, but 0012 fails. One matching entry in the list is enough.
    const Case cases[] = {
        {"a0b1c2d3e4f5", "c0ffee000001", {"a0b1c2d3e4f5"}, true},
        {"a0b1c2d3e4f5", "c0ffee000001", {"a0b1c2d3e4f5-extra"}, true},
        {"a0b1c2d3e4f5", "c0ffee000001", {"a0b1c2d3e4f"}, false},
        {"a0b1c2d3e4f5", "c0ffee000001", {"All"}, true},
        {"a0b1c2d3e4f5", "c0ffee000001", {"all"}, false},
        {"a0b1c2d3e4f5", "c0ffee000001", {"All_RX"}, true},
        {"a0b1c2d3e4f5", "c0ffee000001", {"All_RX2"}, true},
        {"a0b1c2d3e4f5", "c0ffee000001", {"All_TX"}, false},
        {"a0b1c2d3e4f5", "c0ffee000001", {"All_"}, false},
        {"a0b1c2d3e4f5", "c0ffee000001", {"12"}, true},
        {"a0b1c2d3e4f5", "c0ffee000001", {"012"}, true},
        {"a0b1c2d3e4f5", "c0ffee000001", {"0012"}, false},
        {"a0b1c2d3e4f5", "c0ffee000001", {"12a"}, true},
        {"a0b1c2d3e4f5", "c0ffee000001", {"13"}, false},
        {"a0b1c2d3e4f5", "c0ffee000001", {"ffffffffffff", "All_RX"}, true},
        // Our own client's request comes back to us.
        {"a0b1c2d3e4f5", "a0b1c2d3e4f5", {"All"}, false},
        // Without an own id, rule 1 matches nothing; the others still apply.
        {"", "c0ffee000001", {"ffffffffffff"}, false},
        {"", "c0ffee000001", {"All"}, true},
    };
    for (const Case& c : cases) {
        m_fake.deviceid = c.ownId;
        m_fake.clear();
        int r = process(request("config get osd", c.ids, c.hostid));
        std::string what = std::string(*c.ids.begin()) + " own=" + c.ownId + " host=" + c.hostid;
        if (c.addressed) {
            EXPECT_GT(r, 0) << what;
            // Slot 0 yields the own id for the address check, slot 7 is the query's handler, and
            // slot 0 is called once more after it.
            EXPECT_EQ(m_fake.slots(), (std::vector<int>{0, 7, 0})) << what;
        } else {
            EXPECT_EQ(r, 0) << what;
            EXPECT_EQ(m_fake.slots(), std::vector<int>{0}) << what;
            EXPECT_EQ(m_reply, "") << what;
        }
    }
}

TEST_F(ServerProcess, BadHeadsAreRejectedWithTheirMessage)
{
    // Each row gets one part of the head wrong. Wrong types are refused like missing fields, and
    // one bad device entry rejects the whole request even when another is addressed to this
    // server.
    const std::pair<const char*, const char*> cases[] = {
        {"{\"request\": ", "cJSON_Parse err!"},
        {R"({"x": 1})", "get request err!"},
        {R"({"request": 5})", "get request err!"},
        {R"({"request": {"hostid": "h", "device": [{"id": "All"}]}})", "get cmd err!"},
        {R"({"request": {"cmd": 5, "hostid": "h", "device": [{"id": "All"}]}})", "get cmd err!"},
        {R"({"request": {"cmd": "config get osd", "device": [{"id": "All"}]}})", "get hostname err!"},
        {R"({"request": {"cmd": "config get osd", "hostid": [], "device": [{"id": "All"}]}})", "get hostname err!"},
        {R"({"request": {"cmd": "config get osd", "hostid": "h"}})", "get device err!"},
        {R"({"request": {"cmd": "config get osd", "hostid": "h", "device": {"id": "All"}}})", "get device err!"},
        {R"({"request": {"cmd": "config get osd", "hostid": "h", "device": "All"}})", "get device err!"},
        {R"({"request": {"cmd": "config get osd", "hostid": "h", "device": []}})", "conut err!"},
        {R"({"request": {"cmd": "config get osd", "hostid": "h", "device": [{"id": "All"}, {}]}})", "get id err!"},
        {R"({"request": {"cmd": "config get osd", "hostid": "h", "device": [{"id": 12}]}})", "get id err!"},
        {R"({"request": {"cmd": "config get osd", "hostid": "h", "device": ["All"]}})", "get id err!"},
    };
    for (const auto& c : cases) {
        m_fake.clear();
        StdoutCapture out;
        EXPECT_EQ(process(c.first), -1) << c.first;
        std::string text = out.text();
        EXPECT_NE(text.find(std::string(c.second) + "\nrequest_head_parse err!\n"), std::string::npos)
            << c.first << " printed: " << text;
        // Parsing comes before addressing, so a bad head doesn't even reach slot 0.
        EXPECT_TRUE(m_fake.calls().empty()) << c.first;
    }
}

TEST_F(ServerProcess, SeqAndOverlongTexts)
{
    // A missing seq and a seq sent as a string both count as 0, and the request is still answered.
    const std::pair<const char*, int> seqs[] = {
        {R"({"request": {"cmd": "config get osd", "hostid": "h", "device": [{"id": "All"}]}})", 0},
        {R"({"request": {"cmd": "config get osd", "hostid": "h", "seq": "7", "device": [{"id": "All"}]}})", 0},
        {R"({"request": {"cmd": "config get osd", "hostid": "h", "seq": 7, "device": [{"id": "All"}]}})", 7},
    };
    for (const auto& s : seqs) {
        ASSERT_GT(process(s.first), 0) << s.first;
        EXPECT_EQ(cJSON_GetObjectItem(ack().get(), "seq")->valueint, s.second) << s.first;
    }

    RequestHead h;
    std::string longText(200, 'k');
    // The cmd has 14 + 200 = 214 characters and is cut to 127; the hostid and the first id are cut
    // from 200 to 31. The short second entry shows that the cut doesn't spill into its neighbour.
    std::string text = request("config get osd" + longText, {longText.c_str(), "All"}, longText);
    ASSERT_EQ(request_head_parse(text.c_str(), &h), 0);
    EXPECT_EQ(strlen(h.cmd), 127u);
    EXPECT_EQ(strlen(h.hostid), 31u);
    ASSERT_EQ(h.count, 2);
    EXPECT_EQ(std::string(h.devices[0].id), longText.substr(0, 31));
    EXPECT_EQ(h.devices[1].index, 1);
    EXPECT_STREQ(h.devices[1].id, "All");
}

TEST_F(ServerProcess, EmptySlotZeroGivesMinusTwo)
{
    // An empty callback table leaves no slot 0 to ask for the own id, so the address can't be
    // checked; -2 tells this from the -1 of a bad request.
    protocol_server_attach(&m_srv, ProtocolServerCallbacks{}, &m_fake);
    EXPECT_EQ(process(request("config get osd", {"All"})), -2);
    EXPECT_EQ(m_reply, "");
}

TEST_F(ServerProcess, DispatchAndReplyRule)
{
    m_fake.ongetOsd = [](void*, int* v) {
        *v = 3;
        return 0;
    };
    // A query's acknowledgement goes on, with its members in order.
    int r = process(request("config get osd", {"All"}, "c0ffee000001", 41));
    ASSERT_GT(r, 0);
    EXPECT_EQ(r, static_cast<int>(m_reply.size()));
    testtable::JsonPtr a = ack();
    std::string order;
    for (const cJSON* m = a ? a->child : nullptr; m; m = m->next) order += std::string(m->string) + ",";
    EXPECT_EQ(order, "cmd,status,hostid,deviceid,seq,");
    EXPECT_STREQ(cJSON_GetObjectItem(a.get(), "cmd")->valuestring, "config get osd");
    EXPECT_STREQ(cJSON_GetObjectItem(a.get(), "status")->valuestring, "success");
    EXPECT_STREQ(cJSON_GetObjectItem(a.get(), "hostid")->valuestring, "c0ffee000001");
    EXPECT_STREQ(cJSON_GetObjectItem(a.get(), "deviceid")->valuestring, "a0b1c2d3e4f5");
    EXPECT_EQ(cJSON_GetObjectItem(a.get(), "seq")->valueint, 41);
    EXPECT_NE(m_reply.find("\"osd\":\t3"), std::string::npos) << m_reply;
    // Brace, newline and tab take positions 0 to 2, so the quote of the first member stands at 3.
    EXPECT_EQ(m_reply.find("\"ack\""), 3u);  // "ack" comes first

    // A setter runs, builds its acknowledgement, and nothing goes on.
    m_fake.clear();
    EXPECT_EQ(process(request("config set osd", {"All"}, "h", 1, R"({"osd": 9})")), 0);
    ASSERT_EQ(m_fake.slots(), (std::vector<int>{0, 6, 0}));
    EXPECT_EQ(m_fake.calls()[1].args, std::vector<std::string>{"9"});

    // The first matching row wins; "equals" rows need the exact text.
    m_fake.clear();
    EXPECT_EQ(process(request("config set osd color", {"All"}, "h", 1, R"({"osd": 2})")), 0);
    EXPECT_EQ(m_fake.slots(), (std::vector<int>{0, 6, 0}));
    m_fake.clear();
    EXPECT_EQ(process(request("config set info osd extra", {"All"}, "h", 1, R"({"osd": 2})")), 0);
    // Slot 0 alone means that the request was addressed to this server but no row took its
    // command; that counts as 0, not as an error.
    EXPECT_EQ(m_fake.slots(), std::vector<int>{0});
    EXPECT_EQ(process(request("no such command", {"All"})), 0);

    // A handler's error goes back as it is.
    EXPECT_EQ(process(request("config get rotate", {"All"})), -1);
    // The handler expects a number, so the string "1" makes it fail, and its -1 comes out of
    // process.
    EXPECT_EQ(process(request("config set osd", {"All"}, "h", 1, R"({"osd": "1"})")), -1);
}

TEST_F(ServerProcess, ReplyThatDoesNotFitIsRefused)
{
    StdoutCapture out;
    // 1600 padding characters push the reply past PROTOCOL_REPLY_SIZE, and the server refuses it
    // rather than cutting it short.
    EXPECT_EQ(process(request("config get stretch", {"All"}, "h", 1, R"({"padlen": 1600})")), -1);
    EXPECT_NE(out.text().find("does not fit"), std::string::npos);
}

namespace {

// Adds the steps around server_process: feed puts raw bytes where a received datagram would stand
// and reads back the Base64 answer and its destination, still without a socket.
class ServerDatagram : public ServerProcess {
protected:
    void SetUp() override
    {
        ServerProcess::SetUp();
        m_work.reset(new ProtocolServerWork);
        m_from.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &m_from.sin_addr);
        m_from.sin_port = htons(40000);
        const char* real = getenv("BOX_NET_REAL");
        // Copied before unsetenv, since the pointer from getenv may not stay valid. The variable
        // is cleared so that the loopback-only rule applies whichever way the tests are run, and
        // TearDown puts it back for tests that follow.
        if (real) m_savedReal = real;
        unsetenv("BOX_NET_REAL");
    }
    void TearDown() override
    {
        if (!m_savedReal.empty()) setenv("BOX_NET_REAL", m_savedReal.c_str(), 1);
    }
    // Feeds one datagram; returns the Base64 to send ("" for nothing).
    std::string feed(const std::string& bytes)
    {
        memset(m_work->azRecv, 0, sizeof m_work->azRecv);
        // At most PROTOCOL_DATAGRAM_MAX bytes are stored, yet the full size is passed on below, so
        // the server can tell that a datagram was too long.
        memcpy(m_work->azRecv, bytes.data(), std::min(bytes.size(), PROTOCOL_DATAGRAM_MAX));
        m_dest = sockaddr_in{};
        int n = server_process_datagram(&m_srv, m_work.get(), bytes.size(), &m_from, &m_dest);
        return n > 0 ? std::string(m_work->azBase64, static_cast<size_t>(n)) : std::string();
    }
    std::unique_ptr<ProtocolServerWork> m_work;
    sockaddr_in m_from{};
    sockaddr_in m_dest{};
    std::string m_savedReal;
};

std::string ntoa(const sockaddr_in& a)
{
    char s[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a.sin_addr, s, sizeof s);
    return std::string(s) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

TEST_F(ServerDatagram, EnvelopeAndDestination)
{
    // Formatted and compact requests both carry a known prefix.
    std::string b64 = feed(peer_base64_encode(request("config get osd", {"All"})));
    ASSERT_FALSE(b64.empty());
    EXPECT_EQ(ntoa(m_dest), "127.0.0.1:40000");
    ASSERT_FALSE(feed(peer_base64_encode(request("config get osd", {"All"}, "h", 1, "{}", false))).empty());

    // These two go to the group at port + 1.
    ASSERT_FALSE(feed(peer_base64_encode(request("config get device", {"All"}))).empty());
    EXPECT_EQ(ntoa(m_dest), "239.255.255.250:8003");
    ASSERT_FALSE(feed(peer_base64_encode(request("config set net params", {"All"}))).empty());
    EXPECT_EQ(ntoa(m_dest), "239.255.255.250:8003");

    // A NUL byte ends the datagram's text.
    std::string withNul = peer_base64_encode(request("config get osd", {"All"})) + std::string(1, '\0') + "garbage";
    EXPECT_FALSE(feed(withNul).empty());
}

TEST_F(ServerDatagram, AcknowledgementCarriesOneToFourZeroBytes)
{
    // The padding grows by one character per round, so four rounds cover each remainder of the
    // length modulo 4, including the one that needs 4 zeros.
    for (int padlen = 0; padlen < 4; ++padlen) {
        std::string b64 =
            feed(peer_base64_encode(request("config get stretch", {"All"}, "h", 1,
                                            "{\"padlen\": " + std::to_string(padlen) + "}")));
        std::string bytes;
        ASSERT_TRUE(peer_base64_decode(b64, &bytes)) << b64;
        size_t text = strlen(bytes.c_str());
        size_t zeros = bytes.size() - text;
        EXPECT_GE(zeros, 1u);
        EXPECT_LE(zeros, 4u);
        EXPECT_EQ(bytes.size() % 4, 0u);
        EXPECT_EQ(bytes.find_first_not_of('\0', text), std::string::npos);
        EXPECT_EQ(bytes.substr(0, text), std::string(m_work->azReply));
    }
}

TEST_F(ServerDatagram, DropsWhatItMustNotAnswer)
{
    std::string compactBlank = R"({"request": {"cmd": "config get osd", "hostid": "h", "device": [{"id": "All"}]}})";
    // The prefix counts towards the length, so the whole comes to exactly one character over the
    // limit.
    std::string tooLong = g_u8Base64Head + std::string(PROTOCOL_DATAGRAM_MAX + 1 - PROTOCOL_PREFIX_LEN, 'A');
    {
        StdoutCapture out;
        EXPECT_EQ(feed(peer_base64_encode(compactBlank)), "");  // not a known prefix
        EXPECT_EQ(feed("Zm9vYmFy"), "");
        EXPECT_EQ(feed(""), "");
        EXPECT_EQ(out.text(), "");  // silently
    }
    {
        StdoutCapture out;
        EXPECT_EQ(feed(tooLong), "");
        EXPECT_NE(out.text().find("over 1500"), std::string::npos);
    }
    {
        // An acknowledgement over 1500 Base64 characters is not sent.
        StdoutCapture out;
        // 1500 Base64 characters hold 1125 bytes. 1100 of padding leaves 25 for all the rest of
        // the acknowledgement, which is too few.
        EXPECT_EQ(feed(peer_base64_encode(request("config get stretch", {"All"}, "h", 1, R"({"padlen": 1100})"))),
                  "");
        EXPECT_NE(out.text().find("does not fit a datagram"), std::string::npos);
    }
    {
        // Outside the namespace runner only loopback senders are answered.
        StdoutCapture out;
        inet_pton(AF_INET, "192.0.2.7", &m_from.sin_addr);
        EXPECT_EQ(feed(peer_base64_encode(request("config get osd", {"All"}))), "");
        EXPECT_NE(out.text().find("192.0.2.7 dropped"), std::string::npos);
        setenv("BOX_NET_REAL", "1", 1);
        EXPECT_NE(feed(peer_base64_encode(request("config get osd", {"All"}))), "");
        unsetenv("BOX_NET_REAL");
    }
}

namespace {

// One of this machine's own addresses off loopback ("" when it has none).
std::string own_address()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string found;
    for (const ifaddrs* p = list; p != nullptr && found.empty(); p = p->ifa_next) {
        // ifa_addr may be null for an interface without an address.
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in sin;
        memcpy(&sin, p->ifa_addr, sizeof sin);
        char text[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
        if (strncmp(text, "127.", 4) != 0) found = text;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

TEST_F(ServerDatagram, LoopbackOnlyNoticeOncePerMinutePerForeignSender)
{
    // A test clock stands in for time, so the minute passes through box_clock_advance and not by
    // waiting.
    box_clock_test(true, 1000);
    const std::string own = own_address();
    // With the clock starting at 1000 ms, the first foreign notice falls at 71000 and the second
    // sender's at 72000. At 130000 the first sender is 59000 on and stays quiet; at 131000 it is
    // 60000 on and prints again, while the second is only 59000 on.
    struct Row {
        const char* name;
        std::string from;  // "" skips the row
        uint64_t advanceMs;  // before the datagram
        bool printed;
    } rows[] = {
        {"the box's own request, looped back", own, 0, false},
        {"... and again", own, 70000, false},
        {"a foreign sender", "192.0.2.7", 0, true},
        {"the same, soon after", "192.0.2.7", 1000, false},
        {"another foreign sender", "198.51.100.9", 0, true},
        {"the first, within the minute", "192.0.2.7", 58000, false},
        {"the first, a minute on", "192.0.2.7", 1000, true},
        {"the second, still within its minute", "198.51.100.9", 0, false},
    };
    const std::string datagram = peer_base64_encode(request("config get osd", {"All"}));
    for (const Row& r : rows) {
        // Advancing comes before the skip, so the later rows keep their times even when the own
        // rows aren't run.
        box_clock_advance(r.advanceMs);
        if (r.from.empty()) continue;
        inet_pton(AF_INET, r.from.c_str(), &m_from.sin_addr);
        StdoutCapture out;
        EXPECT_EQ(feed(datagram), "") << r.name;
        EXPECT_EQ(out.text().find(r.from + " dropped: this machine answers loopback only") != std::string::npos,
                  r.printed)
            << r.name << ": " << out.text();
    }
    // The clock goes back before the skip below, which leaves the function; otherwise later tests
    // would run on the test clock.
    box_clock_test(false);
    if (own.empty()) GTEST_SKIP() << "this machine has no address off loopback: the own rows were not run";
}
