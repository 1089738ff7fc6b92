// The settings record and "/etc/app.ini". Loading goes through iniparser; the
// file is written by our own writer (keys in table order, the ports key as
// "Ports", values quoted where the loader would cut them) to a temporary file
// that replaces app.ini only once it is whole on disk.
// Threads: start-up, the save timer's thread, factory-reset callers.
#include "Config.h"

#include "app/main_server.h"
#include "modules/image.h"
#include "platform/box_path.h"

#include <fcntl.h>
#include <iniparser.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The legacy record's members the identity block overrides sit where the
// record has them, and the record is the members plus 712 bytes behind them.
static_assert(IMAGE_OLD_WEBUSER == offsetof(ConfigAttr, stMisc) + offsetof(MiscAttr, azWebUser), "webuser");
static_assert(IMAGE_OLD_WEBPSW == offsetof(ConfigAttr, stMisc) + offsetof(MiscAttr, azWebPsw), "webpsw");
static_assert(IMAGE_OLD_TRANSPORT == offsetof(ConfigAttr, stMisc) + offsetof(MiscAttr, s32TransportType), "transport");
static_assert(IMAGE_OLD_TEXT == sizeof(MiscAttr::azWebUser) && IMAGE_OLD_TEXT == sizeof(MiscAttr::azWebPsw), "width");
static_assert(sizeof(ConfigAttr) + 712 == CONFIG_OLD_RECORD_SIZE, "the record is the members and 712 bytes");

ConfigAttr g_stConfigAttr;

#define CFG_INT(sec, key, written, member, def) \
    {sec, key, written, ConfigKind::Int, offsetof(ConfigAttr, member), 4, def, nullptr}
#define CFG_STR(sec, key, member, def) \
    {sec, key, key, ConfigKind::Str, offsetof(ConfigAttr, member), sizeof(ConfigAttr::member), 0, def}
#define CFG_STR2(sec, key, member, width, def) \
    {sec, key, key, ConfigKind::Str, offsetof(ConfigAttr, member), width, 0, def}

