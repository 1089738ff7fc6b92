// The bridge and the request gate against the running server: "cgi-bin/"
// commands into a recording data callback (the oracle), the web and https
// switches, credentials, injection and oversize bodies, and bodies that
// arrive slowly, stall or come two at once.
#include <sys/socket.h>

#include <mutex>

#include "modules/image.h"
#include "webd_server_fixture.h"

namespace {

// Runs real requests against the server and checks both the reply and what reached the callback.
// recordCall copies what it is given into a Call and appends it to s_calls under a mutex; the test
// then sends requests with curl or raw() and empties the list with taken(). So a check of taken()
// covers just the requests since the previous taken(), and each step has to collect its own calls
// before the next one starts. The list and s_fail are shared by the whole process, which is why
// SetUp resets both before the server starts.
struct Call {
    int kind;
    std::string data;  // the bytes, or a chunk's data
    int len;
    uint16_t magic = 0, index = 0;
    uint8_t flag = 0;
    uint32_t length = 0;
};

std::mutex s_callsMutex;
std::vector<Call> s_calls;
// Non-zero makes recordCall report failure; atomic because a test sets it while the server is
// running.
std::atomic<int> s_fail{0};

// The gate test also searches replies for this text: finding it would mean a refused request still
// got the command's output.
const char* const kInfo = "version = test\nipaddr = 127.0.0.1";
const char* const kJsonReply = "{\"comhead\":\"GetWeb\",\"result\":1}";

// The kind decides how data is read: 2 and 8 bring an UpdatePacket_S that points at the body,
// other kinds bring len plain bytes. The bytes are copied here, so a test can compare them after
// the call has returned.
int recordCall(int kind, void* data, int len, char* out)
{
    Call c;
    c.kind = kind;
    c.len = len;
    if ((kind == 2 || kind == 8) && data) {
        const UpdatePacket_S* p = static_cast<const UpdatePacket_S*>(data);
        c.magic = p->u16Magic;
        c.flag = p->u8Flag;
        c.index = p->u16Index;
        c.length = p->u32Length;
        c.data.assign(reinterpret_cast<const char*>(p->pu8Data), p->u32Length);
    } else if (data && len > 0) {
        c.data.assign(static_cast<const char*>(data), static_cast<size_t>(len));
    }
    {
        std::lock_guard<std::mutex> lock(s_callsMutex);
        s_calls.push_back(c);
    }
    // The call is already recorded at this point, so a failing callback still shows up in taken().
    if (s_fail) return -1;
    if (kind == 7) snprintf(out, 2048, "%s", kInfo);
    if (kind == 6) snprintf(out, 2048, "%s", kJsonReply);
    // Fills 18 bytes with 0xA0 to 0xB1, a run in which a missing or swapped byte shows; the submit
    // check expects them back as hex(a0,...,b1).
    if (kind == 3 || kind == 4)
        for (int i = 0; i < 18; ++i) out[i] = static_cast<char>(0xA0 + i);
    return 0;
}

// Builds the query the commands take: {0xfe, 0xef, 0} becomes "cmd=hex(fe,ef,0)". Values are
// expected to be bytes, so a comma, two digits and the terminator fit in b.
std::string hexOf(const std::vector<int>& v)
{
    std::string s = "cmd=hex(";
    char b[8];
    for (size_t i = 0; i < v.size(); ++i) {
        snprintf(b, sizeof b, "%s%x", i ? "," : "", v[i]);
        s += b;
    }
    return s + ")";
}

std::vector<int> pvt18()
{
    // 0x50, 0x56, 0x54 spell PVT. From the fourth index on the loop pushes the current size, so
    // elements 5 to 17 equal their own index and a shifted value is noticed.
    std::vector<int> v = {0x50, 0x56, 0x54, 0xd0, 1};
    while (v.size() < 18) v.push_back(static_cast<int>(v.size()));
    return v;
}

// Basic credentials split at the first colon: user u, password p:w, so the password itself holds a
// colon. The string is a whole header line with its CR LF, ready to be joined into a request.
const std::string kAuth = "Authorization: Basic dTpwOnc=\r\n";  // u:p:w

class WebdBridgeTest : public WebdServerTest {
protected:
    void SetUp() override
    {
        WebdServerTest::SetUp();
        // These files must come after the base SetUp. index.html and snap.jpg are the page and the
        // picture that the switch tests ask for.
        httpd_put(www + ".htpasswd", "private/**:1\ncgi-bin/*:3\n");
        httpd_put(www + "snap.jpg", "jpeg");
        httpd_put(www + "index.html", "index page");
        s_fail = 0;
        calls().clear();
        Webserver_Init();
        Webserver_RegisterProc(recordCall);
    }
    void TearDown() override
    {
        // Stop the server before its callback is withdrawn and before the base class cleans up.
        Webserver_stop();
        Webserver_RegisterProc(nullptr);
        // This global outlives the test, and the gate test sets it to 0.
        g_bWebdWebOn = 1;
        WebdServerTest::TearDown();
    }
    // Access without the lock, for SetUp only, before the server is started; use taken() once it
    // runs.
    static std::vector<Call>& calls() { return s_calls; }
    // Copies and clears under one lock, so a call recorded meanwhile lands either in this result
    // or in the next one, never in neither.
    static std::vector<Call> taken()
    {
        std::lock_guard<std::mutex> lock(s_callsMutex);
        std::vector<Call> c = s_calls;
        s_calls.clear();
        return c;
    }
    // Sends the bytes exactly as written. curl would tidy paths such as "/./" or "/../" before
    // sending, and the gate tests need them untouched.
    HttpdReply raw(const std::string& bytes, size_t piece = 0, int gapMs = 0)
    {
        return httpd_split_reply(httpd_raw_exchange(port_, bytes, piece, gapMs));
    }
    // extra must consist of complete header lines, each ending in CR LF. Passing it replaces the
    // default, so a caller that adds a header has to include kAuth again.
    static std::string post(const std::string& path, const std::string& body, const std::string& extra = kAuth)
    {
        return "POST " + path + " HTTP/1.0\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }
};

// Takes the commands one after another, each followed by taken(), so a stray or repeated call
// fails at the step that caused it.
TEST_F(WebdBridgeTest, CommandsReachTheCallback)
{
    ASSERT_EQ(startBridge(), 0);
    // getinfo: the callback's text, LF CR, no length.
    HttpdReply r = curl("-u u:p:w", url("/cgi-bin/getinfo"));
    EXPECT_EQ(r.status, 200) << r.all;
    EXPECT_NE(r.head.find("Content-Type: text/plain; charset=UTF-8"), std::string::npos);
    EXPECT_NE(r.head.find("Access-Control-Allow-Origin: *"), std::string::npos);
    EXPECT_EQ(r.head.find("Content-Length"), std::string::npos);
    EXPECT_EQ(r.body, std::string(kInfo) + "\n\r");
    std::vector<Call> c = taken();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].kind, 7);
    // Its length is not known, so a range gets the whole reply.
    r = curl("-u u:p:w -r 0-5", url("/cgi-bin/getinfo"));
    EXPECT_EQ(r.status, 200) << r.all;
    EXPECT_EQ(r.head.find("Content-Range"), std::string::npos) << r.head;
    EXPECT_EQ(r.body, std::string(kInfo) + "\n\r");
    EXPECT_EQ(taken().size(), 1u);

