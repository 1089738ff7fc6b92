// The firmware-image module on the flash and watchdog models: the checksum,
// images damaged every way refused before anything reaches the flash, a good
// flash and a failed one, short chunk writes, the picture store, and the
// upload lock during a flash.
#include "box_fixture.h"
#include "firmware_image.h"

#include "app/app_up.h"
#include "app/main_server.h"
#include "modules/flash.h"
#include "modules/image.h"
#include "modules/wdt.h"
#include "platform/box_dev.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

namespace {

// Atomic because some tests run the upload, and with it the callback, on a second thread.
std::atomic<int> g_callbacks{0};
// Passed along with firmware uploads. The count tells how far an upload came: 0 when the image was
// refused by its check, 1 when it passed and the flash was attempted, even if that attempt failed
// later.
int count_callback()
{
    ++g_callbacks;
    return 0;
}

// Each test starts with an empty file for every partition, the image module initialised on them
// and the watchdog started. The upgrade and watchdog flags are globals of the process, so they are
// cleared before and after each test; a flag left at 1 would change what the next flash does at
// its end.
class ImageTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        writeFile("/proc/mtd", kTestMtd);
        for (const TestMtdPart& p : kTestMtdParts) writeFile("/dev/mtd" + std::to_string(p.s32Mtd), "");
        g_callbacks = 0;
        g_upgradeimg_flag = 0;
        g_wdtkeepalive_flag = 0;
        g_renew_pic = 0;
        StdoutCapture quiet;
        ASSERT_EQ(ImageInit(), 0);
        ASSERT_EQ(WdtStart(), 0);
        m_dir = real("/build");
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override
    {
        box_mtd_host_reset();
        ImageDeinit();
        g_upgradeimg_flag = 0;
        g_wdtkeepalive_flag = 0;
        g_renew_pic = 0;
        BoxRootTest::TearDown();
    }
    // True once the flash model has recorded something for one of the listed partitions. The
    // records add up over a test until box_mtd_host_reset, so after one accepted image this stays
    // true.
    bool flashTouched() const
    {
        for (const TestMtdPart& p : kTestMtdParts)
            if (!box_mtd_host_counts(p.s32Mtd).empty()) return true;
        return false;
    }
    std::string m_dir;
};

TEST(ImageChecksum, Mpeg2ValueStoredBigEndianAndFileRegions)
{
    // The usual check input for CRCs; its CRC-32/MPEG-2 value is 0x0376E6E7. The bytes expected
    // below run 03 76 E6 E7 in memory, so on a little-endian machine getCrc32 returns the number
    // 0xE7E67603, the same value with its bytes swapped.
    const uint8_t* nine = reinterpret_cast<const uint8_t*>("123456789");
    const uint32_t u32Crc = getCrc32(0xFFFFFFFF, nine, 9);
    uint8_t stored[4];
    memcpy(stored, &u32Crc, 4);  // the word as the header holds it: little-endian
    // On a big-endian host the copied bytes run the other way round; turning them gives the same
    // expected bytes on both.
    if (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) std::reverse(stored, stored + 4);
    EXPECT_EQ(std::vector<uint8_t>(stored, stored + 4), (std::vector<uint8_t>{0x03, 0x76, 0xE6, 0xE7}));
}

TEST_F(ImageTest, FileChecksumOverPiecesEqualsMemory)
{
    // 197842 bytes: three times 64 KiB and a remainder, so a reader that works in blocks has a
    // short last one.
    const std::vector<uint8_t> v = test_bytes(3 * 0x10000 + 1234, 9);
    writeFile("/tmp/crc.bin", std::string(v.begin(), v.end()));
    for (uint32_t off : {0u, 17u}) {
        bool ok = false;
        // The region ends 5 bytes before the end of the file, so reading on to the end would give
        // another checksum. At offset 17 the length is 197820.
        const uint32_t len = static_cast<uint32_t>(v.size()) - off - 5;
        EXPECT_EQ(getFileCrc32(0xFFFFFFFF, off, len, "/tmp/crc.bin", &ok), getCrc32(0xFFFFFFFF, v.data() + off, len));
        EXPECT_TRUE(ok);
    }
    // A region past the end is a read error, never a value that might match.
    bool ok = true;
    // The length is that of the whole file, but it starts at 10, so the last 10 bytes are missing.
    getFileCrc32(0xFFFFFFFF, 10, static_cast<uint32_t>(v.size()), "/tmp/crc.bin", &ok);
    EXPECT_FALSE(ok);
    // Set to true again, so that the false expected afterwards must come from the call.
    ok = true;
    getFileCrc32(0xFFFFFFFF, 0, 1, "/tmp/none.bin", &ok);
    EXPECT_FALSE(ok);
}