// In the order in which the writer stores them.
const ConfigKey g_astConfigKeys[CONFIG_KEY_COUNT] = {
    CFG_STR("devattr", "devicename", azDeviceName, "KOL-T8100BUV"),
    CFG_STR("devattr", "deviceid", azDeviceId, "00:00:00:00:00:00"),
    CFG_STR("devattr", "alias", azAlias, "RX 001"),
    CFG_STR("devattr", "backimage", azBackImage, "default.jpg"),
    CFG_INT("outattr", "contrast", "contrast", stOutAttr.u32Contrast, 50),
    CFG_INT("outattr", "hue", "hue", stOutAttr.u32Hue, 50),
    CFG_INT("outattr", "luma", "luma", stOutAttr.u32Luma, 50),
    CFG_INT("outattr", "saturation", "saturation", stOutAttr.u32Saturation, 50),
    CFG_INT("outattr", "videoformat", "videoformat", stOutAttr.u32Videoformat, 0),
    CFG_INT("matrixattr", "videomatrixvalid", "videomatrixvalid", u32VideoMatrixValid, 1),
    CFG_STR("matrixattr", "videomatrixid", azVideoMatrixId, "All_TX"),
    CFG_INT("matrixattr", "serialmatrixvalid", "serialmatrixvalid", u32SerialMatrixValid, 0),
    CFG_STR("matrixattr", "serialmatrixid", azSerialMatrixId, "000000000000"),
    CFG_INT("matrixattr", "irmatrixvalid", "irmatrixvalid", u32IrMatrixValid, 0),
    CFG_STR("matrixattr", "irmatrixid", azIrMatrixId, "000000000000"),
    CFG_INT("matrixattr", "usbmatrixvalid", "usbmatrixvalid", u32UsbMatrixValid, 0),
    CFG_STR("matrixattr", "usbmatrixid", azUsbMatrixId, "000000000000"),
    CFG_STR2("videowallattr", "id", stVideoWall.azId, 32, "000000000000"),
    CFG_INT("videowallattr", "valid", "valid", stVideoWall.bValid, 0),
    CFG_INT("videowallattr", "outerheight", "outerheight", stVideoWall.u32OuterHeight, 0),
    CFG_INT("videowallattr", "outerwidth", "outerwidth", stVideoWall.u32OuterWidth, 0),
    CFG_INT("videowallattr", "viewheight", "viewheight", stVideoWall.u32ViewHeight, 0),
    CFG_INT("videowallattr", "viewwidth", "viewwidth", stVideoWall.u32ViewWidth, 0),
    CFG_INT("videowallattr", "column", "column", stVideoWall.u32Column, 1),
    CFG_INT("videowallattr", "height", "height", stVideoWall.u32Height, 1080),
    CFG_INT("videowallattr", "horcut", "horcut", stVideoWall.u32HorCut, 0),
    CFG_INT("videowallattr", "row", "row", stVideoWall.u32Row, 1),
    CFG_INT("videowallattr", "vercut", "vercut", stVideoWall.u32VerCut, 0),
    CFG_INT("videowallattr", "width", "width", stVideoWall.u32Width, 1920),
    CFG_INT("videowallattr", "x", "x", stVideoWall.u32X, 1),
    CFG_INT("videowallattr", "y", "y", stVideoWall.u32Y, 1),
    CFG_INT("netattr", "dhcp", "dhcp", stNetAttr.enDHCP, 1),
    CFG_STR2("netattr", "gateway", stNetAttr.azGateway, 32, "169.254.100.1"),
    CFG_STR2("netattr", "ip", stNetAttr.azIP, 32, nullptr),
    CFG_STR2("netattr", "submask", stNetAttr.azSubmask, 32, "255.255.0.0"),
    CFG_INT("netattr", "httpport", "httpport", stNetAttr.u32HttpPort, 80),
    CFG_INT("serialattr", "baudrate", "baudrate", u32Baudrate, 115200),
    CFG_INT("serialattr", "databits", "databits", u32Databits, 8),
    CFG_INT("serialattr", "parity", "parity", u32Parity, 0),
    CFG_INT("serialattr", "stopbits", "stopbits", u32Stopbits, 1),
    CFG_INT("manualattr", "videomute", "videomute", stManual.bVideoMute, 0),
    CFG_INT("manualattr", "videooutput", "videooutput", stManual.u32VideoOutput, 1),
    CFG_INT("manualattr", "videopause", "videopause", stManual.bVideoPause, 0),
    CFG_INT("manualattr", "button", "button", stManual.u32Button, 0),
    CFG_INT("manualattr", "rxid", "rxid", stManual.s32ID_RX, 0),
    CFG_INT("manualattr", "txid", "txid", stManual.s32ID_TX, 0),
    CFG_INT("manualattr", "ir", "ir", stManual.u32Ir, 0),
    CFG_INT("manualattr", "irvoltage", "irvoltage", stManual.u32IrVoltage, 0),
    CFG_INT("manualattr", "lcdmode", "lcdmode", stManual.u32LcdMode, 1),
    CFG_INT("manualattr", "ledmode", "ledmode", stManual.u32LedMode, 1),
    CFG_INT("manualattr", "osdmode", "osdmode", stManual.u32OsdMode, 0),
    CFG_INT("manualattr", "osdfgcolor", "osdfgcolor", stManual.u32OsdFgColor, 0),
    CFG_INT("manualattr", "infoosdmode", "infoosdmode", stManual.u32InfoOsdMode, 1),
    CFG_INT("manualattr", "permission", "permission", stManual.u32Permission, 0),
    CFG_INT("manualattr", "rotatemode", "rotatemode", stManual.u32RotateMode, 0),
    CFG_INT("miscattr", "dot1x", "dot1x", stMisc.u32Dot1x, 0),
    CFG_INT("miscattr", "https", "https", stMisc.u32Https, 0),
    CFG_INT("miscattr", "ports", "Ports", stMisc.u32Ports, 1),
    CFG_INT("miscattr", "ssh", "ssh", stMisc.u32Ssh, 1),
    CFG_INT("miscattr", "telnet", "telnet", stMisc.u32Telnet, 1),
    CFG_INT("miscattr", "web", "web", stMisc.u32Web, 1),
    CFG_STR2("miscattr", "dot1xpwd", stMisc.azDot1xPwd, 64, ""),
    CFG_INT("miscattr", "telnetport", "telnetport", stMisc.u32TelnetPort, 23),
    CFG_STR2("miscattr", "dot1xuser", stMisc.azDot1xUser, 64, ""),
    CFG_STR2("miscattr", "webuser", stMisc.azWebUser, 64, "dadev"),
    CFG_STR2("miscattr", "webpsw", stMisc.azWebPsw, 64, "dadev"),
    CFG_INT("miscattr", "transporttype", "transporttype", stMisc.s32TransportType, 3),
    CFG_INT("miscattr", "hdcpmode", "hdcpmode", stMisc.u32HdcpMode, 1),
    CFG_INT("miscattr", "videofixsource", "videofixsource", stMisc.u32VideoFixSource, 0),
    CFG_INT("miscattr", "serialfixsource", "serialfixsource", stMisc.u32SerialFixSource, 0),
    CFG_INT("miscattr", "irfixsource", "irfixsource", stMisc.u32IrFixSource, 0),
    CFG_INT("miscattr", "usbfixsource", "usbfixsource", stMisc.u32UsbFixSource, 0),
    CFG_INT("miscattr", "signaltimeout", "signaltimeout", stMisc.u32SignalTimeout, 0),
    CFG_INT("miscattr", "stretch", "stretch", stMisc.bStretchOn, 1),
};

