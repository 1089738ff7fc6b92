// ipdecoder: the box's one long-lived process. Start-up, then the main loop
// every 10 ms. On this machine Ctrl-C (or SIGTERM) saves what is pending,
// stops what start-up started and ends the process.
#include "app/main_server.h"

#include "platform/box_clock.h"
#include "platform/box_dev.h"
#ifndef BOX_TARGET
#include "platform/box_world.h"
#include "platform/chip_sim.h"
#include "platform/media_standin.h"
#endif
#include "platform/box_path.h"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>

#ifndef BOX_TARGET
static std::atomic<int> s_stop{0};
static void on_stop_signal(int) { s_stop = 1; }
#endif

int main()
{
    signal(SIGPIPE, SIG_IGN);
#ifndef BOX_TARGET
    struct stat st;
    std::string root = box_root();
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        printf("ipdecoder: no box root at %s; tools/run-box makes one\n", root.c_str());
        return 1;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    box_wdt_host_enforce(true);
    // The media stand-in as a box on a desk, the platform calls logged under
    // the box root.
    standin_box_defaults();
    // The simulated repeater chip's register writes, under the box root.
    chip_sim_mirror(true);
    // The display on the chip's transmitter A ($BOX_CHIP_DISPLAY), and the
    // SoC's HDMI output wired to the chip's receiver.
    box_world_start();
#endif
    if (app_main(MAIN_StartupCalls()) != 0) {
        // The chip's service thread runs from step 1; it must end before
        // the process does.
        Gsv2002Stop();
#ifndef BOX_TARGET
        box_world_stop();
        box_wdt_host_enforce(false);
#endif
        return -1;
    }
#ifndef BOX_TARGET
    while (!s_stop) {
        mainLoopPass();
        box_sleep_ms(10);
    }
    printf("ipdecoder: stopping\n");
    const uint64_t u64StopMs = box_now_ms();
    MAIN_Host_Shutdown();
    box_world_stop();
    box_wdt_host_enforce(false);
    standin_shutdown();
    // The span of the box's own shut-down, which a stop must keep short.
    printf("ipdecoder: stopped in %u ms\n", static_cast<unsigned>(box_now_ms() - u64StopMs));
    return 0;
#else
    for (;;) {
        mainLoopPass();
        box_sleep_ms(10);
    }
#endif
}
