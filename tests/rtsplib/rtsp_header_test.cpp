// Range and RTP-Info header parsers of the PLAY reply.
#include "rtsplib/src/rtsp/source/rtsp-header-range.h"
#include "rtsplib/src/rtsp/source/rtsp-header-rtp-info.h"

#include <gtest/gtest.h>

#include <string>

// Feeds header values as text to rtsp_header_range and rtsp_header_rtp_info and compares the
// return code and the filled struct. The range test walks one table in which accepted rows list
// the expected fields and refused rows only need -1. The RTP-Info test reuses a single struct over
// successive calls, so each accepted value has to overwrite what the call before it left there.
// Times are expected in milliseconds.
TEST(RtspHeaderRange, Table)
{
    // Fractions are cut, not rounded: 1.23456 s gives 1234. 1:02:03.5 is 3723.5 s, so 3723500. The
    // frame part of an smpte time adds nothing: 10:07:00:05.01 gives 36420000. 18446744073709552 s
    // is refused because a thousand times that no longer fits 64 bits.
    const struct {
        const char* value;
        int result;
        int type;
        // Kind of bound: 1 is a given time, 2 is "now", 3 is an end left open.
        int fromKind;
        uint64_t from;
        int toKind;
        uint64_t to;
        // The time= part in milliseconds since 1970, 0 when the header has none.
        uint64_t time;
    } rows[] = {
        {"npt=0.000-", 0, RTSP_RANGE_NPT, 1, 0, 3, 0, 0},
        {"npt=now-", 0, RTSP_RANGE_NPT, 2, 0, 3, 0, 0},
        {"npt=1:02:03.5-", 0, RTSP_RANGE_NPT, 1, 3723500, 3, 0, 0},
        {"npt=10-20.5", 0, RTSP_RANGE_NPT, 1, 10000, 1, 20500, 0},
        {"npt=1.23456-now", 0, RTSP_RANGE_NPT, 1, 1234, 2, 0, 0},
        {" npt=5-;time=19700101T000001Z", 0, RTSP_RANGE_NPT, 1, 5000, 3, 0, 1000},
        {"npt=0-\r\n", 0, RTSP_RANGE_NPT, 1, 0, 3, 0, 0},
        {"clock=19961108T142300Z-19961108T143520.25Z", 0, RTSP_RANGE_CLOCK, 1, 847462980000ull, 1, 847463720250ull,
         0},
        {"clock=20000229T000000Z-", 0, RTSP_RANGE_CLOCK, 1, 951782400000ull, 3, 0, 0},
        {"clock=21000301T000000-", 0, RTSP_RANGE_CLOCK, 1, 4107542400000ull, 3, 0, 0},
        {"smpte=25:61:10-", 0, RTSP_RANGE_SMPTE, 1, 3670000, 3, 0, 0},
        {"smpte-25=10:07:00:05.01-10:07:33", 0, RTSP_RANGE_SMPTE_25, 1, 36420000, 1, 36453000, 0},
        {"smpte-30-drop=00:00:01-", 0, RTSP_RANGE_SMPTE_30, 1, 1000, 3, 0, 0},
        // Refused.
        {"npt=0:60:00-", -1, 0, 0, 0, 0, 0, 0},
        {"npt=0:00:60-", -1, 0, 0, 0, 0, 0, 0},
        {"npt=99999999999999999999-", -1, 0, 0, 0, 0, 0, 0},
        {"npt=18446744073709552-", -1, 0, 0, 0, 0, 0, 0},
        {"npt=-5", -1, 0, 0, 0, 0, 0, 0},
        {"npt=5", -1, 0, 0, 0, 0, 0, 0},
        {"npt=5-10x", -1, 0, 0, 0, 0, 0, 0},
        {"xyz=1-", -1, 0, 0, 0, 0, 0, 0},
        {"clock=19970229T000000Z-", -1, 0, 0, 0, 0, 0, 0},
        {"clock=19961308T000000Z-", -1, 0, 0, 0, 0, 0, 0},
        {"clock=19961108T240000Z-", -1, 0, 0, 0, 0, 0, 0},
        {"clock=19690101T000000Z-", -1, 0, 0, 0, 0, 0, 0},
        {"smpte=99999999999999999999:00:00-", -1, 0, 0, 0, 0, 0, 0},
        {"npt=5-;time=1997", -1, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        rtsp_header_range_t range;
        ASSERT_EQ(r.result, rtsp_header_range(r.value, &range));
        if (r.result != 0) continue;
        EXPECT_EQ(r.type, range.type);
        EXPECT_EQ(r.fromKind, range.from_value);
        EXPECT_EQ(r.from, range.from);
        EXPECT_EQ(r.toKind, range.to_value);
        // The end value is compared only when the header gives one; for "now" or an open end the
        // field is left unchecked.
        if (r.toKind == 1) {
            EXPECT_EQ(r.to, range.to);
        }
        EXPECT_EQ(r.time, range.time);
    }
}

TEST(RtspHeaderRtpInfo, EntryAndBounds)
{
    rtsp_header_rtp_info_t info;
    ASSERT_EQ(0, rtsp_header_rtp_info("url=rtsp://h/s/trackID=1;seq=17;rtptime=9000", &info));
    EXPECT_STREQ("rtsp://h/s/trackID=1", info.url);
    EXPECT_EQ(17u, info.seq);
    EXPECT_EQ(9000u, info.rtptime);

    // Parameters may come in any order with blanks around '=' and ';', an unknown one is passed
    // over, and the value stops at the line end. Both numbers are the largest their 16 and 32 bits
    // can hold.
    ASSERT_EQ(0, rtsp_header_rtp_info(" ssrc=1A2B; rtptime = 4294967295 ;seq = 65535;url=x\r\nnext", &info));
    EXPECT_STREQ("x", info.url);
    EXPECT_EQ(65535u, info.seq);
    EXPECT_EQ(4294967295u, info.rtptime);

    const std::string u255(255, 'u');
    ASSERT_EQ(0, rtsp_header_rtp_info(("url=" + u255 + ";seq=1").c_str(), &info));
    EXPECT_EQ(u255, info.url);
    // One character more, 256 in all, is refused rather than cut.
    EXPECT_EQ(-1, rtsp_header_rtp_info(("url=" + u255 + "u;seq=1").c_str(), &info));
    EXPECT_EQ(-1, rtsp_header_rtp_info("url=x;seq=65536", &info));
    EXPECT_EQ(-1, rtsp_header_rtp_info("url=x;rtptime=4294967296", &info));
    // Digits followed by a letter make the whole number invalid; it is not read as 1.
    EXPECT_EQ(-1, rtsp_header_rtp_info("url=x;seq=1a", &info));
}
