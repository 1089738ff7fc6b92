// Readers of the SDP "fmtp" attribute value for H.264, H.265 and MPEG-4 generic
// (AAC) payloads: which parameters were given, and their values. Pure; safe
// from any thread.
#include "rtsplib/src/rtsp/source/sdp-a-fmtp.h"

#include <strings.h>

#include <cstddef>
#include <type_traits>

#include <cstring>

namespace {

using sv = std::string_view;

// Tells store() how to treat a value: parsed into a uint32_t, or copied as characters with a
// terminator.
enum Kind { NUMBER, TEXT };

// One table row, tying a parameter name to its flag bit and to a field given by byte offset.
// Because the field is reached through an offset and not a member name, one store() serves all
// three result structs.
struct Key {
    const char* name;
    uint32_t flag;
    Kind kind;
    size_t offset; // of the field inside the result
    // The terminator is not counted. NUMBER rows carry 0 here, and store() does not read it for
    // them.
    size_t max;    // characters of a text field
};

// Offset and text limit are both taken from the field itself, so resizing an array moves its limit
// too: profile_level_id has 7 bytes, which gives a max of 6. NUM must name a uint32_t field, since
// store() writes four bytes there, and TXT must name a char array, since sizeof a pointer would
// give a wrong limit.
#define NUM(T, name, flag, field) {name, flag, NUMBER, offsetof(T, field), 0}
#define TXT(T, name, flag, field) {name, flag, TEXT, offsetof(T, field), sizeof(T::field) - 1}

// Rows are searched from the top and the first matching name wins. Two spellings of one parameter
// share a flag and a field, so when a value holds both, the one that comes later in the text
// overwrites the earlier.
const Key kH264[] = {
    TXT(sdp_a_fmtp_h264_t, "profile-level-id", SDP_A_FMTP_H264_PROFILE_LEVEL_ID, profile_level_id),
    NUM(sdp_a_fmtp_h264_t, "max-recv-level", SDP_A_FMTP_H264_MAX_RECV_LEVEL, max_recv_level),
    NUM(sdp_a_fmtp_h264_t, "max-mbps", SDP_A_FMTP_H264_MAX_MBPS, max_mbps),
    NUM(sdp_a_fmtp_h264_t, "max-smbps", SDP_A_FMTP_H264_MAX_SMBPS, max_smbps),
    NUM(sdp_a_fmtp_h264_t, "max-fs", SDP_A_FMTP_H264_MAX_FS, max_fs),
    // Encoders write both spellings of the buffer sizes.
    NUM(sdp_a_fmtp_h264_t, "max-cpb", SDP_A_FMTP_H264_MAX_CPB, max_cpb),
    NUM(sdp_a_fmtp_h264_t, "max-cbp", SDP_A_FMTP_H264_MAX_CPB, max_cpb),
    NUM(sdp_a_fmtp_h264_t, "max-dpb", SDP_A_FMTP_H264_MAX_DPB, max_dpb),
    NUM(sdp_a_fmtp_h264_t, "max-dbp", SDP_A_FMTP_H264_MAX_DPB, max_dpb),
    NUM(sdp_a_fmtp_h264_t, "max-br", SDP_A_FMTP_H264_MAX_BR, max_br),
    NUM(sdp_a_fmtp_h264_t, "redundant-pic-cap", SDP_A_FMTP_H264_REDUNDANT_PIC_CAP, redundant_pic_cap),
    TXT(sdp_a_fmtp_h264_t, "sprop-parameter-sets", SDP_A_FMTP_H264_SPROP_PARAMETER_SETS, sprop_parameter_sets),
    TXT(sdp_a_fmtp_h264_t, "sprop-level-parameter-sets", SDP_A_FMTP_H264_SPROP_LEVEL_PARAMETER_SETS,
        sprop_level_parameter_sets),
    NUM(sdp_a_fmtp_h264_t, "use-level-src-parameter-sets", SDP_A_FMTP_H264_USE_LEVEL_SRC_PARAMETER_SETS,
        use_level_src_parameter_sets),
    NUM(sdp_a_fmtp_h264_t, "in-band-parameter-sets", SDP_A_FMTP_H264_IN_BAND_PARAMETER_SETS, in_band_parameter_sets),
    NUM(sdp_a_fmtp_h264_t, "level-asymmetry-allowed", SDP_A_FMTP_H264_LEVEL_ASYMMETRY_ALLOWED,
        level_asymmetry_allowed),
    NUM(sdp_a_fmtp_h264_t, "packetization-mode", SDP_A_FMTP_H264_PACKETIZATION_MODE, packetization_mode),
    NUM(sdp_a_fmtp_h264_t, "sprop-interleaving-depth", SDP_A_FMTP_H264_SPROP_INTERLEAVING_DEPTH,
        sprop_interleaving_depth),
    NUM(sdp_a_fmtp_h264_t, "sprop-deint-buf-req", SDP_A_FMTP_H264_SPROP_DEINT_BUF_REQ, sprop_deint_buf_req),
    NUM(sdp_a_fmtp_h264_t, "deint-buf-cap", SDP_A_FMTP_H264_DEINT_BUF_CAP, deint_buf_cap),
    TXT(sdp_a_fmtp_h264_t, "sprop-init-buf-time", SDP_A_FMTP_H264_SPROP_INIT_BUF_TIME, sprop_init_buf_time),
    NUM(sdp_a_fmtp_h264_t, "sprop-max-don-diff", SDP_A_FMTP_H264_SPROP_MAX_DON_DIFF, sprop_max_don_diff),
    NUM(sdp_a_fmtp_h264_t, "max-rcmd-nalu-size", SDP_A_FMTP_H264_MAX_RCMD_NALU_SIZE, max_rcmd_nalu_size),
    NUM(sdp_a_fmtp_h264_t, "sar-understood", SDP_A_FMTP_H264_SAR_UNDERSTOOD, sar_understood),
    NUM(sdp_a_fmtp_h264_t, "sar-supported", SDP_A_FMTP_H264_SAR_SUPPORTED, sar_supported),
};

const Key kH265[] = {
    TXT(sdp_a_fmtp_h265_t, "sprop-vps", SDP_A_FMTP_H265_SPROP_VPS, sprop_vps),
    TXT(sdp_a_fmtp_h265_t, "sprop-sps", SDP_A_FMTP_H265_SPROP_SPS, sprop_sps),
    TXT(sdp_a_fmtp_h265_t, "sprop-pps", SDP_A_FMTP_H265_SPROP_PPS, sprop_pps),
};

// "mode" has no row because its value is a word that becomes a code, which neither Kind covers;
// parseWith handles it separately.
const Key kMpeg4[] = {
    NUM(sdp_a_fmtp_mpeg4_t, "objectType", SDP_A_FMTP_MPEG4_OBJECTTYPE, objectType),
    NUM(sdp_a_fmtp_mpeg4_t, "constantSize", SDP_A_FMTP_MPEG4_CONSTANTSIZE, constantSize),
    NUM(sdp_a_fmtp_mpeg4_t, "constantDuration", SDP_A_FMTP_MPEG4_CONSTANTDURATION, constantDuration),
    NUM(sdp_a_fmtp_mpeg4_t, "maxDisplacement", SDP_A_FMTP_MPEG4_MAXDISPLACEMENT, maxDisplacement),
    NUM(sdp_a_fmtp_mpeg4_t, "de-interleaveBufferSize", SDP_A_FMTP_MPEG4_DEINTERLEAVEBUFFERSIZE,
        deinterleaveBufferSize),
    NUM(sdp_a_fmtp_mpeg4_t, "deinterleaveBufferSize", SDP_A_FMTP_MPEG4_DEINTERLEAVEBUFFERSIZE,
        deinterleaveBufferSize),
    NUM(sdp_a_fmtp_mpeg4_t, "sizeLength", SDP_A_FMTP_MPEG4_SIZELENGTH, sizeLength),
    NUM(sdp_a_fmtp_mpeg4_t, "indexLength", SDP_A_FMTP_MPEG4_INDEXLENGTH, indexLength),
    NUM(sdp_a_fmtp_mpeg4_t, "indexDeltaLength", SDP_A_FMTP_MPEG4_INDEXDELTALENGTH, indexDeltaLength),
    NUM(sdp_a_fmtp_mpeg4_t, "CTSDeltaLength", SDP_A_FMTP_MPEG4_CTSDELTALENGTH, CTSDeltaLength),
    NUM(sdp_a_fmtp_mpeg4_t, "DTSDeltaLength", SDP_A_FMTP_MPEG4_DTSDELTALENGTH, DTSDeltaLength),
    NUM(sdp_a_fmtp_mpeg4_t, "randomAccessIndication", SDP_A_FMTP_MPEG4_RANDOMACCESSINDICATION,
        randomAccessIndication),
    NUM(sdp_a_fmtp_mpeg4_t, "streamStateIndication", SDP_A_FMTP_MPEG4_STREAMSTATEINDICATION, streamStateIndication),
    NUM(sdp_a_fmtp_mpeg4_t, "auxiliaryDataSizeLength", SDP_A_FMTP_MPEG4_AUXILIARYDATASIZELENGTH,
        auxiliaryDataSizeLength),
    TXT(sdp_a_fmtp_mpeg4_t, "profile-level-id", SDP_A_FMTP_MPEG4_PROFILE_LEVEL_ID, profile_level_id),
    TXT(sdp_a_fmtp_mpeg4_t, "config", SDP_A_FMTP_MPEG4_CONFIG, config),
    NUM(sdp_a_fmtp_mpeg4_t, "streamType", SDP_A_FMTP_MPEG4_STREAMTYPE, streamType),
};

#undef NUM
#undef TXT

// The result is a view into the same characters, and blank-only input gives an empty view. Only
// spaces and tabs go; a CR or LF would stay in the value.
sv trim(sv v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

// Sizes are compared first, so a mere prefix such as "max" does not match "max-br". The
// length-bound compare is needed because the view has no terminator of its own.
bool sameName(sv a, const char* b) { return strlen(b) == a.size() && strncasecmp(a.data(), b, a.size()) == 0; }

// Accepts decimal digits only, so a sign, a blank or an empty value is refused. `*out` is written
// only on success.
bool readU32(sv v, uint32_t* out)
{
    if (v.empty()) return false;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit so that n cannot wrap: before the check it is at most
        // 4294967295 * 10 + 9, which fits easily in 64 bits.
        if (n > UINT32_MAX) return false;
    }
    *out = static_cast<uint32_t>(n);
    return true;
}

// Stores one known pair; false when its value does not fit.
bool store(const Key& k, sv value, unsigned char* base, uint32_t* flags)
{
    if (k.kind == NUMBER) {
        uint32_t n;
        if (!readU32(value, &n)) return false;
        // The target is known only as raw bytes at an offset, so the number is copied in bytewise
        // and not assigned through a cast pointer.
        memcpy(base + k.offset, &n, sizeof n);
    } else {
        if (value.size() > k.max) return false;
        // An empty view may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (!value.empty()) memcpy(base + k.offset, value.data(), value.size());
        // With value.size() equal to max the terminator lands on the last byte of the array. It
        // also ends the text correctly when a repeated parameter brings a shorter value than
        // before.
        base[k.offset + value.size()] = '\0';
    }
    *flags |= k.flag;
    // Reached only after the field was written, so a set flag means that its field holds a given
    // value.
    return true;
}

// Walks "<payload> pairs" and calls `onpair` for each name=value.
template <typename OnPair>
bool walk(sv value, int* payload, OnPair onpair)
{
    // The payload number comes first, then the rest is cut at each ';'. A false from `onpair` ends
    // the walk and fails the whole value, and `payload` is written only at the end.
    size_t i = 0;
    int pt = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
        pt = pt * 10 + (value[i] - '0');
        // Testing per digit keeps pt small, so a long run of digits cannot overflow the int: "128"
        // stops at 12 * 10 + 8.
        if (pt > 127) return false;
        i++;
    }
    // At least one digit and a space right after the number are required. "96" is refused, while
    // "96 " passes with no pairs at all.
    if (i == 0 || i >= value.size() || value[i] != ' ') return false;
    sv rest = value.substr(i + 1);
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        const sv pair = trim(rest.substr(0, semi));
        // Without a further ';' the rest becomes empty, which ends the loop after this last pair.
        rest = semi == sv::npos ? sv() : rest.substr(semi + 1);
        if (pair.empty()) continue; // "a=b;" or ";;"
        // Only the first '=' splits, so Base64 padding stays in the value: "sprop-vps=QAE=" gives
        // "QAE=".
        const size_t eq = pair.find('=');
        if (eq == sv::npos) return false;
        if (!onpair(trim(pair.substr(0, eq)), trim(pair.substr(eq + 1)))) return false;
    }
    if (payload) *payload = pt;
    return true;
}