// Each damaged copy goes up in 4 KiB chunks: refused with its line, the file
// deleted, nothing called, erased or written, no marker.
TEST_F(ImageTest, DamagedImagesNeverReachTheFlash)
{
    const FirmwareImage img = build_three(m_dir);
    ASSERT_EQ(img.entries.size(), 3u);
    const uint32_t head = img.u32HeadOffset;
    const FirmwareImage other = build_three(m_dir, "--model KOL-T8100AUX");
    // The name bootx differs from boot by one letter at its end, so a lookup that compared just
    // the beginning would not refuse it.
    const FirmwareImage unknown =
        build_firmware(m_dir, {{"boot", test_bytes(100, 1)}, {"bootx", test_bytes(100, 2)}});
    // An entry's length patched past the end, with a header checksum that fits.
    std::vector<uint8_t> pastEnd = img.bytes;
    {
        ImageInfo_S st;
        ASSERT_TRUE(ImageInfo_Decode(pastEnd.data() + head, IMAGE_HEAD_SIZE, &st));
        // The third region now starts 100 bytes before the end of the file and keeps its length,
        // so it runs out of the file.
        st.astPart[2].u32Offset = static_cast<uint32_t>(pastEnd.size()) - 100;
        // Encoded twice: the checksum is taken over the encoded bytes in front of its own field,
        // so the new offset has to be in them first. The second pass then stores the checksum that
        // fits. Without it the image would fail at the header checksum and the region check would
        // not be reached.
        ImageInfo_Encode(&st, pastEnd.data() + head, IMAGE_HEAD_SIZE);
        st.u32HeadCrc = getCrc32(0xFFFFFFFF, pastEnd.data() + head, IMAGE_HEAD_CRC_OFFSET);
        ImageInfo_Encode(&st, pastEnd.data() + head, IMAGE_HEAD_SIZE);
    }
    // Works on a copy, so each damaged image differs from the good one in the masked bits alone.
    auto flip = [&](uint32_t at, uint8_t mask) {
        std::vector<uint8_t> v = img.bytes;
        v[at] ^= mask;
        return v;
    };
    struct Row {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string line;
    };
    // Each line expected here also fixes the order of the checks. A flipped magic bit spoils the
    // header checksum as well, yet the magic error is the one reported. A file cut at its end
    // fails at the magic too, because the header is looked for at a fixed distance from the end:
    // one missing byte shifts that place by one.
    std::vector<Row> rows = {
        {"magic", flip(head, 0x01), "Image parm magic err!"},
        {"model", other.bytes, "Image parm name err!"},
        {"header checksum", flip(head + 0x304, 0x80), "Image parm crc err!"},
        {"reserved header byte", flip(head + 0x2D0, 0x10), "Image parm crc err!"},
        {"cut by 1 byte", std::vector<uint8_t>(img.bytes.begin(), img.bytes.end() - 1), "Image parm magic err!"},
        {"cut by 70 KiB", std::vector<uint8_t>(img.bytes.begin(), img.bytes.end() - 70 * 1024), "Image parm magic err!"},
        {"775 bytes", std::vector<uint8_t>(img.bytes.begin(), img.bytes.begin() + 775), "too small"},
        {"40 KiB", std::vector<uint8_t>(img.bytes.begin(), img.bytes.begin() + 40 * 1024), "too small"},
        {"unknown partition", unknown.bytes, "no such partition"},
        {"region past the end", pastEnd, "outside the file"},
    };
    // One bit in the middle of each partition's data; the header stays whole, so the partition's
    // own checksum has to find it.
    for (const auto& e : img.entries)
        rows.push_back({"checksum of " + e.name, flip(e.u32Offset + e.u32Length / 2, 0x04), "Image " + e.name + " crc err!"});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.bytes.empty());
        StdoutCapture out;
        EXPECT_EQ(upload_image(r.bytes, 0, count_callback), -1);
        const std::string text = out.text();
        EXPECT_NE(text.find(r.line), std::string::npos) << text;
        EXPECT_NE(text.find("check_upgrade_file err!"), std::string::npos);
        EXPECT_FALSE(exists(IMAGE_UPLOAD_PATH));
        EXPECT_EQ(g_callbacks, 0);
        EXPECT_FALSE(flashTouched());
        EXPECT_FALSE(exists("/root/update"));
    }

    // Single bits flipped all over (fixed seed): a flip no checksum covers
    // (the tail behind the header) may pass, and then the flash holds exactly
    // the builder's partitions.
    std::mt19937 rng(33);
    // Start and length of each area to hit: the three partitions' data, the header, and the tail
    // behind it. The tail must come last. A pass there writes the flash and calls the callback,
    // and neither record is cleared in this loop, so a covered area tried afterwards would fail
    // its expectations.
    const uint32_t regions[][2] = {{img.entries[0].u32Offset, img.entries[0].u32Length},
                                   {img.entries[1].u32Offset, img.entries[1].u32Length},
                                   {img.entries[2].u32Offset, img.entries[2].u32Length},
                                   {head, IMAGE_HEAD_SIZE},
                                   {head + IMAGE_HEAD_SIZE, IMAGE_TAIL - IMAGE_HEAD_SIZE}};
    g_upgradeimg_flag = 1;  // a pass keeps the box up: no reboot
    for (const auto& region : regions) {
        for (int k = 0; k < 6; ++k) {
            const uint32_t at = region[0] + rng() % region[1];
            SCOPED_TRACE(at);
            StdoutCapture out;
            const int s32Ret = upload_image(flip(at, static_cast<uint8_t>(1u << (rng() % 8))), 0, count_callback);
            // The partition data lies in front of the header, so one comparison with the header's
            // end takes in both.
            const bool bCovered = at < head + IMAGE_HEAD_SIZE;
            if (bCovered) {
                EXPECT_EQ(s32Ret, -1);
                EXPECT_FALSE(flashTouched());
                EXPECT_EQ(g_callbacks, 0);
            } else if (s32Ret == 0) {
                for (size_t i = 0; i < 3; ++i) {
                    std::vector<uint8_t> want = img.entries[i].data;
                    // The data is shorter than its partition; the rest must read as erased flash,
                    // which is 0xFF.
                    want.resize(kTestMtdParts[i].u32Size, 0xFF);
                    EXPECT_EQ(partition_bytes(m_root, kTestMtdParts[i].s32Mtd, kTestMtdParts[i].u32Size), want);
                }
            }
            EXPECT_FALSE(exists(IMAGE_UPLOAD_PATH));
        }
    }
}

