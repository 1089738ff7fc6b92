// Readers of the SDP "fmtp" attribute value for H.264, H.265 and MPEG-4 generic
// (AAC) payloads: which parameters were given, and their values. Pure; safe
// from any thread.
#pragma once
#include <cstdint>
#include <string_view>

enum {
    SDP_A_FMTP_H264_PROFILE_LEVEL_ID = 0x1,
    SDP_A_FMTP_H264_MAX_RECV_LEVEL = 0x2,
    SDP_A_FMTP_H264_MAX_MBPS = 0x4,
    SDP_A_FMTP_H264_MAX_SMBPS = 0x8,
    SDP_A_FMTP_H264_MAX_FS = 0x10,
    SDP_A_FMTP_H264_MAX_CPB = 0x20,
    SDP_A_FMTP_H264_MAX_DPB = 0x40,
    SDP_A_FMTP_H264_MAX_BR = 0x80,
    SDP_A_FMTP_H264_REDUNDANT_PIC_CAP = 0x100,
    SDP_A_FMTP_H264_SPROP_PARAMETER_SETS = 0x200,
    SDP_A_FMTP_H264_SPROP_LEVEL_PARAMETER_SETS = 0x400,
    SDP_A_FMTP_H264_USE_LEVEL_SRC_PARAMETER_SETS = 0x800,
    SDP_A_FMTP_H264_IN_BAND_PARAMETER_SETS = 0x1000,
    SDP_A_FMTP_H264_LEVEL_ASYMMETRY_ALLOWED = 0x2000,
    SDP_A_FMTP_H264_PACKETIZATION_MODE = 0x4000,
    SDP_A_FMTP_H264_SPROP_INTERLEAVING_DEPTH = 0x8000,
    SDP_A_FMTP_H264_SPROP_DEINT_BUF_REQ = 0x10000,
    SDP_A_FMTP_H264_DEINT_BUF_CAP = 0x20000,
    SDP_A_FMTP_H264_SPROP_INIT_BUF_TIME = 0x40000,
    SDP_A_FMTP_H264_SPROP_MAX_DON_DIFF = 0x80000,
    SDP_A_FMTP_H264_MAX_RCMD_NALU_SIZE = 0x100000,
    SDP_A_FMTP_H264_SAR_UNDERSTOOD = 0x200000,
    SDP_A_FMTP_H264_SAR_SUPPORTED = 0x400000,
};

enum {
    SDP_A_FMTP_H264_PROFILE_LEVEL_ID_MAX = 6,
    SDP_A_FMTP_H264_SPROP_PARAMETER_SETS_MAX = 511,
    SDP_A_FMTP_H264_SPROP_LEVEL_PARAMETER_SETS_MAX = 127,
    SDP_A_FMTP_H264_SPROP_INIT_BUF_TIME_MAX = 63,
};

struct sdp_a_fmtp_h264_t {
    uint32_t flags; // SDP_A_FMTP_H264_* of the parameters given
    char profile_level_id[SDP_A_FMTP_H264_PROFILE_LEVEL_ID_MAX + 1];
    uint32_t max_recv_level;
    uint32_t max_mbps;
    uint32_t max_smbps;
    uint32_t max_fs;
    uint32_t max_cpb;
    uint32_t max_dpb;
    uint32_t max_br;
    uint32_t redundant_pic_cap;
    char sprop_parameter_sets[SDP_A_FMTP_H264_SPROP_PARAMETER_SETS_MAX + 1];
    char sprop_level_parameter_sets[SDP_A_FMTP_H264_SPROP_LEVEL_PARAMETER_SETS_MAX + 1];
    uint32_t use_level_src_parameter_sets;
    uint32_t in_band_parameter_sets;
    uint32_t level_asymmetry_allowed;
    uint32_t packetization_mode;
    uint32_t sprop_interleaving_depth;
    uint32_t sprop_deint_buf_req;
    uint32_t deint_buf_cap;
    char sprop_init_buf_time[SDP_A_FMTP_H264_SPROP_INIT_BUF_TIME_MAX + 1];
    uint32_t sprop_max_don_diff;
    uint32_t max_rcmd_nalu_size;
    uint32_t sar_understood;
    uint32_t sar_supported;
};

// H.265: the parameter sets a server may give only here (Base64, comma
// lists); other parameters are skipped.
enum {
    SDP_A_FMTP_H265_SPROP_VPS = 0x1,
    SDP_A_FMTP_H265_SPROP_SPS = 0x2,
    SDP_A_FMTP_H265_SPROP_PPS = 0x4,
};

