// Session description parser and the rtpmap/fmtp readers: a real encoder's
// description, line forms, lists beyond the common sizes, and refusals.
#include "rtsplib/src/rtsp/source/sdp-a-fmtp.h"
#include "rtsplib/src/rtsp/source/sdp-a-rtpmap.h"
#include "rtsplib/src/rtsp/source/sdp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Feeds literal text to the session description parser and to the readers of single attribute
// values, and compares what comes back with known fields. A parsed description is a handle from
// sdp_parse; it is owned by a unique_ptr whose deleter calls sdp_destroy, and the getters borrow
// the raw pointer, so the owner stays in scope for the whole test. The rtpmap and fmtp tests need
// no handle: they pass the value after "a=rtpmap:" or "a=fmtp:" straight to a reader that fills
// the caller's variables. No test depends on another one having run.
struct SdpDeleter {
    void operator()(sdp_t* s) const { sdp_destroy(s); }
};
using Sdp = std::unique_ptr<sdp_t, SdpDeleter>;

// Passes the length explicitly, unlike LineFormsAndEnds, which hands over a plain C string. A
// refused text gives a null pointer, which unique_ptr never passes to the deleter.
Sdp parse(const std::string& text) { return Sdp(sdp_parse(text.data(), text.size())); }

// The expected counts below depend on the order of these lines: an attribute before the first m=
// belongs to the session, a later one to the media above it. The video has its own c= and b=, the
// audio has neither, so both the override and the fallback are covered.
const char kEncoder[] =
    "v=0\r\n"
    "o=- 1188340656180883 1 IN IP4 192.0.2.10\r\n"
    "s=Session streamed by the encoder\r\n"
    "i=main\r\n"
    "e=ops@example.com\r\n"
    "p=+1 555 0100\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "b=AS:5000\r\n"
    "t=0 0\r\n"
    "r=604800 3600 0 90000\r\n"
    "a=tool:encoder\r\n"
    "a=type:broadcast\r\n"
    "a=control:*\r\n"
    "a=range:npt=0-\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "c=IN IP6 ff15::1\r\n"
    "b=AS:4000\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;profile-level-id=64001F;sprop-parameter-sets=Z2QAH6zZQFAFuhAAAAMAEAAAAwPI8YMZYA==,aOvjyyLA\r\n"
    "a=control:trackID=1\r\n"
    "m=audio 5004/2 RTP/AVP 97\r\n"
    "a=rtpmap:97 MPEG4-GENERIC/48000/2\r\n"
    "a=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1190;sizeLength=13;indexLength=3;indexDeltaLength=3\r\n"
    "a=control:trackID=2\r\n"
    "a=recvonly\r\n";

// List callback; param must point to a vector of strings. Joining name and value with '=' lets one
// string comparison check both.
int collect(void* param, std::string_view name, std::string_view value)
{
    static_cast<std::vector<std::string>*>(param)->push_back(std::string(name) + "=" + std::string(value));
    return 0;
}

} // namespace

