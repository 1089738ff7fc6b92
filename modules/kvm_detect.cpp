// The older discovery of a keyboard and a mouse ("KVMDetect"): every 200 ms
// it looks among "/dev/input/event0..31" for a keyboard (slot 0) and a mouse
// (slot 1) by name, else by the kernel's handler list. Nothing of the box
// starts it; when started, its thread owns slots 0 and 1.
#include "modules/kvm_server.h"

#include "app/app_up.h"
#include "platform/box_clock.h"
#include "platform/box_cmd.h"
#include "platform/box_dev.h"
#include "platform/box_path.h"
#include "platform/box_thread.h"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The event numbers tried are 0 to 31, and a node numbered 32 or higher is not looked at.
constexpr int kProbeCount = 32;
constexpr uint32_t kDetectMs = 200;
constexpr int kSlotKeyboard = 0;
constexpr int kSlotMouse = 1;

// The start sets this with an exchange, so a second start while it is 1 creates no second thread.
// The loop ends when it drops to 0 or when g_bRun does.
std::atomic<int> g_enKVMDetectStart{0};
std::thread g_KVMDetectId;

enum KvmKind { KVM_OTHER, KVM_KEYBOARD, KVM_MOUSE };

// The handler list of /proc/bus/input/devices: "kbd" or "mouse" on the
// "H: Handlers=" line that names the device.
KvmKind kind_from_handlers(const std::string& devices, int s32Event)
{
    const std::string event = "event" + std::to_string(s32Event);
    size_t pos = 0;
    while ((pos = devices.find("H: Handlers=", pos)) != std::string::npos) {
        // A last line without a newline runs to the end of the text. In both cases pos then moves
        // past this line, so the outer search cannot find the same line again.
        size_t end = devices.find('\n', pos);
        const std::string line = devices.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? devices.size() : end;
        // Whole words only: "event1" is not "event12".
        bool bNamed = false;
        for (size_t at = line.find(event); at != std::string::npos; at = line.find(event, at + 1)) {
            // For "event1" in "H: Handlers=kbd event12" the character after the match is '2', so
            // the match does not count and the search goes on one character later.
            const size_t after = at + event.size();
            if (after == line.size() || line[after] == ' ') bNamed = true;
        }
        if (!bNamed) continue;
        // "kbd" is tested first, so a line that names both handlers counts as a keyboard.
        if (line.find("kbd") != std::string::npos) return KVM_KEYBOARD;
        if (line.find("mouse") != std::string::npos) return KVM_MOUSE;
        return KVM_OTHER;
    }
    return KVM_OTHER;
}

// Gives an empty text when the command cannot be started; kind_from_handlers then finds no line
// and answers KVM_OTHER.
std::string read_devices()
{
    std::string text;
    FILE* fp = box_popen("cat /proc/bus/input/devices", "r");
    if (fp == nullptr) return text;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
    box_pclose(fp);
    return text;
}

// Scans only while one of the two slots is closed. The flags are tested once per round, so a stop
// may have to wait for a running scan and the 200 ms sleep.
void KVMDetectProc()
{
    while (g_enKVMDetectStart && g_bRun) {
        if (g_usb_dev[kSlotKeyboard].s32Fd < 0 || g_usb_dev[kSlotMouse].s32Fd < 0) KVM_Init();
        box_sleep_ms(kDetectMs);
    }
}

}  // namespace

const char* strstri(const char* pHay, const char* pNeedle)
{
    // A null argument counts as no match. An empty needle matches at the first character, or at
    // the terminator when the text is empty too.
    if (pHay == nullptr || pNeedle == nullptr) return nullptr;
    const size_t len = strlen(pNeedle);
    for (; *pHay != '\0'; ++pHay)
        if (strncasecmp(pHay, pNeedle, len) == 0) return pHay;
    return len == 0 ? pHay : nullptr;
}

int KVM_Init()
{
    std::string devices;
    bool bDevicesRead = false;
    for (int n = 0; n < kProbeCount; ++n) {
        // Tested before each node, so the scan ends as soon as both slots are open.
        if (g_usb_dev[kSlotKeyboard].s32Fd >= 0 && g_usb_dev[kSlotMouse].s32Fd >= 0) break;
        char azPath[32];
        snprintf(azPath, sizeof azPath, "/dev/input/event%d", n);
        // A node already recorded in slot 0 or 1 is not opened a second time.
        if (g_usb_dev[kSlotKeyboard].s32Event == n || g_usb_dev[kSlotMouse].s32Event == n) continue;
        if (access(box_path(azPath).c_str(), F_OK) != 0) continue;
        int fd = box_dev_open(azPath, O_RDWR | O_NONBLOCK);
        if (fd < 0) continue;
        char azName[256] = "";
        unsigned long ulEvBits = 0;
        // One byte less than the buffer is offered, so the last zero of the initializer stays and
        // the name is terminated at any length.
        if (box_dev_ioctl(fd, EVIOCGNAME(sizeof azName - 1), azName) < 0) azName[0] = '\0';
        box_dev_ioctl(fd, EVIOCGBIT(0, sizeof ulEvBits), &ulEvBits);
        printf("%s: %s name \"%s\" ev %#lx\n", "KVM_Init", azPath, azName, ulEvBits);

        // The name decides first, keyboard before mouse: "USB Keyboard Mouse" is taken as a
        // keyboard.
        KvmKind enKind = strstri(azName, "keyboard") ? KVM_KEYBOARD : strstri(azName, "mouse") ? KVM_MOUSE : KVM_OTHER;
        if (enKind == KVM_OTHER) {
            // The handler list is read at most once per scan, and only when some name tells
            // nothing. The flag is separate from the text so that an empty result is not read
            // again.
            if (!bDevicesRead) devices = read_devices();
            bDevicesRead = true;
            enKind = kind_from_handlers(devices, n);
        }
        const int s32Slot = enKind == KVM_KEYBOARD ? kSlotKeyboard : enKind == KVM_MOUSE ? kSlotMouse : -1;
        // The descriptor is closed here when the kind is unknown or its slot is already taken, as
        // with a second keyboard.
        if (s32Slot < 0 || g_usb_dev[s32Slot].s32Fd >= 0) {
            box_dev_close(fd);
            continue;
        }
        KvmUsbDev& d = g_usb_dev[s32Slot];
        // The slot owns the descriptor from here on, and the report starts with nothing pressed.
        d = KvmUsbDev{n, "", fd, {}, 0, 0};
        snprintf(d.azName, sizeof d.azName, "%s", azName);
        // A keyboard plugged in now shows the encoder's LED state.
        if (enKind == KVM_KEYBOARD && g_bTxKeyValSet) KVM_KeyBoardLed(static_cast<uint8_t>(g_s8TxKeyVal));
    }
    return 0;
}

int KVM_DetectStart()
{
    if (g_enKVMDetectStart.exchange(1)) return 0;
    int s32Ret = box_thread_start(g_KVMDetectId, "KVMDetect", KVMDetectProc);
    // Cleared again after a failed creation, or the next start would return 0 without a thread.
    if (s32Ret != 0) g_enKVMDetectStart = 0;
    return s32Ret;
}

int KVM_DetectStop()
{
    // The flag must drop before the join, since the loop ends on it.
    g_enKVMDetectStart = 0;
    box_thread_join(g_KVMDetectId);
    return 0;
}
