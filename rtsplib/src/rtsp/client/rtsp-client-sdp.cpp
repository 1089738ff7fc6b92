// Media of the session from the DESCRIBE reply's description: formats of
// each media, the aggregate and media URIs, which media to set up, and the
// glue's transport request for each. Used only by the stream connection thread.
#include "rtsplib/src/rtsp/client/rtsp-client-internal.h"
#include "rtsplib/src/rtsp/source/sdp-a-fmtp.h"
#include "rtsplib/src/rtsp/source/sdp-a-rtpmap.h"
#include "rtsplib/src/rtsp/source/sdp.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

// Sizes are compared first because `a` need not be terminated; after that strncasecmp stays within
// both texts.
bool same(std::string_view a, const char* b) { return strlen(b) == a.size() && strncasecmp(a.data(), b, a.size()) == 0; }

// An absent, empty or "*" control names the aggregate itself.
bool namesAggregate(std::optional<std::string_view> control)
{
    return !control || control->empty() || *control == "*";
}

// A code outside both groups gives 0, which rtsp_client_select_media passes over.
int kindOf(int code)
{
    switch (code) {
    case RTSP_PAYLOAD_H264:
    case RTSP_PAYLOAD_H265: return RTSP_MEDIA_VIDEO;
    case RTSP_PAYLOAD_PCMU:
    case RTSP_PAYLOAD_PCMA:
    case RTSP_PAYLOAD_G726_32:
    case RTSP_PAYLOAD_WAV:
    case RTSP_PAYLOAD_MPEG4_GENERIC: return RTSP_MEDIA_AUDIO;
    default: return 0;
    }
}

// Null when the payload number is not among those read from the media line, so attributes of a
// format beyond RTSP_MEDIA_FORMATS are dropped.
rtsp_media_format_t* formatOf(rtsp_media_t* m, int payload)
{
    for (int i = 0; i < m->format_count; i++)
        if (m->formats[i].payload == payload) return &m->formats[i];
    return nullptr;
}

// One attribute of a media: rtpmap and fmtp fill its formats. A value that
// does not parse only leaves its format without it.
int onattr(void* param, std::string_view name, std::string_view value)
{
    // The record that rtsp_client_sdp passes along with this callback, with its payload numbers
    // already filled in.
    rtsp_media_t* m = static_cast<rtsp_media_t*>(param);
    if (name == "rtpmap") {
        int pt;
        unsigned rate;
        char enc[SDP_RTPMAP_ENCODING_MAX + 1];
        char par[SDP_RTPMAP_PARAMS_MAX + 1];
        if (sdp_a_rtpmap(value, &pt, enc, &rate, par) != 0) return 0;
        if (rtsp_media_format_t* f = formatOf(m, pt)) {
            f->rate = rate;
            f->encoding = enc;
        }
    } else if (name == "fmtp") {
        // The payload number comes first; the format tells which reader applies.
        int pt = 0;
        // At most three digits are read, so pt stays at or below 999 and cannot overflow. With no
        // digit at all i remains 0 and the attribute is ignored.
        size_t i = 0;
        while (i < value.size() && i < 3 && value[i] >= '0' && value[i] <= '9') pt = pt * 10 + (value[i++] - '0');
        rtsp_media_format_t* f = i ? formatOf(m, pt) : nullptr;
        if (!f) return 0;
        // The encoding comes from the rtpmap attribute, so a reader is chosen only for an fmtp
        // that follows its rtpmap.
        if (same(f->encoding, "H264")) {
            sdp_a_fmtp_h264_t h264;
            if (sdp_a_fmtp_h264(value, &pt, &h264) == 0 && (h264.flags & SDP_A_FMTP_H264_SPROP_PARAMETER_SETS))
                f->sprop = h264.sprop_parameter_sets;
        } else if (same(f->encoding, "H265")) {
            sdp_a_fmtp_h265_t h265;
            if (sdp_a_fmtp_h265(value, &pt, &h265) == 0) {
                f->vps = h265.sprop_vps;
                f->sps = h265.sprop_sps;
                f->pps = h265.sprop_pps;
            }
        } else if (same(f->encoding, "mpeg4-generic")) {
            // Read for its checks only: nothing of it is kept.
            sdp_a_fmtp_mpeg4_t mpeg4;
            (void)sdp_a_fmtp_mpeg4(value, &pt, &mpeg4);
        }
    }
    return 0;
}

} // namespace