TEST(Sdp, EncoderDescriptionSessionAndMediaFields)
{
    Sdp sdp = parse(kEncoder);
    ASSERT_TRUE(sdp);
    EXPECT_EQ(0, sdp_version_get(sdp.get()));
    std::string_view user, sess, ver, net, at, addr;
    ASSERT_EQ(0, sdp_origin_get(sdp.get(), &user, &sess, &ver, &net, &at, &addr));
    EXPECT_EQ("-", user);
    EXPECT_EQ("1188340656180883", sess);
    EXPECT_EQ("192.0.2.10", addr);
    EXPECT_EQ(SDP_NETWORK_IN, sdp_origin_get_network(sdp.get()));
    EXPECT_EQ(SDP_ADDRESS_IP4, sdp_origin_get_addrtype(sdp.get()));
    EXPECT_EQ("Session streamed by the encoder", sdp_session_get_name(sdp.get()));
    EXPECT_EQ("main", sdp_session_get_information(sdp.get()));
    EXPECT_EQ(1, sdp_email_count(sdp.get()));
    EXPECT_EQ("+1 555 0100", sdp_phone_get(sdp.get(), 0));
    EXPECT_EQ("0.0.0.0", sdp_connection_get_address(sdp.get()));
    EXPECT_EQ("AS", sdp_bandwidth_get_type(sdp.get(), 0));
    EXPECT_EQ(5000, sdp_bandwidth_get_value(sdp.get(), 0));
    EXPECT_EQ(1, sdp_timing_count(sdp.get()));
    // Only tool, type, control and range count here; the seven attributes below the m= lines
    // belong to their media.
    EXPECT_EQ(4, sdp_attribute_count(sdp.get()));
    EXPECT_EQ("*", sdp_attribute_find(sdp.get(), "control").value());
    // A missing attribute gives an empty result, which differs from one present without a value,
    // such as recvonly below, whose value is the empty string.
    EXPECT_FALSE(sdp_attribute_find(sdp.get(), "nothing"));

    ASSERT_EQ(2, sdp_media_count(sdp.get()));
    EXPECT_EQ(SDP_M_MEDIA_VIDEO, sdp_media_format_value(sdp_media_type(sdp.get(), 0)));
    EXPECT_EQ("RTP/AVP", sdp_media_proto(sdp.get(), 0));
    int port[2] = {-1, -1};
    // The return value tells how many numbers the port field holds: "0" gives one, "5004/2" gives
    // two, the port and then the count behind the slash.
    EXPECT_EQ(1, sdp_media_port(sdp.get(), 0, port));
    EXPECT_EQ(0, port[0]);
    EXPECT_EQ(2, sdp_media_port(sdp.get(), 1, port));
    EXPECT_EQ(5004, port[0]);
    EXPECT_EQ(2, port[1]);
    int fmt[3] = {};
    EXPECT_EQ(1, sdp_media_formats(sdp.get(), 1, fmt, 3));
    EXPECT_EQ(97, fmt[0]);
    // The media's own connection wins; without one the session's applies.
    EXPECT_EQ("ff15::1", sdp_media_get_connection_address(sdp.get(), 0));
    EXPECT_EQ(SDP_ADDRESS_IP6, sdp_media_get_connection_addrtype(sdp.get(), 0));
    EXPECT_EQ("0.0.0.0", sdp_media_get_connection_address(sdp.get(), 1));
    EXPECT_EQ(4000, sdp_media_bandwidth_get_value(sdp.get(), 0, 0));
    // Three control attributes exist in the text; index 1 must find the audio's own, not the
    // session's "*" or the video's trackID=1.
    EXPECT_EQ("trackID=2", sdp_media_attribute_find(sdp.get(), 1, "control").value());
    EXPECT_EQ("", sdp_media_attribute_find(sdp.get(), 1, "recvonly").value());

    std::vector<std::string> all, rtpmaps;
    // An empty name lists every attribute of the media (rtpmap, fmtp and control for the video),
    // while a given name keeps only the matching ones.
    EXPECT_EQ(0, sdp_media_attribute_list(sdp.get(), 0, "", collect, &all));
    EXPECT_EQ(3u, all.size());
    EXPECT_EQ(0, sdp_media_attribute_list(sdp.get(), 1, "rtpmap", collect, &rtpmaps));
    EXPECT_EQ(std::vector<std::string>{"rtpmap=97 MPEG4-GENERIC/48000/2"}, rtpmaps);

    // Out of range asks give empty answers, never a crash.
    EXPECT_EQ(-1, sdp_media_formats(sdp.get(), 2, fmt, 3));
    EXPECT_EQ("", sdp_media_type(sdp.get(), -1));
    EXPECT_EQ("", sdp_email_get(sdp.get(), 5));
    // Four session attributes take indexes 0 to 3, so 4 is the first one beyond the end.
    EXPECT_EQ(-1, sdp_attribute_get(sdp.get(), 4, nullptr, nullptr));
}

