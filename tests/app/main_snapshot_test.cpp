// The snapshot: the cipher against openssl, the reply and the server's
// answer to each datagram over real loopback sockets (the socket is the
// test's, so no fixed port is bound), the busy-mutex rule, and the trigger on
// the test clock against the media stand-in. Test thread only.
#include "support/box_fixture.h"

#include "app/main_rtspclient.h"
#include "app/main_server.h"
#include "app/main_snapshot.h"
#include "app/mbedtls_aes.h"
#include "modules/Media.h"
#include "platform/box_clock.h"
#include "platform/media_standin.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace {

// Key and start vector for the openssl tool, as 32 hex digits or 16 bytes each. They must equal
// those inside the cipher under test, or every comparison with openssl fails.
const char* const kKeyHex = "517a3772576d32784b70394c74423476";
const char* const kIvHex = "486e3364597338634a66366152753165";

// A repeatable pattern that wraps at 256: seed 3 gives 3, 10, 17 and so on. Different seeds keep
// pictures apart.
std::vector<uint8_t> bytes_of(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// openssl enc over `in` (a file in `dir`): "-e" or "-d", with extra options.
std::vector<uint8_t> openssl(const std::string& dir, const std::vector<uint8_t>& in, const std::string& how)
{
    const std::string inPath = dir + "/ossl.in", outPath = dir + "/ossl.out";
    // The stream is a temporary, closed at the end of this statement, so the data is in the file
    // before openssl reads it.
    std::ofstream(inPath, std::ios::binary).write(reinterpret_cast<const char*>(in.data()), in.size());
    const std::string cmd = "openssl enc " + how + " -aes-128-cbc -K " + kKeyHex + " -iv " + kIvHex + " -in " +
                            inPath + " -out " + outPath + " 2>/dev/null";
    // A failed run gives an empty vector; the callers notice it by comparing the size or the
    // content.
    if (system(cmd.c_str()) != 0) return {};
    std::ifstream f(outPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A UDP socket on 127.0.0.1, any port.
int udp_socket(sockaddr_in* pAddr)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is still 0 here, so the kernel picks a free one, and getsockname then reads back
    // which one it was. Tests running side by side cannot collide on a port.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (pAddr != nullptr) *pAddr = a;
    return fd;
}

// ---- Cipher ---------------------------------------------------------------------

class SnapAesTest : public BoxRootTest {};

TEST_F(SnapAesTest, EncryptsAsOpensslAndDecryptsBack)
{
    // Padding fills up to the next multiple of 16 and is never empty: 17 bytes get 15 more, while
    // 16 bytes get a whole extra block, as does an empty input.
    struct Case {
        int len;
        int pad;
    } cases[] = {{0, 16}, {1, 15}, {15, 1}, {16, 16}, {17, 15}, {128, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.len));
        const std::vector<uint8_t> plain = bytes_of(static_cast<size_t>(c.len), 3);
        const size_t cap = static_cast<size_t>(c.len + c.pad);
        std::vector<uint8_t> in(plain), out(cap);
        // The input buffer needs room for the padding too, since the encryption writes it behind
        // the plain text there.
        in.resize(cap);
        ASSERT_EQ(aes_128_cbc_enc(out.data(), out.size(), in.data(), in.size(), c.len), c.len + c.pad);
        EXPECT_EQ(out, openssl(m_root, plain, "-e"));
        // The padding is c.pad bytes, each holding the value c.pad: for length 17, fifteen bytes
        // of 15.
        EXPECT_EQ(std::vector<uint8_t>(in.begin() + c.len, in.end()), std::vector<uint8_t>(c.pad, c.pad))
            << "padded in place";
        // Every call starts from the stored vector.
        std::vector<uint8_t> in2(plain), out2(cap);
        in2.resize(cap);
        ASSERT_EQ(aes_128_cbc_enc(out2.data(), out2.size(), in2.data(), in2.size(), c.len), c.len + c.pad);
        // CBC code that carried its last cipher block over as the next start vector would give
        // other bytes on this second call.
        EXPECT_EQ(out2, out);
        std::vector<uint8_t> back(cap);
        // Decryption returns the length without padding: the 32 cipher bytes made from 17 plain
        // ones give 17 again.
        ASSERT_EQ(aes_128_cbc_dec(back.data(), back.size(), out.data(), static_cast<int>(out.size())), c.len);
        EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + c.len), plain);
        // One byte short of room, in the input or the output.
        EXPECT_EQ(aes_128_cbc_enc(out.data(), out.size(), in.data(), cap - 1, c.len), -1);
        EXPECT_EQ(aes_128_cbc_enc(out.data(), cap - 1, in.data(), in.size(), c.len), -1);
    }
}

