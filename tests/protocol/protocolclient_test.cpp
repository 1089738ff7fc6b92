// The client through its transport seam, without sockets: every sender's
// request, refusals and states, the answered exchange with a scripted peer
// feeding the receive step, the answer parsers and the datagram step.
#include "protocol/Protocolclient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/box_net.h"
#include "protocol/test_table.h"
#include "support/box_fixture.h"
#include "support/quiet_output.h"
#include "support/net_peer.h"

using testtable::JsonPtr;

namespace {

// Serves both as the client's own host id and as the default in acknowledgements. The two must
// agree, because an answer with another host id is dropped.
const char* const kHost = "a0b1c2d3e4f5";

// Malformed text gives a null pointer. cJSON lookups on null return null as well, so callers can
// chain them without a check in between.
JsonPtr parse(const std::string& text) { return JsonPtr(cJSON_Parse(text.c_str()), cJSON_Delete); }

// An acknowledgement text as an encoder prints it; `payload` is a JSON
// object whose members follow "ack".
std::string ack_text(const std::string& cmd, int seq, const std::string& payload = "{}",
                     const std::string& status = "success", const std::string& hostid = kHost,
                     const std::string& deviceid = "e0e1e2e3e4e5")
{
    // The root owns the whole tree; ack is only a borrowed pointer into it and is freed with the
    // root.
    JsonPtr root(cJSON_CreateObject(), cJSON_Delete);
    cJSON* ack = cJSON_AddObjectToObject(root.get(), "ack");
    cJSON_AddStringToObject(ack, "cmd", cmd.c_str());
    cJSON_AddStringToObject(ack, "status", status.c_str());
    cJSON_AddStringToObject(ack, "hostid", hostid.c_str());
    cJSON_AddStringToObject(ack, "deviceid", deviceid.c_str());
    cJSON_AddNumberToObject(ack, "seq", seq);
    testtable::append_members(root.get(), payload);
    return testtable::print(root.get());
}

// The id is a bare number while width, height, vsync and async are quoted numbers, because the
// parser refuses an id given as text and a width given as a number. extra is pasted in before the
// closing brace and so must bring its own leading comma.
std::string stream_entry(int id, const std::string& status, int w, int h, const std::string& url,
                         const std::string& extra = "")
{
    return "{\"id\": " + std::to_string(id) + ", \"status\": \"" + status + "\", \"width\": \"" + std::to_string(w) +
           "\", \"height\": \"" + std::to_string(h) + "\", \"vsync\": \"60\", \"async\": \"1\", \"url\": \"" + url +
           "\"" + extra + "}";
}

// A request the client sent, decoded.
struct Sent {
    std::string base64;
    std::string json;
    // Number of zero bytes found after the JSON text once the Base64 is undone.
    size_t zeros = 0;
    // Stays -1 when the request has no numeric seq, a value the counter never reaches.
    int seq = -1;
    std::string cmd;
};

// Puts a function in place of the client's socket. A sender called by the test runs pfnSend on the
// same thread, which decodes and records the request and then calls m_onSend. That hook usually
// starts a peer thread, which feeds an answer to the receive step while the sender waits. Tests
// therefore see both sides of an exchange without a network.
class ClientSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_client.state = PROTOCOL_CLIENT_READY;
        snprintf(m_client.azHostId, sizeof m_client.azHostId, "%s", kHost);
        snprintf(m_client.azEthName, sizeof m_client.azEthName, "eth0");
        m_client.pfnSend = [this](const char* data, size_t len) {
            Sent s;
            s.base64.assign(data, len);
            testtable::decode_ack(s.base64, &s.json, &s.zeros);
            JsonPtr root = parse(s.json);
            const cJSON* req = cJSON_GetObjectItem(root.get(), "request");
            const cJSON* seq = cJSON_GetObjectItem(req, "seq");
            const cJSON* cmd = cJSON_GetObjectItem(req, "cmd");
            s.seq = cJSON_IsNumber(seq) ? seq->valueint : -1;
            s.cmd = cJSON_IsString(cmd) ? cmd->valuestring : "";
            {
                // The lock is released before m_onSend runs. The mutex is not recursive, so a hook
                // that called sent() under it would deadlock.
                std::lock_guard<std::mutex> lk(m_mutex);
                m_sent.push_back(s);
            }
            // The hook runs before the result is returned, so an answer may be scheduled even for
            // a send that is then reported as failed.
            if (m_onSend) m_onSend(s);
            return m_sendResult;
        };
    }
    void TearDown() override
    {
        // A std::thread destroyed while still joinable ends the program, and the peers use
        // m_client, so they must finish before the fixture goes. A test that joins them itself
        // must also clear the vector, since a second join throws.
        for (std::thread& t : m_peers) t.join();
    }
    // The peer answers from its own thread, as the receive thread does.
    void later(int delayMs, std::function<void()> fn)
    {
        // m_peers has no lock of its own, so this must be called from the test's thread. Senders
        // called there run their hook there too, which keeps that rule.
        m_peers.emplace_back([delayMs, fn] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            fn();
        });
    }
    void answerEach(std::function<std::string(const Sent&)> make, int delayMs = 5)
    {
        // The answer text is built while the request is being sent, because s is only valid during
        // the hook. The peer thread then gets its own copy, already carrying the right seq.
        m_onSend = [this, make, delayMs](const Sent& s) {
            std::string text = make(s);
            later(delayMs, [this, text] { protocol_client_recv_text(&m_client, text.c_str()); });
        };
    }
    // Returns a copy taken under the lock, so the caller can inspect it while other threads still
    // send.
    std::vector<Sent> sent()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_sent;
    }

    ProtocolClient m_client;
    // What the transport reports for a send; -1 plays a failing socket.
    int m_sendResult = 0;
    std::function<void(const Sent&)> m_onSend;
    std::vector<std::thread> m_peers;
    std::mutex m_mutex;
    std::vector<Sent> m_sent;
};

}  // namespace

