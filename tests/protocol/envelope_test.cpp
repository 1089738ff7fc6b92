// The envelope's limits, the interface seam behind getEthIP, and the
// recording fake's table.
#include "protocol/Protocolenvelope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/Protocolserver.h"
#include "support/box_fixture.h"
#include "support/net_peer.h"
#include "support/protocol_fake.h"

TEST(Envelope, EncodeStopsAtTheDatagramLimit)
{
    std::vector<char> out(protocol_envelope_encode_size(PROTOCOL_REPLY_SIZE));
    // 1123 characters and 1 zero byte are 1124 bytes: exactly 1500 characters.
    std::string fits(1123, 'a');
    EXPECT_EQ(protocol_envelope_encode(fits.c_str(), out.data(), out.size()), 1500);
    std::string bytes;
    ASSERT_TRUE(peer_base64_decode(out.data(), &bytes));
    EXPECT_EQ(bytes, fits + std::string(1, '\0'));

    StdoutCapture capture;
    // At least one zero byte follows the text, and the total is brought to a multiple of 4. 1124
    // is already such a multiple, so it takes 4 zeros: 1128 bytes make 1504 Base64 characters, 4
    // over the limit.
    std::string over(1124, 'a');
    EXPECT_EQ(protocol_envelope_encode(over.c_str(), out.data(), out.size()), -1);
    EXPECT_NE(capture.text().find("does not fit a datagram"), std::string::npos);
    EXPECT_EQ(protocol_envelope_encode(fits.c_str(), out.data(), 1500), -1);  // no room for the terminator
}

TEST(Envelope, DecodeTakesTheRoundingSlack)
{
    // Every text length, including a full 1500-character datagram, decodes
    // to its text whether or not its Base64 length is a multiple of 4.
    std::vector<char> out(PROTOCOL_DECODED_MAX + 1);
    // The small lengths run through every remainder modulo 3, so padding of none, one and two '='
    // occurs. Length 0 gives empty Base64, which must still decode to a terminated empty text;
    // 1125 bytes give exactly 1500 characters.
    for (size_t len : {0u, 1u, 2u, 3u, 4u, 5u, 1122u, 1125u}) {
        std::string text(len, 'j');
        std::string b64 = peer_base64_encode(text);
        ASSERT_GE(protocol_envelope_decode(b64.data(), b64.size(), out.data(), out.size()), 0);
        EXPECT_EQ(std::string(out.data()), text) << len;
        // Cut the padding off: the slack supplies the missing bits.
        while (!b64.empty() && b64.back() == '=') b64.pop_back();
        ASSERT_GE(protocol_envelope_decode(b64.data(), b64.size(), out.data(), out.size()), 0);
        // The comparison reads up to the first zero byte, so stray bytes that the slack might add
        // after the text would show up here.
        EXPECT_EQ(std::string(out.data()), text) << len;
    }
    std::string full = peer_base64_encode(std::string(1125, 'j'));
    ASSERT_EQ(full.size(), PROTOCOL_DATAGRAM_MAX);
    // The same input decodes with one byte more of room, so the exact boundary of the buffer check
    // is tested.
    EXPECT_EQ(protocol_envelope_decode(full.data(), full.size(), out.data(), PROTOCOL_DECODED_MAX), -1);
}

TEST(Envelope, Prefixes)
{
    // The check works on Base64 text, so whitespace matters. These 15 bytes, as cJSON prints them
    // formatted, are exactly 20 characters; the next line is the unformatted form. One space after
    // the colon shifts the bits that follow, and the prefix no longer matches.
    EXPECT_TRUE(protocol_envelope_prefix_ok(peer_base64_encode("{\n\t\"request\":\t{").c_str(), 20));
    EXPECT_TRUE(protocol_envelope_prefix_ok(peer_base64_encode("{\"request\":{\"cmd\"").c_str(), 20));
    EXPECT_FALSE(protocol_envelope_prefix_ok(peer_base64_encode("{\"request\": {\"cmd\"").c_str(), 20));
    EXPECT_FALSE(protocol_envelope_prefix_ok(g_u8Base64Head, PROTOCOL_PREFIX_LEN - 1));
}

TEST(Envelope, EthZeroIsTheBoxInterface)
{
    const char* saved = getenv("BOX_IFACE");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards saved
    // only tells whether the variable was set at all.
    std::string keep = saved ? saved : "";
    setenv("BOX_IFACE", "lo", 1);
    char ip[32];
    EXPECT_EQ(getEthIP("eth0", ip, sizeof ip), 0);
    EXPECT_STREQ(ip, "127.0.0.1");
    {
        StdoutCapture out;
        // The new value takes effect on the next call, so the variable is not remembered from the
        // first one. A failed lookup also empties the buffer, which still held 127.0.0.1.
        setenv("BOX_IFACE", "nosuchif0", 1);
        EXPECT_EQ(getEthIP("eth0", ip, sizeof ip), -1);
        EXPECT_STREQ(ip, "");
        EXPECT_NE(out.text().find("SIOCGIFADDR Failed!"), std::string::npos);
    }
    if (saved)
        setenv("BOX_IFACE", keep.c_str(), 1);
    else
        unsetenv("BOX_IFACE");
}

TEST(ProtocolFake, EverySlotRecordsItself)
{
    ProtocolServerFake fake;
    ProtocolServerCallbacks t = fake.table();
// The slot list expands this macro once per slot, so a slot added to the list is checked without a
// change here.
#define EXPECT_SLOT_SET(I, N, P, A) EXPECT_NE(t.N, nullptr) << I;
    PROTOCOL_SERVER_SLOTS(EXPECT_SLOT_SET)
#undef EXPECT_SLOT_SET
    fake.results[PROTOCOL_SLOT_onsetOsd] = -5;
    EXPECT_EQ(t.onsetOsd(&fake, 3), -5);
    EXPECT_EQ(t.onReboot(&fake), 0);
    unsigned char data[2] = {1, 2};
    t.onrecvIrData(&fake, data, 2);
    // Calls are kept in the order they were made, not by slot number: 6, 76, 62. A byte buffer is
    // recorded as hex text, followed by its length.
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].slot, 6);
    EXPECT_EQ(calls[0].name, "onsetOsd");
    EXPECT_EQ(calls[0].args, std::vector<std::string>{"3"});
    EXPECT_EQ(calls[1].slot, 76);
    EXPECT_EQ(calls[2].slot, 62);
    EXPECT_EQ(calls[2].args, (std::vector<std::string>{"0102", "2"}));
}
