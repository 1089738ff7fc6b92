// Transport header of SETUP replies: every form the client meets, ssrc
// outside unicast, and the refusals.
#include "rtsplib/src/rtsp/source/rtsp-header-transport.h"

#include <gtest/gtest.h>

#include <string>

// Runs rtsp_header_transport over accepted values, then over values it must refuse, and last over
// addresses at the length limit. Each accepted row lists the full set of fields, so a parameter
// that is missing from the header is checked for its default as well. The two port families are
// kept apart: client and server ports belong to unicast, port and ttl to multicast, and mixing
// them decides or breaks the choice between the two.
TEST(RtspHeaderTransport, Table)
{
    // A single port is filled up to a pair: client_port=30000 gives 30000 and 30001. An odd
    // multicast port is taken as the second of its pair, so port=5003 gives 5002 and 5003.
    struct Case {
        const char* value;
        int ret;
        // The transport is 1 for RTP/AVP with or without /UDP, 2 for RTP/AVP/TCP and 3 for
        // RAW/RAW/UDP, in any letter case.
        int transport, multicast;
        const char* destination;
        const char* source;
        int c1, c2, s1, s2; // client and server ports
        int p1, p2, ttl;    // multicast
        // Channels are -1 when the header names none, since 0 is a valid channel. A single one is
        // paired with the next: interleaved=2 gives 2 and 3.
        int i1, i2;         // interleaved
        int has_ssrc;
        // Read as hexadecimal and not necessarily eight digits long: "abc" gives 0xABC, while nine
        // digits are too many and leave has_ssrc at 0.
        uint32_t ssrc;
    } cases[] = {
        {"RTP/AVP;unicast;client_port=30000;server_port=6970", 0, 1, 0, "", "", 30000, 30001, 6970, 6971, 0, 0, 0, -1,
         -1, 0, 0},
        {"RTP/AVP;unicast;client_port=30001-30002;server_port=6971-6972;ssrc=1A2B3C4D;mode=\"PLAY\"", 0, 1, 0, "", "",
         30001, 30002, 6971, 6972, 0, 0, 0, -1, -1, 1, 0x1A2B3C4Du},
        {"RTP/AVP/UDP;unicast;destination=127.0.0.1;source=127.0.0.1;client_port=5000-5001;server_port=5002-5003;ssrc=abc",
         0, 1, 0, "127.0.0.1", "127.0.0.1", 5000, 5001, 5002, 5003, 0, 0, 0, -1, -1, 1, 0xABCu},
        {"RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=5F3E2D1C;mode=PLAY", 0, 2, 0, "", "", 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
         0x5F3E2D1Cu},
        {"rtp/avp/tcp;interleaved=2", 0, 2, 0, "", "", 0, 0, 0, 0, 0, 0, 0, 2, 3, 0, 0},
        // Multicast: destination, port pair and ttl; an ssrc there is ignored.
        {"RTP/AVP;multicast;destination=224.3.0.1;port=5000-5001;ttl=16;ssrc=12345678;mode=\"PLAY\"", 0, 1, 1,
         "224.3.0.1", "", 0, 0, 0, 0, 5000, 5001, 16, -1, -1, 0, 0},
        {"RTP/AVP;multicast;destination=224.3.0.2;port=5003;ttl=1", 0, 1, 1, "224.3.0.2", "", 0, 0, 0, 0, 5002, 5003,
         1, -1, -1, 0, 0},
        // Neither word: multicast unless the reply shows unicast. VLC's
        // answer to a multicast SETUP; only a port pair and ttl; a unicast
        // destination; unicast ports.
        {"RTP/AVP/UDP;destination=239.1.2.3;port=5006-5007;ttl=1;mode=play", 0, 1, 1, "239.1.2.3", "", 0, 0, 0, 0,
         5006, 5007, 1, -1, -1, 0, 0},
        {"RTP/AVP;port=5008-5009;ttl=2", 0, 1, 1, "", "", 0, 0, 0, 0, 5008, 5009, 2, -1, -1, 0, 0},
        {"RTP/AVP;destination=192.0.2.7;client_port=5000-5001;server_port=5002-5003", 0, 1, 0, "192.0.2.7", "", 5000,
         5001, 5002, 5003, 0, 0, 0, -1, -1, 0, 0},
        {"RTP/AVP;destination=192.0.2.7", 0, 1, 0, "192.0.2.7", "", 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0},
        {"RTP/AVP;client_port=5000-5001;server_port=5002-5003", 0, 1, 0, "", "", 5000, 5001, 5002, 5003, 0, 0, 0, -1,
         -1, 0, 0},
        // An explicit word stands, a group destination or not.
        {"RTP/AVP;unicast;destination=239.1.2.3", 0, 1, 0, "239.1.2.3", "", 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0},
        // A malformed ssrc is ignored, not fatal.
        {"RTP/AVP;unicast;client_port=4000-4001;ssrc=123456789", 0, 1, 0, "", "", 4000, 4001, 0, 0, 0, 0, 0, -1, -1, 0,
         0},
        {"RTP/AVP;unicast;client_port=4000-4001;ssrc=zz", 0, 1, 0, "", "", 4000, 4001, 0, 0, 0, 0, 0, -1, -1, 0, 0},
        {"RAW/RAW/UDP;unicast;append;layers=2;x-unknown=1", 0, 3, 0, "", "", 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0},
        // The value ends at a line end.
        {"RTP/AVP/TCP;interleaved=0-1\r\nRTP/AVP;multicast", 0, 2, 0, "", "", 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        rtsp_header_transport_t t;
        ASSERT_EQ(c.ret, rtsp_header_transport(c.value, &t));
        if (c.ret != 0) continue;
        EXPECT_EQ(c.transport, t.transport);
        EXPECT_EQ(c.multicast, t.multicast);
        // An address the header does not give must be an empty string, not leftover bytes, because
        // the struct is handed over without being cleared here.
        EXPECT_STREQ(c.destination, t.destination);
        EXPECT_STREQ(c.source, t.source);
        EXPECT_EQ(c.c1, t.client_port1);
        EXPECT_EQ(c.c2, t.client_port2);
        EXPECT_EQ(c.s1, t.server_port1);
        EXPECT_EQ(c.s2, t.server_port2);
        EXPECT_EQ(c.p1, t.port1);
        EXPECT_EQ(c.p2, t.port2);
        EXPECT_EQ(c.ttl, t.ttl);
        EXPECT_EQ(c.i1, t.interleaved1);
        EXPECT_EQ(c.i2, t.interleaved2);
        EXPECT_EQ(c.has_ssrc, t.has_ssrc);
        // Without the flag the number has no meaning, so its content is not pinned down.
        if (c.has_ssrc) {
            EXPECT_EQ(c.ssrc, t.ssrc);
        }
    }
    // The contradictions are refused in either order, also when the word "unicast" or "multicast"
    // follows the ports it conflicts with. A unicast destination with port= fails although neither
    // word is there. 70000 is beyond 16 bits and a ttl of 256 beyond one byte. interleaved=255
    // fails although 255 itself fits a byte: its partner would be 256.
    for (const char* bad : {"RTP/AVP;unicast;port=5000-5001",
                            "RTP/AVP;unicast;ttl=3",
                            "RTP/AVP;multicast;client_port=5000-5001",
                            "RTP/AVP;multicast;server_port=5000-5001",
                            "RTP/AVP;client_port=5000-5001;multicast", "RTP/AVP;port=5000;ttl=1;unicast",
                            "RTP/AVP;unicast;client_port=70000-70001",
                            "RTP/AVP;unicast;client_port=5000-x",
                            "RTP/AVP;multicast;ttl=256",
                            "RTP/AVP;destination=192.0.2.7;port=5000-5001",
                            "RTP/AVP/TCP;interleaved=255",
                            "RTP/AVP/TCP;interleaved=300-301"}) {
        rtsp_header_transport_t t;
        // Only the return code counts here; what a refused header leaves in the struct is not
        // defined by this test.
        EXPECT_EQ(-1, rtsp_header_transport(bad, &t)) << bad;
    }
}

// The limit applies to both address fields, and a longer text fails the whole header instead of
// being shortened to some other host.
TEST(RtspHeaderTransport, AddressesUpTo64Characters)
{
    rtsp_header_transport_t t;
    const std::string fits(64, 'a'), over(65, 'a');
    EXPECT_EQ(0, rtsp_header_transport(("RTP/AVP;multicast;destination=" + fits).c_str(), &t));
    // The comparison reads up to the terminator, so the field has to hold 64 characters and a NUL
    // after them.
    EXPECT_EQ(fits, t.destination);
    EXPECT_EQ(-1, rtsp_header_transport(("RTP/AVP;multicast;destination=" + over).c_str(), &t));
    EXPECT_EQ(-1, rtsp_header_transport(("RTP/AVP;unicast;source=" + over).c_str(), &t));
}
