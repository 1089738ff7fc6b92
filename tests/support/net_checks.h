// What the box's interface changes look like to tests: the recorded lines of
// one address, mask and gateway apply, the command log with the loopback's
// own flags value left out, and the output of a command the test runs itself
// (ip(8) inside a namespace).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "platform/box_cmd.h"

// The lines of NetSetLocalIp, NetSetLocalNetMask and NetSetGateWay on "eth0",
// then the multicast route; "net: SIOCSIFFLAGS eth0" stands for the flags line.
inline std::vector<std::string> net_apply_lines(const std::string& ip, const std::string& mask, const std::string& net,
                                                const std::string& gw)
{
    return {"net: SIOCSIFADDR eth0 " + ip,
            "net: SIOCSIFFLAGS eth0",
            "net: SIOCSIFNETMASK eth0 " + mask,
            "net: SIOCDELRT eth0 dst 0.0.0.0 mask 0.0.0.0 gw 0.0.0.0 flags 0x23 metric 0",
            "net: SIOCDELRT eth0 dst " + net + " mask " + mask + " gw 0.0.0.0 flags 0x21 metric 0",
            "net: SIOCADDRT eth0 dst " + net + " mask " + mask + " gw 0.0.0.0 flags 0x21 metric 0",
            "net: SIOCADDRT eth0 dst 0.0.0.0 mask 0.0.0.0 gw " + gw + " flags 0x23 metric 0",
            "route add -net 224.0.0.0 netmask 224.0.0.0 eth0"};
}

// box_cmd_log() with each flags line cut to "net: SIOCSIFFLAGS eth0": the
// value carries the real loopback's flags.
inline std::vector<std::string> net_cmd_log()
{
    std::vector<std::string> v = box_cmd_log();
    for (std::string& l : v)
        if (l.rfind("net: SIOCSIFFLAGS eth0 ", 0) == 0) l = "net: SIOCSIFFLAGS eth0";
    return v;
}

// Everything `cmd` prints on its standard output.
inline std::string command_output(const std::string& cmd)
{
    std::string out;
    if (FILE* fp = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (fgets(buf, sizeof buf, fp)) out += buf;
        pclose(fp);
    }
    return out;
}
