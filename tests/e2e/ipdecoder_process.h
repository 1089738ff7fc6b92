// Starting and ending the real ipdecoder process in end-to-end tests: the
// built program (through the cross build's emulator when there is one) on a
// given box root, run in that folder with the built OSD font beside it, its
// output in a log file.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace e2e {

// What start-up records on "lo" of a fresh box root: the upgrade check, MAC,
// the default address (no MAC read yet) with its routes, the multicast route,
// the host name, and at last the zero-configuration daemon.
inline const char* const kStartupCommandsOnLo =
    "killall -9 WebUpdate\n"
    "ifconfig eth0 down\nifconfig eth0 hw ether 02:0f:c4:10:00:00\nifconfig eth0 up\n"
    "net: SIOCSIFADDR eth0 169.254.1.0\n"
    "net: SIOCSIFFLAGS eth0 0x4b\n"
    "net: SIOCSIFNETMASK eth0 255.255.0.0\n"
    "net: SIOCDELRT eth0 dst 0.0.0.0 mask 0.0.0.0 gw 0.0.0.0 flags 0x23 metric 0\n"
    "net: SIOCDELRT eth0 dst 169.254.0.0 mask 255.255.0.0 gw 0.0.0.0 flags 0x21 metric 0\n"
    "net: SIOCADDRT eth0 dst 169.254.0.0 mask 255.255.0.0 gw 0.0.0.0 flags 0x21 metric 0\n"
    "net: SIOCADDRT eth0 dst 0.0.0.0 mask 0.0.0.0 gw 169.254.100.1 flags 0x23 metric 0\n"
    "route add -net 224.0.0.0 netmask 224.0.0.0 eth0\n"
    "hostname PAM-WQS4DH7-000000000000\n"
    "/mnt/mtd/avahi-daemon -D --file=/etc/avahi/avahi-daemon.conf\n";

// The misc thread's first pass stops telnet (SSH is on by default: it stays).
// It waits a second for the repeater chip's HDCP first, so its lines may come
// before or after the last start-up line.
inline const char* const kMiscFirstPassCommands[] = {"killall -9 telnetd\n"};

// commands.log without the misc thread's first-pass line; *pbFound tells
// whether it was there.
inline std::string without_misc_commands(std::string log, bool* pbFound)
{
    *pbFound = true;
    for (const char* line : kMiscFirstPassCommands) {
        const size_t at = log.find(line);
        if (at == std::string::npos || (at > 0 && log[at - 1] != '\n')) {
            *pbFound = false;
            continue;
        }
        log.erase(at, std::char_traits<char>::length(line));
    }
    return log;
}

inline std::string ipdecoder_path() { return std::string(BOX_BINARY_DIR) + "/ipdecoder"; }

// `iface`: the real interface behind the box's "eth0"; `mediaReal`: the
// media stand-in's decoding engine on (BOX_MEDIA_REAL=1).
inline pid_t spawn(const std::string& root, const std::string& logPath, const char* iface = "lo",
                   bool mediaReal = false)
{
    std::error_code ec;
    std::filesystem::copy_file(std::string(BOX_BINARY_DIR) + "/ASC16.hzk", root + "/ASC16.hzk",
                               std::filesystem::copy_options::overwrite_existing, ec);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(root.c_str()) != 0) {
            // A missing root is the box's to report.
        }
        FILE* log = fopen(logPath.c_str(), "w");
        if (log) {
            dup2(fileno(log), STDOUT_FILENO);
            dup2(fileno(log), STDERR_FILENO);
        }
        setenv("BOX_ROOT", root.c_str(), 1);
        setenv("BOX_IFACE", iface, 1);
        if (mediaReal) {
            setenv("BOX_MEDIA_REAL", "1", 1);
        } else {
            unsetenv("BOX_MEDIA_REAL");
        }
        std::string exe = ipdecoder_path();
        // A cross build runs the box's program through the same emulator as the tests.
        if (BOX_EMULATOR[0] != '\0')
            execl(BOX_EMULATOR, BOX_EMULATOR, exe.c_str(), static_cast<char*>(nullptr));
        else
            execl(exe.c_str(), "ipdecoder", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// The exit status (128 + signal when killed), or -1 when the process had to
// be killed after `seconds`.
inline int wait_exit(pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace e2e
