// The settings record and its ini store: round trips of every member, the
// loader's quirks, crash safety of the writer and the debounced save.
#include "box_fixture.h"

#include "app/Config.h"
#include "app/main_server.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

namespace {

const char* kMac = "00:1a:2b:3c:12:34";

class ConfigTest : public BoxRootTest {
protected:
    void TearDown() override
    {
        // The hook goes first, so that one set by a test cannot run in a later save.
        Config_setSaveHook(nullptr);
        Config_deinit();
        BoxRootTest::TearDown();
    }
    // Returns what the store holds in memory. Call reload() first to see what reached the file.
    // The 0xA5 fill makes a member that Config_get leaves unwritten show up as an odd value
    // instead of a believable zero.
    ConfigAttr load()
    {
        ConfigAttr st;
        memset(&st, 0xA5, sizeof st);
        EXPECT_EQ(0, Config_get(&st, kMac));
        return st;
    }
    void reload()
    {
        Config_deinit();
        Config_init("/etc/app.ini", kMac);
    }
};

// The search for the terminator stops at the key's width, so a member filled to its last byte is
// read without running into the next one.
std::string str_of(const ConfigAttr& st, const ConfigKey& k)
{
    const char* p = reinterpret_cast<const char*>(&st) + k.u32Offset;
    return std::string(p, strnlen(p, k.u32Width));
}

int32_t int_of(const ConfigAttr& st, const ConfigKey& k)
{
    int32_t v;
    memcpy(&v, reinterpret_cast<const char*>(&st) + k.u32Offset, 4);
    return v;
}

// Goes through the key table instead of comparing raw memory, so bytes after a terminator and
// padding between members do not count. A mismatch names its section and key, and the remaining
// keys are still compared.
void expect_equal_records(const ConfigAttr& a, const ConfigAttr& b)
{
    for (const auto& k : g_astConfigKeys) {
        if (k.enKind == ConfigKind::Int)
            EXPECT_EQ(int_of(a, k), int_of(b, k)) << k.pSection << ":" << k.pKey;
        else
            EXPECT_EQ(str_of(a, k), str_of(b, k)) << k.pSection << ":" << k.pKey;
    }
}

// A full-width value (width - 1 characters) of one of the shapes the loader
// cuts when written bare.
std::string nasty_value(int shape, uint32_t width)
{
    // One byte of the width is left for the terminator. With width 32 and shape 1, n is 31; head
    // and tail take 6 and 2 characters, so 23 'x' fill the middle. The width must hold head and
    // tail: the longest head has 12 characters and needs at least 13, since a smaller one would
    // wrap the unsigned subtraction.
    size_t n = width - 1;
    auto fill = [n](std::string head, std::string tail) {
        std::string mid(n - head.size() - tail.size(), 'x');
        return head + mid + tail;
    };
    switch (shape % 6) {
    case 0: return fill("ab#1;c", "");
    case 1: return fill("  edge", "  ");
    case 2: return fill("\"lead", "");
    case 3: return fill("'lead", "q\"");
    case 4: return fill("semi;", "\\");
    default: return fill("line\r\nbreak\t", "");
    }
}

}  // namespace

TEST_F(ConfigTest, TableCoversEveryKeyOnce)
{
    std::set<std::string> seen;
    std::set<uint32_t> offsets;
    // Two rows with the same name or the same offset would overwrite each other, either in the
    // file or in the record. insert().second is false for such a repeat.
    for (const auto& k : g_astConfigKeys) {
        EXPECT_TRUE(seen.insert(std::string(k.pSection) + ":" + k.pKey).second) << k.pKey;
        EXPECT_TRUE(offsets.insert(k.u32Offset).second) << k.pKey;
        EXPECT_LE(k.u32Offset + k.u32Width, sizeof(ConfigAttr)) << k.pKey;
    }
    // Has to change together with the table when a key is added or removed.
    EXPECT_EQ(74u, seen.size());
}

