// Parser of the Range header of a PLAY reply (npt, clock and smpte forms).
// Pure; safe from any thread.
#pragma once
#include <cstdint>

enum {
    RTSP_RANGE_SMPTE = 1,    // "smpte="
    RTSP_RANGE_SMPTE_30 = 2, // "smpte-30-drop="
    RTSP_RANGE_SMPTE_25 = 3, // "smpte-25="
    RTSP_RANGE_NPT = 4,      // "npt="
    RTSP_RANGE_CLOCK = 5,    // "clock="
};

enum {
    RTSP_RANGE_TIME_NORMAL = 1, // a time
    RTSP_RANGE_TIME_NOW = 2,    // "now"
    RTSP_RANGE_TIME_NOVALUE = 3, // none given
};

struct rtsp_header_range_t {
    int type;       // RTSP_RANGE_*
    int from_value; // RTSP_RANGE_TIME_* of the start
    int to_value;   // RTSP_RANGE_TIME_* of the end
    uint64_t from;  // ms (clock: since 1970-01-01 UTC)
    uint64_t to;    // ms
    uint64_t time;  // the "time=" parameter, ms since 1970-01-01 UTC; 0 when absent
};

// 0, or -1 for a value outside the grammar (minutes or seconds of 60 or more,
// numbers that overflow, clock dates that do not exist).
int rtsp_header_range(const char* value, rtsp_header_range_t* range);