TEST(Sdp, LineFormsAndEnds)
{
    struct Case {
        const char* text;
        bool ok;
        int media; // media count when ok
    } cases[] = {
        {"v=0\r\ns=x\r\nm=video 0 RTP/AVP 96", true, 1},         // no final line break
        {"v=0\ns=x\nm=video 0 RTP/AVP 96\n", true, 1},           // bare LF
        {" v = 0\r\n\ts =x\r\n", true, 0},                          // blanks around letter and '='
        {"v=0\r\n\r\nm=video 0 RTP/AVP 96\r\n", true, 0},         // a blank line ends it
        {"v=0\r\nx=unknown\r\nd=other\r\nm=audio 0 RTP/AVP 0\r\n", true, 1}, // unknown letters skipped
        {"v=0\r\nr=1 2 3\r\nt=0 0\r\n", true, 0},                 // r= before t= skipped
        {"v=0\r\no=bad origin\r\n", true, 0},                     // malformed o= skipped
        {"", true, 0},
        {"v=0\r\nm=video 0 RTP/AVP 96\r\0m=audio 0 RTP/AVP 0\r\n", false, 0}, // CR then NUL
        {"v0\r\n", false, 0},
        {"V=0\r\n", false, 0},
        {"v=0\rs=x\r\n", false, 0},
        {"m=video RTP/AVP 96\r\n", false, 0},
        {"m=video 0/x RTP/AVP 96\r\n", false, 0},
    };
    for (const Case& c : cases) {
        // Without a length the text ends at its first NUL. The row with "\r\0" therefore reaches
        // the parser ending in a lone CR, and its m=audio part is never seen.
        Sdp sdp(sdp_parse(c.text));
        EXPECT_EQ(c.ok, sdp != nullptr) << c.text;
        if (sdp) {
            EXPECT_EQ(c.media, sdp_media_count(sdp.get())) << c.text;
        }
    }
    // Trailing blanks of a value are removed.
    Sdp sdp(sdp_parse("s=name  \t\r\na=control:rtsp://h/s \r\n"));
    ASSERT_TRUE(sdp);
    EXPECT_EQ("name", sdp_session_get_name(sdp.get()));
    EXPECT_EQ("rtsp://h/s", sdp_attribute_find(sdp.get(), "control").value());
}

TEST(Sdp, ListsBeyondTheCommonSizes)
{
    std::string text = "v=0\r\nm=video 0 RTP/AVP 96 97 98 99 100 101 102\r\n";
    // These lines must come before the further m= lines, so that all twelve attributes belong to
    // media 0.
    for (int i = 0; i < 12; i++) text += "a=x" + std::to_string(i) + ":" + std::to_string(i) + "\r\n";
    // Eleven audio lines after the one video line make twelve media; the last has index 11 and
    // payload 10.
    for (int i = 0; i < 11; i++) text += "m=audio 0 RTP/AVP " + std::to_string(i) + "\r\n";
    Sdp sdp = parse(text);
    ASSERT_TRUE(sdp);
    ASSERT_EQ(12, sdp_media_count(sdp.get()));
    int fmt[3] = {};
    // The result is the number of formats in the line, 7, even though the array has room for 3.
    // Only 96, 97 and 98 are stored, so a caller must not read as many entries as the return value
    // says.
    EXPECT_EQ(7, sdp_media_formats(sdp.get(), 0, fmt, 3));
    EXPECT_EQ(98, fmt[2]);
    EXPECT_EQ("11", sdp_media_attribute_find(sdp.get(), 0, "x11").value());
    EXPECT_EQ(1, sdp_media_formats(sdp.get(), 11, fmt, 1));
    EXPECT_EQ(10, fmt[0]);
}