namespace {

std::mutex g_storeMutex;          // every dictionary operation
dictionary* g_pDict = nullptr;
std::string g_strPath;            // box path of the ini file
std::function<void()> g_fnSaveHook;

// The record is written this long after the last change; a failed write is
// tried again after the retry time.
constexpr time_t kSaveDelaySec = 2;
constexpr time_t kSaveRetrySec = 1;
timer_t g_saveTimer;
bool g_bTimerCreated = false;
std::mutex g_timerMutex;

std::string full_key(const ConfigKey& k) { return std::string(k.pSection) + ":" + k.pKey; }

bool is_table_key(const std::string& lower)
{
    static const std::unordered_set<std::string> keys = [] {
        std::unordered_set<std::string> s;
        for (const auto& k : g_astConfigKeys) s.insert(full_key(k));
        return s;
    }();
    return keys.count(lower) != 0;
}

bool is_table_section(const std::string& sec)
{
    for (const auto& k : g_astConfigKeys)
        if (sec == k.pSection) return true;
    return false;
}

int32_t int_member(const ConfigAttr* p, const ConfigKey& k)
{
    int32_t v;
    memcpy(&v, reinterpret_cast<const char*>(p) + k.u32Offset, sizeof v);
    return v;
}

void set_int_member(ConfigAttr* p, const ConfigKey& k, int32_t v)
{
    memcpy(reinterpret_cast<char*>(p) + k.u32Offset, &v, sizeof v);
}

// The member's text, read no further than its width.
std::string str_member(const ConfigAttr* p, const ConfigKey& k)
{
    const char* s = reinterpret_cast<const char*>(p) + k.u32Offset;
    return std::string(s, strnlen(s, k.u32Width));
}

void set_str_member(ConfigAttr* p, const ConfigKey& k, const char* s)
{
    char* d = reinterpret_cast<char*>(p) + k.u32Offset;
    snprintf(d, k.u32Width, "%s", s ? s : "");
}

// The member as the file holds it: its text, or its number in decimal,
// signed or as the unsigned 32-bit value.
std::string member_text(const ConfigAttr* p, const ConfigKey& k, bool bSigned)
{
    if (k.enKind == ConfigKind::Str) return str_member(p, k);
    const int32_t v = int_member(p, k);
    return bSigned ? std::to_string(v) : std::to_string(static_cast<uint32_t>(v));
}

// A key's number, read as iniparser_getint reads it, or `notFound`. A
// section's own entry has no text: a section named like a key
// ("[outattr:hue]") must read as absent, where iniparser_getint would pass
// its null text to strtol.
int ini_int(const dictionary* d, const std::string& key, int notFound)
{
    const char* s = iniparser_getstring(d, key.c_str(), nullptr);
    if (s == nullptr) return notFound;
    return static_cast<int>(strtol(s, nullptr, 0));
}

// Words used in the messages of the defaults dictionary.
const char* default_msg_section(const ConfigKey& k)
{
    static const char* const names[][2] = {
        {"devattr", "DevAttr"},       {"outattr", "OutAttr"},       {"matrixattr", "MatrixAttr"},
        {"videowallattr", "VideoWallAttr"}, {"serialattr", "SerialAttr"},
        {"manualattr", "ManualAttr"}, {"miscattr", "MiscAttr"}};
    if (strcmp(k.pSection, "netattr") == 0) {
        bool lower = !strcmp(k.pKey, "dhcp") || !strcmp(k.pKey, "gateway") || !strcmp(k.pKey, "ip");
        return lower ? "netattr" : "NetAttr";
    }
    for (const auto& n : names)
        if (strcmp(k.pSection, n[0]) == 0) return n[1];
    return k.pSection;
}

const char* default_msg_key(const ConfigKey& k)
{
    if (strcmp(k.pKey, "devicename") == 0) return "DeviceName";
    if (strcmp(k.pKey, "deviceid") == 0) return "DeviceId";
    return k.pKey;
}

// How the loader (iniparser 4.1) reads a value back decides how it is
// written: bare where a bare value survives, else quoted.
std::string ini_value_text(const std::string& key, const std::string& value)
{
    bool quote = false;
    if (!value.empty()) {
        quote = value.find_first_of(";#") != std::string::npos ||
                isspace(static_cast<unsigned char>(value.front())) ||
                isspace(static_cast<unsigned char>(value.back())) || value.front() == '"' ||
                value.front() == '\'' || value.back() == '\\';
    }
    if (!quote) return value;
    bool dq = value.find('"') != std::string::npos;
    bool sq = value.find('\'') != std::string::npos;
    if (!dq) return "\"" + value + "\"";
    if (!sq) return "'" + value + "'";
    // The loader ends a quoted value at its first quote of the same kind:
    // write exactly what it will read.
    std::string cut = value.substr(0, value.find('"'));
    printf("config: %s holds both quote kinds, saved as \"%s\"\n", key.c_str(), cut.c_str());
    return "\"" + cut + "\"";
}

// A line break would make the whole file unreadable to the loader.
std::string no_line_breaks(const std::string& key, std::string value)
{
    bool changed = false;
    for (char& c : value)
        if (c == '\r' || c == '\n') {
            c = ' ';
            changed = true;
        }
    if (changed) printf("config: line break in %s written as blank\n", key.c_str());
    return value;
}

bool fsync_dir_of(const std::string& file)
{
    std::string dir = file.substr(0, file.find_last_of('/'));
    if (dir.empty()) dir = "/";
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    fsync(fd);
    close(fd);
    return true;
}

// Whether the line of a key a person added reads back as that key: the
// loader takes a line that begins with '[', ';' or '#' for a section or a
// comment, ends a name at its first '=' and trims blanks around it, and
// refuses a line of 1023 characters or more, and with it the whole file.
// Names like that come only from a section named "<section>:<text>".
bool extra_line_reads_back(const std::string& name, const std::string& line)
{
    if (name.empty() || line.size() >= 1023) return false;
    if (name.front() == '[' || name.front() == ';' || name.front() == '#') return false;
    if (isspace(static_cast<unsigned char>(name.front())) || isspace(static_cast<unsigned char>(name.back())))
        return false;
    return name.find_first_of("=\r\n") == std::string::npos;
}

// Builds the whole file text: table sections and keys first, in table order,
// each followed by the keys of that section a person added; then any other
// sections as they are. One pass sorts the added keys by section (the text
// before a key's first ':'), so the work grows with the file, not with
// sections times keys.
std::vector<std::string> ini_lines(const dictionary* d)
{
    std::vector<std::string> lines;
    auto value_of = [d](const std::string& lower) -> const char* {
        return iniparser_getstring(d, lower.c_str(), nullptr);
    };
    std::unordered_map<std::string, std::vector<ssize_t>> extras;
    for (ssize_t i = 0; i < d->size; ++i) {
        const char* key = d->key[i];
        const char* colon = key ? strchr(key, ':') : nullptr;
        // A section's own entry ("[devattr:x]") has no value and is no key.
        if (colon == nullptr || d->val[i] == nullptr || is_table_key(key)) continue;
        extras[std::string(key, colon)].push_back(i);
    }
    auto add_extras = [&](const std::string& sec) {
        auto it = extras.find(sec);
        if (it == extras.end()) return;
        for (ssize_t i : it->second) {
            std::string key = d->key[i];
            std::string name = key.substr(sec.size() + 1);
            std::string line = name + " = " + ini_value_text(key, no_line_breaks(key, d->val[i]));
            if (!extra_line_reads_back(name, line)) {
                printf("config: %s cannot be written back as it is, dropped\n", key.c_str());
                continue;
            }
            lines.push_back(line);
        }
    };
    std::vector<std::string> sections;
    for (const auto& k : g_astConfigKeys)
        if (sections.empty() || sections.back() != k.pSection) sections.push_back(k.pSection);
    for (const auto& sec : sections) {
        bool any = iniparser_find_entry(d, sec.c_str());
        for (const auto& k : g_astConfigKeys)
            if (sec == k.pSection && value_of(full_key(k))) any = true;
        if (!any) continue;
        lines.push_back("[" + sec + "]");
        for (const auto& k : g_astConfigKeys) {
            if (sec != k.pSection) continue;
            const char* v = value_of(full_key(k));
            if (v == nullptr) continue;
            std::string val = no_line_breaks(full_key(k), v);
            lines.push_back(std::string(k.pWritten) + " = " + ini_value_text(full_key(k), val));
        }
        add_extras(sec);
        lines.push_back("");
    }
    for (ssize_t i = 0; i < d->size; ++i) {
        if (d->key[i] == nullptr || strchr(d->key[i], ':') != nullptr) continue;
        std::string sec = d->key[i];
        if (is_table_section(sec)) continue;
        lines.push_back("[" + sec + "]");
        add_extras(sec);
        lines.push_back("");
    }
    return lines;
}

// iniparser's loader compares each key it reads with every key it holds, so
// a file of n keys costs n * n / 2 comparisons: 100,000 keys took seconds.
// A file of more than kLoadPiece lines is loaded in pieces instead, each
// piece by iniparser (every line reads as in one load; a piece begins with
// the section line in force there and never splits a continued line), and
// their entries are gathered into one dictionary in file order, a later
// value of a key replacing the earlier one in its place, as iniparser_set
// does. The pieces pass through a file in "/tmp" (RAM on the box).
constexpr size_t kLoadPiece = 512;

bool ini_section_line(const std::string& line)
{
    size_t b = 0, e = line.size();
    while (b < e && isspace(static_cast<unsigned char>(line[b]))) ++b;
    while (e > b && isspace(static_cast<unsigned char>(line[e - 1]))) --e;
    return e - b >= 2 && line[b] == '[' && line[e - 1] == ']';
}

bool ini_continued(const std::string& line)
{
    size_t e = line.size();
    while (e > 0 && isspace(static_cast<unsigned char>(line[e - 1]))) --e;
    return e > 0 && line[e - 1] == '\\';
}

// Adds a piece's entries to `out` (sized for all of them), `index` mapping
// each key to its slot.
void gather(dictionary* out, const dictionary* piece, std::unordered_map<std::string, ssize_t>& index)
{
    for (ssize_t i = 0; i < piece->size; ++i) {
        const char* key = piece->key[i];
        if (key == nullptr) continue;
        const char* val = piece->val[i];
        auto it = index.find(key);
        if (it != index.end()) {
            free(out->val[it->second]);
            out->val[it->second] = val ? strdup(val) : nullptr;
            continue;
        }
        const ssize_t n = out->n;
        out->key[n] = strdup(key);
        out->val[n] = val ? strdup(val) : nullptr;
        out->hash[n] = dictionary_hash(key);
        out->n++;
        index.emplace(key, n);
    }
}

dictionary* load_locked(const std::string& real)
{
    std::ifstream in(real, std::ios::binary);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    const std::string tmp = box_path("/tmp/app.ini.piece");
    if (all.size() <= kLoadPiece || tmp.empty()) return iniparser_load(real.c_str());

    std::vector<dictionary*> pieces;
    auto release = [&pieces] {
        for (dictionary* p : pieces) iniparser_freedict(p);
    };
    std::string section;  // the section line in force at the piece's start
    size_t at = 0;
    size_t entries = 0;
    while (at < all.size()) {
        std::string text = section.empty() ? "" : section + "\n";
        size_t taken = 0;
        bool continued = false;
        while (at < all.size() && (taken < kLoadPiece || continued)) {
            const std::string& line = all[at++];
            if (!continued && ini_section_line(line)) section = line;
            continued = ini_continued(line);
            text += line + "\n";
            ++taken;
        }
        FILE* fp = fopen(tmp.c_str(), "w");
        bool written = fp != nullptr && fwrite(text.data(), 1, text.size(), fp) == text.size();
        if (fp != nullptr && fclose(fp) != 0) written = false;
        if (!written) {
            // No room for the piece: the slow way, never a good file lost.
            unlink(tmp.c_str());
            release();
            return iniparser_load(real.c_str());
        }
        dictionary* piece = iniparser_load(tmp.c_str());
        if (piece == nullptr) {
            // A line iniparser refuses refuses the whole file, as in one load.
            unlink(tmp.c_str());
            release();
            return nullptr;
        }
        entries += static_cast<size_t>(piece->n);
        pieces.push_back(piece);
    }
    unlink(tmp.c_str());
    dictionary* out = dictionary_new(entries);
    if (out != nullptr) {
        std::unordered_map<std::string, ssize_t> index;
        index.reserve(entries);
        for (dictionary* p : pieces) gather(out, p, index);
    }
    release();
    return out;
}

int save_locked(const dictionary* d, const char* pPath)
{
    std::string real = box_path(pPath);
    if (real.empty()) {
        printf("fopen ini failed!\n");
        return -1;
    }
    std::string tmp = real + ".tmp";
    FILE* fp = fopen(tmp.c_str(), "w");
    if (fp == nullptr) {
        printf("fopen ini failed!\n");
        return -1;
    }
    std::vector<std::string> lines = ini_lines(d);
    bool ok = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == lines.size() / 2 && g_fnSaveHook) {
            fflush(fp);
            g_fnSaveHook();
        }
        if (fprintf(fp, "%s\n", lines[i].c_str()) < 0) ok = false;
    }
    if (fflush(fp) != 0 || fsync(fileno(fp)) != 0) ok = false;
    if (fclose(fp) != 0) ok = false;
    if (!ok || rename(tmp.c_str(), real.c_str()) != 0) {
        printf("write ini %s failed!\n", real.c_str());
        unlink(tmp.c_str());
        return -1;
    }
    fsync_dir_of(real);
    return 0;
}