TEST_F(ConfigTest, MissingFileGetsDefaultsOnDisk)
{
    ASSERT_EQ(0, Config_init("/etc/app.ini", kMac));
    std::string text = readFile("/etc/app.ini");
    for (const char* sec : {"[devattr]", "[outattr]", "[matrixattr]", "[videowallattr]", "[netattr]", "[serialattr]",
                            "[manualattr]", "[miscattr]"})
        EXPECT_NE(std::string::npos, text.find(sec)) << sec;
    EXPECT_NE(std::string::npos, text.find("\nPorts = 1\n"));
    EXPECT_NE(std::string::npos, text.find("\nip = 169.254.53.18\n"));
    // An empty text is still written as a key, with a blank after the equals sign.
    EXPECT_NE(std::string::npos, text.find("\ndot1xuser = \n"));

    // The expected record is built in memory while the actual one comes from the file just
    // written, so this also checks that each default survives being written and read.
    ConfigAttr want;
    Config_default(&want, kMac);
    reload();
    expect_equal_records(want, load());
    EXPECT_STREQ("KOL-T8100BUV", want.azDeviceName);
    EXPECT_EQ(3, want.stMisc.s32TransportType);
    EXPECT_EQ(1920u, want.stVideoWall.u32Width);
}

TEST_F(ConfigTest, EveryMemberRoundTripsAtFullWidthAndAwkwardText)
{
    ASSERT_EQ(0, Config_init("/etc/app.ini", kMac));
    ConfigAttr st;
    memset(&st, 0, sizeof st);
    // Counts integer and text keys alike. The second loop below must count the same way, since i
    // decides which shape a text member was given.
    int i = 0;
    for (const auto& k : g_astConfigKeys) {
        char* p = reinterpret_cast<char*>(&st) + k.u32Offset;
        if (k.enKind == ConfigKind::Int) {
            // For example, key 0 gets -1000, key 1 gets 7001 and key 3 gets -1003. The value -1 is
            // avoided because the loader takes it for an absent key.
            int32_t v = (i % 3 == 0) ? -(1000 + i) : 7000 + i;  // never the default, never -1
            memcpy(p, &v, 4);
        } else {
            std::string v = nasty_value(i, k.u32Width);
            memcpy(p, v.data(), v.size());
        }
        ++i;
    }
    // A member filled to its very end without a terminator is read bounded.
    memset(st.azAlias, 'z', sizeof st.azAlias);

    ASSERT_EQ(0, Config_set(&st));
    reload();
    ConfigAttr got = load();

    // From here the expected record is worked out from the one saved, by applying the changes that
    // writing and loading make to text.
    ConfigAttr want = st;
    want.azAlias[sizeof want.azAlias - 1] = '\0';
    i = 0;
    for (const auto& k : g_astConfigKeys) {
        if (k.enKind == ConfigKind::Str) {
            std::string v = str_of(want, k);
            // Each character is replaced on its own, so the CR LF pair of the last shape comes
            // back as two blanks and the length stays the same.
            for (char& c : v)
                if (c == '\r' || c == '\n') c = ' ';  // line breaks are written as blanks
            // Shape 3 starts with a single quote and ends with a double one. The cut at the double
            // quote takes only the last character, so a member of width 32 comes back with 30
            // characters instead of 31.
            if (i % 6 == 3) v = v.substr(0, v.find('"'));  // both quote kinds: cut as the loader reads
            char* p = reinterpret_cast<char*>(&want) + k.u32Offset;
            memset(p, 0, k.u32Width);
            memcpy(p, v.data(), std::min<size_t>(v.size(), k.u32Width - 1));
        }
        ++i;
    }
    expect_equal_records(want, got);
}

