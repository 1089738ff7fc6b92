// The simulated world of the host ipdecoder: the display on transmitter A
// and the thread "BoxWorld" that carries changes between the simulated chip
// and the media stand-in. It polls both through their public views, so no
// notice is ever given under either model's lock.
#include "platform/box_world.h"

#include "platform/box_clock.h"
#include "platform/box_thread.h"
#include "platform/chip_sim.h"
#include "platform/media_standin.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {
constexpr uint32_t kPollMs = 20;
std::thread g_thread;
std::atomic<int> g_run{0};

void checksum(std::vector<uint8_t>& e, size_t block)
{
    unsigned sum = 0;
    for (size_t i = block * 128; i < block * 128 + 127; ++i) sum += e[i];
    // Makes the 128 bytes sum to 0 modulo 256: a sum of 0x1F3 gives 0x0D, and a sum ending in 00
    // gives 0x100, which the cast turns into 0.
    e[block * 128 + 127] = static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

// An EDID extension that carries the HDMI vendor block (OUI 00-0C-03).
bool has_hdmi_block(const std::vector<uint8_t>& e)
{
    if (e.size() < 256 || e[126] == 0 || e[128] != 0x02) return false;
    // Byte 2 of the extension is where its data blocks end: 0x20 gives 160. The minimum of 4 makes
    // the walk empty, and the cap of 255 keeps it off the checksum.
    const size_t end = std::min<size_t>(128 + std::max<uint8_t>(e[130], 4), 255);
    for (size_t off = 132; off < end;) {
        const unsigned tag = e[off] >> 5, len = e[off] & 0x1F;
        if (len == 0 || off + len >= end) return false;
        if (tag == 3 && len >= 3 && e[off + 1] == 0x03 && e[off + 2] == 0x0C && e[off + 3] == 0x00) return true;
        off += len + 1;
    }
    return false;
}

void follow_once(bool& bStarted, bool& bHpd, bool bFirst)
{
    const bool bNowStarted = standin_hdmi().bStarted;
    if (bFirst || bNowStarted != bStarted) {
        ChipSimSource src = chip_sim_source();
        src.b5V = true;
        src.bSignal = bNowStarted;
        chip_sim_set_source(src);
        bStarted = bNowStarted;
    }
    const bool bNowHpd = chip_sim_rx_hpd();
    if (bFirst || bNowHpd != bHpd) {
        if (bNowHpd) {
            const std::vector<uint8_t> edid = chip_sim_rx_soc_edid();
            standin_sink_set_edid(edid, !edid.empty());
            // The EDID is set before the plug, and on removal it is cleared after the unplug.
            standin_sink_plug(has_hdmi_block(edid));
        } else if (!bFirst) {
            standin_sink_unplug();
            standin_sink_set_edid({}, false);
        } else {
            standin_sink_set_edid({}, false);
        }
        bHpd = bNowHpd;
    }
    standin_hdmi_display(chip_sim_display(0).bConnected && chip_sim_tx_tmds(0));
}
}  // namespace

bool box_world_display(const char* pName, bool* pbConnected, std::vector<uint8_t>* pEdid)
{
    const std::string name = pName != nullptr ? pName : "";
    std::vector<uint8_t> e = standin_edid_1080p();
    *pbConnected = true;
    if (name.empty() || name == "hdmi") {
    } else if (name == "dvi") {
        e.resize(128);
        // The extension is cut off, so its count must be 0 and the checksum is redone to match.
        e[126] = 0;
        checksum(e, 0);
        e.resize(256, 0);
    } else if (name == "bad-edid") {
        e[127] ^= 0x01;
    } else {
        *pbConnected = false;
        e.clear();
        pEdid->clear();
        // The result tells whether the name is known, not whether a display is there: "none"
        // returns true with *pbConnected false.
        return name == "none";
    }
    *pEdid = e;
    return true;
}

void box_world_start()
{
    if (g_thread.joinable()) return;
    const char* pName = getenv("BOX_CHIP_DISPLAY");
    ChipSimDisplay d;
    if (!box_world_display(pName, &d.bConnected, &d.edid))
        printf("BOX_CHIP_DISPLAY=%s: not hdmi, dvi, bad-edid or none; no display\n", pName);
    d.u8Hdcp = d.bConnected ? 2 : 0;
    chip_sim_set_display(0, d);
    chip_sim_set_display(1, ChipSimDisplay{});
    bool bStarted = false, bHpd = false;
    follow_once(bStarted, bHpd, true);
    // The flags are copied into the thread, which carries on from the first pass.
    box_thread_start_flagged(g_thread, g_run, "BoxWorld", [bStarted, bHpd]() mutable {
        while (g_run) {
            follow_once(bStarted, bHpd, false);
            box_sleep_ms(kPollMs);
        }
    });
}

void box_world_stop()
{
    box_thread_stop_flagged(g_thread, g_run);
}