TEST_F(ImageTest, GoodFlashMarkerPartitionsAndReset)
{
    const FirmwareImage img = build_three(m_dir);
    writeFile(IMAGE_JPG_PATH, "idle picture");
    // Flash is erased only while the marker says an upgrade is under way.
    std::atomic<int> erases{0}, unmarked{0};
    const std::string marker = real("/root/update");
    box_mtd_host_hook([&](int, uint32_t, bool bErase) {
        // The hook is called for writes too; the marker is looked for at erases, the first step
        // that destroys old contents.
        if (!bErase) return;
        ++erases;
        if (access(marker.c_str(), F_OK) != 0) ++unmarked;
    });
    // First with the flag set (the box stays up), then without (it reboots).
    for (int flag : {1, 0}) {
        SCOPED_TRACE(flag);
        // The model's reset count goes on through both passes, so each pass compares with its own
        // starting value.
        const int s32Resets = box_wdt_host_state().s32Resets;
        g_callbacks = 0;
        g_wdtkeepalive_flag = 0;
        g_upgradeimg_flag = flag;
        erases = 0;
        StdoutCapture out;
        EXPECT_EQ(upload_image(img.bytes, 0, count_callback), 0) << out.text();
        EXPECT_EQ(g_callbacks, 1);
        EXPECT_GT(erases, 0);
        EXPECT_EQ(unmarked, 0);
        EXPECT_FALSE(exists("/root/update"));
        for (size_t i = 0; i < 3; ++i) {
            std::vector<uint8_t> want = img.entries[i].data;
            want.resize(kTestMtdParts[i].u32Size, 0xFF);
            EXPECT_EQ(partition_bytes(m_root, kTestMtdParts[i].s32Mtd, kTestMtdParts[i].u32Size), want) << i;
        }
        EXPECT_TRUE(box_mtd_host_counts(3).empty()) << "the identity block is not in the image";
        int percent = -1;
        getUpgareStatus(&percent);
        EXPECT_EQ(percent, 100);
        // The picture was put at IMAGE_JPG_PATH before the upload; the flash must leave a copy of
        // it under /root.
        EXPECT_EQ(readFile("/root/Video-over-IP.jpg"), "idle picture");
        EXPECT_FALSE(exists(IMAGE_UPLOAD_PATH));
        const BoxWdtState w = box_wdt_host_state();
        // With the flag at 0 the box resets itself: one more reset, the time-out down to 1 and
        // keepalive flag 0. With the flag at 1 there is no reset, the time-out is 3 and the
        // keepalive flag is 1.
        if (flag == 0) {
            EXPECT_EQ(w.s32Resets, s32Resets + 1) << "WdtReboot";
            EXPECT_EQ(w.s32Timeout, 1);
            EXPECT_EQ(g_wdtkeepalive_flag, 0);
        } else {
            EXPECT_EQ(w.s32Resets, s32Resets);
            EXPECT_EQ(w.s32Timeout, 3);
            EXPECT_EQ(g_wdtkeepalive_flag, 1);
        }
        const std::string text = out.text();
        EXPECT_NE(text.find("### update end!"), std::string::npos);
        EXPECT_NE(text.find("UpgradeFilepath /tmp/upgrade/webupdate.bin"), std::string::npos);
    }
}

