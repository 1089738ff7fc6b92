// Uploads to the real ipdecoder on TCP port 5888 with tools/upload, inside
// tools/netns-run (the port is fixed): a picture replaces the idle picture
// and is recorded, a damaged image is refused and the box serves on, and a
// good image is flashed into the partition files before the watchdog model
// ends the process.
#include "box_fixture.h"
#include "e2e/ipdecoder_process.h"
#include "firmware_image.h"
#include "identity_block.h"
#include "run_command.h"

#include "platform/box_net.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using e2e::spawn;
using e2e::wait_exit;

namespace {

class IpdecoderUploadTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        if (!box_net_real()) GTEST_SKIP() << "runs inside tools/netns-run";
        BoxRootTest::SetUp();
        // As tools/run-box prepares a box root.
        write_box_partitions(m_root);
        writeFile("/mnt/mtd/version", "0.1.0\n");
        writeFile("/mnt/mtd/Video-over-IP-Default.jpg", "\xFF\xD8 default \xFF\xD9");
        writeFile(IMAGE_JPG_PATH, "\xFF\xD8 idle \xFF\xD9");
        std::filesystem::create_directories(real("/build"));
    }
    pid_t start()
    {
        pid_t pid = spawn(m_root, m_root + "/ipdecoder.log");
        bool started = false;
        for (int i = 0; pid > 0 && i < 300 && !started; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            started = readFile("/commands.log").find("avahi-daemon") != std::string::npos;
        }
        EXPECT_TRUE(started) << readFile("/ipdecoder.log");
        return started ? pid : -1;
    }
    // tools/upload's output and exit status.
    std::string upload(const std::string& args, int* pStatus)
    {
        return run_command(std::string(BOX_SOURCE_DIR) + "/tools/upload --timeout 60 " + args + " 2>&1", pStatus);
    }
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = real("/build/" + name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

}  // namespace

TEST_F(IpdecoderUploadTest, PictureDamagedImageThenAFlash)
{
    pid_t pid = start();
    ASSERT_GT(pid, 0);

    // A picture: stored whole, and recorded 2 s later.
    const std::vector<uint8_t> pic = test_bytes(20000, 5);
    int status = -1;
    std::string out = upload("--picture " + file("pic.jpg", pic) + " 127.0.0.1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "Picture upgrade finish!\n");
    EXPECT_EQ(readFile(IMAGE_JPG_PATH), std::string(pic.begin(), pic.end()));
    bool saved = false;
    for (int i = 0; i < 60 && !saved; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        saved = readFile("/etc/app.ini").find("\nbackimage = CTRL_Upload.jpg\n") != std::string::npos;
    }
    EXPECT_TRUE(saved) << readFile("/etc/app.ini");

    // A damaged image: refused, the flash untouched, the box goes on.
    const std::vector<std::string> parts = {"boot", "kernel", "rootfs"};
    auto partitions = [&] {
        std::vector<std::string> v;
        for (int i = 0; i < 3; ++i) v.push_back(readFile("/dev/mtd" + std::to_string(i)));
        return v;
    };
    const auto before = partitions();
    FirmwareImage img = build_three(real("/build"));
    ASSERT_FALSE(img.bytes.empty());
    std::vector<uint8_t> damaged = img.bytes;
    damaged[img.entries[1].u32Offset + 10] ^= 0x20;
    out = upload(file("damaged.bin", damaged), &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out, "Firmware upgrade failed!\n");
    EXPECT_EQ(partitions(), before);
    EXPECT_EQ(0, kill(pid, 0)) << "still running";

    // A good image, sent in pieces: flashed, then the watchdog ends it.
    writeFile(IMAGE_JPG_PATH, "\xFF\xD8 kept \xFF\xD9");
    out = upload("--split " + file("good.bin", img.bytes) + " 127.0.0.1 5888", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "Firmware upgrade finish!\n");
    EXPECT_EQ(2, wait_exit(pid, 3)) << readFile("/ipdecoder.log");
    const std::string log = readFile("/ipdecoder.log");
    EXPECT_NE(log.find("the box resets now"), std::string::npos) << log;
    for (size_t i = 0; i < 3; ++i) {
        std::vector<uint8_t> want = img.entries[i].data;
        const uint32_t sizes[3] = {0x80000, 0x300000, 0x800000};
        want.resize(sizes[i], 0xFF);
        EXPECT_EQ(partition_bytes(m_root, static_cast<int>(i), sizes[i]), want) << parts[i];
    }
    EXPECT_FALSE(exists("/root/update"));
    EXPECT_EQ(readFile("/root/Video-over-IP.jpg"), "\xFF\xD8 kept \xFF\xD9");
}
