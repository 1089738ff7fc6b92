// The TCP upload handler behind the real framed server (in-process, on an
// ephemeral loopback port) over the real image module on the flash and
// watchdog models: command bytes to chunks, the exact replies, the saved
// backimage, a reply that cannot be sent, and uploads that belong to the
// client (or front end) that started them.
#include "box_fixture.h"
#include "firmware_image.h"
#include "locked_records.h"
#include "tcp_peer.h"

#include "app/Config.h"
#include "app/main_protocol.h"
#include "app/main_server.h"
#include "app/main_upload.h"
#include "modules/Tcpserver.h"
#include "modules/image.h"
#include "modules/wdt.h"
#include "platform/box_dev.h"
#include "protocol/Protocolserver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {

// What the handler was given and what it returned, frame by frame.
class HandlerLog : public LockedRecords {
public:
    // The record is text such as "1/128": kind 1 with flag 128. Nothing is notified here, because
    // waitResults counts results and a packet alone does not end a wait.
    void packet(const UpdatePacket_S* p, int kind)
    {
        underLock([&] { m_packets.push_back(std::to_string(kind) + "/" + std::to_string(p->u8Flag)); });
    }
    // Descriptor and result go in under one lock, so fds()[i] and results()[i] belong to the same
    // frame. The notify comes after both are stored and lets waitResults count again.
    void result(int fd, int r)
    {
        underLock([&] {
            m_fds.push_back(fd);
            m_results.push_back(r);
        });
        m_cv.notify_all();
    }
    std::vector<std::string> packets() { return locked(m_packets); }
    std::vector<int> results() { return locked(m_results); }
    // The client descriptor of each frame.
    std::vector<int> fds() { return locked(m_fds); }
    bool waitResults(size_t n) { return waitFor(60000, [&] { return m_results.size() >= n; }); }
    void clear()
    {
        underLock([&] {
            m_packets.clear();
            m_results.clear();
            m_fds.clear();
        });
    }

private:
    std::vector<std::string> m_packets;
    std::vector<int> m_results;
    std::vector<int> m_fds;
};
// The server callback is a plain function and the receive hook captures nothing, so the log they
// share is global; SetUp clears it for each test.
HandlerLog g_log;

int handler(int fd, uint8_t cmd, const uint8_t* p, uint32_t len)
{
    // The result is logged after the real handler returns, when a reply may already have reached
    // the client. A test that reads results after receiving a reply therefore still has to call
    // waitResults.
    const int r = MAIN_FUNC_TcpserverProc(fd, cmd, p, len);
    g_log.result(fd, r);
    return r;
}

std::string str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Frames of at most 4096 bytes: first, middles, last (first | kind etc.).
std::vector<std::pair<uint8_t, std::string>> frames(const std::string& data, uint8_t kind)
{
    std::vector<std::pair<uint8_t, std::string>> v;
    // 6006 bytes of picture give two frames: 0x81 with 4096 bytes and 0x84 with 1910. Empty data
    // gives no frame at all.
    for (size_t at = 0; at < data.size(); at += 4096) {
        const bool last = at + 4096 >= data.size();
        // First wins over last, so data that fits one frame is tagged only as first and no last
        // frame follows. Longer data has exactly one 0x01 and one 0x04, with plain kind bytes
        // between them.
        v.push_back({static_cast<uint8_t>(kind | (at == 0 ? 0x01 : last ? 0x04 : 0)), data.substr(at, 4096)});
    }
    return v;
}

class UploadTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        writeFile("/proc/mtd", kTestMtd);
        for (const TestMtdPart& p : kTestMtdParts) writeFile("/dev/mtd" + std::to_string(p.s32Mtd), "");
        writeFile(IMAGE_JPG_PATH, "old picture");
        std::filesystem::create_directories(real("/build"));
        g_bRun = 1;
        g_upgradeimg_flag = 0;
        MAIN_ServerAttr_Zero(&g_stMainServerAttr);
        StdoutCapture quiet;
        ASSERT_EQ(MAIN_CONFIG_Init(), 0);
        ASSERT_EQ(MAIN_CONFIG_Recv(&g_stConfigAttr), 0);
        ASSERT_EQ(ImageInit(), 0);
        ASSERT_EQ(WdtStart(), 0);
        g_log.clear();
        // The hook only records: it returns false and the module still handles the packet, as the
        // saved picture and the written flash in the tests show.
        Image_SetRecvHook([](const UpdatePacket_S* p, int kind, int*) {
            g_log.packet(p, kind);
            return false;
        });
    }
    void TearDown() override
    {
        Image_SetRecvHook(nullptr);
        // The server stops before the configuration and the image module go down, because its
        // handler uses both.
        Tcpserver_stop();
        Tcpserver_deInit();
        MAIN_CONFIG_deInit();
        Config_deinit();
        ImageDeinit();
        box_mtd_host_reset();
        g_bRun = 1;
        g_upgradeimg_flag = 0;
        g_wdtkeepalive_flag = 0;
        BoxRootTest::TearDown();
    }
    int startServer()
    {
        // Both callbacks are registered before the start, so the first connection already finds
        // them. EXPECT is used because ASSERT cannot stand in a function that returns a value.
        EXPECT_EQ(Tcpserver_init(), 0);
        EXPECT_EQ(Tcpserver_registerCallback(handler), 0);
        EXPECT_EQ(Tcpserver_registerGoneCallback(MAIN_FUNC_TcpserverGone), 0);
        EXPECT_EQ(Tcpserver_start(0), 0);
        return Tcpserver_boundPort();
    }
    bool flashTouched()
    {
        for (const TestMtdPart& p : kTestMtdParts)
            if (!box_mtd_host_counts(p.s32Mtd).empty()) return true;
        return false;
    }
    std::string backimage()
    {
        MAIN_CONFIG_Flush();
        const std::string ini = readFile("/etc/app.ini");
        const size_t at = ini.find("backimage = ");
        // 12 is the length of "backimage = ". With that key at 0 and the line "backimage =
        // CTRL_Upload.jpg", the line break is at 27 and 27 - 0 - 12 = 15 characters are returned.
        return at == std::string::npos ? "" : ini.substr(at + 12, ini.find('\n', at) - at - 12);
    }
};