dictionary* default_dictionary_locked(const char* pMac)
{
    ConfigAttr st;
    memset(&st, 0, sizeof st);
    Config_default(&st, pMac);
    dictionary* d = dictionary_new(0);
    if (d == nullptr) return nullptr;
    const char* pLastSection = "";
    for (const auto& k : g_astConfigKeys) {
        const std::string val = member_text(&st, k, strcmp(k.pKey, "osdfgcolor") == 0);
        int ret = 0;
        if (strcmp(pLastSection, k.pSection) != 0) {
            ret = iniparser_set(d, k.pSection, nullptr);
            pLastSection = k.pSection;
        }
        if (ret == 0) ret = iniparser_set(d, full_key(k).c_str(), val.c_str());
        if (ret != 0) {
            printf("add %s:%s failed\n", default_msg_section(k), default_msg_key(k));
            iniparser_freedict(d);
            return nullptr;
        }
    }
    return d;
}

}  // namespace

int getDefaultIp(char* pazIp, const char* pMac)
{
    if (pazIp == nullptr) return -1;
    // A malformed MAC text must not be read past its end.
    bool valid = pMac != nullptr && strlen(pMac) == 17;
    for (int i = 0; valid && i < 17; ++i) {
        bool sep = (i % 3) == 2;
        valid = sep ? (pMac[i] == ':' || pMac[i] == '-') : isxdigit(static_cast<unsigned char>(pMac[i])) != 0;
    }
    unsigned char e5 = 0, e6 = 0;
    if (valid) {
        e5 = static_cast<unsigned char>(strtoul(std::string(pMac + 12, 2).c_str(), nullptr, 16));
        e6 = static_cast<unsigned char>(strtoul(std::string(pMac + 15, 2).c_str(), nullptr, 16));
    } else {
        printf("getDefaultIp: bad mac \"%s\", using 00:00\n", pMac ? pMac : "(null)");
    }
    printf("ipVal1 %hhu ipVal2 %hhu\n", e5, e6);
    if (e6 == 255 && e5 == 0)
        snprintf(pazIp, 32, "169.254.0.128");
    else if (e6 == 254 && e5 == 255)
        snprintf(pazIp, 32, "169.254.255.127");
    else
        snprintf(pazIp, 32, "169.254.%hhu.%hhu", static_cast<unsigned char>(e6 + 1), e5);
    printf("%s: default ip %s\n", __func__, pazIp);
    return 0;
}

