// Benchmark of the settings store (not a test): an app.ini with N extra keys
// (a person's or a tool's, in a few sections of their own and in the table's
// sections) is loaded at start-up, read into the record and saved whole, as
// the box does; one line per size with the CPU times and how the time per
// key grows from size to size (near 1 where the work is linear in the size).
#include "app/Config.h"
#include "platform/box_path.h"

#include <sys/stat.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// CPU time of the process (ms): what the work costs, not how busy the
// machine is or how long the disk takes to sync.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void writeIni(const std::string& path, int keys)
{
    std::ofstream out(path);
    out << "[devattr]\ndevicename = box\n";
    for (int i = 0; i < keys / 4; i++) out << "note" << i << " = table section " << i << "\n";
    for (int s = 0; s < 3; s++) {
        out << "[extra" << s << "]\n";
        for (int i = 0; i < keys / 4; i++) out << "key" << i << " = value " << i << " ; comment\n";
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes{25000, 100000, 300000};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; i++) sizes.push_back(atoi(argv[i]));
    }
    char dir[] = "/tmp/ini_load.XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    setenv("BOX_ROOT", dir, 1);
    for (const char* sub : {"/etc", "/tmp"}) mkdir((std::string(dir) + sub).c_str(), 0755);
    double lastPerKey = 0;
    bool linear = true;
    for (int keys : sizes) {
        writeIni(box_path("/etc/app.ini"), keys);
        const double t0 = cpuMs();
        if (Config_init("/etc/app.ini", "00:11:22:33:44:55") != 0) return 1;
        ConfigAttr c{};
        Config_get(&c, "00:11:22:33:44:55");
        const double load = cpuMs() - t0;
        const double t1 = cpuMs();
        if (Config_set(&c) != 0) return 1;
        const double save = cpuMs() - t1;
        Config_deinit();
        const double perKey = (load + save) / keys;
        const double growth = lastPerKey > 0 ? perKey / lastPerKey : 1;
        if (growth > 1.5) linear = false;
        printf("ini_load keys=%d cpu load=%.0fms save=%.0fms per_key=%.2fus growth=%.2f\n", keys, load, save,
               perKey * 1000, growth);
        lastPerKey = perKey;
    }
    printf("ini_load | %s\n", linear ? "PASS" : "FAIL (time per key grows with the size)");
    system((std::string("rm -rf ") + dir).c_str());
    return linear ? 0 : 1;
}