TEST_F(ClientSeam, EverySenderBuildsItsRequest)
{
    char ip[32];
    int id = 0;
    ProtocolStreamInfo info{};
    // These four bytes make the Base64 text QVQNCg== expected below. The next three, 01 02 FF,
    // fill one Base64 group exactly and become AQL/ without padding.
    const uint8_t at[] = {'A', 'T', '\r', '\n'};
    const uint8_t ir[] = {0x01, 0x02, 0xFF};
    ProtocolClient* c = &m_client;
    struct Row {
        const char* cmd;
        std::function<int()> call;
        // The two answered senders get a timeout of 0 and no peer replies, so they give -1
        // although their request went out. The others do not wait and give 0 after the send.
        int result;
        // The id is sent as text even where the sender takes a number. For the reboot senders, id
        // 0 addresses "All".
        const char* device;
        // Types differ between commands: the routing senders wrap the source id as text in txid,
        // while EDID, permission, scale and id changes use plain numbers.
        const char* body;  // the members after "request"
    };
    const Row rows[] = {
        // Answered ones with no time to wait: sent, then -1.
        {"ip get", [&] { return Protocol_client_getip(c, "12", 0, ip, &id); }, -1, "12", "{}"},
        {"stream get", [&] { return Protocol_client_getstream(c, "12", 0, &info); }, -1, "12", "{}"},
        {"iframe get", [&] { return Protocol_client_Iframe_get(c, "12"); }, 0, "12", "{}"},
        {"serial data", [&] { return Protocol_client_serial_sendData(c, "12", at, sizeof at); }, 0, "12",
         R"({"data": "QVQNCg=="})"},
        {"ir data", [&] { return Protocol_client_ir_sendData(c, "a0b1c2d3e4f6", ir, sizeof ir); }, 0, "a0b1c2d3e4f6",
         R"({"data": "AQL/"})"},
        {"matrix set v3", [&] { return Protocol_client_matrix_setDecodeId_v3(c, 12, 3); }, 0, "12",
         R"({"rxsource": {"txid": "3"}})"},
        {"serial matrix set v2", [&] { return Protocol_client_serial_matrix_setDecodeId_v2(c, 12, 0); }, 0, "12",
         R"({"serialsource": {"txid": "0"}})"},
        {"ir matrix set v2", [&] { return Protocol_client_ir_matrix_setDecodeId_v2(c, 762, 4); }, 0, "762",
         R"({"irsource": {"txid": "4"}})"},
        {"usb matrix set v2", [&] { return Protocol_client_usb_matrix_setDecodeId_v2(c, 1, 5); }, 0, "1",
         R"({"usbsource": {"txid": "5"}})"},
        {"edid copy", [&] { return Protocol_client_copyEdid(c, 5, 12); }, 0, "5", R"({"txedid": {"rxid": 12}})"},
        {"edid index set", [&] { return Protocol_client_setEncodeEdidIndex(c, 5, 3); }, 0, "5",
         R"({"txedid": {"edidindex": 3}})"},
        {"config set rx permission", [&] { return Protocol_client_setRxPermission(c, 12, 4); }, 0, "12",
         R"({"permission": 4})"},
        {"config set rx scale", [&] { return Protocol_client_setRxScale(c, 12, 19); }, 0, "12", R"({"scale": 19})"},
        {"config set rxid", [&] { return Protocol_client_setRxId(c, 12, 30); }, 0, "12", R"({"id": 30})"},
        {"config set txid", [&] { return Protocol_client_setTxId(c, 5, 31); }, 0, "5", R"({"id": 31})"},
        {"device tx reboot", [&] { return Protocol_client_setTxReboot(c, 0); }, 0, "All", "{}"},
        {"device tx reboot", [&] { return Protocol_client_setTxReboot(c, 5); }, 0, "5", "{}"},
        {"device rx reboot", [&] { return Protocol_client_setRxReboot(c, 0); }, 0, "All", "{}"},
        {"device rx reboot", [&] { return Protocol_client_setRxReboot(c, 12); }, 0, "12", "{}"},
        // The older routing senders.
        {"matrix set", [&] { return Protocol_client_matrix_setDecodeId(c, 12, 6); }, 0, "12",
         R"({"rxsource": {"txid": "6"}})"},
        {"matrix set v2", [&] { return Protocol_client_matrix_setDecodeId_v2(c, 12, 7); }, 0, "12",
         R"({"rxsource": {"txid": "7"}})"},
        {"serial matrix set", [&] { return Protocol_client_serial_matrix_setDecodeId(c, 12, 8); }, 0, "12",
         R"({"serialsource": {"txid": "8"}})"},
        {"ir matrix set", [&] { return Protocol_client_ir_matrix_setDecodeId(c, 12, 9); }, 0, "12",
         R"({"irsource": {"txid": "9"}})"},
        {"usb matrix set", [&] { return Protocol_client_usb_matrix_setDecodeId(c, 12, 10); }, 0, "12",
         R"({"usbsource": {"txid": "10"}})"},
    };
    // The counter is global and other tests move it, so it is set here. The first request must
    // carry 40 itself, which shows that the value is used before it is advanced.
    g_s32Seq = 40;
    int expectSeq = 40;
    QuietUnlessFailed quiet;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cmd);
        // Counting before and after shows that one call makes exactly one send, and it keeps
        // back() from running on an empty vector.
        size_t before = sent().size();
        EXPECT_EQ(r.call(), r.result);
        ASSERT_EQ(sent().size(), before + 1);
        const Sent s = sent().back();
        EXPECT_EQ(s.base64.compare(0, PROTOCOL_PREFIX_LEN, g_u8Base64Head), 0) << s.base64.substr(0, 20);
        // The JSON is followed by one to four zeros that bring the total to a multiple of 4. A
        // text of 101 characters takes 3 of them, one of 100 takes 4.
        EXPECT_GE(s.zeros, 1u);
        EXPECT_LE(s.zeros, 4u);
        EXPECT_EQ((s.json.size() + s.zeros) % 4, 0u);
        JsonPtr root = parse(s.json);
        ASSERT_NE(root, nullptr) << s.json;
        const cJSON* req = cJSON_GetObjectItem(root.get(), "request");
        // The order is checked apart from the values, because cJSON_Compare ignores the order of
        // object members.
        EXPECT_EQ(testtable::member_order(req), "cmd,hostid,seq,device");
        EXPECT_EQ(s.cmd, r.cmd);
        EXPECT_STREQ(cJSON_GetObjectItem(req, "hostid")->valuestring, kHost);
        EXPECT_EQ(s.seq, expectSeq++);
        const cJSON* dev = cJSON_GetObjectItem(req, "device");
        // device is an array with a single object in it, so dev->child is that object.
        ASSERT_EQ(cJSON_GetArraySize(dev), 1);
        EXPECT_EQ(testtable::member_order(dev->child), "id");
        EXPECT_STREQ(cJSON_GetObjectItem(dev->child, "id")->valuestring, r.device);
        // What follows "request" is exactly the body, in order.
        JsonPtr want = parse(r.body);
        // An empty body has no child, which leaves just "request" without a comma. A body with
        // data gives "request,data".
        EXPECT_EQ(testtable::member_order(root.get()),
                  "request" + std::string(want->child ? "," : "") + testtable::member_order(want.get()));
        // With "request" removed, what is left must equal the expected body, so an additional
        // member would fail the comparison too.
        cJSON_DeleteItemFromObject(root.get(), "request");
        EXPECT_TRUE(cJSON_Compare(root.get(), want.get(), true)) << s.json;
    }
    // The counter wraps to 0, never below.
    g_s32Seq = INT_MAX;
    // The first call sends 2147483647 and the second 0. A negative number must not appear, since
    // -1 is how the head parser marks an answer without a usable seq.
    Protocol_client_Iframe_get(c, "12");
    Protocol_client_Iframe_get(c, "12");
    ASSERT_GE(sent().size(), 2u);
    EXPECT_EQ(sent()[sent().size() - 2].seq, INT_MAX);
    EXPECT_EQ(sent().back().seq, 0);
}