TEST_F(SnapAesTest, DecryptRefusesBadPadding)
{
    // Blocks whose plain text ends in a bad pad, encrypted by openssl without padding.
    auto block = [](std::vector<uint8_t> tail) {
        // Fills up to one block of 16 with the tail last, where the padding is read. In the tail
        // 3, 2, 3 the last byte claims three padding bytes, but the middle one disagrees.
        std::vector<uint8_t> b = bytes_of(16 - tail.size(), 40);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> plain;
    } cases[] = {
        {"pad 0", block({0})},
        {"pad 17", block({17})},
        {"mixed pad bytes", block({3, 2, 3})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without -nopad openssl would add a valid padding block of its own, giving 32 bytes, and
        // the bad ending would no longer be the last block.
        const std::vector<uint8_t> enc = openssl(m_root, c.plain, "-e -nopad");
        ASSERT_EQ(enc.size(), 16u);
        std::vector<uint8_t> out(16);
        StdoutCapture cap;
        EXPECT_EQ(aes_128_cbc_dec(out.data(), out.size(), enc.data(), 16), -1);
        EXPECT_NE(cap.text().find("[aes_128_cbc_dec]pad_len src_len fail"), std::string::npos);
    }
    std::vector<uint8_t> out(32);
    // 15 bytes are no whole number of blocks, so the length itself is refused and printed.
    const std::vector<uint8_t> fifteen(15, 1);
    StdoutCapture cap;
    EXPECT_EQ(aes_128_cbc_dec(out.data(), out.size(), fifteen.data(), 15), -1);
    EXPECT_EQ(cap.text(), "[aes_128_cbc_dec]src_len fail 15\n");
}

// ---- Reply and server ---------------------------------------------------------------

class SnapServerTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        g_snap_file = 0;
        m_server.s32Fd = udp_socket(nullptr);
        m_client = udp_socket(&m_from);
        ASSERT_GE(m_server.s32Fd, 0);
        ASSERT_GE(m_client, 0);
    }
    void TearDown() override
    {
        close(m_server.s32Fd);
        close(m_client);
        g_snap_file = 0;
        BoxRootTest::TearDown();
    }
    void picture(const std::vector<uint8_t>& pic) const
    {
        writeFile("/tmp/snap.jpg", std::string(pic.begin(), pic.end()));
    }
    void datagram(const std::string& text)
    {
        // No request travels over the network: the handler is called directly with m_from as the
        // sender, so its answer goes to the m_client socket.
        Main_UDPServer_OnDatagram(&m_server, reinterpret_cast<const uint8_t*>(text.data()), text.size(), m_from);
    }
    // The reply that reached the client, or empty after a short wait.
    std::vector<uint8_t> reply(int waitMs = 300) const
    {
        pollfd p{m_client, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1) return {};
        // Larger than any UDP datagram, so recv cannot cut a reply short and falsify its size.
        std::vector<uint8_t> b(70000);
        const ssize_t n = recv(m_client, b.data(), b.size(), 0);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
    MainSnapServer m_server;
    int m_client = -1;
    sockaddr_in m_from{};
};

TEST_F(SnapServerTest, ReplyLayout)
{
    const std::vector<uint8_t> pic = bytes_of(129, 0xD8);
    // A picture of 129 bytes is the smallest that is answered. Its first 128 bytes become 144 when
    // encrypted and padded, the last one stays in clear, and 12 header bytes give 12 + 144 + 1 =
    // 157.
    const std::vector<uint8_t> r = MAIN_Snapshot_Reply(pic.data(), pic.size());
    ASSERT_EQ(r.size(), 157u);
    // After four fixed bytes come two 32-bit numbers, low byte first: the encrypted length 144 and
    // the whole reply length 157.
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 12),
              (std::vector<uint8_t>{0x00, 0x00, 0xFE, 0xFE, 144, 0, 0, 0, 157, 0, 0, 0}));
    EXPECT_EQ(r[156], pic[128]) << "byte 128 in clear";
    const std::vector<uint8_t> dec = openssl(m_root, std::vector<uint8_t>(r.begin() + 12, r.begin() + 156), "-d");
    EXPECT_EQ(dec, std::vector<uint8_t>(pic.begin(), pic.begin() + 128));
}