    // instr: a JSON body in five pieces 200 ms apart arrives whole.
    const std::string json = "{\"comhead\":\"GetWeb\",\"pad\":\"" + std::string(200, 'x') + "\"}";
    const std::string req = post("/cgi-bin/instr", json);
    // Rounding up keeps it at five pieces: the request is 313 bytes, so four pieces of 63 and one
    // of 61. Rounding down to 62 would leave 3 bytes for a sixth.
    r = raw(req, (req.size() + 4) / 5, 200);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string(kJsonReply) + "\n\r");
    c = taken();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].kind, 6);
    EXPECT_EQ(c[0].data, json);

    // submit: 18 values spelling PVT; without PVT no call; 3 values padded with 0.
    std::vector<int> v = pvt18();
    r = curl("-u u:p:w", url("/cgi-bin/submit?" + hexOf(v)));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hex(a0,a1,a2,a3,a4,a5,a6,a7,a8,a9,aa,ab,ac,ad,ae,af,b0,b1)\n\r");
    c = taken();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].kind, 3);
    ASSERT_EQ(c[0].data.size(), 18u);
    // The cast keeps 0xd0 at 208; as a signed char it would be negative and differ from the int.
    for (size_t i = 0; i < 18; ++i) EXPECT_EQ(static_cast<uint8_t>(c[0].data[i]), v[i]) << i;
    // Now the first letter is Q, so the values no longer spell PVT. Status 0 means that no status
    // line came back.
    v[0] = 0x51;
    EXPECT_EQ(curl("-u u:p:w", url("/cgi-bin/submit?" + hexOf(v))).status, 0);
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(curl("-u u:p:w", url("/cgi-bin/submit?" + hexOf({0x50, 0x56, 0x54}))).status, 200);
    c = taken();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].data, std::string("PVT") + std::string(15, '\0'));

    // query needs neither; upload_jpg is kind 8; instr_getinfo is getinfo.
    EXPECT_EQ(curl("-u u:p:w", url("/cgi-bin/query?x=1")).status, 200);
    EXPECT_EQ(curl("-u u:p:w --data-binary pic", url("/cgi-bin/upload_jpg?" + hexOf({0xfe, 0xef, 0, 0, 1}))).status, 200);
    EXPECT_EQ(curl("-u u:p:w", url("/cgi-bin/instr_getinfo")).status, 200);
    c = taken();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].kind, 4);
    EXPECT_EQ(c[1].kind, 8);
    EXPECT_EQ(c[1].data, "pic");
    EXPECT_EQ(c[1].index, 1);
    EXPECT_EQ(c[2].kind, 7);

    // update_soc: the chunk record over the body; 2 values leave 0xFF.
    std::string body(300 * 1024, '\0');
    // Neighbouring bytes differ by 3 or 4 (byte 8 is 248 >> 3 = 31), so a shift by one byte fails
    // the comparison.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 31) >> 3);
    writeFile("/tmp/body.bin", body);
    r = curl("-u u:p:w --data-binary @" + real("/tmp/body.bin"), url("/cgi-bin/update_soc?" + hexOf({0xfe, 0xef, 0x20, 1, 2})));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(curl("-u u:p:w --data-binary x", url("/cgi-bin/update_soc?" + hexOf({0xfe, 0xef}))).status, 200);
    c = taken();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].kind, 2);
    // For this kind len is the size of the record, not of the body; the body's size is in
    // u32Length.
    EXPECT_EQ(c[0].len, static_cast<int>(sizeof(UpdatePacket_S)));
    // The first two values form the magic low byte first: fe, ef gives 0xEFFE.
    EXPECT_EQ(c[0].magic, 0xEFFE);
    EXPECT_EQ(c[0].flag, 0x20);
    // The index goes the other way round, high byte first: 1, 2 gives 0x0102.
    EXPECT_EQ(c[0].index, 0x0102);
    EXPECT_EQ(c[0].length, body.size());
    // EXPECT_TRUE on the comparison, because EXPECT_EQ would print both 300 KB strings on a
    // mismatch.
    EXPECT_TRUE(c[0].data == body);
    EXPECT_EQ(c[1].flag, 0xFF);
    EXPECT_EQ(c[1].index, 0xFFFF);

    // ir_data: called, never answered.
    int status = 0;
    webd_run("timeout 10 curl -s -u u:p:w --data-binary ir " + url("/cgi-bin/ir_data"), &status);
    // 52 is curl's exit code for an empty reply. A connection left open would end in timeout's 124
    // instead.
    EXPECT_EQ(WEXITSTATUS(status), 52);
    c = taken();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].kind, 1);
    EXPECT_EQ(c[0].data, "ir");

    // Closed without a reply: an unknown name, an overlong one, a failing callback.
    EXPECT_EQ(raw("GET /cgi-bin/nothing HTTP/1.0\r\n" + kAuth + "\r\n").all, "");
    // The long name still ends in getinfo, so a match on the end of the path alone would wrongly
    // run the command.
    EXPECT_EQ(raw("GET /cgi-bin/" + std::string(260, 'g') + "getinfo HTTP/1.0\r\n" + kAuth + "\r\n").all, "");
    EXPECT_TRUE(taken().empty());
    s_fail = 1;
    EXPECT_EQ(raw("GET /cgi-bin/getinfo HTTP/1.0\r\n" + kAuth + "\r\n").all, "");
    s_fail = 0;
    // One call: the callback was reached and its failure is what closed the connection.
    EXPECT_EQ(taken().size(), 1u);
    rowEnd("commands");
}

