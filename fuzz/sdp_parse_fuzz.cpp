// Fuzz target: the session description parser, every accessor over what it
// built, and the rtpmap/fmtp readers over every attribute value.
#include "rtsplib/src/rtsp/source/sdp-a-fmtp.h"
#include "rtsplib/src/rtsp/source/sdp-a-rtpmap.h"
#include "rtsplib/src/rtsp/source/sdp.h"

#include <cstdlib>
#include <cstring>

namespace {

// Reads every byte of a view: ASan checks it stays inside the parser's copy.
void touch(std::string_view v)
{
    // Volatile, so the reads are not dropped as unused.
    volatile char sink = 0;
    for (char c : v) sink = static_cast<char>(sink ^ c);
    (void)sink;
}

// Hands each value to all three readers whatever the attribute's name, so a reader also meets text
// written for another one. What a reader fills in is looked at only when it returns 0.
int onattr(void*, std::string_view name, std::string_view value)
{
    touch(name);
    touch(value);
    int pt;
    unsigned rate;
    // One byte more than the longest text, for the terminator; the length checks below hold the
    // reader to that.
    char enc[SDP_RTPMAP_ENCODING_MAX + 1];
    char par[SDP_RTPMAP_PARAMS_MAX + 1];
    if (sdp_a_rtpmap(value, &pt, enc, &rate, par) == 0) {
        // A payload type has 7 bits in the RTP header, hence 0 to 127.
        if (pt < 0 || pt > 127 || strlen(enc) > SDP_RTPMAP_ENCODING_MAX || strlen(par) > SDP_RTPMAP_PARAMS_MAX)
            abort();
    }
    sdp_a_fmtp_h264_t h264;
    if (sdp_a_fmtp_h264(value, &pt, &h264) == 0 &&
        strlen(h264.sprop_parameter_sets) > SDP_A_FMTP_H264_SPROP_PARAMETER_SETS_MAX)
        abort();
    sdp_a_fmtp_mpeg4_t mpeg4;
    if (sdp_a_fmtp_mpeg4(value, &pt, &mpeg4) == 0 && strlen(mpeg4.config) > SDP_A_FMTP_MPEG4_CONFIG_MAX) abort();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input goes in with its length and without a terminator, so the parser may not read on to
    // a NUL.
    sdp_t* sdp = sdp_parse(reinterpret_cast<const char*>(data), size);
    if (!sdp) return 0;
    touch(sdp_session_get_name(sdp));
    touch(sdp_session_get_information(sdp));
    touch(sdp_uri_get(sdp));
    std::string_view o[6];
    sdp_origin_get(sdp, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]);
    for (auto& v : o) touch(v);
    // The loops run to the count itself, one index past the end: with two entries they ask for 0,
    // 1 and 2, and the last must be answered without a bad read.
    for (int i = 0; i <= sdp_email_count(sdp); i++) touch(sdp_email_get(sdp, i));
    for (int i = 0; i <= sdp_phone_count(sdp); i++) touch(sdp_phone_get(sdp, i));
    touch(sdp_connection_get_address(sdp));
    for (int i = 0; i <= sdp_bandwidth_count(sdp); i++) {
        touch(sdp_bandwidth_get_type(sdp, i));
        sdp_bandwidth_get_value(sdp, i);
    }
    sdp_version_get(sdp);
    sdp_timing_count(sdp);
    sdp_attribute_list(sdp, "", onattr, nullptr);
    sdp_attribute_find(sdp, "control");
    // Starts at -1 and ends at the count, so the media accessors get an index out of range on
    // either side.
    for (int m = -1; m <= sdp_media_count(sdp); m++) {
        touch(sdp_media_type(sdp, m));
        touch(sdp_media_proto(sdp, m));
        int port[2];
        sdp_media_port(sdp, m, port);
        int formats[3];
        const int n = sdp_media_formats(sdp, m, formats, 3);
        // Only an index that names a media must give a format count; outside the range a negative
        // answer is accepted.
        if (m >= 0 && m < sdp_media_count(sdp) && n < 0) abort();
        touch(sdp_media_get_connection_address(sdp, m));
        sdp_media_get_connection_addrtype(sdp, m);
        for (int b = 0; b <= sdp_media_bandwidth_count(sdp, m); b++) touch(sdp_media_bandwidth_get_type(sdp, m, b));
        sdp_media_attribute_list(sdp, m, "", onattr, nullptr);
        if (auto c = sdp_media_attribute_find(sdp, m, "control")) touch(*c);
        sdp_media_format_value(sdp_media_type(sdp, m));
    }
    // Comes last because the views touched above point into memory the parser owns.
    sdp_destroy(sdp);
    return 0;
}
