// The host seams: box paths, the command recorder, the register model, the
// watchdog and flash models and the manual clock.
#include "box_fixture.h"

#include "platform/box_clock.h"
#include "platform/box_cmd.h"
#include "platform/box_dev.h"
#include "platform/box_mem.h"
#include "platform/box_path.h"
#include "platform/box_thread.h"

#include <fcntl.h>
#include <linux/watchdog.h>
#include <mtd/mtd-abi.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

using SeamsTest = BoxRootTest;

// An accepted path is the root with the path appended unchanged. A path is refused if it does not
// begin with '/' or has ".." as a whole component, while "a..b" is just a name. A refusal gives an
// empty string and a message on stdout.
TEST_F(SeamsTest, BoxPathsStayUnderTheRoot)
{
    EXPECT_EQ(m_root + "/etc/app.ini", box_path("/etc/app.ini"));
    EXPECT_EQ(m_root + "/tmp/upgrade/a..b", box_path("/tmp/upgrade/a..b"));
    for (const char* bad : {"etc/app.ini", "", "/tmp/../etc/passwd", "/..", "/tmp/upgrade/..", "../x"}) {
        // A new capture for each path, so a message from an earlier one cannot satisfy the check.
        StdoutCapture out;
        EXPECT_EQ("", box_path(bad)) << bad;
        EXPECT_NE(std::string::npos, out.text().find("refused")) << bad;
    }
}

TEST_F(SeamsTest, CommandsAreRecordedNeverRun)
{
    // The script for "killall" also covers longer command lines and stays in force after its first
    // use: it makes box_system return 3 and box_popen return null. A command without a script
    // returns 0.
    box_cmd_script("killall", 3);
    box_cmd_script("cat /proc/x", 0, "line1\n");
    EXPECT_EQ(0, box_system("touch /tmp/should-not-exist"));
    EXPECT_EQ(3, box_system("killall -9 dropbear"));
    FILE* fp = box_popen("cat /proc/x", "r");
    ASSERT_NE(nullptr, fp);
    char buf[32] = {0};
    ASSERT_NE(nullptr, fgets(buf, sizeof buf, fp));
    EXPECT_STREQ("line1\n", buf);
    EXPECT_EQ(0, box_pclose(fp));
    EXPECT_EQ(nullptr, box_popen("killall -9 WebUpdate", "r"));

    EXPECT_FALSE(exists("/tmp/should-not-exist"));
    // Both logs keep the call order and include the command whose popen failed.
    std::vector<std::string> want = {"touch /tmp/should-not-exist", "killall -9 dropbear", "cat /proc/x",
                                     "killall -9 WebUpdate"};
    EXPECT_EQ(want, box_cmd_log());
    EXPECT_EQ("touch /tmp/should-not-exist\nkillall -9 dropbear\ncat /proc/x\nkillall -9 WebUpdate\n",
              readFile("/commands.log"));
}

TEST_F(SeamsTest, RegisterModelLogsWritesAndInjectsFailures)
{
    int fd = box_mem_open();
    ASSERT_GE(fd, 0);
    // The address is rounded down to its page, 0x12150123 to 0x12150000, and the offsets below
    // count from there.
    BoxMemMap* map = box_mem_map(fd, 0x12150123, 4096);
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(0x12150000u, box_mem_phys(map));
    EXPECT_EQ(0u, box_mem_read32(map, 0x3FC));  // pages start zeroed, inputs low
    // Offset 0x400 holds the pin directions, where a set bit means output. 0x8 makes pin 3 the
    // only output.
    box_mem_write32(map, 0x400, 0x8);
    // A poke stores a raw value. Offset 0x200 reads back as stored, but 0x3FC is worked out from
    // the directions: pin 3 takes bit 3 of the stored 0x55, which is 0, and the input pins are
    // still low, so the read gives 0.
    box_mem_host_poke(0x121503FC, 0x55);
    box_mem_host_poke(0x12150200, 0x55);
    EXPECT_EQ(0x55u, box_mem_read32(map, 0x200));
    // The data register: written levels of the outputs, inputs of the rest.
    EXPECT_EQ(0x0u, box_mem_read32(map, 0x3FC));
    box_mem_host_gpio_input(0x12150000, 0, 1);
    box_mem_host_gpio_input(0x12150000, 3, 1);  // an output: its input level is not seen
    EXPECT_EQ(0x1u, box_mem_read32(map, 0x3FC));
    // Now pin 0 is an output too, so its level comes from bit 0 of the stored 0x55 and no longer
    // from the input. The result is 0x1 again, for a different reason.
    box_mem_write32(map, 0x400, 0x9);
    EXPECT_EQ(0x1u, box_mem_read32(map, 0x3FC));
    EXPECT_EQ(0x55u, box_mem_host_peek(0x121503FC));
    EXPECT_EQ(0x9u, box_mem_host_peek(0x12150400));
    box_mem_write32(map, 4096, 1);  // outside the mapping: ignored
    box_mem_unmap(map);
    // Keys are released by default; other groups' pins read low.
    BoxMemMap* keys = box_mem_map(fd, 0x121A0000, 4096);
    // Released keys read high: pins 0 and 2 here make 0x05, and pin 3 in the next group makes
    // 0x08.
    EXPECT_EQ(0x05u, box_mem_read32(keys, 0x3FC));
    box_mem_unmap(keys);
    keys = box_mem_map(fd, 0x12170000, 4096);
    EXPECT_EQ(0x08u, box_mem_read32(keys, 0x3FC));
    box_mem_unmap(keys);
    box_mem_close(fd);
    // Only the two writes to 0x400 are logged. Pokes, input levels and the write outside the
    // mapping leave no entry.
    ASSERT_EQ(2u, box_mem_host_log().size());
    EXPECT_EQ(0x12150400u, box_mem_host_log()[0].u32Addr);

    box_mem_host_fail_map(true);
    EXPECT_EQ(nullptr, box_mem_map(box_mem_open(), 0x12150000, 4096));
    box_mem_host_fail_open(true);
    EXPECT_LT(box_mem_open(), 0);
}