int Config_default(ConfigAttr* pstConfig, const char* pMac)
{
    if (pstConfig == nullptr) return -1;
    memset(pstConfig, 0, sizeof *pstConfig);
    printf("%s: azMac %s\n", __func__, pMac ? pMac : "");
    for (const auto& k : g_astConfigKeys) {
        if (k.enKind == ConfigKind::Int)
            set_int_member(pstConfig, k, k.s32Default);
        else if (k.pDefault)
            set_str_member(pstConfig, k, k.pDefault);
    }
    getDefaultIp(pstConfig->stNetAttr.azIP, pMac);
    printf("%s: IP is %s\n", __func__, pstConfig->stNetAttr.azIP);
    return 0;
}

int Config_init(const char* pPath, const char* pMac)
{
    if (pPath == nullptr) return -1;
    std::lock_guard<std::mutex> lock(g_storeMutex);
    g_strPath = pPath;
    if (g_pDict != nullptr) return 0;
    std::string real = box_path(pPath);
    struct stat st;
    bool exists = !real.empty() && stat(real.c_str(), &st) == 0;
    if (exists) g_pDict = load_locked(real);
    if (g_pDict != nullptr) return 0;
    printf("%s ini not file\n", pPath);
    if (exists) {
        // Keep what a person or a crash left, for a look later.
        std::string bad = real + ".bad";
        if (rename(real.c_str(), bad.c_str()) == 0)
            printf("%s does not load, kept as %s\n", pPath, bad.c_str());
    }
    dictionary* d = default_dictionary_locked(pMac);
    if (d == nullptr) {
        printf("get default dictionary failed\n");
        return -1;
    }
    // The defaults stay in use even when they cannot be saved now: the next
    // change saves the whole record again.
    g_pDict = d;
    if (save_locked(d, pPath) != 0) {
        printf("save default dictionary failed\n");
        return -1;
    }
    return 0;
}

