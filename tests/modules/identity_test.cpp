// The identity block on the flash model laid out as the box's: the MAC and
// serial number from file, block or interface, the setters' refusals, and the
// legacy settings record read, decoded bounded and invalidated.
#include "box_fixture.h"
#include "descriptors_held.h"
#include "identity_block.h"

#include "app/Config.h"
#include "modules/flash.h"
#include "modules/image.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>

namespace {

class IdentityTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        write_box_partitions(m_root);
        init();
    }
    void TearDown() override
    {
        ImageDeinit();
        unsetenv("BOX_IFACE");
        BoxRootTest::TearDown();
    }
    void init()
    {
        StdoutCapture quiet;
        ImageDeinit();
        ASSERT_EQ(ImageInit(), 0);
    }
    // A block from the builder, read afresh by the module.
    void block(const IdentityBlock& b)
    {
        write_identity_block(m_root, b);
        init();
    }
    std::string mac()
    {
        char az[18];
        memset(az, 'x', sizeof az);
        StdoutCapture quiet;
        EXPECT_EQ(getMac(az), 0);
        return std::string(az, strnlen(az, sizeof az));
    }
    std::string sn()
    {
        char az[32];
        StdoutCapture quiet;
        EXPECT_EQ(getSn(az), 0);
        return std::string(az, strnlen(az, sizeof az));
    }
    std::string blockText(uint32_t at)
    {
        const std::vector<uint8_t> p = read_info_partition(m_root);
        const char* s = reinterpret_cast<const char*>(p.data() + at);
        return std::string(s, strnlen(s, 32));
    }
};