TEST_F(SnapServerTest, AnswersEachDatagramAsItSays)
{
    const std::string request = "ss get snap!";
    // For 300 bytes, 172 follow the encrypted first 128 in clear. The text with the zero byte
    // needs its length 6 given, or the string would end after "ab". The "no text" row lacks only
    // the final "!". 70000 bytes exceed what one UDP datagram can carry.
    struct Case {
        const char* name;
        std::string datagram;
        int picture;  // bytes of "/tmp/snap.jpg", -1 for none
        size_t replyLen;
        const char* printed;
    } cases[] = {
        {"text inside other text", "xx ss get snap! yy", 129, 157, ""},
        {"text after a zero byte", std::string("ab\0cd ", 6) + request, 300, 12 + 144 + 172, ""},
        {"no text", std::string(2048, 'x') + "ss get snap", 129, 0, ""},
        {"picture of 128 bytes", request, 128, 0, "fread ret 128 too small!!!\n"},
        {"no picture", request, -1, 0, ""},
        {"picture over one datagram", request, 70000, 0, "snapshot of 70000 bytes not sent: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the picture of the row before; the "no picture" row would otherwise find it.
        unlink(real("/tmp/snap.jpg").c_str());
        if (c.picture >= 0) picture(bytes_of(static_cast<size_t>(c.picture), 1));
        std::string printed;
        {
            StdoutCapture out;
            datagram(c.datagram);
            printed = out.text();
        }
        // Only the start is compared, since the last message goes on after the given text. An
        // empty expectation would match anything here, so the next check demands that nothing at
        // all was printed.
        EXPECT_EQ(printed.substr(0, strlen(c.printed)), c.printed);
        if (c.printed[0] == '\0') {
            EXPECT_EQ(printed, "");
        }
        // A short wait where no reply is due keeps the test quick; an expected reply gets a full
        // second.
        EXPECT_EQ(reply(c.replyLen ? 1000 : 100).size(), c.replyLen);
        // A successful try_lock takes the mutex, hence the unlock right after it for the next row.
        EXPECT_TRUE(snap_mutex.try_lock()) << "released";
        snap_mutex.unlock();
    }
}

TEST_F(SnapServerTest, BusyWriterGetsThePreviousReplyOnlyWhileANewPictureIsReady)
{
    picture(bytes_of(200, 9));
    // This answered request leaves behind the reply that the busy case must repeat: 12 + 144 + 72
    // bytes for a picture of 200.
    datagram("ss get snap!");
    const std::vector<uint8_t> first = reply(1000);
    ASSERT_EQ(first.size(), 12u + 144 + 72);

    // The writer holds the file on its own thread, as the encoder's does.
    std::promise<void> held, done;
    // The lock must be held by another thread: calling try_lock on a std::mutex that the same
    // thread already owns is undefined.
    std::thread writer([&] {
        std::lock_guard<std::mutex> lock(snap_mutex);
        held.set_value();
        done.get_future().wait();
    });
    // Waits until the writer really has the mutex, so the next datagram is certain to find it
    // busy.
    held.get_future().wait();
    sockaddr_in other{};
    const int second = udp_socket(&other);
    g_snap_file = 1;
    // The request comes from a different socket, which shows that the stored reply goes to whoever
    // asks now, not to the first client. 12 is the length of the text.
    Main_UDPServer_OnDatagram(&m_server, reinterpret_cast<const uint8_t*>("ss get snap!"), 12, other);
    pollfd p{second, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1) << "the new sender gets the previous reply";
    std::vector<uint8_t> got(1000);
    got.resize(static_cast<size_t>(recv(second, got.data(), got.size(), 0)));
    EXPECT_EQ(got, first);
    close(second);

    // With the mutex busy and no new picture flagged there is no answer, and the stored reply is
    // dropped as well. That is why setting the flag again below brings nothing back.
    g_snap_file = 0;
    datagram("ss get snap!");
    EXPECT_TRUE(reply(100).empty());
    g_snap_file = 1;
    datagram("ss get snap!");
    EXPECT_TRUE(reply(100).empty()) << "the previous reply was forgotten";
    // The writer waits for this signal while holding the mutex; without it the join would never
    // return.
    done.set_value();
    writer.join();
}

// ---- Trigger ----------------------------------------------------------------------

class SnapTriggerTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        box_clock_test(true);
        g_bVideoPause = 0;
        g_bVideoMute = 0;
        // 5 is the state in which the trigger takes snapshots; the tests below show that 0 to 4 do
        // not.
        g_stMainServerAttr.MainStreamState = 5;
    }
    void TearDown() override
    {
        g_stMainServerAttr.MainStreamState = 0;
        g_bVideoPause = 0;
        g_bVideoMute = 0;
        BoxRootTest::TearDown();
    }
    // The snapshot calls made by `ticks` passes, and the time they took.
    std::vector<std::string> passes(int ticks, uint64_t* pMs = nullptr)
    {
        // Clears the recorded calls, so the result covers these passes alone. m_tick is not reset,
        // so the tick count runs on from one call of passes to the next.
        standin_calls_clear();
        const uint64_t t0 = box_now_ms();
        for (int i = 0; i < ticks; ++i) MAIN_Snapshot_TriggerPass(&m_tick);
        if (pMs != nullptr) *pMs = box_now_ms() - t0;
        std::vector<std::string> out;
        // Other media calls are left out, so the tests count only the three that make up a
        // snapshot.
        for (const StandinCall& c : standin_calls())
            if (c.name == "HI_MPI_SYS_Bind" || c.name == "HI_MPI_SYS_UnBind" || c.name == "HI_MPI_VENC_StartRecvPicEx")
                out.push_back(c.name + "(" + c.args + ")");
        return out;
    }
    uint32_t m_tick = 0;
};