int Config_deinit()
{
    std::lock_guard<std::mutex> lock(g_storeMutex);
    if (g_pDict) iniparser_freedict(g_pDict);
    g_pDict = nullptr;
    g_strPath.clear();
    return 0;
}

int Config_get(ConfigAttr* pstConfig, const char* pMac)
{
    if (pstConfig == nullptr) {
        printf("param err!\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_storeMutex);
    if (g_pDict == nullptr) {
        printf("config not init!\n");
        return -1;
    }
    for (const auto& k : g_astConfigKeys) {
        std::string key = full_key(k);
        if (k.enKind == ConfigKind::Str) {
            const char* v = iniparser_getstring(g_pDict, key.c_str(), nullptr);
            if (v != nullptr)
                set_str_member(pstConfig, k, v);
            else if (k.pDefault != nullptr)
                set_str_member(pstConfig, k, k.pDefault);
            else
                getDefaultIp(pstConfig->stNetAttr.azIP, pMac);
        } else {
            int v = ini_int(g_pDict, key, -1);
            set_int_member(pstConfig, k, v == -1 ? k.s32Default : v);
        }
    }
    return 0;
}

int Config_set(const ConfigAttr* pstConfig)
{
    if (pstConfig == nullptr) return -1;
    std::lock_guard<std::mutex> lock(g_storeMutex);
    if (g_pDict == nullptr) {
        printf("config not init!\n");
        return -1;
    }
    for (const auto& k : g_astConfigKeys) {
        std::string key = full_key(k);
        const std::string val = member_text(pstConfig, k, true);
        bool had = iniparser_find_entry(g_pDict, key.c_str());
        int ret = 0;
        if (!had && !iniparser_find_entry(g_pDict, k.pSection)) ret = iniparser_set(g_pDict, k.pSection, nullptr);
        if (ret == 0) ret = iniparser_set(g_pDict, key.c_str(), val.c_str());
        if (ret != 0) {
            printf("%s %s:%s failed\n", had ? "set" : "add", k.pSection, k.pWritten);
            printf("config save failed!\n");
            return -1;
        }
    }
    if (save_locked(g_pDict, g_strPath.c_str()) != 0) {
        printf("config save ini failed!\n");
        return -1;
    }
    return 0;
}

int Config_reset(const char* pMac)
{
    std::lock_guard<std::mutex> lock(g_storeMutex);
    dictionary* d = default_dictionary_locked(pMac);
    if (d == nullptr) return -1;
    if (save_locked(d, g_strPath.c_str()) != 0) {
        iniparser_freedict(d);
        return -1;
    }
    if (g_pDict) iniparser_freedict(g_pDict);
    g_pDict = d;
    return 0;
}

int Config_setWebAuth(const char* pazUser, const char* pazPasswd, int s32Index)
{
    if (pazUser == nullptr || pazPasswd == nullptr) return -1;
    std::lock_guard<std::mutex> lock(g_storeMutex);
    if (g_pDict == nullptr) return -1;
    std::string sec = "user" + std::to_string(s32Index);
    if (iniparser_set(g_pDict, sec.c_str(), nullptr) != 0 ||
        iniparser_set(g_pDict, (sec + ":username").c_str(), std::string(pazUser, strnlen(pazUser, 32)).c_str()) != 0 ||
        iniparser_set(g_pDict, (sec + ":passwd").c_str(), std::string(pazPasswd, strnlen(pazPasswd, 32)).c_str()) != 0)
        return -1;
    return save_locked(g_pDict, g_strPath.c_str());
}

int Config_getWebAuth(char* pazUser, char* pazPasswd, int s32Index)
{
    if (pazUser == nullptr || pazPasswd == nullptr) return -1;
    std::lock_guard<std::mutex> lock(g_storeMutex);
    if (g_pDict == nullptr) return -1;
    std::string sec = "user" + std::to_string(s32Index);
    const char* u = iniparser_getstring(g_pDict, (sec + ":username").c_str(), nullptr);
    const char* p = iniparser_getstring(g_pDict, (sec + ":passwd").c_str(), nullptr);
    if (u == nullptr || p == nullptr) return -1;
    snprintf(pazUser, 32, "%s", u);
    snprintf(pazPasswd, 32, "%s", p);
    return 0;
}

int Config_decode_record(const uint8_t* pu8Record, uint32_t u32Size, ConfigAttr* pstConfig)
{
    if (pu8Record == nullptr || pstConfig == nullptr || u32Size < sizeof(ConfigAttr)) return -1;
    for (const auto& k : g_astConfigKeys) {
        if (k.enKind == ConfigKind::Int) {
            uint32_t v = static_cast<uint32_t>(pu8Record[k.u32Offset]) |
                         (static_cast<uint32_t>(pu8Record[k.u32Offset + 1]) << 8) |
                         (static_cast<uint32_t>(pu8Record[k.u32Offset + 2]) << 16) |
                         (static_cast<uint32_t>(pu8Record[k.u32Offset + 3]) << 24);
            set_int_member(pstConfig, k, static_cast<int32_t>(v));
        } else {
            // Flash text may lack its terminator: end it at width - 1.
            std::string s(reinterpret_cast<const char*>(pu8Record) + k.u32Offset,
                          strnlen(reinterpret_cast<const char*>(pu8Record) + k.u32Offset, k.u32Width - 1));
            set_str_member(pstConfig, k, s.c_str());
        }
    }
    return 0;
}

void Config_setSaveHook(std::function<void()> fnHook)
{
    std::lock_guard<std::mutex> lock(g_storeMutex);
    g_fnSaveHook = std::move(fnHook);
}

// ---- core services --------------------------------------------------------

int MAIN_CONFIG_Init()
{
    const char* pMac = g_stMainServerAttr.stDeviceInfo.azMac;
    std::string real = box_path("/etc/app.ini");
    struct stat st;
    bool existed = !real.empty() && stat(real.c_str(), &st) == 0;
    int s32Ret = Config_init("/etc/app.ini", pMac);
    if (!existed) {
        printf("%s: no app.ini, try to find old params\n", __func__);
        // The flash keeps a longer record than ConfigAttr: the scratch holds it whole.
        uint8_t au8Old[CONFIG_OLD_RECORD_SIZE] = {0};
        int s32Old = Config_get_old(au8Old, sizeof au8Old);
        if (s32Old == 0) {
            ConfigAttr stOld;
            memset(&stOld, 0, sizeof stOld);
            Config_decode_record(au8Old, sizeof au8Old, &stOld);
            Config_clear_old();
            Config_set(&stOld);
        } else {
            printf("Config_get_old failed with %#x!\n", s32Old);
        }
    }
    std::lock_guard<std::mutex> lock(g_timerMutex);
    if (!g_bTimerCreated) {
        struct sigevent sev;
        memset(&sev, 0, sizeof sev);
        sev.sigev_notify = SIGEV_THREAD;
        sev.sigev_notify_function = timerConfigThread;
        if (timer_create(CLOCK_REALTIME, &sev, &g_saveTimer) != 0) {
            printf("timer_create failed!\n");
            return -1;
        }
        g_bTimerCreated = true;
    }
    return s32Ret;
}

int MAIN_CONFIG_Recv(ConfigAttr* pstConfig)
{
    int s32Ret = Config_get(pstConfig, g_stMainServerAttr.stDeviceInfo.azMac);
    if (s32Ret != 0) printf("Config_get failed with %#x!\n", s32Ret);
    return s32Ret;
}

int MAIN_CONFIG_Save_all(const ConfigAttr* pstConfig)
{
    int s32Ret = Config_set(pstConfig);
    if (s32Ret != 0) printf("Config_set failed with %#x!\n", s32Ret);
    return s32Ret;
}

int MAIN_CONFIG_Save(const ConfigAttr* pstConfig) { return MAIN_CONFIG_Save_all(pstConfig); }

static int arm_timer(time_t sec)
{
    std::lock_guard<std::mutex> lock(g_timerMutex);
    if (!g_bTimerCreated) return -1;
    struct itimerspec its;
    memset(&its, 0, sizeof its);
    its.it_value.tv_sec = sec;
    if (timer_settime(g_saveTimer, 0, &its, nullptr) != 0) {
        printf("fail to timer_settime\n");
        return -1;
    }
    return 0;
}

int MAIN_CONFIG_Update() { return arm_timer(kSaveDelaySec); }

void timerConfigThread(union sigval)
{
    if (!g_bRun || g_bReset == 1) return;
    // A save that fails (no descriptor left, a full file system) is tried
    // again until it succeeds: a change is never lost to a passing shortage.
    if (MAIN_CONFIG_Save_all(&g_stConfigAttr) != 0) arm_timer(kSaveRetrySec);
}

int MAIN_CONFIG_Flush()
{
    bool pending = false;
    {
        std::lock_guard<std::mutex> lock(g_timerMutex);
        if (g_bTimerCreated) {
            struct itimerspec its;
            if (timer_gettime(g_saveTimer, &its) == 0)
                pending = its.it_value.tv_sec != 0 || its.it_value.tv_nsec != 0;
            if (pending) {
                memset(&its, 0, sizeof its);
                timer_settime(g_saveTimer, 0, &its, nullptr);
            }
        }
    }
    if (!pending) return 0;
    timerConfigThread(sigval{});
    return 1;
}

int MAIN_CONFIG_Reset()
{
    int s32Ret = Config_reset(g_stMainServerAttr.stNetServer.stConifg.azMac);
    if (s32Ret != 0) {
        printf("Config_reset failed with %#x!\n", s32Ret);
        return -1;
    }
    MAIN_CopyFile("/mnt/mtd/Video-over-IP-Default.jpg", "/mnt/mtd/Video-over-IP.jpg");
    return 0;
}

int MAIN_CONFIG_deInit()
{
    std::lock_guard<std::mutex> lock(g_timerMutex);
    if (!g_bTimerCreated) return 0;
    if (timer_delete(g_saveTimer) != 0) {
        printf("timer_delete failed!\n");
        return -1;
    }
    g_bTimerCreated = false;
    return 0;
}
