// Runs a shell command line from a test and gives its standard output, and
// its exit status when asked. Test thread only.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <string>

// Its output; *pStatus the exit status (-1 when it did not exit) when given.
inline std::string run_command(const std::string& cmd, int* pStatus = nullptr)
{
    std::string out;
    FILE* fp = popen(cmd.c_str(), "r");
    if (fp == nullptr) {
        if (pStatus != nullptr) *pStatus = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    const int st = pclose(fp);
    if (pStatus != nullptr) *pStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}