TEST_F(UploadTest, FramesRepliesAndTheSavedPicture)
{
    const int port = startServer();
    ASSERT_GT(port, 0);
    const std::string img = str(build_three(real("/build")).bytes);
    const std::string other = str(build_three(real("/build"), "--model KOL-T8100AUX").bytes);
    const std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(6000, 'j') + "\xFF\xD9";
    std::string big = std::string(IMAGE_JPG_MAX, 'b');
    auto bigFrames = frames(big, 0x80);
    // IMAGE_JPG_MAX bytes are sent without a last frame by retagging the final one as a middle.
    // The 100 bytes added next go past the limit, in the frame that ends the upload.
    bigFrames.back().first = 0x80;
    bigFrames.push_back({0x84, std::string(100, 'x')});
    // The test flash holds 448 KiB: the chunk that passes it is a middle one.
    auto overFlash = frames(std::string(0x70000 + 1, 'f'), 0x40);
    // 0x70000 is 112 times 4096, so frame 113 holds the single byte too many. As 0x40 it is a
    // middle chunk, and the failure has to come then and not at the end of the upload.
    overFlash.back().first = 0x40;
    const std::string oldBack = backimage();

    struct Row {
        const char* name;
        std::vector<std::pair<uint8_t, std::string>> frames;
        std::string lastPacket;  // "kind/flag" of the last frame, "" none
        std::string reply;       // exactly, "" none
        int ret;                 // of the last frame
        bool bReboot;
        bool bFlashed;
        const char* back;        // nullptr: unchanged
        bool bFileLeft = false;  // the firmware file stays for the next chunk
    };
    // 0xC5 sets both kind bits and both the first and the last bit; the expected "0/0" shows that
    // firmware and first win. That row leaves its upload open, and the firmware row after it
    // starts anew with 0x41.
    const Row rows[] = {
        {"0xC5: a first firmware chunk", {{0xC5, "abc"}}, "0/0", "", 0, false, false, nullptr, true},
        {"firmware", frames(img, 0x40), "0/128", "Firmware upgrade finish!", 0, true, true, nullptr},
        {"another model", frames(other, 0x40), "0/128", "Firmware upgrade failed!", -1, false, false, nullptr},
        {"picture", frames(jpeg, 0x80), "1/128", "Picture upgrade finish!", 0, false, false, "CTRL_Upload.jpg"},
        {"picture over 512 KiB", bigFrames, "1/128", "Picture upgrade failed!", -1, false, false, nullptr},
        {"firmware over the flash", overFlash, "0/32", "Firmware upgrade failed!", -1, false, false, nullptr},
        {"0x10: no kind", {{0x10, "zz"}}, "", "", 0, false, false, nullptr},
    };
    TcpTestClient client(port);
    ASSERT_TRUE(client.ok());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_log.clear();
        box_mtd_host_reset();
        if (r.back == nullptr) {
            // A backimage of the last row must not leak into this one.
            snprintf(g_stConfigAttr.azBackImage, sizeof g_stConfigAttr.azBackImage, "%s", oldBack.c_str());
            MAIN_CONFIG_Update();
        }
        const std::string before = backimage();
        const int resets = box_wdt_host_state().s32Resets;
        StdoutCapture quiet;
        std::string all;
        for (const auto& f : r.frames) all += tcp_frame(f.first, f.second);
        ASSERT_TRUE(client.send(all));
        ASSERT_TRUE(g_log.waitResults(r.frames.size()));
        const std::vector<std::string> packets = g_log.packets();
        EXPECT_EQ(packets.empty() ? "" : packets.back(), r.lastPacket);
        std::vector<int> results = g_log.results();
        EXPECT_EQ(results.back(), r.ret);
        results.pop_back();
        EXPECT_EQ(results, std::vector<int>(results.size(), 0)) << "every frame before the last taken";
        EXPECT_EQ(exists(IMAGE_UPLOAD_PATH), r.bFileLeft);
        if (!r.reply.empty()) {
            EXPECT_EQ(client.recv(r.reply.size(), 10000), r.reply);
        }
        EXPECT_EQ(client.recv(1, 200), "") << "nothing more, no NUL";
        EXPECT_EQ(box_wdt_host_state().s32Resets, resets + (r.bReboot ? 1 : 0));
        EXPECT_EQ(flashTouched(), r.bFlashed);
        EXPECT_EQ(backimage(), r.back ? r.back : before);
        g_bRun = 1;
        if (r.bReboot) {
            ASSERT_EQ(WdtStart(), 0);
        }
    }
    // The oversized picture came after the good one, so this also shows that a failed upload
    // leaves the stored picture alone.
    EXPECT_EQ(readFile(IMAGE_JPG_PATH), jpeg);
}

TEST_F(UploadTest, PictureRecordedEvenWhenTheReplyCannotGo)
{
    // Writing to a socket whose peer is closed raises SIGPIPE, which ends the process by default.
    // Ignored, it becomes a failed send that the handler can report.
    signal(SIGPIPE, SIG_IGN);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    close(sv[1]);
    StdoutCapture quiet;
    EXPECT_EQ(MAIN_FUNC_TcpserverProc(sv[0], 0x81, reinterpret_cast<const uint8_t*>("\xFF\xD8pic"), 5), 0);
    // The last chunk stores and records the picture, and only the reply fails: hence -1 here
    // together with the saved file and name below.
    EXPECT_EQ(MAIN_FUNC_TcpserverProc(sv[0], 0x84, reinterpret_cast<const uint8_t*>("\xFF\xD9"), 2), -1);
    close(sv[0]);
    EXPECT_EQ(readFile(IMAGE_JPG_PATH), "\xFF\xD8pic\xFF\xD9");
    EXPECT_STREQ(g_stConfigAttr.azBackImage, "CTRL_Upload.jpg");
    EXPECT_EQ(backimage(), "CTRL_Upload.jpg");
}