// Shared body of the three public readers. It fills a zeroed local result, so parameters not given
// read as 0 or empty text, and a failure halfway leaves the caller's structure untouched. T must
// stay plain data with a `flags` member, because store() writes into it as raw bytes.
template <typename T, size_t N>
int parseWith(sv value, int* payload, T* result, const Key (&keys)[N])
{
    T r{};
    unsigned char* base = reinterpret_cast<unsigned char*>(&r);
    int pt = 0;
    const bool ok = walk(value, &pt, [&](sv name, sv v) {
        for (const Key& k : keys)
            if (sameName(name, k.name)) return store(k, v, base, &r.flags);
        // Decided at compile time: the H.264 and H.265 results have no `mode` member, so this
        // block must not be compiled for them.
        if constexpr (std::is_same<T, sdp_a_fmtp_mpeg4_t>::value) {
            if (sameName(name, "mode")) {
                static const char* const modes[] = {"generic", "CELP-cbr", "CELP-vbr", "AAC-lbr", "AAC-hbr"};
                // Set first, so an unlisted mode ends as OTHER with its flag still set, and a
                // repeated "mode" does not keep the earlier code.
                r.mode = SDP_A_FMTP_MPEG4_MODE_OTHER;
                // The code is the position plus one, so the order of `modes` must follow
                // SDP_A_FMTP_MPEG4_MODE_*: "AAC-hbr" at index 4 gives 5.
                for (int m = 0; m < 5; m++)
                    if (sameName(v, modes[m])) r.mode = m + 1;
                r.flags |= SDP_A_FMTP_MPEG4_MODE;
            }
        }
        return true; // other names are skipped
    });
    if (!ok) return -1;
    if (payload) *payload = pt;
    if (result) *result = r;
    return 0;
}

} // namespace

// For example "96 packetization-mode=1;profile-level-id=42e01f" gives payload 96,
// packetization_mode 1 and flags 0x4001.
int sdp_a_fmtp_h264(sv value, int* payload, sdp_a_fmtp_h264_t* result)
{
    return parseWith(value, payload, result, kH264);
}

int sdp_a_fmtp_h265(sv value, int* payload, sdp_a_fmtp_h265_t* result)
{
    return parseWith(value, payload, result, kH265);
}

// For example "97 streamtype=5; mode=AAC-hbr; sizelength=13; indexlength=3" gives streamType 5,
// mode 5, sizeLength 13, indexLength 3 and flags 0x18060.
int sdp_a_fmtp_mpeg4(sv value, int* payload, sdp_a_fmtp_mpeg4_t* result)
{
    return parseWith(value, payload, result, kMpeg4);
}