TEST_F(IdentityTest, MacFromFileBlockOrInterface)
{
    const std::string kLoMac = std::string(IMAGE_MAC_PREFIX) + "0:00:00";
    struct Row {
        const char* name;
        const char* file;   // nullptr: none
        const char* block;  // nullptr: erased
        const char* iface;  // nullptr: the default (lo)
        std::string want;   // "random": the prefix and random digits
        bool bStored;       // the result is in the file and the block afterwards
    };
    const Row rows[] = {
        {"hyphens in the file", "AA-BB-CC-DD-EE-FF", "11:22:33:44:55:66", nullptr, "AA:BB:CC:DD:EE:FF", false},
        {"longer file: its first 17", "aa:bb:cc:dd:ee:ff trailing", nullptr, nullptr, "aa:bb:cc:dd:ee:ff", false},
        {"zero file, block MAC", "00:00:00:00:00:00", "11:22:33:44:55:66", nullptr, "11:22:33:44:55:66", true},
        {"no file, zero block", nullptr, "00:00:00:00:00:00", nullptr, kLoMac, true},
        {"erased block", nullptr, nullptr, nullptr, kLoMac, true},
        {"bad file", "aa:bb:cc:dd:ee:f;", "11-22-33-44-55-66", nullptr, "11:22:33:44:55:66", true},
        {"no interface MAC", nullptr, nullptr, "nosuch0", "random", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        IdentityBlock b;
        if (r.block) b.mac = r.block;
        if (r.block) {
            block(b);
        } else {
            write_box_partitions(m_root);
            std::ofstream(real("/dev/mtd4"), std::ios::trunc);
            init();
        }
        if (r.file)
            writeFile("/etc/mac", r.file);
        else
            unlink(real("/etc/mac").c_str());
        if (r.iface)
            setenv("BOX_IFACE", r.iface, 1);
        else
            unsetenv("BOX_IFACE");
        const std::string got = mac();
        if (r.want == "random") {
            EXPECT_EQ(got.rfind(IMAGE_MAC_PREFIX, 0), 0u) << got;
            EXPECT_EQ(Check_MacStr_Valid(got.c_str()), 1) << got;
            EXPECT_EQ(got.size(), 17u) << got;
        } else {
            EXPECT_EQ(got, r.want);
        }
        if (r.bStored) {
            // As stored: the block's own text, hyphens and all.
            const std::string stored = r.block && r.want != kLoMac ? std::string(r.block) : got;
            EXPECT_EQ(readFile("/etc/mac"), stored);
            EXPECT_EQ(blockText(0x48), stored);
        } else {
            EXPECT_EQ(readFile("/etc/mac"), r.file);
        }
    }
}

// A MAC file that is there but cannot be read now is no missing one: an
// error, and no new MAC replaces the box's.
TEST_F(IdentityTest, AnUnreadableMacFileGivesNoNewMac)
{
    IdentityBlock b;
    b.mac = "00:00:00:00:00:00";
    block(b);
    const std::vector<uint8_t> before = read_info_partition(m_root);
    char az[18] = {0};
    // No descriptor to open it with.
    writeFile("/etc/mac", "aa:bb:cc:dd:ee:ff");
    bool bHeld = false;
    int s32Got = 0;
    {
        StdoutCapture quiet;
        DescriptorsHeld held;
        bHeld = held.ok();
        s32Got = getMac(az);
    }
    ASSERT_TRUE(bHeld);
    EXPECT_EQ(s32Got, -1);
    EXPECT_EQ(readFile("/etc/mac"), "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(mac(), "aa:bb:cc:dd:ee:ff");
    // It opens, but a read fails.
    unlink(real("/etc/mac").c_str());
    ASSERT_EQ(mkdir(real("/etc/mac").c_str(), 0755), 0);
    {
        StdoutCapture quiet;
        s32Got = getMac(az);
    }
    EXPECT_EQ(s32Got, -1);
    EXPECT_TRUE(exists("/etc/mac"));
    EXPECT_EQ(read_info_partition(m_root), before);
}

TEST_F(IdentityTest, SetMacStoresOnlyAMac)
{
    IdentityBlock b;
    b.mac = "11:22:33:44:55:66";
    block(b);
    writeFile("/etc/mac", "11:22:33:44:55:66");
    const std::vector<uint8_t> before = read_info_partition(m_root);
    for (const char* bad : {"", "aa:bb:cc:dd:ee:f;", "aa:bb:cc:dd:ee:ff;reboot", "aa:bb:cc:dd:ee:f", "aa:bb:cc:dd:ee:fg"}) {
        SCOPED_TRACE(bad);
        StdoutCapture out;
        EXPECT_EQ(setMac(bad), -1);
        EXPECT_NE(out.text().find("refused"), std::string::npos);
        EXPECT_EQ(read_info_partition(m_root), before);
        EXPECT_EQ(readFile("/etc/mac"), "11:22:33:44:55:66");
    }
    for (const char* good : {"aa:bb:cc:dd:ee:ff", "aa-bb-cc-dd-ee-ff"}) {
        SCOPED_TRACE(good);
        StdoutCapture quiet;
        EXPECT_EQ(setMac(good), 0);
        EXPECT_EQ(readFile("/etc/mac"), good);
        EXPECT_EQ(blockText(0x48), good);
    }
    EXPECT_EQ(Check_MacStr_Valid("aa:bb:cc:dd:ee:ff"), 1);
    EXPECT_EQ(Check_MacStr_Valid("aa:bb:cc:dd:ee:fz"), 0) << "the digits count too";
    char az[] = "aa-bb-cc-dd-ee-ff";
    EXPECT_EQ(Mac_hyphen_convert_colon(az), 1);
    EXPECT_STREQ(az, "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(Mac_hyphen_convert_colon(az), 0);
}

TEST_F(IdentityTest, SerialNumberFromFileOrBlockAndTheRecordKept)
{
    IdentityBlock b;
    b.sn = "BLOCK-SN-1";
    record_put_text(b.record, kRecDeviceName, "legacy box");
    block(b);
    // No file: the block's, and the file is made.
    EXPECT_EQ(sn(), "BLOCK-SN-1");
    EXPECT_EQ(readFile("/etc/sn"), "BLOCK-SN-1");
    // The file wins.
    writeFile("/etc/sn", "FILE-SN");
    EXPECT_EQ(sn(), "FILE-SN");
    // A longer file gives its first 31 characters.
    writeFile("/etc/sn", std::string(40, 'S'));
    EXPECT_EQ(sn(), std::string(31, 'S'));

    StdoutCapture quiet;
    EXPECT_EQ(setSn("ABCDEFG"), 0);
    EXPECT_EQ(setSn("A1"), 0);
    EXPECT_EQ(readFile("/etc/sn"), "A1");
    EXPECT_EQ(blockText(0x08), "A1");
    EXPECT_EQ(setSn(std::string(40, 'L').c_str()), 0);
    EXPECT_EQ(blockText(0x08), std::string(31, 'L'));
    EXPECT_EQ(setMac("aa:bb:cc:dd:ee:ff"), 0);
    // Writing the head kept the legacy record behind it.
    uint8_t rec[CONFIG_OLD_RECORD_SIZE];
    EXPECT_EQ(Config_get_old(rec, sizeof rec), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec)), "legacy box");

    // An erased block: an empty serial number, stored all the same.
    write_box_partitions(m_root);
    std::ofstream(real("/dev/mtd4"), std::ios::trunc);
    init();
    unlink(real("/etc/sn").c_str());
    EXPECT_EQ(sn(), "");
    EXPECT_TRUE(exists("/etc/sn"));
    EXPECT_EQ(readFile("/etc/sn"), "");

    // A file that cannot be read: the block's, and the file is not replaced.
    block(b);
    unlink(real("/etc/sn").c_str());
    ASSERT_EQ(mkdir(real("/etc/sn").c_str(), 0755), 0);
    EXPECT_EQ(sn(), "BLOCK-SN-1");
    EXPECT_EQ(blockText(0x08), "BLOCK-SN-1");
    EXPECT_TRUE(exists("/etc/sn"));
}

TEST_F(IdentityTest, LegacyRecordDecodedBoundedThenCleared)
{
    IdentityBlock b;
    // Strings that fill their width without a terminator.
    record_put_text(b.record, kRecDeviceName, std::string(128, 'D'));
    record_put_text(b.record, kRecAlias, std::string(128, 'A'));
    record_put_u32(b.record, kRecStretch, 1);
    record_put_text(b.record, kRecWebUser, "old-user");
    b.webuser = std::string(32, 'U');
    b.webpsw = std::string(100, 'P');
    b.s32Transport = 2;
    record_put_u32(b.record, kRecTransport, 7);
    block(b);

    std::vector<uint8_t> small(CONFIG_OLD_RECORD_SIZE - 1);
    {
        StdoutCapture quiet;
        EXPECT_EQ(Config_get_old(small.data(), static_cast<uint32_t>(small.size())), -1);
    }
    // Exactly the scratch's size on the heap: a write past it is caught.
    std::unique_ptr<uint8_t[]> rec(new uint8_t[CONFIG_OLD_RECORD_SIZE]);
    ASSERT_EQ(Config_get_old(rec.get(), CONFIG_OLD_RECORD_SIZE), 0);
    ConfigAttr c;
    memset(&c, 0x5A, sizeof c);
    ASSERT_EQ(Config_decode_record(rec.get(), CONFIG_OLD_RECORD_SIZE, &c), 0);
    EXPECT_EQ(std::string(c.azDeviceName), std::string(127, 'D'));
    EXPECT_EQ(std::string(c.azAlias), std::string(127, 'A'));
    EXPECT_EQ(std::string(c.stMisc.azWebUser), std::string(32, 'U'));
    EXPECT_EQ(std::string(c.stMisc.azWebPsw), std::string(63, 'P'));
    EXPECT_EQ(c.stMisc.s32TransportType, 2);
    EXPECT_EQ(c.stMisc.bStretchOn, 1u);

    StdoutCapture quiet;
    EXPECT_EQ(Config_clear_old(), 0);
    EXPECT_EQ(Config_get_old(rec.get(), CONFIG_OLD_RECORD_SIZE), 1);
    EXPECT_FALSE(info_record_checks(read_info_partition(m_root)));
}

}  // namespace