TEST_F(ClientSeam, RefusesWhatCannotBeSent)
{
    // A request whose Base64 would exceed 1500 characters is never cut.
    struct Case {
        // The data is Base64 inside a JSON text that is Base64 encoded again. 500 bytes become 668
        // characters, and the whole request still fits. 1000 bytes become 1336, which alone grow
        // to over 1780 in the second step. 4000 bytes are refused with a message that names the
        // data size instead of the request size.
        size_t bytes;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {500, 0, nullptr},
        {1000, -1, "request of "},
        {4000, -1, "serial data of 4000 bytes"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bytes);
        std::vector<uint8_t> data(k.bytes, 0x5A);
        size_t before = sent().size();
        StdoutCapture out;
        EXPECT_EQ(Protocol_client_serial_sendData(&m_client, "12", data.data(), data.size()), k.result);
        // A refused request must not reach the transport at all, not even in part.
        EXPECT_EQ(sent().size(), before + (k.result == 0 ? 1 : 0));
        std::string text = out.text();
        if (k.message) {
            EXPECT_NE(text.find(k.message), std::string::npos) << text;
            EXPECT_NE(text.find("does not fit a datagram, not sent"), std::string::npos) << text;
        } else {
            EXPECT_LE(sent().back().base64.size(), PROTOCOL_DATAGRAM_MAX);
        }
    }
    // A failing send is reported, also by an answered request, at once.
    m_sendResult = -1;
    ProtocolStreamInfo info{};
    int streamResult = 0, rebootResult = 0;
    std::chrono::steady_clock::duration waited;
    std::string text;
    {
        StdoutCapture out;
        auto t0 = std::chrono::steady_clock::now();
        // The 2000 ms would be the wait for an answer. The failed send has to skip it, which the
        // limit of 500 ms below checks.
        streamResult = Protocol_client_getstream(&m_client, "12", 2000, &info);
        waited = std::chrono::steady_clock::now() - t0;
        rebootResult = Protocol_client_setRxReboot(&m_client, 0);
        text = out.text();
    }
    EXPECT_EQ(streamResult, -1);
    EXPECT_LT(waited, std::chrono::milliseconds(500));
    EXPECT_EQ(rebootResult, -1);
    // Both calls print the same line, so the second search starts after the first hit. Without
    // that offset a single message would satisfy both checks.
    size_t first = text.find("pEthName(eth0) sendPacket err!");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("pEthName(eth0) sendPacket err!", first + 1), std::string::npos) << text;
    // The flag ends at -1 after a failed send, just as it does after an answered exchange.
    EXPECT_EQ(g_s32ConsoleCmdFlag, -1);
}