TEST_F(UploadTest, AnUploadBelongsToWhoeverStartedIt)
{
    const int port = startServer();
    TcpTestClient a(port, "127.0.0.1"), b(port, "127.0.0.2");
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    const std::string picA = "A-picture-" + std::string(5000, 'a');
    const std::string picB = "B-picture-" + std::string(5000, 'b');
    StdoutCapture quiet;
    // a starts, b starts later; their chunks interleave.
    ASSERT_TRUE(a.send(tcp_frame(0x81, picA.substr(0, 4096))));
    // Frames on two connections have no order between them, so each step waits for its result
    // before the other client sends.
    ASSERT_TRUE(g_log.waitResults(1));
    ASSERT_TRUE(b.send(tcp_frame(0x81, picB.substr(0, 4096))));
    ASSERT_TRUE(g_log.waitResults(2));
    // b's first chunk took the upload over, so a is refused here. The refusal must not disturb b,
    // whose last chunk still finishes with b's bytes only.
    ASSERT_TRUE(a.send(tcp_frame(0x84, picA.substr(4096))));
    EXPECT_EQ(a.recv(23, 5000), "Picture upgrade failed!");
    ASSERT_TRUE(b.send(tcp_frame(0x84, picB.substr(4096))));
    EXPECT_EQ(b.recv(23, 5000), "Picture upgrade finish!");
    EXPECT_EQ(readFile(IMAGE_JPG_PATH), picB);
    // The reply goes out before the handler returns.
    ASSERT_TRUE(g_log.waitResults(4));
    EXPECT_EQ(g_log.results(), (std::vector<int>{0, 0, -1, 0}));
    EXPECT_EQ(g_log.packets().size(), 3u) << "the refused chunk never reached the image module";

    // A first firmware chunk through the control protocol between a client's
    // chunks: the client's next chunk is refused.
    g_log.clear();
    ASSERT_TRUE(a.send(tcp_frame(0x41, "fw-start")));
    ASSERT_TRUE(g_log.waitResults(1));
    const unsigned char chunk[3] = {1, 2, 3};
    ProtocolUpdateChunk c{1, 3, chunk};
    // A start through the control protocol takes the upload over from client a, as b's start did
    // above.
    EXPECT_EQ(MAIN_Protocolserver_table().onupdateFirmware(nullptr, &c), 0);
    ASSERT_TRUE(a.send(tcp_frame(0x40, "fw-more")));
    EXPECT_EQ(a.recv(24, 5000), "Firmware upgrade failed!");
    ASSERT_TRUE(g_log.waitResults(2));
    EXPECT_EQ(g_log.results(), (std::vector<int>{0, -1}));
}

// A connection that goes before its last frame takes its upload with it:
// the firmware file is deleted, and a later client that is given the same
// descriptor cannot finish the picture.
TEST_F(UploadTest, AnUploadEndsWithItsConnection)
{
    const int port = startServer();
    StdoutCapture quiet;
    {
        TcpTestClient a(port);
        ASSERT_TRUE(a.send(tcp_frame(0x41, "fw-first") + tcp_frame(0x40, "fw-middle")));
        ASSERT_TRUE(g_log.waitResults(2));
        EXPECT_TRUE(exists(IMAGE_UPLOAD_PATH));
    }
    // The server notices the closed connection in its own time, so the file is polled for up to
    // 500 times 20 ms, ten seconds.
    for (int i = 0; i < 500 && exists(IMAGE_UPLOAD_PATH); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(exists(IMAGE_UPLOAD_PATH));

    g_log.clear();
    auto a = std::make_unique<TcpTestClient>(port);
    ASSERT_TRUE(a->send(tcp_frame(0x81, "A-first")));
    ASSERT_TRUE(g_log.waitResults(1));
    const int fdA = g_log.fds().back();
    a.reset();
    // Ignored frames until a connection is served on A's descriptor again.
    std::unique_ptr<TcpTestClient> b;
    for (int i = 0; i < 200; ++i) {
        b = std::make_unique<TcpTestClient>(port);
        ASSERT_TRUE(b->send(tcp_frame(0x10, "which descriptor?")));
        // The log already holds the result of A's first chunk, so try i = 0 waits for two results,
        // i = 1 for three.
        ASSERT_TRUE(g_log.waitResults(static_cast<size_t>(i) + 2));
        if (g_log.fds().back() == fdA) break;
        b.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Every miss resets b, so it is null here when no try was given A's descriptor.
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->send(tcp_frame(0x84, "B-last")));
    EXPECT_EQ(b->recv(23, 5000), "Picture upgrade failed!");
    EXPECT_EQ(readFile(IMAGE_JPG_PATH), "old picture");
}

}  // namespace
