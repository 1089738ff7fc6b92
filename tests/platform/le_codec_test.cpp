/*
 * Checks little-endian packing two ways: functions given an explicit offset that return success,
 * and cursors that advance themselves and report running out through ok().
 */
#include "platform/le_codec.h"

#include <gtest/gtest.h>

TEST(LeCodec, FieldsRoundTripAndStayInBounds)
{
    uint8_t buf[6] = {0};
    EXPECT_TRUE(le_put_u32(buf, sizeof buf, 0, 0x11223344));
    EXPECT_TRUE(le_put_u16(buf, sizeof buf, 4, 0xA1B2));
    const uint8_t want[6] = {0x44, 0x33, 0x22, 0x11, 0xB2, 0xA1};
    EXPECT_EQ(0, memcmp(buf, want, 6));
    uint32_t v32 = 0;
    uint16_t v16 = 0;
    EXPECT_TRUE(le_get_u32(buf, sizeof buf, 0, v32));
    EXPECT_EQ(0x11223344u, v32);
    EXPECT_TRUE(le_get_u16(buf, sizeof buf, 4, v16));
    EXPECT_EQ(0xA1B2, v16);
    // Fields reaching past the end, or offsets that would wrap, are refused.
    EXPECT_FALSE(le_get_u32(buf, sizeof buf, 3, v32));
    EXPECT_FALSE(le_get_u16(buf, sizeof buf, 5, v16));
    // Adding the 4-byte width here wraps to 2, which a plain end-against-size comparison would
    // accept.
    EXPECT_FALSE(le_get_u32(buf, sizeof buf, SIZE_MAX - 1, v32));
    EXPECT_FALSE(le_put_u32(buf, sizeof buf, 3, 0));
    EXPECT_FALSE(le_put_u16(buf, 0, 0, 0));
    // The refused writes carried zeros, so even a partial store would show here.
    EXPECT_EQ(0, memcmp(buf, want, 6));
}

TEST(LeCodec, CursorStopsAtFirstShortField)
{
    const uint8_t in[7] = {1, 2, 0, 3, 0, 0, 0};
    LeReader r(in, sizeof in);
    EXPECT_EQ(1, r.u8());
    EXPECT_EQ(2, r.u16());
    EXPECT_EQ(3u, r.u32());
    EXPECT_TRUE(r.ok());
    // The 1+2+4 bytes are used up; a short read yields 0, so only ok() tells it from data.
    EXPECT_EQ(0, r.u8());
    EXPECT_FALSE(r.ok());

    uint8_t out[5];
    LeWriter w(out, sizeof out);
    w.u32(0xDEADBEEF);
    EXPECT_TRUE(w.ok());
    // One byte remains of five, so nothing is written and pos() stays at 4.
    w.u16(1);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(4u, w.pos());
}
