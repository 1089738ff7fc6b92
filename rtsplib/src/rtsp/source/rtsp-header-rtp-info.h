// Parser of one entry of the RTP-Info header of a PLAY reply (url, seq,
// rtptime). Pure; safe from any thread.
#pragma once
#include <cstdint>

enum { RTSP_RTP_INFO_URL_MAX = 255 };

struct rtsp_header_rtp_info_t {
    char url[RTSP_RTP_INFO_URL_MAX + 1];
    uint64_t seq;     // 0..65535
    uint64_t rtptime; // 0..4294967295
};

// Reads one entry; other parameters are skipped. 0, or -1 (with a printed
// line for a url longer than 255 characters) for a value that does not fit.
int rtsp_header_rtp_info(const char* value, rtsp_header_rtp_info_t* info);