TEST(SdpRtpmap, Values)
{
    // For refused rows only text and return value matter; the loop skips the other columns.
    struct Case {
        const char* value;
        int ret, payload;
        const char* encoding;
        unsigned rate;
        const char* params;
    } cases[] = {
        {"96 H264/90000", 0, 96, "H264", 90000, ""},
        {"97 MPEG4-GENERIC/48000/2", 0, 97, "MPEG4-GENERIC", 48000, "2"},
        {"0 PCMU/8000", 0, 0, "PCMU", 8000, ""},
        {"96H264/90000", -1, 0, "", 0, ""},          // no space
        {"96 H264", -1, 0, "", 0, ""},               // no '/'
        {"96 H264/", -1, 0, "", 0, ""},              // no rate
        {"128 H264/90000", -1, 0, "", 0, ""},        // payload beyond 127
        {"96 H264/4294967296", -1, 0, "", 0, ""},    // rate beyond 32 bits
        {"96 ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456/90000", -1, 0, "", 0, ""}, // 32-character name refused
    };
    for (const Case& c : cases) {
        // Fresh variables for each row keep a result of the row before from passing as this one's.
        // The arrays have one character more than the longest text, for the closing NUL.
        int pt = -1;
        unsigned rate = 0;
        char enc[SDP_RTPMAP_ENCODING_MAX + 1] = "";
        char par[SDP_RTPMAP_PARAMS_MAX + 1] = "";
        ASSERT_EQ(c.ret, sdp_a_rtpmap(c.value, &pt, enc, &rate, par)) << c.value;
        if (c.ret != 0) continue;
        EXPECT_EQ(c.payload, pt);
        EXPECT_STREQ(c.encoding, enc);
        EXPECT_EQ(c.rate, rate);
        EXPECT_STREQ(c.params, par);
    }
}

TEST(SdpFmtp, H264AndMpeg4)
{
    sdp_a_fmtp_h264_t h{};
    int pt = -1;
    // One value covers several rules: the blank after ';' is skipped, names match in either case,
    // the unknown x-other is passed over and a closing ';' is allowed.
    ASSERT_EQ(0, sdp_a_fmtp_h264("96 packetization-mode=1; PROFILE-LEVEL-ID=64001F;sprop-parameter-sets=Z0I=,aM4=;x-other=7;",
                                 &pt, &h));
    EXPECT_EQ(96, pt);
    // Compared for equality, not bit by bit, so a flag set for a parameter that is absent, or for
    // the unknown x-other, would fail too.
    EXPECT_EQ(uint32_t(SDP_A_FMTP_H264_PACKETIZATION_MODE | SDP_A_FMTP_H264_PROFILE_LEVEL_ID |
                       SDP_A_FMTP_H264_SPROP_PARAMETER_SETS),
              h.flags);
    EXPECT_EQ(1u, h.packetization_mode);
    EXPECT_STREQ("64001F", h.profile_level_id);
    EXPECT_STREQ("Z0I=,aM4=", h.sprop_parameter_sets); // '=' inside the value stays

    // Exactly 511 characters fit; 512 are refused.
    const std::string fits = "96 sprop-parameter-sets=" + std::string(511, 'A');
    const std::string over = "96 sprop-parameter-sets=" + std::string(512, 'A');
    EXPECT_EQ(0, sdp_a_fmtp_h264(fits, &pt, &h));
    EXPECT_EQ(511u, strlen(h.sprop_parameter_sets));
    EXPECT_EQ(-1, sdp_a_fmtp_h264(over, &pt, &h));
    // In turn: a name without '=', no space after the payload, a value that is not a number, a
    // number one beyond the 32-bit maximum of 4294967295, and eight digits where the accepted
    // profile has six.
    for (const char* bad : {"96 packetization-mode", "96packetization-mode=1", "96 max-br=x",
                            "96 max-br=4294967296", "96 profile-level-id=64001F00"})
        EXPECT_EQ(-1, sdp_a_fmtp_h264(bad, &pt, &h)) << bad;

    sdp_a_fmtp_mpeg4_t m{};
    ASSERT_EQ(0, sdp_a_fmtp_mpeg4("97 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1190;sizeLength=13;"
                                  "indexLength=3;indexDeltaLength=3",
                                  &pt, &m));
    EXPECT_EQ(97, pt);
    EXPECT_EQ(5u, m.streamType);
    // The mode name is turned into a constant, whereas config stays text: "1190" is not converted
    // to a number.
    EXPECT_EQ(SDP_A_FMTP_MPEG4_MODE_AAC_HBR, m.mode);
    EXPECT_STREQ("1190", m.config);
    EXPECT_EQ(13u, m.sizeLength);
    EXPECT_TRUE(m.flags & SDP_A_FMTP_MPEG4_INDEXDELTALENGTH);
    // The limit check for config: 256 characters are refused, not cut short.
    EXPECT_EQ(-1, sdp_a_fmtp_mpeg4("97 config=" + std::string(256, '0'), &pt, &m));
}