// Startup calls that do nothing but the upgrade check.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
MainStartupCalls idle_startup_calls()
{
    MainStartupCalls c;
#define IDLE(R, N, P, A) c.N = [] P -> R { return R(); };
    MAIN_STARTUP_CALLS(IDLE)
#undef IDLE
    c.MAIN_Check_Update_Status = MAIN_Check_Update_Status;
    return c;
}
#pragma GCC diagnostic pop

TEST_F(ImageTest, FailedEraseKeepsTheMarkerAndLetsTheWatchdogReset)
{
    const FirmwareImage img = build_three(m_dir);
    g_upgradeimg_flag = 0;
    box_mtd_host_fail(1, 1, true);  // the kernel's second block
    {
        StdoutCapture out;
        EXPECT_EQ(upload_image(img.bytes, 0, count_callback), -1);
        const std::string text = out.text();
        EXPECT_NE(text.find("Update ImageUpdate err!"), std::string::npos) << text;
        EXPECT_EQ(text.find("### update end!"), std::string::npos);
    }
    // The callback comes after the image check and before the erasing, so a flash that fails later
    // has still called it once.
    EXPECT_EQ(g_callbacks, 1);
    EXPECT_TRUE(exists("/root/update"));
    // No reset is made by the module itself after a failure. It leaves the time-out at 3 and the
    // keepalive flag at 1, and the marker stays for the next start to find.
    EXPECT_EQ(box_wdt_host_state().s32Timeout, 3);
    EXPECT_EQ(box_wdt_host_state().s32Resets, 0);
    EXPECT_EQ(g_wdtkeepalive_flag, 1);
    EXPECT_TRUE(box_mtd_host_counts(2).empty()) << "nothing after the failed partition";

    StdoutCapture out;
    // Stands for that next start: the upgrade check is the one real call, it meets the marker left
    // above, and app_main gives up with -1.
    EXPECT_EQ(app_main(idle_startup_calls()), -1);
    EXPECT_NE(out.text().find("Update Fail!"), std::string::npos);
}