TEST_F(ConfigTest, LoaderQuirks)
{
    writeFile("/etc/app.ini",
              "[outattr]\nluma = -1\ncontrast = 12\n"
              "[miscattr]\nPORTS = 0\n"
              "[devattr]\nnote = kept by hand\n"
              "[custom]\nanswer = 42\n");
    ASSERT_EQ(0, Config_init("/etc/app.ini", kMac));
    ConfigAttr st = load();
    EXPECT_EQ(50u, st.stOutAttr.u32Luma);   // -1 stands for absent
    EXPECT_EQ(12u, st.stOutAttr.u32Contrast);
    EXPECT_EQ(0u, st.stMisc.u32Ports);      // keys match whatever their case
    EXPECT_EQ(1u, st.stMisc.u32Web);        // absent keys read their default
    EXPECT_STREQ("169.254.53.18", st.stNetAttr.azIP);

    // The save writes known keys in the table's own spelling, so PORTS comes back as Ports, while
    // the hand-added key and section have to survive.
    ASSERT_EQ(0, Config_set(&st));
    std::string text = readFile("/etc/app.ini");
    EXPECT_NE(std::string::npos, text.find("\nPorts = 0\n"));
    EXPECT_NE(std::string::npos, text.find("note = kept by hand"));
    EXPECT_NE(std::string::npos, text.find("[custom]\nanswer = 42\n"));
    // The section that was missing now holds all of its 19 keys.
    size_t misc = text.find("[miscattr]");
    ASSERT_NE(std::string::npos, misc);
    // The block ends before the first blank line after the header. It therefore has the line break
    // after the header and the 18 between the keys, 19 in all; the break after the last key is
    // left out.
    size_t end = text.find("\n\n", misc);
    std::string block = text.substr(misc, end - misc);
    EXPECT_EQ(19, std::count(block.begin(), block.end(), '\n'));
    reload();
    EXPECT_EQ(0u, load().stMisc.u32Ports);
}

// Found by fuzzing: a section's entry has no value text.
TEST_F(ConfigTest, SectionNamedLikeAKeyReadsAsAbsent)
{
    // Each of the first two headers spells a section and a key joined by a colon, the same form as
    // a full key name. Looking up hue and alias must still give their defaults, and the real
    // [outattr] section must still supply luma.
    writeFile("/etc/app.ini", "[outattr:hue]\n[devattr:alias]\n[outattr]\nluma = 7\n");
    ASSERT_EQ(0, Config_init("/etc/app.ini", kMac));
    ConfigAttr st = load();
    EXPECT_EQ(50u, st.stOutAttr.u32Hue);
    EXPECT_STREQ("RX 001", st.azAlias);
    EXPECT_EQ(7u, st.stOutAttr.u32Luma);
}

// Found by fuzzing: keys a person added that the writer would put back as
// another key, or as a line too long for the loader (losing the whole file).
TEST_F(ConfigTest, AddedKeysThatWouldNotReadBackAreDropped)
{
    // The value has 1014 characters. Written back, "long = " adds 7, the quotes 2 and the line
    // break 1, which makes 1024. In the file below, without blanks around the equals sign, the
    // line is two shorter and still loads.
    const std::string longValue = " " + std::string(1013, 'v');  // its line grows to 1024 when written
    for (const std::string& added : {std::string("[miscattr:ports = 0]\nx = 5\n"),
                                     "[custom]\nlong=\"" + longValue + "\"\n"}) {
        // The cut keeps the thousand-character value out of the failure message.
        SCOPED_TRACE(added.substr(0, 24));
        Config_deinit();
        writeFile("/etc/app.ini", "[devattr]\nalias = Hall\nnote = kept\n" + added);
        ASSERT_EQ(0, Config_init("/etc/app.ini", kMac));
        ConfigAttr st = load();
        EXPECT_EQ(1u, st.stMisc.u32Ports);
        ASSERT_EQ(0, Config_set(&st));
        // The first check of Ports covers reading the odd header; the one after this reload covers
        // what the save made of it. Had it been written back as a plain "ports = 0", Ports would
        // now be 0.
        reload();
        st = load();
        EXPECT_EQ(1u, st.stMisc.u32Ports);
        EXPECT_STREQ("Hall", st.azAlias);
        std::string text = readFile("/etc/app.ini");
        EXPECT_NE(std::string::npos, text.find("\nnote = kept\n"));
        EXPECT_EQ(std::string::npos, text.find("vvv"));
    }
}

