// The host seams: box paths, the command recorder, the register model, the
// watchdog model and the manual clock.
#include "box_fixture.h"

#include "platform/box_clock.h"
#include "platform/box_cmd.h"
#include "platform/box_dev.h"
#include "platform/box_mem.h"
#include "platform/box_path.h"
#include "platform/box_thread.h"

#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/wait.h>
#include <unistd.h>

using SeamsTest = BoxRootTest;

TEST_F(SeamsTest, BoxPathsStayUnderTheRoot)
{
    EXPECT_EQ(m_root + "/etc/app.ini", box_path("/etc/app.ini"));
    EXPECT_EQ(m_root + "/tmp/upgrade/a..b", box_path("/tmp/upgrade/a..b"));
    for (const char* bad : {"etc/app.ini", "", "/tmp/../etc/passwd", "/..", "/tmp/upgrade/..", "../x"}) {
        StdoutCapture out;
        EXPECT_EQ("", box_path(bad)) << bad;
        EXPECT_NE(std::string::npos, out.text().find("refused")) << bad;
    }
}

TEST_F(SeamsTest, CommandsAreRecordedNeverRun)
{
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
    BoxMemMap* map = box_mem_map(fd, 0x12150123, 4096);
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(0x12150000u, box_mem_phys(map));
    EXPECT_EQ(0u, box_mem_read32(map, 0x3FC));  // pages start zeroed
    box_mem_write32(map, 0x400, 0x8);
    box_mem_host_poke(0x121503FC, 0x55);
    EXPECT_EQ(0x55u, box_mem_read32(map, 0x3FC));
    EXPECT_EQ(0x8u, box_mem_host_peek(0x12150400));
    box_mem_write32(map, 4096, 1);  // outside the mapping: ignored
    box_mem_unmap(map);
    box_mem_close(fd);
    ASSERT_EQ(1u, box_mem_host_log().size());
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
    EXPECT_EQ(3, st.s32Kicks);  // the time-out request counts as a kick
    box_dev_close(fd);
    EXPECT_TRUE(box_wdt_host_state().bStarted) << "closing without 'V' leaves it running";

    fd = box_dev_open("/dev/watchdog", O_RDWR);
    ASSERT_GE(fd, 0);
    box_dev_write(fd, "V", 1);
    box_dev_close(fd);
    EXPECT_FALSE(box_wdt_host_state().bStarted);
}

TEST_F(SeamsTest, OtherDevicesOpenUnderTheRoot)
{
    writeFile("/dev/Hi_IR", "x");
    int fd = box_dev_open("/dev/Hi_IR", O_RDONLY);
    ASSERT_GE(fd, 0);
    box_dev_close(fd);
    EXPECT_LT(box_dev_open("/dev/null-not-here", O_RDONLY), 0);
}

TEST_F(SeamsTest, ManualClockAdvancesOnSleep)
{
    box_clock_test(true, 1000);
    EXPECT_EQ(1000u, box_now_ms());
    box_sleep_ms(250);
    box_sleep_us(5000);
    EXPECT_EQ(1255u, box_now_ms());
    box_clock_test(false);
    uint64_t a = box_now_ms();
    box_sleep_ms(20);
    EXPECT_GE(box_now_ms() - a, 20u);
}

TEST(BoxThread, NamedThreadRunsAndJoins)
{
    std::thread th;
    char name[16] = {0};
    ASSERT_EQ(0, box_thread_start(th, "protocolServerXYZ", [&] { pthread_getname_np(pthread_self(), name, sizeof name); }, 51));
    EXPECT_NE(0, box_thread_start(th, "again", [] {}));  // still running or not joined
    box_thread_join(th);
    box_thread_join(th);
    EXPECT_STREQ("protocolServerX", name);
}

TEST_F(SeamsTest, EnforcedWatchdogWithoutKicksEndsTheProcess)
{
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
