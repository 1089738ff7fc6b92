// The host name and the network services the misc thread switches: the
// 802.1X supplicant, the SSH server and the telnet server. Start-up names the
// host; the misc thread runs the rest. Commands go through the command runner.
#include "app/main_net.h"

#include "app/main_server.h"
#include "modules/Net.h"
#include "platform/box_cmd.h"
#include "platform/box_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr const char* kWpaConf = "/tmp/wpa_supplicant.conf";
constexpr const char* kWpaLog = "/tmp/wpa_supplicant.log";

// The supplicant reads user and password inside quotes: a quote, a backslash
// or a line break would end the field and add settings of its own.
bool credential_ok(const char* p)
{
    for (; *p != '\0'; ++p) {
        unsigned char ch = static_cast<unsigned char>(*p);
        if (ch == '"' || ch == '\\' || ch < 0x20 || ch == 0x7F) return false;
    }
    return true;
}

// The misc thread asks again every pass: a refusal is printed once per pair.
void print_refusal(const char* pUser, const char* pPasswd)
{
    static std::mutex s_mutex;
    static std::string s_last;
    std::string pair = std::string(pUser) + '\n' + pPasswd;
    std::lock_guard<std::mutex> lock(s_mutex);
    if (pair == s_last) return;
    s_last = pair;
    printf("%s: user or password with a quote, backslash or control character refused\n", "MAIN_8021xClient_Start");
}

bool write_all(int fd, const char* p, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int MAIN_Get_Hostname(char* pOut, size_t size)
{
    if (pOut == nullptr) return -1;
    char azId[16];
    if (GetHostID(g_stMainServerAttr.stNetServer.stConifg.azIfName, azId, sizeof azId) != 0) return -1;
    for (char* p = azId; *p != '\0'; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    int n = snprintf(pOut, size, "PAM-WQS4DH7-%s", azId);
    if (n < 0 || static_cast<size_t>(n) >= size) return -1;
    printf("%s:pHostname %s\n", __func__, pOut);
    return 0;
}

int MAIN_Get_Domain_Name(char* pOut, size_t size)
{
    if (pOut == nullptr) return -1;
    char azHost[256];
    if (MAIN_Get_Hostname(azHost, sizeof azHost) != 0) return -1;
    int n = snprintf(pOut, size, "%s.local", azHost);
    if (n < 0 || static_cast<size_t>(n) >= size) return -1;
    printf("%s:DomainName %s\n", __func__, pOut);
    return 0;
}

int MAIN_Set_Hostname()
{
    char azHost[256];
    if (MAIN_Get_Hostname(azHost, sizeof azHost) != 0) return -1;
    char azCmd[300];
    snprintf(azCmd, sizeof azCmd, "hostname %s", azHost);
    printf("%s:cmd:%s\n", __func__, azCmd);
    box_system(azCmd);
    return 0;
}

int MAIN_8021xClient_Start(const char* pUser, const char* pPasswd)
{
    if (pUser == nullptr || pPasswd == nullptr || pUser[0] == '\0') return -1;
    if (!credential_ok(pUser) || !credential_ok(pPasswd)) {
        print_refusal(pUser, pPasswd);
        return -1;
    }
    char azConf[512];
    int n = snprintf(azConf, sizeof azConf,
                     "ctrl_interface=/var/run/wpa_supplicant\nctrl_interface_group=root\nap_scan=0\nnetwork={\n"
                     "key_mgmt=IEEE8021X\neap=MD5\nidentity=\"%s\"\npassword=\"%s\"\neapol_flags=0\n}",
                     pUser, pPasswd);
    std::string path = box_path(kWpaConf);
    // The password is in it: only root reads it, also when it was there before.
    int fd = n > 0 && static_cast<size_t>(n) < sizeof azConf
                 ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                 : -1;
    bool bOk = fd >= 0 && fchmod(fd, 0600) == 0 && write_all(fd, azConf, static_cast<size_t>(n));
    if (fd >= 0 && close(fd) != 0) bOk = false;
    if (!bOk) {
        printf("%s: create config file fail!\n", __func__);
        return -1;
    }
    box_system("/mnt/mtd/wpa_supplicant -f /tmp/wpa_supplicant.log -B -i eth0 -c /tmp/wpa_supplicant.conf -D wired");
    return 0;
}

int MAIN_8021xClient_Stop()
{
    box_system("killall -9 wpa_supplicant\n");
    std::string log = box_path(kWpaLog);
    if (!log.empty()) unlink(log.c_str());
    return 0;
}

int MAIN_SshServer_Start() { return box_system("/mnt/mtd/ssh/dropbear") == 0 ? 0 : -1; }

int MAIN_SshServer_Stop() { return box_system("killall -9 dropbear\n") == 0 ? 0 : -1; }

void MAIN_TelnetServer_Start(int s32Port)
{
    char azCmd[48];
    snprintf(azCmd, sizeof azCmd, "telnetd -p %d &", s32Port);
    box_system(azCmd);
}

void MAIN_TelnetServer_Stop() { box_system("killall -9 telnetd\n"); }
