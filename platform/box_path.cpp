// Box paths: checked, then (host build) placed under the box root.
#include "box_path.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

static std::mutex s_mutex;
static std::string s_root_override;

std::string box_root()
{
#ifdef BOX_TARGET
    return "";
#else
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (!s_root_override.empty()) return s_root_override;
    }
    const char* env = std::getenv("BOX_ROOT");
    return (env && *env) ? std::string(env) : std::string("./run/box");
#endif
}

void box_root_set(const std::string& root)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_root_override = root;
}

// Names reach here from the network (uploads, web commands): a relative path
// or a ".." component could leave the box's tree, so both are refused.
static bool path_ok(const std::string& path)
{
    if (path.empty() || path[0] != '/') return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

std::string box_path(const std::string& path)
{
    if (!path_ok(path)) {
        printf("box_path: refused path \"%s\"\n", path.c_str());
        return "";
    }
#ifdef BOX_TARGET
    return path;
#else
    std::string root = box_root();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root + path;
#endif
}