bool rtsp_uri_is_absolute(std::string_view uri)
{
    const size_t colon = uri.find(':');
    return colon != std::string_view::npos && colon < uri.find('/');
}

int rtsp_uri_join(std::string_view base, std::string_view path, std::string* out)
{
    while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.remove_suffix(1);
    while (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
    if (base.size() + 1 + path.size() > RTSP_CLIENT_URI_MAX) return -1;
    out->assign(base);
    out->push_back('/');
    out->append(path);
    return 0;
}

int rtsp_client_aggregate_uri(std::string_view content_base, std::string_view content_location,
                              std::string_view url, std::optional<std::string_view> control, std::string* out)
{
    // Empty here means that the first nonempty base becomes the aggregate URI unchanged.
    std::string uri = namesAggregate(control) ? std::string() : std::string(*control);
    for (std::string_view base : {content_base, content_location, url}) {
        if (rtsp_uri_is_absolute(uri) || base.empty()) continue;
        if (uri.empty()) {
            uri.assign(base);
        } else {
            // A separate string is needed: rtsp_uri_join overwrites its output first, and `uri` is
            // still being read as the path.
            std::string joined;
            if (rtsp_uri_join(base, uri, &joined) != 0) return -1;
            uri = joined;
        }
    }
    // Covers a URI taken whole from the control or from one base, which never went through the
    // length check in rtsp_uri_join.
    if (uri.size() > RTSP_CLIENT_URI_MAX) return -1;
    *out = uri;
    return 0;
}

int rtsp_client_media_uri(std::string_view aggregate, std::optional<std::string_view> control, std::string* out)
{
    if (namesAggregate(control)) {
        if (aggregate.size() > RTSP_CLIENT_URI_MAX) return -1;
        out->assign(aggregate);
        return 0;
    }
    // An absolute control replaces the aggregate URI instead of extending it.
    if (rtsp_uri_is_absolute(*control)) {
        if (control->size() > RTSP_CLIENT_URI_MAX) return -1;
        out->assign(*control);
        return 0;
    }
    return rtsp_uri_join(aggregate, *control, out);
}

std::vector<int> rtsp_client_select_media(const std::vector<int>& kinds)
{
    // Example: video, audio, video gives last 2, firstVideo 0 and firstAudio 1, so the result is
    // {2, 1}. Video then audio gives {1, 0}.
    int last = -1, firstVideo = -1, firstAudio = -1;
    for (size_t i = 0; i < kinds.size(); i++) {
        if (kinds[i] == RTSP_MEDIA_VIDEO && firstVideo < 0) firstVideo = static_cast<int>(i);
        if (kinds[i] == RTSP_MEDIA_AUDIO && firstAudio < 0) firstAudio = static_cast<int>(i);
        if (kinds[i] == RTSP_MEDIA_VIDEO || kinds[i] == RTSP_MEDIA_AUDIO) last = static_cast<int>(i);
    }
    // With audio alone the first one is taken, not the last. Past this line a video exists, so
    // `last` is a valid index.
    if (firstVideo < 0) return firstAudio < 0 ? std::vector<int>{} : std::vector<int>{firstAudio};
    // The last recognised media, then the first recognised one of the other kind.
    const int other = kinds[static_cast<size_t>(last)] == RTSP_MEDIA_VIDEO ? firstAudio : firstVideo;
    if (other < 0) return {last};
    return {last, other};
}

int rtsp_client_payload_code(std::string_view encoding)
{
    static const struct {
        const char* name;
        int code;
    } kCodes[] = {{"H264", RTSP_PAYLOAD_H264},   {"H265", RTSP_PAYLOAD_H265},       {"PCMU", RTSP_PAYLOAD_PCMU},
                  {"PCMA", RTSP_PAYLOAD_PCMA},   {"G726-32", RTSP_PAYLOAD_G726_32}, {"WAV", RTSP_PAYLOAD_WAV},
                  {"MPEG4-GENERIC", RTSP_PAYLOAD_MPEG4_GENERIC}};
    for (const auto& c : kCodes)
        if (same(encoding, c.name)) return c.code;
    return -1;
}

int rtsp_client_sdp(rtsp_client_t* rtsp, const sdp_t* sdp)
{
    const std::optional<std::string_view> control = sdp_attribute_find(sdp, "control");
    // A "*" sets this too, although it adds nothing to the aggregate URI.
    rtsp->aggregate = control && !control->empty() ? 1 : 0;
    if (rtsp_client_aggregate_uri(rtsp->content_base, rtsp->content_location, rtsp->url, control,
                                  &rtsp->aggregate_uri) != 0) {
        printf("aggregate uri too long\n");
        return -1;
    }

    // Sized once and not grown afterwards, so the pointer to a record handed to onattr stays
    // valid.
    std::vector<rtsp_media_t> all(static_cast<size_t>(sdp_media_count(sdp)));
    std::vector<int> kinds(all.size(), 0);
    for (size_t i = 0; i < all.size(); i++) {
        rtsp_media_t& m = all[i];
        const int idx = static_cast<int>(i);
        int payloads[RTSP_MEDIA_FORMATS];
        const int n = sdp_media_formats(sdp, idx, payloads, RTSP_MEDIA_FORMATS);
        // Clamped at both ends, because the count limits the reads of `payloads` and `formats`
        // below.
        m.format_count = n < RTSP_MEDIA_FORMATS ? (n < 0 ? 0 : n) : RTSP_MEDIA_FORMATS;
        for (int f = 0; f < m.format_count; f++) m.formats[f].payload = payloads[f];
        // Must come after the payload numbers are stored, since onattr finds a format by its
        // number.
        sdp_media_attribute_list(sdp, idx, "", onattr, &m);
        for (int f = 0; f < m.format_count; f++) {
            const int code = rtsp_client_payload_code(m.formats[f].encoding);
            // A format that got no rtpmap still has an empty encoding and is skipped here.
            if (code < 0) continue;
            // Later formats overwrite earlier ones: H264 followed by PCMU in one media makes it an
            // audio media with format 1.
            m.code = code;
            m.kind = kindOf(code);
            m.format = f;
        }
        kinds[i] = m.kind;
    }

    std::vector<rtsp_media_t> kept;
    for (int i : rtsp_client_select_media(kinds)) {
        // The choice holds description indexes, so `i` also finds this media's control in the
        // description.
        rtsp_media_t m = all[static_cast<size_t>(i)];
        if (rtsp_client_media_uri(rtsp->aggregate_uri, sdp_media_attribute_find(sdp, i, "control"), &m.uri) != 0) {
            printf("media uri too long\n");
            return -1;
        }
        kept.push_back(m);
    }
    if (kept.empty()) {
        printf("no supported media\n");
        return -1;
    }

    for (size_t i = 0; i < kept.size(); i++) {
        RtspTransportRequest& req = kept[i].request;
        req = RtspTransportRequest{};
        if (rtsp->handler.rtpport) {
            // The number given is the place in SETUP order, counted from 1, not the index in the
            // description. A nonzero result is passed up unchanged and ends the DESCRIBE step.
            const int r = rtsp->handler.rtpport(rtsp->param, static_cast<int>(i + 1), &req);
            if (r != 0) return r;
        }
        // Multicast is accepted with transport 1 alone; unicast may also use 2, which setup()
        // turns into interleaved TCP.
        const bool ok = req.multicast ? req.transport == 1 : (req.transport == 1 || req.transport == 2);
        if (!ok) {
            printf("Not supported!m\n");
            return -1;
        }
    }
    // The session takes the media only after all checks have passed, and the status changes with
    // it because setupOnreply accepts replies in RTSP_SETUP alone.
    rtsp->media = std::move(kept);
    rtsp->status = RTSP_SETUP;
    rtsp->progress = 0;
    return 0;
}