TEST_F(ClientSeam, StatesAndInterface)
{
    ProtocolStreamInfo info{};
    // The outputs start with values that no sender would write here, so a write to them is
    // noticed.
    info.count = 77;
    char ip[32] = "untouched";
    int id = 55;
    // State 3: nothing is sent and every call gives 0 at once.
    m_client.state = PROTOCOL_CLIENT_SILENT;
    // The 0 is the same result as a success although info was not filled, so the return value
    // alone does not tell a caller that the outputs are valid.
    EXPECT_EQ(Protocol_client_getstream(&m_client, "12", 2000, &info), 0);
    EXPECT_EQ(Protocol_client_getip(&m_client, "12", 2000, ip, &id), 0);
    EXPECT_EQ(Protocol_client_setRxReboot(&m_client, 0), 0);
    EXPECT_EQ(Protocol_client_matrix_setDecodeId_v3(&m_client, 12, 3), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(info.count, 77);
    EXPECT_STREQ(ip, "untouched");
    // State 4 serves as 2; any other is an error.
    m_client.state = PROTOCOL_CLIENT_ALSO_READY;
    EXPECT_EQ(Protocol_client_setRxReboot(&m_client, 0), 0);
    EXPECT_EQ(sent().size(), 1u);
    // Both kinds of sender are tried in every wrong state. The answered one must return at once
    // with -1 as well, without using its 2000 ms.
    for (int state : {0, 1, 5}) {
        m_client.state = state;
        StdoutCapture out;
        EXPECT_EQ(Protocol_client_setTxId(&m_client, 5, 6), -1);
        EXPECT_EQ(Protocol_client_getip(&m_client, "12", 2000, ip, &id), -1);
        EXPECT_NE(out.text().find("client state(" + std::to_string(state) + ") err!"), std::string::npos);
    }
    // Still the one request sent in state 4, so the six refused calls sent nothing.
    EXPECT_EQ(sent().size(), 1u);
    // Routing commands read the interface address first; the others do not.
    m_client.state = PROTOCOL_CLIENT_READY;
    snprintf(m_client.azEthName, sizeof m_client.azEthName, "nosuchif0");
    StdoutCapture out;
    EXPECT_EQ(Protocol_client_usb_matrix_setDecodeId_v2(&m_client, 12, 3), -1);
    EXPECT_NE(out.text().find("pEthName(nosuchif0) get ip err!"), std::string::npos);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(Protocol_client_setRxId(&m_client, 12, 3), 0);
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(ClientSeam, AnsweredRequestsGetTheirOwnAnswer)
{
    QuietUnlessFailed quiet;
    // Both entries carry the same id. Only the first has the optional hdcp and rtspmip members,
    // which lets the test tell written fields from kept ones.
    const std::string streams = "{\"stream\": [" +
                                stream_entry(12, "true", 1920, 1080, "rtsp://169.254.100.2/main",
                                             ", \"hdcp\": 1, \"rtspmip\": \"239.1.2.3\"") +
                                ", " + stream_entry(12, "false", 720, 480, "rtsp://169.254.100.2/sub") + "]}";
    answerEach([&](const Sent& s) { return ack_text("stream get", s.seq, streams); });
    ProtocolStreamInfo info{};
    // The second entry brings no hdcp, so this value must survive the call. Callers that want a
    // default must set it before they ask.
    info.stream[1].hdcp = 9;
    ASSERT_EQ(Protocol_client_getstream(&m_client, "12", 2000, &info), 0);
    EXPECT_EQ(info.count, 2);
    EXPECT_EQ(info.id, 12);
    EXPECT_STREQ(info.deviceid, "e0e1e2e3e4e5");
    // The status text "true" becomes 1 and "false" becomes 0, while the quoted numbers are turned
    // into integers.
    EXPECT_EQ(info.stream[0].status, 1);
    EXPECT_EQ(info.stream[0].width, 1920);
    EXPECT_EQ(info.stream[0].height, 1080);
    EXPECT_EQ(info.stream[0].vsync, 60);
    EXPECT_EQ(info.stream[0].async, 1);
    EXPECT_STREQ(info.stream[0].url, "rtsp://169.254.100.2/main");
    EXPECT_EQ(info.stream[0].hdcp, 1);
    EXPECT_STREQ(info.stream[0].rtspmip, "239.1.2.3");
    EXPECT_EQ(info.stream[1].status, 0);
    EXPECT_EQ(info.stream[1].width, 720);
    EXPECT_EQ(info.stream[1].hdcp, 9);  // absent: kept
    // The answered exchange leaves the flag at -1 as well, so the next one starts from the same
    // state.
    EXPECT_EQ(g_s32ConsoleCmdFlag, -1);

    answerEach([&](const Sent& s) { return ack_text("ip get", s.seq, R"({"id": 13, "ip": "169.254.100.2"})"); });
    char ip[16] = {0};
    int id = 0;
    ASSERT_EQ(Protocol_client_getip(&m_client, "12", 2000, ip, &id), 0);
    EXPECT_STREQ(ip, "169.254.100.2");
    EXPECT_EQ(id, 13);  // whoever answered: the caller compares
    // An address longer than the caller's buffer is cut there.
    answerEach([&](const Sent& s) { return ack_text("ip get", s.seq, R"({"id": 2, "ip": "255.255.255.255xyz"})"); });
    char small[8];
    ASSERT_EQ(Protocol_client_getip(&m_client, "12", 2000, small, &id), 0);
    EXPECT_STREQ(small, "255.255");
}

TEST_F(ClientSeam, AnswersThatAreNotASuccessLeaveTheOutputsUntouched)
{
    QuietUnlessFailed quiet;
    struct Case {
        const char* what;
        std::function<std::string(const Sent&)> make;
    };
    // Both answers carry the awaited seq and a complete payload, so only the status or the command
    // name keeps the outputs from being filled. Unlike the dropped answers in the next test, they
    // do end the wait, and the call gives 0 rather than the -1 of a timeout.
    const Case cases[] = {
        {"failure", [](const Sent& s) { return ack_text(s.cmd, s.seq, R"({"id": 5, "ip": "1.2.3.4"})", "failure"); }},
        {"another command's ack", [](const Sent& s) { return ack_text("iframe get", s.seq, R"({"id": 5, "ip": "1.2.3.4"})"); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        answerEach(k.make);
        char ip[32] = "untouched";
        int id = 55;
        EXPECT_EQ(Protocol_client_getip(&m_client, "12", 2000, ip, &id), 0);
        EXPECT_STREQ(ip, "untouched");
        EXPECT_EQ(id, 55);
        ProtocolStreamInfo info{};
        info.count = 77;
        // The same two answers serve the stream request. Their payload has no stream member, and
        // still no parse error results, because the payload is not read unless command and status
        // match.
        EXPECT_EQ(Protocol_client_getstream(&m_client, "12", 2000, &info), 0);
        EXPECT_EQ(info.count, 77);
    }
    // An incomplete payload of a success is an error.
    answerEach([](const Sent& s) { return ack_text(s.cmd, s.seq, R"({"ip": "1.2.3.4"})"); });
    char ip[32] = "untouched";
    int id = 55;
    int result = 0;
    std::string text;
    {
        StdoutCapture out;
        result = Protocol_client_getip(&m_client, "12", 2000, ip, &id);
        text = out.text();
    }
    EXPECT_EQ(result, -1);
    // The address was present in the answer, yet it is not copied when the id is missing. A failed
    // call leaves no half-filled result.
    EXPECT_STREQ(ip, "untouched");
    EXPECT_NE(text.find("reponse_ipinfo_parse: get id err!"), std::string::npos) << text;
}

TEST_F(ClientSeam, DroppedAnswersNeverWakeTheCaller)
{
    QuietUnlessFailed quiet;
    struct Case {
        const char* what;
        std::function<std::string(const Sent&)> make;
    };
    // Each of these must be thrown away by the receive step, which returns 0, and the caller must
    // stay asleep until its time is up. Where a payload is given it is complete, so a wrong
    // hand-over would show in ip.
    const Case cases[] = {
        {"a device report with the awaited seq",
         [](const Sent& s) { return ack_text("config get device", s.seq, R"({"id": 1, "ip": "1.2.3.4"})"); }},
        {"another host id", [](const Sent& s) { return ack_text(s.cmd, s.seq, R"({"id": 1, "ip": "1.2.3.4"})", "success", "ffffffffffff"); }},
        {"another seq", [](const Sent& s) { return ack_text(s.cmd, s.seq + 1, R"({"id": 1, "ip": "1.2.3.4"})"); }},
        {"no seq", [](const Sent& s) {
             // A complete acknowledgement is built first and loses only its seq, so nothing else
             // can be the cause of the drop.
             std::string t = ack_text(s.cmd, s.seq, R"({"id": 1, "ip": "1.2.3.4"})");
             JsonPtr r = parse(t);
             cJSON_DeleteItemFromObject(cJSON_GetObjectItem(r.get(), "ack"), "seq");
             return testtable::print(r.get());
         }},
        {"a number as deviceid", [](const Sent& s) {
             std::string t = ack_text(s.cmd, s.seq, R"({"id": 1, "ip": "1.2.3.4"})");
             size_t at = t.find("\"e0e1e2e3e4e5\"");
             // 14 is the length of the twelve-character id with its two quotes. Replacing all of
             // it leaves the bare number 5, still valid JSON but of the wrong type.
             return t.replace(at, 14, "5");
         }},
        {"a request", [](const Sent& s) { return s.json; }},
        {"not JSON", [](const Sent&) { return std::string("{\"ack\": "); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Starts at -1 so that the 0 expected at the end proves the receive step really ran. It is
        // atomic because the peer thread writes it.
        std::atomic<int> handed{-1};
        m_onSend = [&](const Sent& s) {
            std::string text = k.make(s);
            later(5, [this, text, &handed] { handed = protocol_client_recv_text(&m_client, text.c_str()); });
        };
        char ip[32] = "untouched";
        int id = 55;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(Protocol_client_getip(&m_client, "12", 100, ip, &id), -1);
        auto waited = std::chrono::steady_clock::now() - t0;
        // The lower bound shows that the drop did not cut the wait short; the upper one is wide to
        // allow for a busy machine.
        EXPECT_GE(waited, std::chrono::milliseconds(100));
        EXPECT_LT(waited, std::chrono::milliseconds(1000));
        EXPECT_STREQ(ip, "untouched");
        // The peer writes to handed, which lives only for this round of the loop, so it must have
        // finished before the value is read and the scope ends.
        for (std::thread& t : m_peers) t.join();
        m_peers.clear();
        EXPECT_EQ(handed, 0);
    }
}

TEST_F(ClientSeam, WakeUpWithoutAnswerAndLateAnswerReturnNothingOld)
{
    QuietUnlessFailed quiet;
    // A first exchange leaves its answer behind.
    answerEach([](const Sent& s) { return ack_text("ip get", s.seq, R"({"id": 1, "ip": "10.0.0.1"})"); });
    char ip[32] = {0};
    int id = 0;
    ASSERT_EQ(Protocol_client_getip(&m_client, "12", 2000, ip, &id), 0);
    ASSERT_STREQ(ip, "10.0.0.1");
    // Wake-ups without an answer are waited out and return nothing.
    m_onSend = [this](const Sent&) {
        // The three wake-ups come after 20, 40 and 60 ms, well inside the 150 ms wait. A caller
        // that took any notification for an answer would return early, with the old 10.0.0.1.
        for (int i = 1; i <= 3; ++i)
            later(20 * i, [] {
                // Notifying under the mutex keeps the wake-up from falling between the caller's
                // check and its sleep, where it would be lost.
                std::lock_guard<std::mutex> lk(g_ConsoleMsgMutex);
                g_ConsoleMsgCond.notify_all();
            });
    };
    char ip2[32] = "untouched";
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Protocol_client_getip(&m_client, "12", 150, ip2, &id), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
    EXPECT_STREQ(ip2, "untouched");
    // A late answer reaches nobody: not after its exchange, not during the next.
    int lateSeq = sent().back().seq;
    std::string late = ack_text("ip get", lateSeq, R"({"id": 1, "ip": "10.0.0.9"})");
    // The seq belongs to the exchange that just timed out. Nobody is waiting any more, so the step
    // reports 0 and must not store the text for a later caller.
    EXPECT_EQ(protocol_client_recv_text(&m_client, late.c_str()), 0);
    std::atomic<int> lateHanded{-1};
    m_onSend = [&](const Sent& s) {
        std::string own = ack_text("ip get", s.seq, R"({"id": 2, "ip": "10.0.0.2"})");
        later(5, [&, own] {
            // The late answer goes first, from the same thread, so it arrives while the new
            // request is still unanswered. It has the right command, host and status; only its
            // older seq tells it apart.
            lateHanded = protocol_client_recv_text(&m_client, late.c_str());
            protocol_client_recv_text(&m_client, own.c_str());
        });
    };
    ASSERT_EQ(Protocol_client_getip(&m_client, "12", 2000, ip, &id), 0);
    EXPECT_STREQ(ip, "10.0.0.2");
    // The peer refers to late and lateHanded on this stack, so it is joined before they are read
    // or go out of scope.
    for (std::thread& t : m_peers) t.join();
    m_peers.clear();
    EXPECT_EQ(lateHanded, 0);
}

TEST_F(ClientSeam, DatagramStep)
{
    if (box_net_real()) GTEST_SKIP() << "the loopback-only rule holds on a development machine";
    QuietUnlessFailed quiet;
    // The peer threads write into this buffer, so they have to be joined before the test body
    // ends; the join in TearDown would come too late.
    auto work = std::make_unique<ProtocolClientWork>();
    sockaddr_in lo{};
    lo.sin_family = AF_INET;
    lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // 20 entries padded so that the answer's Base64 takes nearly all of the
    // 8191 characters: the whole answer is kept and parsed, 16 entries taken.
    std::string entries;
    for (int i = 0; i < 20; ++i)
        entries += (i ? ", " : "") + stream_entry(100 + i, "true", 1920, 1080, "rtsp://169.254.100.2/s" + std::to_string(i));
    std::string payload = "{\"stream\": [" + entries + "], \"pad\": \"\"}";
    // The probe has an empty pad and a seq of one digit. Its length is the fixed part of the
    // answer, from which the filling is worked out.
    std::string probe = ack_text("stream get", 0, payload);
    // The final text is 12 characters under PROTOCOL_CLIENT_RESULT_MAX, plus one for each digit
    // the real seq has beyond the first. A seq of 17 leaves 11.
    size_t pad = (PROTOCOL_CLIENT_RESULT_MAX - 8) - probe.size() - 4;  // seq gains digits below
    // Shows that the answer is longer than the 1500 characters allowed for a request, so the
    // answer path must not use that limit.
    ASSERT_GT(probe.size(), 1500u);
    m_onSend = [&](const Sent& s) {
        std::string p = "{\"stream\": [" + entries + "], \"pad\": \"" + std::string(pad, 'p') + "\"}";
        std::string text = ack_text("stream get", s.seq, p);
        // Adds one to four zeros, the same rule as for requests: a text whose length is already a
        // multiple of 4 gets four.
        std::string b64 = peer_base64_encode(text + std::string(4 - text.size() % 4, '\0'));
        later(5, [&, b64] {
            // These two checks pin the size to the last 20 characters before the limit. A failing
            // ASSERT here only leaves the peer's function, after which the waiting caller runs
            // into its timeout.
            ASSERT_LE(b64.size(), PROTOCOL_CLIENT_RECV_MAX);
            ASSERT_GT(b64.size(), PROTOCOL_CLIENT_RECV_MAX - 20);
            // Stands in for the socket read: the bytes lie in the buffer without a terminator, and
            // their number is passed along.
            memcpy(work->azRecv, b64.data(), b64.size());
            EXPECT_EQ(protocol_client_recv_datagram(&m_client, work.get(), b64.size(), &lo), 1);
        });
    };
    ProtocolStreamInfo info{};
    ASSERT_EQ(Protocol_client_getstream(&m_client, "12", 2000, &info), 0);
    EXPECT_EQ(info.count, 16);
    // The ids run from 100 to 119 and 16 entries are taken, so the last one used is 115. info.id
    // is that of the last entry, not the first.
    EXPECT_EQ(info.id, 115);
    EXPECT_STREQ(info.stream[15].url, "rtsp://169.254.100.2/s15");
    for (std::thread& t : m_peers) t.join();
    m_peers.clear();

    // Too long, not from loopback, not Base64: dropped, nothing overrun.
    m_onSend = [&](const Sent& s) {
        // This answer is valid and carries the awaited seq, so when it is refused below, only the
        // sender's address can be the reason.
        std::string b64 = peer_base64_encode(ack_text("stream get", s.seq, "{\"stream\": []}"));
        later(5, [&, b64] {
            // 'A' is a valid Base64 character, which leaves the length of 8192, one over the
            // limit, as what is tested.
            memset(work->azRecv, 'A', sizeof work->azRecv);
            EXPECT_EQ(protocol_client_recv_datagram(&m_client, work.get(), 8192, &lo), 0);
            sockaddr_in far = lo;
            inet_pton(AF_INET, "192.0.2.7", &far.sin_addr);
            memcpy(work->azRecv, b64.data(), b64.size());
            EXPECT_EQ(protocol_client_recv_datagram(&m_client, work.get(), b64.size(), &far), 0);
            memcpy(work->azRecv, "@@@@!!!!", 8);
            EXPECT_EQ(protocol_client_recv_datagram(&m_client, work.get(), 8, &lo), 0);
        });
    };
    // None of the three datagrams may end the wait, so the call runs its 150 ms and fails.
    EXPECT_EQ(Protocol_client_getstream(&m_client, "12", 150, &info), -1);
    for (std::thread& t : m_peers) t.join();
    m_peers.clear();
    StdoutCapture out;
    protocol_client_recv_datagram(&m_client, work.get(), 8192, &lo);
    EXPECT_NE(out.text().find("answer of 8192 bytes is over 8191, dropped"), std::string::npos);
}

TEST(ClientParse, StreamAnswer)
{
    const std::string good = stream_entry(7, "true", 1280, 720, "rtsp://a/b");
    const std::string longUrl(200, 'u');
    struct Case {
        const char* what;
        std::string payload;
        int result;
        const char* message;
        // Start value for count, which tells "never written" from the 0 of an empty array. Entries
        // that fail to parse leave a count of 1 or 2 behind, so a caller must go by the result and
        // not by count.
        int count;  // -1: not set
    };
    // Missing or mistyped members of an entry are errors, but hdcp and rtspmip may be absent or of
    // another type. Keep the order of the rows: the code after the loop picks number 7, the
    // optional members, and number 8, the long texts, by index.
    const Case cases[] = {
        {"no stream", "{}", -1, "get stream err!", -1},
        {"stream not an array", R"({"stream": {"id": 1}})", -1, "get stream err!", -1},
        {"first entry lacks vsync",
         R"({"stream": [{"id": 7, "status": "true", "width": "1", "height": "2", "async": "0", "url": "u"}]})", -1,
         "get vsync err!", 1},
        {"second entry lacks url",
         "{\"stream\": [" + good + R"(, {"id": 8, "status": "true", "width": "1", "height": "2", "vsync": "3", "async": "0"}]})",
         -1, "get status err!", 2},
        {"id as text", R"({"stream": [{"id": "7", "status": "true"}]})", -1, "get id err!", 1},
        {"width as number", R"({"stream": [{"id": 7, "status": "true", "width": 1, "height": "2"}]})", -1,
         "get status err!", 1},
        {"entry not an object", "{\"stream\": [" + good + ", 5]}", -1, "get ArrayItem(1) err!", 2},
        {"optional members of another type",
         R"({"stream": [{"id": 7, "status": "yes", "width": "1", "height": "2", "vsync": "3", "async": "0", "url": "u", "hdcp": "1", "rtspmip": 5}]})",
         0, nullptr, 1},
        {"long texts", "{\"stream\": [" + stream_entry(7, "true", 1, 2, longUrl, ", \"rtspmip\": \"" + longUrl + "\"") + "]}",
         0, nullptr, 1},
        {"empty", R"({"stream": []})", 0, nullptr, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        JsonPtr root = parse(ack_text("stream get", 1, k.payload, "success", kHost, std::string(40, 'd')));
        ASSERT_NE(root, nullptr);
        ProtocolStreamInfo info{};
        memset(&info, 0, sizeof info);
        info.count = -1;
        info.stream[0].hdcp = 3;
        snprintf(info.stream[0].rtspmip, sizeof info.stream[0].rtspmip, "kept");
        StdoutCapture out;
        EXPECT_EQ(reponse_streaminfo_parse(root.get(), &info), k.result);
        if (k.message) {
            EXPECT_NE(out.text().find(k.message), std::string::npos) << out.text();
        }
        EXPECT_EQ(info.count, k.count);
        // The 40 characters are cut to 31, which leaves a byte for the terminator. This holds for
        // the failing rows too, so the device id is filled in even when the stream member is
        // missing.
        EXPECT_EQ(std::string(info.deviceid), std::string(31, 'd'));
        // The rows with two entries fail on the second, so the first must already be stored in
        // full.
        if (k.count >= 2) {
            EXPECT_STREQ(info.stream[0].url, "rtsp://a/b");  // the entries before stay
        }
    }
    // The optional members of another type are absent, texts are cut to their fields.
    JsonPtr odd = parse(ack_text("stream get", 1, cases[7].payload));
    ProtocolStreamInfo info{};
    info.stream[0].hdcp = 3;
    snprintf(info.stream[0].rtspmip, sizeof info.stream[0].rtspmip, "kept");
    ASSERT_EQ(reponse_streaminfo_parse(odd.get(), &info), 0);
    // "yes" is a string and so passes the type check, but it reads as 0, the same as "false".
    EXPECT_EQ(info.stream[0].status, 0);
    // The answer had hdcp as text and rtspmip as a number. Neither is converted or reported, and
    // the earlier values stay.
    EXPECT_EQ(info.stream[0].hdcp, 3);
    EXPECT_STREQ(info.stream[0].rtspmip, "kept");
    JsonPtr longs = parse(ack_text("stream get", 1, cases[8].payload));
    ASSERT_EQ(reponse_streaminfo_parse(longs.get(), &info), 0);
    // Of 200 characters 127 are kept in url and 63 in rtspmip, and the parse still succeeds. A
    // caller gets no sign that a URL was shortened.
    EXPECT_EQ(std::string(info.stream[0].url), longUrl.substr(0, 127));
    EXPECT_EQ(std::string(info.stream[0].rtspmip), longUrl.substr(0, 63));
}

TEST(ClientParse, AckHead)
{
    ResponseHead h;
    JsonPtr ok = parse(ack_text("stream get", 9, "{}", "success", std::string(40, 'h')));
    ASSERT_EQ(reponse_head_parse(ok.get(), &h), 0);
    EXPECT_STREQ(h.cmd, "stream get");
    EXPECT_STREQ(h.status, "success");
    // A host id longer than its field is cut to 31 characters without an error.
    EXPECT_EQ(std::string(h.hostid), std::string(31, 'h'));
    EXPECT_STREQ(h.deviceid, "e0e1e2e3e4e5");
    EXPECT_EQ(h.seq, 9);
    struct Case {
        const char* text;
        const char* message;
    };
    // The message does not always name the member at fault: a missing deviceid is reported as "get
    // cmd err!" too.
    const Case cases[] = {
        {R"({"ack": 5})", "get ack err!"},
        {R"({"request": {}})", "get ack err!"},
        {R"({"ack": {"cmd": 5, "status": "success", "hostid": "h", "deviceid": "d"}})", "get cmd err!"},
        {R"({"ack": {"cmd": "c", "status": "success", "hostid": "h"}})", "get cmd err!"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        JsonPtr root = parse(k.text);
        StdoutCapture out;
        EXPECT_EQ(reponse_head_parse(root.get(), &h), -1);
        EXPECT_NE(out.text().find(k.message), std::string::npos);
    }
    JsonPtr textSeq = parse(R"({"ack": {"cmd": "c", "status": "s", "hostid": "h", "deviceid": "d", "seq": "3"}})");
    ASSERT_EQ(reponse_head_parse(textSeq.get(), &h), 0);
    // A seq of the wrong type does not fail the parse, unlike the four texts. It becomes -1, which
    // matches no request, since the counter runs from 0 to INT_MAX.
    EXPECT_EQ(h.seq, -1);
}

TEST(ClientDeInit, WaitsForCallersInsideAndRefusesNewOnes)
{
    // A client without socket or thread: a sender stays inside the send
    // seam until the test lets it go.
    auto* c = new ProtocolClient;
    c->state = PROTOCOL_CLIENT_READY;
    snprintf(c->azHostId, sizeof c->azHostId, "%s", kHost);
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    int sends = 0;
    // Holds the sender inside the client for as long as the test likes. The wait gives up m while
    // it sleeps, so the test can lock it to read sends and set release.
    c->pfnSend = [&](const char*, size_t) {
        std::unique_lock<std::mutex> lk(m);
        ++sends;
        inside = true;
        cv.notify_all();
        cv.wait(lk, [&] { return release; });
        return 0;
    };
    int first = 99;
    std::thread caller([&] { first = Protocol_client_setRxReboot(c, 0); });
    {
        std::unique_lock<std::mutex> lk(m);
        // The predicate also covers a notification that came before this wait began. The limit of
        // 5 seconds turns a send that never happens into a failure instead of a hang.
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return inside; }));
    }
    // 99 means that deInit has not returned yet. It runs on its own thread because it blocks until
    // the caller inside has left.
    std::atomic<int> deinitResult{99};
    std::thread closer([&] { deinitResult = Protocol_client_deInit(c); });
    // Waits at most about one second for deInit to mark the client as closing. Without this, the
    // calls below could start before the mark, enter the blocked send and hang the test's own
    // thread.
    for (int i = 0; i < 500 && !c->bClosing; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(c->bClosing);
    // Begun during deInit: refused, nothing sent.
    ProtocolStreamInfo info{};
    // The state may still say ready, but the closing mark comes first. The second call must also
    // return at once, without waiting for an answer.
    EXPECT_EQ(Protocol_client_setTxReboot(c, 0), -1);
    EXPECT_EQ(Protocol_client_getstream(c, "12", 2000, &info), -1);
    // Gives a deInit that does not wait time to return, so that the next check would catch it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(deinitResult, 99);  // still waiting for the caller inside
    {
        std::lock_guard<std::mutex> lk(m);
        // One send in total: the two refused calls never reached the transport.
        EXPECT_EQ(sends, 1);
        release = true;
        cv.notify_all();
    }
    // first is a plain int written by that thread, so it may only be read after the join. The call
    // that was already inside finishes normally with 0, and only then can deInit complete.
    caller.join();
    closer.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(deinitResult, 0);
}
