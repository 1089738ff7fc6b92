// Fuzz target: "/etc/app.ini" as a person or a broken write may leave it:
// the ini loader (Config_init) and Config_get over what it loaded; then, for
// half the inputs, the record is saved (Config_set) and loaded again, and
// must come back the same but for the two losses the writer announces (line
// breaks written as blanks; a text with both quote kinds cut at its first
// double quote).
// Single-threaded; the box root is a private temporary folder.
//
// Input: one flags byte, then the file. Flag bit 0: the MAC for the
// default address is the file's first 17 bytes instead of a fixed one; bit 1:
// the record is saved and loaded again (the slower half).
#include "app/Config.h"

#include "platform/box_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Durability is not what is fuzzed here: the store's fsync calls cost a
// disk flush each and would slow the run to a crawl. Ours replaces libc's
// in this program only.
extern "C" int fsync(int) { return 0; }

namespace {

const std::string& root()
{
    static const std::string r = [] {
        const char* tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/config_ini_fuzz.XXXXXX";
        if (mkdtemp(&tmpl[0]) == nullptr) abort();
        if (mkdir((tmpl + "/etc").c_str(), 0755) != 0) abort();
        box_root_set(tmpl);
        // Gone again when the run ends.
        static const std::string dir = tmpl;
        atexit([] {
            for (const char* f : {"/etc/app.ini", "/etc/app.ini.tmp", "/etc/app.ini.bad", "/etc"}) {
                std::string p = dir + f;
                if (unlink(p.c_str()) != 0) rmdir(p.c_str());
            }
            rmdir(dir.c_str());
        });
        return tmpl;
    }();
    return r;
}

// A finding's saved file, for its report.
void dump(const std::string& path)
{
    fprintf(stderr, "----- %s\n", path.c_str());
    if (FILE* fp = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0) fwrite(buf, 1, n, stderr);
        fclose(fp);
    }
    fprintf(stderr, "-----\n");
}

// The record as the saved file gives it back.
ConfigAttr expected_after_save(const ConfigAttr& st)
{
    ConfigAttr want = st;
    for (const auto& k : g_astConfigKeys) {
        if (k.enKind != ConfigKind::Str) continue;
        char* p = reinterpret_cast<char*>(&want) + k.u32Offset;
        std::string v(p, strnlen(p, k.u32Width));
        for (char& c : v)
            if (c == '\r' || c == '\n') c = ' ';
        if (v.find('"') != std::string::npos && v.find('\'') != std::string::npos &&
            (v.find_first_of(";#") != std::string::npos || isspace(static_cast<unsigned char>(v.front())) ||
             isspace(static_cast<unsigned char>(v.back())) || v.front() == '"' || v.front() == '\'' ||
             v.back() == '\\'))
            v = v.substr(0, v.find('"'));
        memset(p, 0, k.u32Width);
        memcpy(p, v.data(), std::min<size_t>(v.size(), k.u32Width - 1));
    }
    return want;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::string dir = root();
    const std::string file = dir + "/etc/app.ini";
    unlink((file + ".bad").c_str());
    unlink(file.c_str());  // a new file: overwriting one in place makes the disk flush it
    FILE* fp = fopen(file.c_str(), "wb");
    if (fp == nullptr) abort();
    if (size > 1 && fwrite(data + 1, 1, size - 1, fp) != size - 1) abort();
    fclose(fp);

    std::string mac = "00:11:22:33:12:34";
    if ((data[0] & 1) && size > 1) mac.assign(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 17));

    ConfigAttr first;
    memset(&first, 0, sizeof first);
    if (Config_init("/etc/app.ini", mac.c_str()) != 0) abort();
    if (Config_get(&first, mac.c_str()) != 0) abort();
    for (const auto& k : g_astConfigKeys)
        if (k.enKind == ConfigKind::Str &&
            memchr(reinterpret_cast<const char*>(&first) + k.u32Offset, '\0', k.u32Width) == nullptr)
            abort();

    if (!(data[0] & 2)) {
        Config_deinit();
        return 0;
    }
    unlink((file + ".bad").c_str());
    if (Config_set(&first) != 0) abort();
    Config_deinit();
    struct stat st;
    if (stat((file + ".bad").c_str(), &st) == 0) {  // our own file must load
        dump(file + ".bad");
        abort();
    }
    if (Config_init("/etc/app.ini", mac.c_str()) != 0) abort();
    ConfigAttr second;
    memset(&second, 0, sizeof second);
    if (Config_get(&second, mac.c_str()) != 0) abort();
    Config_deinit();
    const ConfigAttr want = expected_after_save(first);
    if (memcmp(&want, &second, sizeof want) != 0) {
        for (const auto& k : g_astConfigKeys) {
            const char* a = reinterpret_cast<const char*>(&want) + k.u32Offset;
            const char* b = reinterpret_cast<const char*>(&second) + k.u32Offset;
            if (memcmp(a, b, k.u32Width) == 0) continue;
            if (k.enKind == ConfigKind::Str)
                fprintf(stderr, "%s:%s saved \"%s\", loaded \"%s\"\n", k.pSection, k.pKey, a, b);
            else
                fprintf(stderr, "%s:%s differs\n", k.pSection, k.pKey);
        }
        dump(file);
        abort();
    }
    return 0;
}
