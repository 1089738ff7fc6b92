// The stand-in's call log as a string of letters, for tests that check the
// order of calls at a glance.
#pragma once

#include "platform/media_standin.h"

#include <map>
#include <string>

// One letter per call named in `letters`, in log order.
inline std::string standin_trace(const std::map<std::string, char>& letters)
{
    std::string out;
    for (const StandinCall& c : standin_calls()) {
        auto it = letters.find(c.name);
        if (it != letters.end()) out += it->second;
    }
    return out;
}