TEST_F(SeamsTest, WatchdogModelRecordsAndStopsOnlyOnMagicClose)
{
    int fd = box_dev_open("/dev/watchdog", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_LT(box_dev_open("/dev/watchdog", O_RDWR), 0);  // one opener at a time
    int timeout = 5, options = WDIOS_ENABLECARD;
    EXPECT_EQ(0, box_dev_ioctl(fd, WDIOC_SETTIMEOUT, &timeout));
    EXPECT_EQ(0, box_dev_ioctl(fd, WDIOC_SETOPTIONS, &options));
    EXPECT_EQ(0, box_dev_ioctl(fd, WDIOC_KEEPALIVE, nullptr));
    EXPECT_EQ(0, box_dev_ioctl(fd, WDIOC_KEEPALIVE, nullptr));
    BoxWdtState st = box_wdt_host_state();
    EXPECT_TRUE(st.bStarted);
    EXPECT_EQ(5, st.s32Timeout);
    EXPECT_EQ(WDIOS_ENABLECARD, st.s32Options);
    // One time-out request and two keep-alives make 3; setting the options adds nothing.
    EXPECT_EQ(3, st.s32Kicks);  // the time-out request counts as a kick
    box_dev_close(fd);
    EXPECT_TRUE(box_wdt_host_state().bStarted) << "closing without 'V' leaves it running";

    fd = box_dev_open("/dev/watchdog", O_RDWR);
    ASSERT_GE(fd, 0);
    // Stopping takes both steps, writing 'V' and then closing.
    box_dev_write(fd, "V", 1);
    box_dev_close(fd);
    EXPECT_FALSE(box_wdt_host_state().bStarted);
}

TEST_F(SeamsTest, OtherDevicesOpenUnderTheRoot)
{
    // Such a device is a plain file under the root, so it must be created before it can be opened.
    writeFile("/dev/Hi_IR", "x");
    int fd = box_dev_open("/dev/Hi_IR", O_RDONLY);
    ASSERT_GE(fd, 0);
    box_dev_close(fd);
    EXPECT_LT(box_dev_open("/dev/null-not-here", O_RDONLY), 0);
}

// Sleeping moves the manual clock without waiting: 1000 + 250 ms + 5000 us (5 ms) = 1255.
TEST_F(SeamsTest, ManualClockAdvancesOnSleep)
{
    box_clock_test(true, 1000);
    EXPECT_EQ(1000u, box_now_ms());
    box_sleep_ms(250);
    box_sleep_us(5000);
    EXPECT_EQ(1255u, box_now_ms());
    box_clock_test(false);
    // Back on the real clock the start value is unknown, so only the difference is checked, and
    // only from below, because a sleep may run longer.
    uint64_t a = box_now_ms();
    box_sleep_ms(20);
    EXPECT_GE(box_now_ms() - a, 20u);
}

TEST(BoxThread, NamedThreadRunsAndJoins)
{
    std::thread th;
    char name[16] = {0};
    // Linux thread names hold 15 characters and a terminator, so the 17 characters are cut to
    // "protocolServerX". The thread writes name, and the test reads it only after the join.
    ASSERT_EQ(0, box_thread_start(th, "protocolServerXYZ", [&] { pthread_getname_np(pthread_self(), name, sizeof name); }, 51));
    // th stays joinable until it is joined, even if its thread has already ended, so a second
    // start is refused. A second join does nothing.
    EXPECT_NE(0, box_thread_start(th, "again", [] {}));  // still running or not joined
    box_thread_join(th);
    box_thread_join(th);
    EXPECT_STREQ("protocolServerX", name);
}

TEST_F(SeamsTest, EnforcedWatchdogWithoutKicksEndsTheProcess)
{
    // The model ends the whole process, so this runs in a child. The child would exit with 0 after
    // 5 s, well past the 1 s time-out, which keeps a missed time-out apart from the expected
    // status 2.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = box_dev_open("/dev/watchdog", O_RDWR);
        int timeout = 1;
        box_dev_ioctl(fd, WDIOC_SETTIMEOUT, &timeout);
        box_wdt_host_enforce(true);
        sleep(5);
        _exit(0);  // not reached: the model ends the process first
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(2, WEXITSTATUS(status));
}

TEST_F(SeamsTest, FlashModelBehavesLikeNor)
{
    // The sizes are hexadecimal: 0x20000 bytes in blocks of 0x10000 make two blocks. The backing
    // file holds two bytes, far less than the partition.
    writeFile("/proc/mtd", "dev:    size   erasesize  name\nmtd0: 00020000 00010000 \"a\"\n");
    writeFile("/dev/mtd0", "\x0F\xF0");
    writeFile("/dev/mtd1", "");
    EXPECT_LT(box_dev_open("/dev/mtd1", O_RDWR), 0) << "not in /proc/mtd";
    int fd = box_dev_open("/dev/mtd0", O_RDWR | O_SYNC);
    ASSERT_GE(fd, 0);
    std::vector<std::pair<uint32_t, bool>> seen;
    box_mtd_host_hook([&](int mtd, uint32_t block, bool erase) {
        EXPECT_EQ(mtd, 0);
        seen.emplace_back(block, erase);
    });
    uint8_t b[4];
    // Past the end of the short file: erased.
    ASSERT_EQ(box_dev_pread(fd, b, 4, 0), 4);
    EXPECT_EQ(0, memcmp(b, "\x0F\xF0\xFF\xFF", 4));
    // A write without its erase clears bits only.
    ASSERT_EQ(box_dev_pwrite(fd, "\xFF\x0F", 2, 0), 2);
    ASSERT_EQ(box_dev_pread(fd, b, 2, 0), 2);
    // A write ANDs the new bytes into the old ones: 0x0F & 0xFF = 0x0F, and 0xF0 & 0x0F = 0x00.
    EXPECT_EQ(0, memcmp(b, "\x0F\x00", 2));
    // A write past the file's end leaves erased bytes before it.
    ASSERT_EQ(box_dev_pwrite(fd, "\x12", 1, 0x10000), 1);
    ASSERT_EQ(box_dev_pread(fd, b, 2, 0xFFFF), 2);
    EXPECT_EQ(0, memcmp(b, "\xFF\x12", 2));
    // Erase: whole aligned blocks inside the partition only.
    erase_info_user ei{0, 0x10000};
    ASSERT_EQ(box_dev_ioctl(fd, MEMERASE, &ei), 0);
    ASSERT_EQ(box_dev_pread(fd, b, 2, 0), 2);
    EXPECT_EQ(0, memcmp(b, "\xFF\xFF", 2));
    // In turn: a start that is not aligned, half a block, an end at 0x30000 past the partition's
    // 0x20000, and a length of zero.
    for (erase_info_user bad : {erase_info_user{1, 0x10000}, erase_info_user{0, 0x8000},
                                erase_info_user{0x10000, 0x20000}, erase_info_user{0, 0}}) {
        errno = 0;
        EXPECT_EQ(box_dev_ioctl(fd, MEMERASE, &bad), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // Reads end at the partition's end; writes there find no space.
    EXPECT_EQ(box_dev_pread(fd, b, 4, 0x1FFFE), 2);
    // 0x20000 is the first address past the partition. The read above is cut to 0x20000 - 0x1FFFE
    // = 2 bytes.
    EXPECT_EQ(box_dev_pwrite(fd, b, 1, 0x20000), -1);
    // Injected failures, per block and kind.
    box_mtd_host_fail(0, 1, true);
    // Only erases of block 1 are set to fail, so the write to the same block below still succeeds.
    ei = {0x10000, 0x10000};
    EXPECT_EQ(box_dev_ioctl(fd, MEMERASE, &ei), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(box_dev_pwrite(fd, "\x00", 1, 0x10000), 1);
    // The counts cover successful operations: the failed erase of block 1 is missing from them,
    // and so are the requests refused with EINVAL.
    std::vector<BoxMtdBlockCount> c = box_mtd_host_counts(0);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].s32Erases, 1);
    EXPECT_EQ(c[0].s32Writes, 1);
    EXPECT_EQ(c[1].s32Erases, 0);
    EXPECT_EQ(c[1].s32Writes, 2);
    // The hook also sees the erase that was made to fail, as {1, true}, but not the requests
    // refused for their range.
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, bool>>{{0, false}, {1, false}, {0, true}, {1, true}, {1, false}}));
    box_mtd_host_hook(nullptr);
    EXPECT_EQ(box_dev_close(fd), 0);
}