// The marker's results: one that cannot be made refuses the flash before
// anything is erased; one that cannot be removed is tried again, and fails
// the flash only when it stays (the next start will say "Update Fail!").
TEST_F(ImageTest, MarkerThatCannotBeMadeOrRemoved)
{
    const FirmwareImage img = build_three(m_dir);
    g_upgradeimg_flag = 1;
    {
        // With a regular file at /root nothing can be created below it, so making the marker
        // fails.
        std::filesystem::remove_all(real("/root"));
        writeFile("/root", "a file where the folder belongs");
        StdoutCapture out;
        EXPECT_EQ(upload_image(img.bytes, 0, count_callback), -1);
        const std::string text = out.text();
        EXPECT_NE(text.find("upgrade marker not made"), std::string::npos) << text;
        EXPECT_EQ(text.find("### update end!"), std::string::npos);
        // The callback has already run when the marker is tried, so this refusal differs from that
        // of a damaged image, where the count stays 0.
        EXPECT_EQ(g_callbacks, 1);
        EXPECT_FALSE(flashTouched());
        EXPECT_FALSE(exists(IMAGE_UPLOAD_PATH));
        EXPECT_EQ(g_wdtkeepalive_flag, 1) << "the watchdog resets the box";
        std::filesystem::remove(real("/root"));
        std::filesystem::create_directories(real("/root"));
    }
    // A file inside the marker keeps it from going: for good, or until the
    // test removes it some tries later.
    const std::string stray = real("/root/update/stray");
    std::atomic<int> erases{0};
    for (bool bStays : {true, false}) {
        SCOPED_TRACE(bStays);
        erases = 0;
        g_wdtkeepalive_flag = 0;
        box_mtd_host_reset();
        box_mtd_host_hook([&](int, uint32_t, bool bErase) {
            // Written at the first erase because the marker is a folder that exists by then;
            // earlier there would be no place for the file. The count is raised at each erase, the
            // file is made once.
            if (bErase && ++erases == 1) std::ofstream(stray) << "x";
        });
        StdoutCapture out;
        // The upload runs on its own thread so that this one can remove the stray file while the
        // module is still trying.
        auto flash = std::async(std::launch::async, [&] { return upload_image(img.bytes, 0, count_callback); });
        if (!bStays) {
            // The last of the six erases, then two tries' time.
            for (int i = 0; i < 6000 && erases < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            std::filesystem::remove(stray);
        }
        EXPECT_EQ(flash.get(), bStays ? -1 : 0);
        const std::string text = out.text();
        EXPECT_NE(text.find("upgrade marker not removed (Directory not empty), try 1 of 10"), std::string::npos)
            << text;
        // Compared with bStays, one line serves both passes: the tenth try is reached if the file
        // stays, and is not reached if the file goes in time.
        EXPECT_EQ(text.find("try 10 of 10") != std::string::npos, bStays) << text;
        EXPECT_EQ(text.find("### update end!") == std::string::npos, bStays) << text;
        EXPECT_EQ(exists("/root/update"), bStays);
        // Six in both passes: trying the marker again does not erase the partitions again.
        EXPECT_EQ(erases, 6);
        EXPECT_EQ(g_wdtkeepalive_flag, 1);
        // The next pass needs to start without a marker, and the stray file would keep a plain
        // removal from working.
        std::filesystem::remove_all(real("/root/update"));
    }
    // The hook refers to local variables of this test, so it is taken out before they go.
    box_mtd_host_hook(nullptr);
}

TEST_F(ImageTest, ShortChunkWriteAbandonsTheUpload)
{
    const FirmwareImage img = build_three(m_dir);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // A write beyond the file size limit raises SIGXFSZ, which by default ends the process.
    // Ignored, the write comes back short or with an error, and that is the case wanted here.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    // The first chunk of 4096 bytes fits. The second would end at 8192, so 1904 of its bytes fit
    // and the rest do not.
    lim.rlim_cur = 6000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    int first, second;
    {
        StdoutCapture out;
        UpdatePacket_S p{UPDATE_PACKET_MAGIC, UPDATE_PACKET_FIRST, 0, 4096, img.bytes.data()};
        first = ImageRecv(&p, count_callback, 0);
        p = {UPDATE_PACKET_MAGIC, UPDATE_PACKET_MIDDLE, 1, 4096, img.bytes.data() + 4096};
        second = ImageRecv(&p, count_callback, 0);
    }
    // The limit holds for every file the process writes, so it is lifted before the results are
    // judged; that is why they are kept in variables.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, -1);
    EXPECT_FALSE(exists(IMAGE_UPLOAD_PATH));
    // The rest of that upload is refused: it would leave a hole.
    StdoutCapture out;
    UpdatePacket_S p{UPDATE_PACKET_MAGIC, UPDATE_PACKET_LAST, 2, 100, img.bytes.data()};
    EXPECT_EQ(ImageRecv(&p, count_callback, 0), -1);
    EXPECT_FALSE(exists(IMAGE_UPLOAD_PATH));
}

TEST_F(ImageTest, PicturesStoredWholeOrNotAtAll)
{
    // The length is the seed as well, so pictures of different sizes also differ in content and a
    // replaced one would show.
    auto picture = [](size_t n) { return test_bytes(n, static_cast<uint32_t>(n)); };
    // 512 KiB exactly: stored, and the idle picture is read again.
    std::vector<uint8_t> full = picture(IMAGE_JPG_MAX);
    {
        StdoutCapture out;
        EXPECT_EQ(upload_image(full, 1, nullptr), 0);
    }
    EXPECT_EQ(readFile(IMAGE_JPG_PATH), std::string(full.begin(), full.end()));
    EXPECT_EQ(g_renew_pic, 1);

    struct Row {
        const char* name;
        std::vector<UpdatePacket_S> packets;  // all but the last succeed
        const char* line;
    };
    const std::vector<uint8_t> big = picture(600 * 1024);
    const std::vector<uint8_t> over = picture(IMAGE_JPG_MAX + 1);
    // In the first row 4096 bytes are accepted and 520193 follow, 524289 in all and one more than
    // the limit. In the row with a refused middle chunk the last 10 bytes would fit by themselves,
    // but the refusal has ended that upload, so they find none to belong to.
    const Row rows[] = {
        {"one byte over",
         {{UPDATE_PACKET_MAGIC, UPDATE_PACKET_FIRST, 0, 4096, over.data()},
          {UPDATE_PACKET_MAGIC, UPDATE_PACKET_LAST, 1, IMAGE_JPG_MAX + 1 - 4096, over.data() + 4096}},
         "Update Length 524288 err!"},
        {"600 KiB first chunk", {{UPDATE_PACKET_MAGIC, UPDATE_PACKET_FIRST, 0, 600 * 1024, big.data()}}, "Update Length"},
        {"middle chunk without a first", {{UPDATE_PACKET_MAGIC, UPDATE_PACKET_MIDDLE, 1, 10, big.data()}}, "no picture upload"},
        {"last chunk after a refused one",
         {{UPDATE_PACKET_MAGIC, UPDATE_PACKET_FIRST, 0, 10, big.data()},
          {UPDATE_PACKET_MAGIC, UPDATE_PACKET_MIDDLE, 1, IMAGE_JPG_MAX, big.data()},
          {UPDATE_PACKET_MAGIC, UPDATE_PACKET_LAST, 2, 10, big.data()}},
         "no picture upload"},
        {"another marker", {{0xEFFF, UPDATE_PACKET_FIRST, 0, 10, big.data()}}, "UpdatePacket_S head err!"},
        {"data missing", {{UPDATE_PACKET_MAGIC, UPDATE_PACKET_FIRST, 0, 10, nullptr}}, "length 10 err!"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_renew_pic = 0;
        StdoutCapture out;
        int s32Ret = 0;
        // Each packet is copied because ImageRecv takes a pointer that is not const. The result
        // kept is that of the last packet, the one that has to fail.
        for (UpdatePacket_S p : r.packets) s32Ret = ImageRecv(&p, nullptr, 1);
        EXPECT_EQ(s32Ret, -1);
        EXPECT_NE(out.text().find(r.line), std::string::npos) << out.text();
        EXPECT_EQ(readFile(IMAGE_JPG_PATH), std::string(full.begin(), full.end()));
        EXPECT_EQ(g_renew_pic, 0);
    }

    // The temporary file cannot be written: the old picture stays.
    std::filesystem::create_directories(real("/mnt/mtd/Video-over-IPtmp.jpg"));
    g_renew_pic = 0;
    StdoutCapture out;
    // A folder has the temporary file's name, so that file cannot be opened for writing.
    EXPECT_EQ(upload_image(picture(5000), 1, nullptr), -1);
    EXPECT_NE(out.text().find("Update ImageUpdate err!"), std::string::npos);
    EXPECT_EQ(readFile(IMAGE_JPG_PATH), std::string(full.begin(), full.end()));
    EXPECT_EQ(g_renew_pic, 0);
}

TEST_F(ImageTest, ChunksDuringAFlashAreRefusedAtOnce)
{
    const FirmwareImage img = build_three(m_dir);
    g_upgradeimg_flag = 1;
    // The flash stops at its first erase until the test lets it go on.
    std::mutex m;
    std::condition_variable cv;
    bool bInside = false, bGo = false;
    box_mtd_host_hook([&](int, uint32_t, bool) {
        std::unique_lock<std::mutex> lk(m);
        bInside = true;
        cv.notify_all();
        // Holds the flash thread inside the model. bGo is not set back, so later erases and writes
        // pass without waiting.
        cv.wait(lk, [&] { return bGo; });
    });
    StdoutCapture out;
    auto flash = std::async(std::launch::async, [&] { return upload_image(img.bytes, 0, count_callback); });
    {
        std::unique_lock<std::mutex> lk(m);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return bInside; }));
    }
    // Answered while the flash is still held at its erase.
    const uint8_t b[4] = {1, 2, 3, 4};
    UpdatePacket_S p{UPDATE_PACKET_MAGIC, UPDATE_PACKET_FIRST, 0, 4, b};
    // The picture chunk, the firmware chunk and the direct upgrade call must all return by
    // themselves. The flash is let go further down by this same thread, so a call that waited for
    // it to end would hang the test.
    EXPECT_EQ(ImageRecv(&p, nullptr, 1), -1);
    EXPECT_EQ(ImageRecv(&p, nullptr, 0), -1);
    EXPECT_EQ(upgrade_file(count_callback, 0), -1);
    int percent = -1;
    // The progress can still be asked for while the flash is held.
    EXPECT_EQ(getUpgareStatus(&percent), 0);
    {
        std::lock_guard<std::mutex> lk(m);
        bGo = true;
    }
    cv.notify_all();
    EXPECT_EQ(flash.get(), 0);
    // One call, from the flash itself: the refused upgrade_file was given the same callback and
    // did not run it.
    EXPECT_EQ(g_callbacks, 1);
    EXPECT_NE(out.text().find("an upgrade is being flashed, refused!"), std::string::npos);
    box_mtd_host_hook(nullptr);
    // Afterwards the module takes uploads again.
    EXPECT_EQ(ImageRecv(&p, nullptr, 1), 0);
}

}  // namespace