TEST_F(ConfigTest, DefaultAddressFromMac)
{
    struct Case {
        const char* mac;
        const char* ip;
    } cases[] = {
        {"00:11:22:33:00:FF", "169.254.0.128"},
        {"00:11:22:33:FF:FE", "169.254.255.127"},
        {"00:11:22:33:12:34", "169.254.53.18"},
        {"00-11-22-33-12-ff", "169.254.0.18"},
        {"00:11:22:33:12", "169.254.1.0"},
        {"00:11:22:33:12:3", "169.254.1.0"},
        {"00:11:22:33:12:345", "169.254.1.0"},
        {"00:11:22:33:1g:34", "169.254.1.0"},
        {"00:11:22:33.12:34", "169.254.1.0"},
        {"", "169.254.1.0"},
        {nullptr, "169.254.1.0"},
    };
    for (const auto& c : cases) {
        char ip[32] = {0};
        StdoutCapture out;
        EXPECT_EQ(0, getDefaultIp(ip, c.mac));
        EXPECT_STREQ(c.ip, ip) << (c.mac ? c.mac : "null");
    }
}

TEST_F(ConfigTest, CrashMidSaveKeepsThePreviousFile)
{
    ASSERT_EQ(0, Config_init("/etc/app.ini", kMac));
    ConfigAttr st = load();
    snprintf(st.azAlias, sizeof st.azAlias, "before");
    ASSERT_EQ(0, Config_set(&st));

    // The child works on its own copy of the store, so its "after" never reaches the parent's
    // memory; only the file is shared.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        snprintf(st.azAlias, sizeof st.azAlias, "after");
        Config_setSaveHook([] { _exit(9); });  // the box loses power halfway
        Config_set(&st);
        // Reached only if the save ends without calling the hook. Status 0 then fails the check
        // for 9, so the test cannot pass without a save that was really cut off.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(9, WEXITSTATUS(status));

    // Without this the parent would read "before" from its own memory, whatever had happened to
    // the file.
    reload();
    EXPECT_STREQ("before", load().azAlias);
    EXPECT_FALSE(exists("/etc/app.ini.bad"));
}

TEST_F(ConfigTest, UnloadableFileIsKeptAsideAndDefaultsWritten)
{
    // The last line has neither an equals sign nor a line end, and the whole file is refused for
    // it: even the well-formed alias before it is not taken over.
    writeFile("/etc/app.ini", "[devattr]\nalias = mine\n[manualattr]\nvideoout");
    StdoutCapture out;
    ASSERT_EQ(0, Config_init("/etc/app.ini", kMac));
    EXPECT_EQ("[devattr]\nalias = mine\n[manualattr]\nvideoout", readFile("/etc/app.ini.bad"));
    EXPECT_STREQ("RX 001", load().azAlias);
    // The check before this reads the store in memory, the one after it the file, so the defaults
    // must have reached both.
    reload();
    EXPECT_STREQ("RX 001", load().azAlias);
}

TEST_F(ConfigTest, DefaultsThatCannotBeSavedStayInUse)
{
    // Without the directory the defaults have nowhere to go. Config_init reports -1 but must leave
    // a usable store behind.
    std::filesystem::remove_all(real("/etc"));
    {
        StdoutCapture out;
        EXPECT_EQ(-1, Config_init("/etc/app.ini", kMac));
        EXPECT_NE(std::string::npos, out.text().find("save default dictionary failed"));
    }
    ConfigAttr st = load();
    EXPECT_STREQ("RX 001", st.azAlias);
    std::filesystem::create_directories(real("/etc"));
    snprintf(st.azAlias, sizeof st.azAlias, "later");
    // Saves through the store of the failed Config_init, without a second one, once the directory
    // is back.
    ASSERT_EQ(0, Config_set(&st));
    reload();
    EXPECT_STREQ("later", load().azAlias);
}