TEST_F(SnapTriggerTest, EveryThirdTickWhilePlaying)
{
    uint64_t ms = 0;
    EXPECT_TRUE(passes(2).empty());
    const std::vector<std::string> one = passes(1, &ms);
    // Each pass takes 500 ms on the test clock, also the one with the snapshot, so one is taken
    // every 1.5 s.
    EXPECT_EQ(ms, 500u);
    ASSERT_EQ(one.size(), 3u);
    // The picture source is bound, one picture is requested and the binding is undone, in that
    // order. rfind with position 0 tests only the beginning, so the arguments do not matter.
    EXPECT_EQ(one[0].rfind("HI_MPI_SYS_Bind(", 0), 0u);
    EXPECT_EQ(one[1].rfind("HI_MPI_VENC_StartRecvPicEx(", 0), 0u);
    EXPECT_EQ(one[2].rfind("HI_MPI_SYS_UnBind(", 0), 0u);
    EXPECT_EQ(passes(6, &ms).size(), 6u) << "two more in 3 s";
    EXPECT_EQ(ms, 3000u);
}

TEST_F(SnapTriggerTest, NoSnapshotUnlessPlayingAndTheCounterRestarts)
{
    for (uint32_t state : {0u, 1u, 2u, 3u, 4u}) {
        g_stMainServerAttr.MainStreamState = state;
        // Three passes are needed to reach the tick on which a snapshot would be due; fewer would
        // prove nothing.
        EXPECT_TRUE(passes(3).empty()) << "state " << state;
    }
    g_stMainServerAttr.MainStreamState = 5;
    g_bVideoPause = 1;
    EXPECT_TRUE(passes(3).empty()) << "paused";
    g_bVideoPause = 0;
    g_bVideoMute = 1;
    EXPECT_TRUE(passes(3).empty()) << "muted";
    g_bVideoMute = 0;
    // The muted third tick restarted the counter: two ticks are not enough.
    EXPECT_TRUE(passes(2).empty());
    EXPECT_EQ(passes(1).size(), 3u);
}

TEST_F(SnapTriggerTest, FailedBindTakesNoSnapshot)
{
    standin_fail("HI_MPI_SYS_Bind", 0xA0028003u);
    StdoutCapture out;
    const std::vector<std::string> calls = passes(3);
    // The bind is the only call: no picture is requested, and a binding that was never made is not
    // undone.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("HI_MPI_SYS_Bind(", 0), 0u);
    const std::string printed = out.text();
    EXPECT_NE(printed.find("HI_MPI_SYS_Bind failed with 0xa0028003!\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("HI_Media_Vdec_BindVpss failed with "), std::string::npos) << printed;
}

// The thread's stop ends a snapshot that waits for a picture that will never
// come at once, instead of after its 2 s wait.
TEST_F(SnapTriggerTest, StopEndsTheWaitForThePicture)
{
    // The real thread runs here, so its ticks and its wait for the picture take real time.
    box_clock_test(false);
    ASSERT_EQ(HI_Media_VEnc_CreateChn(MAIN_SNAP_VENC_CHN), 0);
    StdoutCapture out;
    ASSERT_EQ(MAIN_Snapshot_start(), 0);
    bool waiting = false;
    // The request is due after about 1.5 s; the loop allows 10 s and ends once the channel is
    // receiving.
    for (int i = 0; i < 1000 && !waiting; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        waiting = standin_venc(MAIN_SNAP_VENC_CHN).bReceiving;
    }
    // Stopped before waiting is asserted, so a failed start of the snapshot leaves no thread
    // behind.
    EXPECT_EQ(MAIN_Snapshot_stop(), 0);
    const std::string text = out.text();
    ASSERT_TRUE(waiting) << text;
    // The two texts tell the endings apart: the wait has to end because of the stop and not
    // because its time ran out.
    EXPECT_NE(text.find("snap stopped!"), std::string::npos) << text;
    EXPECT_EQ(text.find("snap time out!"), std::string::npos) << text;
}

}  // namespace