enum { SDP_A_FMTP_H265_SPROP_MAX = 511 };

struct sdp_a_fmtp_h265_t {
    uint32_t flags; // SDP_A_FMTP_H265_* of the parameters given
    char sprop_vps[SDP_A_FMTP_H265_SPROP_MAX + 1];
    char sprop_sps[SDP_A_FMTP_H265_SPROP_MAX + 1];
    char sprop_pps[SDP_A_FMTP_H265_SPROP_MAX + 1];
};

enum {
    SDP_A_FMTP_MPEG4_OBJECTTYPE = 0x1,
    SDP_A_FMTP_MPEG4_CONSTANTSIZE = 0x2,
    SDP_A_FMTP_MPEG4_CONSTANTDURATION = 0x4,
    SDP_A_FMTP_MPEG4_MAXDISPLACEMENT = 0x8,
    SDP_A_FMTP_MPEG4_DEINTERLEAVEBUFFERSIZE = 0x10,
    SDP_A_FMTP_MPEG4_SIZELENGTH = 0x20,
    SDP_A_FMTP_MPEG4_INDEXLENGTH = 0x40,
    SDP_A_FMTP_MPEG4_INDEXDELTALENGTH = 0x80,
    SDP_A_FMTP_MPEG4_CTSDELTALENGTH = 0x100,
    SDP_A_FMTP_MPEG4_DTSDELTALENGTH = 0x200,
    SDP_A_FMTP_MPEG4_RANDOMACCESSINDICATION = 0x400,
    SDP_A_FMTP_MPEG4_STREAMSTATEINDICATION = 0x800,
    SDP_A_FMTP_MPEG4_AUXILIARYDATASIZELENGTH = 0x1000,
    SDP_A_FMTP_MPEG4_PROFILE_LEVEL_ID = 0x2000,
    SDP_A_FMTP_MPEG4_CONFIG = 0x4000,
    SDP_A_FMTP_MPEG4_STREAMTYPE = 0x8000,
    SDP_A_FMTP_MPEG4_MODE = 0x10000,
};

enum {
    SDP_A_FMTP_MPEG4_MODE_OTHER = 0, // a mode this reader does not name
    SDP_A_FMTP_MPEG4_MODE_GENERIC = 1,
    SDP_A_FMTP_MPEG4_MODE_CELP_CBR = 2,
    SDP_A_FMTP_MPEG4_MODE_CELP_VBR = 3,
    SDP_A_FMTP_MPEG4_MODE_AAC_LBR = 4,
    SDP_A_FMTP_MPEG4_MODE_AAC_HBR = 5,
};

enum {
    SDP_A_FMTP_MPEG4_PROFILE_LEVEL_ID_MAX = 6,
    SDP_A_FMTP_MPEG4_CONFIG_MAX = 255,
};

struct sdp_a_fmtp_mpeg4_t {
    uint32_t flags; // SDP_A_FMTP_MPEG4_* of the parameters given
    uint32_t objectType;
    uint32_t constantSize;
    uint32_t constantDuration;
    uint32_t maxDisplacement;
    uint32_t deinterleaveBufferSize;
    uint32_t sizeLength;
    uint32_t indexLength;
    uint32_t indexDeltaLength;
    uint32_t CTSDeltaLength;
    uint32_t DTSDeltaLength;
    uint32_t randomAccessIndication;
    uint32_t streamStateIndication;
    uint32_t auxiliaryDataSizeLength;
    char profile_level_id[SDP_A_FMTP_MPEG4_PROFILE_LEVEL_ID_MAX + 1];
    char config[SDP_A_FMTP_MPEG4_CONFIG_MAX + 1];
    uint32_t streamType;
    int mode; // SDP_A_FMTP_MPEG4_MODE_*
};

// "<payload> name=value;name=value...": names compare case-insensitively;
// unknown names are skipped. 0, or -1 when the payload number or its space is
// missing, a pair has no '=', a number is not a decimal up to 4294967295, or a
// text does not fit its field (refused, never cut). `result` is written only
// on success.
int sdp_a_fmtp_h264(std::string_view value, int* payload, sdp_a_fmtp_h264_t* result);
int sdp_a_fmtp_h265(std::string_view value, int* payload, sdp_a_fmtp_h265_t* result);
int sdp_a_fmtp_mpeg4(std::string_view value, int* payload, sdp_a_fmtp_mpeg4_t* result);