TEST_F(ConfigTest, LegacyRecordDecodesFieldByField)
{
    uint8_t rec[CONFIG_OLD_RECORD_SIZE];
    memset(rec, 'A', sizeof rec);  // no string is terminated
    // Taking the offset from ConfigAttr ties the old record to the present layout: moving this
    // member makes the test fail. The bytes 34 12 00 00 must decode as 0x1234, lowest byte first.
    const uint32_t luma = offsetof(ConfigAttr, stOutAttr.u32Luma);
    rec[luma] = 0x34;
    rec[luma + 1] = 0x12;
    rec[luma + 2] = 0;
    rec[luma + 3] = 0;
    ConfigAttr st;
    memset(&st, 0, sizeof st);
    ASSERT_EQ(0, Config_decode_record(rec, sizeof rec, &st));
    EXPECT_EQ(0x1234u, st.stOutAttr.u32Luma);
    // With no terminator anywhere in the record, the decoder has to end each text itself.
    // Otherwise the run of 'A' would go on into the next member.
    EXPECT_EQ(std::string(127, 'A'), st.azDeviceName);
    EXPECT_EQ(std::string(63, 'A'), st.stMisc.azWebPsw);
    // A record even one byte shorter than ConfigAttr must be refused.
    EXPECT_EQ(-1, Config_decode_record(rec, sizeof(ConfigAttr) - 1, &st));
}

TEST_F(ConfigTest, FactoryResetRewritesDefaultsAndPicture)
{
    ASSERT_EQ(0, Config_init("/etc/app.ini", kMac));
    ConfigAttr st = load();
    snprintf(st.azAlias, sizeof st.azAlias, "mine");
    ASSERT_EQ(0, Config_set(&st));
    writeFile("/mnt/mtd/Video-over-IP-Default.jpg", "factory picture");
    writeFile("/mnt/mtd/Video-over-IP.jpg", "user picture");
    ASSERT_EQ(0, MAIN_CONFIG_Reset());
    // The reset has three results to check: the picture, the record in memory and, after the
    // reload, the file.
    EXPECT_EQ("factory picture", readFile("/mnt/mtd/Video-over-IP.jpg"));
    EXPECT_STREQ("RX 001", load().azAlias);
    reload();
    EXPECT_STREQ("RX 001", load().azAlias);
}

TEST_F(ConfigTest, FailedPictureCopyLeavesTheOldOne)
{
    writeFile("/mnt/mtd/Video-over-IP.jpg", "user picture");
    // A directory can be opened for reading but not read, so the copy fails after its source was
    // opened.
    std::filesystem::create_directories(real("/mnt/mtd/src.jpg"));  // reads fail
    StdoutCapture out;
    EXPECT_EQ(-1, MAIN_CopyFile("/mnt/mtd/src.jpg", "/mnt/mtd/Video-over-IP.jpg"));
    EXPECT_EQ("user picture", readFile("/mnt/mtd/Video-over-IP.jpg"));
    // A source that does not exist counts as nothing to copy and gives 0, unlike one that cannot
    // be read.
    EXPECT_EQ(0, MAIN_CopyFile("/mnt/mtd/absent.jpg", "/mnt/mtd/Video-over-IP.jpg"));
}

