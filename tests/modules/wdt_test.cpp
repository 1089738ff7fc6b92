// The watchdog module on the watchdog model: re-timing, the reboot through
// the watchdog (after which feeds do nothing), and the reboot command when
// the watchdog is not open.
#include "box_fixture.h"

#include "modules/wdt.h"
#include "platform/box_cmd.h"
#include "platform/box_dev.h"

using WdtTest = BoxRootTest;

TEST_F(WdtTest, RetimeRebootAndTheCommandWithoutIt)
{
    ASSERT_EQ(WdtStart(), 0);
    EXPECT_EQ(WdtSetTiemout(150), 0);
    EXPECT_EQ(box_wdt_host_state().s32Timeout, 150);

    EXPECT_EQ(WdtReboot(), 0);
    BoxWdtState w = box_wdt_host_state();
    EXPECT_EQ(w.s32Timeout, 1);
    EXPECT_EQ(w.bOpen, 0);
    EXPECT_EQ(w.bMagicClose, 0);
    EXPECT_EQ(w.s32Resets, 1) << "closed armed: the box resets";
    EXPECT_TRUE(box_cmd_log().empty());
    // The main loop's next feed and a re-time reach nothing.
    EXPECT_EQ(WdtKeepLive(), -1);
    EXPECT_EQ(WdtSetTiemout(3), -1);
    EXPECT_EQ(box_wdt_host_state().s32Kicks, w.s32Kicks);

    // Without the watchdog: the command, recorded and not run.
    EXPECT_EQ(WdtReboot(), 0);
    EXPECT_EQ(box_cmd_log(), std::vector<std::string>{"reboot -d 1 &"});
    EXPECT_EQ(readFile("/commands.log"), "reboot -d 1 &\n");
    EXPECT_EQ(box_wdt_host_state().s32Resets, 1);
}