// Sends tables of requests that must not run a command, first with both switches at their
// defaults, then with the web switched off, then with HTTPS on.
TEST_F(WebdBridgeTest, TheGateGuardsCommands)
{
    // Made before the start, since this test turns HTTPS on while the server is running.
    makeCerts();
    ASSERT_EQ(startBridge(), 0);
    struct Row {
        const char* name;
        std::string request;
        int status;  // 0: closed without a reply; -1: any error status
        std::string must;
    };
    // Most rows spell the protected path in another way and carry no credentials. "nested" and
    // "upper" do carry them, so their refusal comes from the path and not from a missing login. An
    // HTTP/0.9 reply has no status line, so that row expects status 0 and looks for the text in
    // the reply.
    const std::vector<Row> unauthorised = {
        {"plain", "GET /cgi-bin/getinfo HTTP/1.0\r\n\r\n", 401, ""},
        {"double_slash", "GET /cgi-bin//getinfo HTTP/1.0\r\n\r\n", 401, ""},
        {"dot", "GET /cgi-bin/./getinfo HTTP/1.0\r\n\r\n", 401, ""},
        {"encoded", "GET /cgi-bin/%67etinfo HTTP/1.0\r\n\r\n", 401, ""},
        {"snap_up", "GET /snap.jpg/../cgi-bin/getinfo HTTP/1.0\r\n\r\n", 401, ""},
        {"http09", "GET /cgi-bin/getinfo\r\n", 0, "401 Unauthorized"},
        {"nested", "GET /x/cgi-bin/getinfo HTTP/1.0\r\n" + kAuth + "\r\n", -1, ""},
        {"upper", "GET /CGI-BIN/getinfo HTTP/1.0\r\n" + kAuth + "\r\n", -1, ""},
    };
    auto run = [&](const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            const HttpdReply r = raw(row.request);
            if (row.status == -1) {
                EXPECT_GE(r.status, 400) << row.name;
            } else if (row.status == 0 && row.must.empty()) {
                EXPECT_EQ(r.all, "") << row.name;
            } else {
                EXPECT_EQ(r.status, row.status) << row.name << "\n" << r.all;
            }
            if (!row.must.empty()) {
                EXPECT_NE(r.all.find(row.must), std::string::npos) << row.name;
            }
            // These two checks apply to rows with any status, the 200 and 302 ones included: no
            // command output in the reply, and no call made.
            EXPECT_EQ(r.all.find(kInfo), std::string::npos) << row.name;
            EXPECT_TRUE(taken().empty()) << row.name;
        }
    };
    run(unauthorised);
    rowEnd("unauthorised");

    // With the web off only the real /snap.jpg is still answered. The name in a query or below
    // cgi-bin/ must not open the way, even with credentials.
    g_bWebdWebOn = 0;
    run({
        {"web_off_page", "GET /index.html HTTP/1.0\r\n\r\n", 0, ""},
        {"web_off_query_snap", "GET /cgi-bin/instr?x=snap.jpg HTTP/1.0\r\n" + kAuth + "\r\n", 0, ""},
        {"web_off_cgi_snap", "GET /cgi-bin/snap.jpg HTTP/1.0\r\n" + kAuth + "\r\n", 0, ""},
        {"web_off_snap", "GET /snap.jpg?t=1 HTTP/1.0\r\n\r\n", 200, "jpeg"},
    });
    g_bWebdWebOn = 1;

    setHttps(true);
    const std::string site = "https://127.0.0.1:" + std::to_string(webd_getsport());
    const std::string tenK(10000, 'h');
    // The redirect drops the path and keeps the query: /a?x=1 leads to /?x=1. The encoded CR LF
    // has to stay encoded in Location, or the rest of the query would become a header of its own.
    run({
        {"https_redirect", "GET /a?x=1 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 302, "Location: " + site + "/?x=1\r\n"},
        {"https_snap", "GET /snap.jpg?t=1 HTTP/1.0\r\n\r\n", 200, "jpeg"},
        {"https_query_snap", "GET /cgi-bin/instr?x=snap.jpg HTTP/1.0\r\n" + kAuth + "\r\n", 302, ""},
        {"https_crlf", "GET /a?x=%0d%0aSet-Cookie:%20a=b HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 302,
         "Location: " + site + "/?x=%0d%0aSet-Cookie:%20a=b\r\n"},
        {"https_long_host", "GET /a HTTP/1.0\r\nHost: " + tenK + "\r\n\r\n", 400, ""},
        {"https_no_host", "GET /a HTTP/1.0\r\n\r\n", 302, "Location: " + site + "/\r\n"},
        {"https_bad_host", "GET /a HTTP/1.0\r\nHost: a\"b\r\n\r\n", 400, ""},
    });
    // The same query without a Host header, which takes the redirect's other way of finding the
    // address.
    EXPECT_EQ(raw("GET /a?x=%0d%0aSet-Cookie:%20a=b HTTP/1.0\r\n\r\n").all.find("\r\nSet-Cookie"), std::string::npos);
    // Over HTTPS itself the command runs.
    EXPECT_EQ(curl("-k -u u:p:w", surl("/cgi-bin/getinfo")).body, std::string(kInfo) + "\n\r");
    // Just the HTTPS request: had a redirected command run as well, the count would be higher.
    EXPECT_EQ(taken().size(), 1u);
    rowEnd("switches");
}