// The real POSIX timer: one write about 2 s after the last change of a burst.
TEST_F(ConfigTest, SaveIsDebouncedOnTheRealTimer)
{
    snprintf(g_stMainServerAttr.stDeviceInfo.azMac, sizeof g_stMainServerAttr.stDeviceInfo.azMac, "%s", kMac);
    ASSERT_EQ(0, MAIN_CONFIG_Init());
    ASSERT_EQ(0, MAIN_CONFIG_Recv(&g_stConfigAttr));
    // A save puts a new file in place of the old one, so a changed inode number marks a write even
    // when the text is the same. A missing file reads as 0.
    auto inode = [this] {
        struct stat st;
        return stat(real("/etc/app.ini").c_str(), &st) == 0 ? st.st_ino : 0;
    };
    using clock = std::chrono::steady_clock;
    // Looks every 20 ms until the given moment and notes each write in seconds since t0. It also
    // paces the test, as it returns only when that moment has come.
    auto watch = [&](clock::time_point until, std::vector<double>& writes, clock::time_point t0) {
        ino_t last = inode();
        while (clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ino_t now = inode();
            if (now != last) {
                writes.push_back(std::chrono::duration<double>(clock::now() - t0).count());
                last = now;
            }
        }
    };
    std::vector<double> writes;
    auto t0 = clock::now();
    for (int i = 0; i < 3; ++i) {
        g_stConfigAttr.stOutAttr.u32Hue = 10 + i;
        ASSERT_EQ(0, MAIN_CONFIG_Update());
        // The windows end at 1, 2 and 3 s, so the changes come at 0, 1 and 2 s. Each one falls
        // inside the 2 s delay of the one before and has to put the save off again.
        watch(t0 + std::chrono::seconds(i + 1), writes, t0);
    }
    watch(t0 + std::chrono::milliseconds(4600), writes, t0);
    // Must stop the test on failure, because writes[0] is read next.
    ASSERT_EQ(1u, writes.size());
    EXPECT_GT(writes[0], 3.9);  // 2 s after the third change at 2 s
    EXPECT_LT(writes[0], 4.5);
    reload();
    // The single write must hold the last change of the burst, 10 + 2, not the first.
    EXPECT_EQ(12u, load().stOutAttr.u32Hue);

    // During a factory reset the timer must not write the live record.
    g_bReset = 1;
    writes.clear();
    t0 = clock::now();
    g_stConfigAttr.stOutAttr.u32Hue = 99;
    MAIN_CONFIG_Update();
    // Waits longer than the 2 s delay, so a save that was merely late is not taken for one held
    // back.
    watch(t0 + std::chrono::milliseconds(2600), writes, t0);
    g_bReset = 0;
    EXPECT_TRUE(writes.empty());
    MAIN_CONFIG_deInit();
}

// A large file loads in pieces: every entry, its place and its last value
// must be as in one load. Comment lines in front make the file large without
// adding an entry, so it must save exactly as the same file without them
// (which loads at once); the paddings move the piece ends across sections,
// continued lines and repeated keys.
TEST_F(ConfigTest, LargeFileLoadsAsInOneLoad)
{
    std::string body = "top = before any section\n[devattr]\nalias = Hall\n";
    // The headers added at 0, 40 and 80 take over the entries that follow them. At 60 [devattr] is
    // opened again, so notes 61 to 80 go there.
    for (int i = 0; i < 120; ++i) {
        body += "note" + std::to_string(i) + " = n" + std::to_string(i) + " ; comment\n";
        if (i % 7 == 0) body += "multi" + std::to_string(i) + " = first \\\n  second \\\n  third\n";
        if (i % 40 == 0) body += "[custom" + std::to_string(i) + "]\ndup = first " + std::to_string(i) + "\n";
        if (i == 60) body += "[outattr:hue]\n[devattr]\nnote3 = replaced\n";
    }
    body += "[custom0]\ndup = last\n[miscattr]\nports = 0\nextra = 'quoted ; kept'\n";
    // The body has 191 lines. Keep it below the limit when adding to it, or the reference itself
    // would load in pieces and prove nothing.
    ASSERT_LT(std::count(body.begin(), body.end(), '\n'), 512) << "the reference must load at once";

    // Loads a text and returns what the store writes back. Comparing two results therefore
    // compares entries, their order and their values at once.
    auto saved = [&](const std::string& text) {
        Config_deinit();
        writeFile("/etc/app.ini", text);
        EXPECT_EQ(0, Config_init("/etc/app.ini", kMac));
        ConfigAttr st = load();
        EXPECT_EQ(0, Config_set(&st));
        return readFile("/etc/app.ini");
    };
    const std::string reference = saved(body);
    EXPECT_NE(std::string::npos, reference.find("\nnote3 = replaced\n"));
    EXPECT_NE(std::string::npos, reference.find("[custom0]\ndup = last\n"));
    for (int pad : {327, 362, 412, 452, 482, 507, 1200}) {
        SCOPED_TRACE(pad);
        std::string padding;
        for (int i = 0; i < pad; ++i) padding += "# padding " + std::to_string(i) + "\n";
        EXPECT_EQ(reference, saved(padding + body));
    }
}
