// Reader of the SDP "rtpmap" attribute value: payload number, encoding name,
// clock rate and encoding parameters. Pure; safe from any thread.
#pragma once
#include <cstddef>
#include <string_view>

enum {
    SDP_RTPMAP_ENCODING_MAX = 31, // characters of an encoding name
    SDP_RTPMAP_PARAMS_MAX = 63,   // characters of the encoding parameters
};

// "96 H264/90000" or "97 MPEG4-GENERIC/48000/2". 0, or -1 when the value does
// not follow that form, a number is out of range (payload 0..127, rate up to
// 4294967295) or a text does not fit its field (it is refused, never cut).
int sdp_a_rtpmap(std::string_view value, int* payload, char encoding[SDP_RTPMAP_ENCODING_MAX + 1],
                 unsigned* rate, char parameters[SDP_RTPMAP_PARAMS_MAX + 1]);