TEST_F(WebdBridgeTest, OversizeAndSlowBodies)
{
    ASSERT_EQ(startBridge(), 0);
    struct Row {
        const char* name;
        std::string path;
        size_t size;
    };
    // The requests carry valid credentials, so the size is what gets them closed. 525313 is 1025
    // bytes more than the 512 KiB that update_soc accepts further down.
    const Row closed[] = {
        {"instr_60000", "/cgi-bin/instr", 60000},
        {"upload_jpg_50100", "/cgi-bin/upload_jpg?cmd=hex(fe,ef,0,0,0)", 50100},
        {"ir_data_50100", "/cgi-bin/ir_data", 50100},
        {"update_soc_525313", "/cgi-bin/update_soc?cmd=hex(fe,ef,0,0,0)", 525313},
    };
    for (const Row& row : closed) {
        const HttpdReply r = raw(post(row.path, std::string(row.size, 'b')));
        EXPECT_EQ(r.all, "") << row.name;
        EXPECT_TRUE(taken().empty()) << row.name;
    }
    // Lengths a 32-bit size cannot hold (2^32 and 2^32 + 10, which it would
    // take as 0 and 10): refused before any body is read.
    for (const char* length : {"4294967296", "4294967306"}) {
        // Ten bytes follow the header, so a length cut down to 10 would look like a complete body
        // and reach the callback.
        const HttpdReply r = raw("POST /cgi-bin/instr HTTP/1.0\r\n" + kAuth + "Content-Length: " + length +
                                 "\r\n\r\n0123456789");
        EXPECT_EQ(r.status, 413) << length << "\n" << r.all;
        EXPECT_TRUE(taken().empty()) << length;
    }
    rowEnd("oversize");

    // 512 KiB behind 3 KB of cookies still fits: only the body is kept.
    const std::string big(512 * 1024, 'u');
    const HttpdReply ok = raw(post("/cgi-bin/update_soc?cmd=hex(fe,ef,0,0,0)", big,
                                   kAuth + "Cookie: " + std::string(3000, 'c') + "\r\n"));
    EXPECT_EQ(ok.status, 200);
    std::vector<Call> c = taken();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].length, big.size());

    // A body that stalls is dropped at the stall limit; others are served meanwhile.
    const int stalled = webd_connect_loopback(port_);
    // Promises 1000 bytes and sends 10, then leaves the connection open.
    const std::string head = "POST /cgi-bin/instr HTTP/1.0\r\n" + kAuth + "Content-Length: 1000\r\n\r\n0123456789";
    send(stalled, head.data(), head.size(), MSG_NOSIGNAL);
    EXPECT_EQ(curl("-m 2", url("/a.txt")).body, "hello a");
    timeval tv{10, 0};
    setsockopt(stalled, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b;
    // 0 means the server closed the connection; if it stayed open, the 10 s receive timeout would
    // return -1 and fail the check.
    EXPECT_EQ(recv(stalled, &b, 1, 0), 0);
    close(stalled);
    EXPECT_TRUE(taken().empty());

    // Two update_soc bodies at once: the second fails, the first arrives whole.
    std::string first(400 * 1024, '\0');
    // i * 13 alone repeats every 256 bytes; the i >> 10 part adds 1 per KiB, so byte 0 is 0 and
    // byte 1024 is 1. A lost or swapped 1 KiB block then shows.
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>(i * 13 + (i >> 10));
    const std::string firstReq = post("/cgi-bin/update_soc?cmd=hex(fe,ef,80,0,9)", first);
    const int a = webd_connect_loopback(port_);
    const size_t half = firstReq.size() / 2;
    // The first half holds the whole header and about 200 KB of body, so this upload is under way
    // when the second one arrives.
    send(a, firstReq.data(), half, MSG_NOSIGNAL);
    // Gives the server time to take up the first upload; otherwise the second could be the one
    // that gets in.
    usleep(100 * 1000);
    EXPECT_EQ(raw(post("/cgi-bin/update_soc?cmd=hex(fe,ef,0,0,1)", std::string(1000, 's'))).all, "");
    size_t off = half;
    // send may take only part of the data, hence the loop. A failure just leaves it, and the
    // checks on the reply and the call report it.
    while (off < firstReq.size()) {
        const ssize_t n = send(a, firstReq.data() + off, firstReq.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    std::string reply;
    char buf[4096];
    ssize_t n;
    setsockopt(a, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while ((n = recv(a, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    close(a);
    EXPECT_EQ(httpd_split_reply(reply).status, 200);
    c = taken();
    ASSERT_EQ(c.size(), 1u);
    // The index tells the uploads apart: 9 is the first, 1 the refused one.
    EXPECT_EQ(c[0].index, 9);
    EXPECT_TRUE(c[0].data == first);
    rowEnd("bodies");
}

}  // namespace

namespace {

TEST_F(WebdBridgeTest, BrowserPageFetchesAndPostsCommands)
{
    // Ask before starting the server: without the browser there is nothing to test here.
    if (system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed (tools/deps)";
    ASSERT_EQ(startBridge(), 0);
    httpd_put(www + "t.html", "<html><body><pre id=\"info\"></pre><pre id=\"instr\"></pre>"
                              "<script src=\"t.js\"></script></body></html>");
    // The POST is sent only after getinfo's text has arrived, which fixes the order of the two
    // calls checked below. trim() removes the line end that the server adds to a reply.
    httpd_put(www + "t.js",
              "const auth = {Authorization: 'Basic ' + btoa('u:p:w')};\n"
              "fetch('/cgi-bin/getinfo', {headers: auth}).then(r => r.text()).then(t => {\n"
              "  document.getElementById('info').textContent = 'INFO[' + t.trim() + ']';\n"
              "  return fetch('/cgi-bin/instr', {method: 'POST', headers: Object.assign({'Content-Type': "
              "'application/json'}, auth), body: JSON.stringify({comhead: 'GetWeb'})});\n"
              "}).then(r => r.text()).then(t => { document.getElementById('instr').textContent = 'INSTR[' + t.trim() + ']'; });\n");
    // The virtual time budget lets both fetches finish before the page is dumped; the dump shows
    // the text the script put in.
    const std::string dom = webd_run("timeout 60 chromium --headless --no-sandbox --disable-gpu --user-data-dir=" +
                                     real("/tmp/chromium") + " --virtual-time-budget=5000 --dump-dom " + url("/t.html"));
    EXPECT_NE(dom.find("INFO[version = test\nipaddr = 127.0.0.1]"), std::string::npos) << dom.substr(0, 3000);
    EXPECT_NE(dom.find("INSTR[{\"comhead\":\"GetWeb\",\"result\":1}]"), std::string::npos) << dom.substr(0, 3000);
    const std::vector<Call> c = taken();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].kind, 7);
    EXPECT_EQ(c[1].kind, 6);
    // JSON.stringify writes no spaces, so the body can be compared exactly.
    EXPECT_EQ(c[1].data, "{\"comhead\":\"GetWeb\"}");
    rowEnd("browser");
}

}  // namespace
