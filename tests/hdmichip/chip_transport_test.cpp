// The chip's I2C transport through the device seam to the simulated chip:
// address word and index, message shapes, and what every failure leaves.
#include "chip_fixture.h"

#include "hdmichip/hal.h"
#include "hdmichip/i2c.h"

#include <gmock/gmock.h>

using ::testing::HasSubstr;

namespace {
// Writes and reads the chip's registers through three layers (the AvHal field helpers, BspI2cRead
// and BspI2cWrite, and the raw i2c calls) and compares the caller's result with what the simulated
// chip recorded. Faults are injected through the chip_sim calls; the tests expect a failed
// transfer to return 255, clear the unread part of the buffer and close the bus. The low byte of
// kPage02 is the page, which travels as the high byte of the 16-bit index.
constexpr uint32_t kPage02 = 0x1B002;

TEST_F(ChipTest, MultiByteRegisterArgumentReachesThePageIndexHighByteFirst)
{
    const uint8_t au8Out[3] = {0x11, 0x22, 0x33};
    // Only the low byte 0x33 of 0x80033 shows up as the register, and the three bytes land at
    // 0x33, 0x34 and 0x35 in ascending order.
    ASSERT_EQ(AvHalI2cWrMultiField(kPage02, 0x80033, 3, au8Out), 0);
    const auto w = chip_sim_writes();
    ASSERT_EQ(w.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(w[i].u8Page, 0x02);
        EXPECT_EQ(w[i].u8Reg, 0x33 + i);
        EXPECT_EQ(w[i].u8Value, au8Out[i]);
    }
    uint8_t au8In[3] = {};
    ASSERT_EQ(AvHalI2cRdMultiField(kPage02, 0x80033, 3, au8In), 0);
    EXPECT_EQ(0, memcmp(au8In, au8Out, 3));
    EXPECT_EQ(chip_sim_reads(0x02, 0x34), 1u);
    EXPECT_EQ(chip_sim_open_descriptors(), 1u) << "kept for the next transfer";
}

TEST_F(ChipTest, OtherShapesAreNotAcknowledged)
{
    // An 8-bit index, another address or another bus never reach the chip.
    uint8_t b = 0xAA;
    StdoutCapture out;
    EXPECT_EQ(i2c_write(0xB0, 0x33, &b, 1, 0, 0), 255);
    EXPECT_EQ(i2c_write(0xB2, 0x0233, &b, 1, 1, 0), 255);
    EXPECT_EQ(i2c_read(0xB0, 0x33, &b, 1, 0, 0), 255);
    // b started as 0xAA, so zero shows that the refused read cleared the caller's buffer.
    EXPECT_EQ(b, 0);
    EXPECT_EQ(i2c_write(0xB0, 0x0233, &b, 1, 1, 1), 255);
    EXPECT_THAT(out.text(), HasSubstr("Open /dev/i2c-1 error!\n"));
    EXPECT_TRUE(chip_sim_writes().empty());
    EXPECT_EQ(chip_sim_open_descriptors(), 0u);
}

struct FailureRow {
    const char* name;
    std::function<void()> fault;
    const char* readText;
    const char* writeText;
};

TEST_F(ChipTest, EveryFailureGives255TheTextAClosedDeviceAndZeros)
{
    const FailureRow rows[] = {
        {"open", [] { chip_sim_fail_open(true); }, "Open /dev/i2c-0 error!\n", "Open /dev/i2c-0 error!\n"},
        {"set slave", [] { chip_sim_fail_slave(true); }, "CMD_SET_I2C_SLAVE error!\n",
         "set i2c device address error!\n"},
        {"transfer", [] { chip_sim_nack_after(0); }, "CMD_I2C_READ error!\n", "i2c write error!\n"},
    };
    for (const FailureRow& r : rows) {
        chip_sim_reset();
        i2c_test_reset();
        // With 0x5A in the register, a zero in the first byte below comes from the failure path
        // and not from the chip's data.
        chip_sim_poke(0x02, 0x33, 0x5A);
        r.fault();
        StdoutCapture out;
        uint8_t au8Buf[3] = {1, 2, 3};
        EXPECT_EQ(BspI2cRead(kPage02, 0x80033, au8Buf, 3), 255) << r.name;
        EXPECT_EQ(au8Buf[0] | au8Buf[1] | au8Buf[2], 0) << r.name;
        EXPECT_EQ(BspI2cWrite(kPage02, 0x33, au8Buf, 1), 255) << r.name;
        const std::string text = out.text();
        EXPECT_THAT(text, HasSubstr(r.readText)) << r.name;
        EXPECT_THAT(text, HasSubstr(r.writeText)) << r.name;
        EXPECT_EQ(chip_sim_open_descriptors(), 0u) << r.name;
        EXPECT_TRUE(chip_sim_writes().empty()) << r.name;
    }
}

TEST_F(ChipTest, AReadThatStopsHalfWayZeroFillsTheRest)
{
    chip_sim_poke(0x02, 0x33, 0x5A);
    chip_sim_poke(0x02, 0x34, 0x6B);
    // One byte gets through before the refusal: 0x5A stays, 0x6B is never delivered, and the two
    // remaining 9s become 0 although the call still returns 255.
    chip_sim_nack_after(1);
    uint8_t au8Buf[3] = {9, 9, 9};
    StdoutCapture quiet;
    EXPECT_EQ(BspI2cRead(kPage02, 0x80033, au8Buf, 3), 255);
    EXPECT_EQ(au8Buf[0], 0x5A);
    EXPECT_EQ(au8Buf[1], 0);
    EXPECT_EQ(au8Buf[2], 0);
}

TEST_F(ChipTest, AFailedReadOfAReadModifyWriteWritesNothing)
{
    chip_sim_poke(0x02, 0x40, 0xF0);
    chip_sim_nack_register(0x02, 0x40, true);
    StdoutCapture quiet;
    // Value 0x05 in field 0x0F would merge into 0xF5; going on with the zero of a failed read
    // would store 0x05 and lose the upper four bits.
    EXPECT_NE(AvHalI2cWriteField8(kPage02, 0x40, 0x0F, 0, 0x05), 0);
    EXPECT_EQ(chip_sim_transfers(), 1u) << "the read only";
    chip_sim_nack_register(0x02, 0x40, false);
    EXPECT_EQ(chip_sim_peek(0x02, 0x40), 0xF0);
    uint8_t v = 0xEE;
    chip_sim_nack_register(0x02, 0x41, true);
    AvHalI2cReadField8(kPage02, 0x41, 0xFF, 0, &v);
    EXPECT_EQ(v, 0);
}

TEST_F(ChipTest, TheBusStaysOpenAndReopensAfterAFailure)
{
    uint8_t b = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(BspI2cRead(kPage02, 0x9C, &b, 1), 0);
        ASSERT_EQ(BspI2cWrite(kPage02, 0x40, &b, 1), 0);
    }
    EXPECT_EQ(chip_sim_opens(), 1u);
    EXPECT_EQ(chip_sim_open_descriptors(), 1u);
    StdoutCapture quiet;
    for (const std::function<void()>& fault : std::vector<std::function<void()>>{
             [] { chip_sim_nack_after(0); }, [] { chip_sim_nack_register(0x02, 0x40, true); }}) {
        fault();
        EXPECT_EQ(BspI2cWrite(kPage02, 0x40, &b, 1), 255);
        EXPECT_EQ(chip_sim_open_descriptors(), 0u) << "a failure closes the bus";
        // Both faults are lifted in each pass because the loop does not know which one it set.
        chip_sim_nack_after(-1);
        chip_sim_nack_register(0x02, 0x40, false);
    }
    // Counted after the last failure closed the bus, so the one extra open belongs to the read
    // below.
    const uint32_t opens = chip_sim_opens();
    ASSERT_EQ(BspI2cRead(kPage02, 0x9C, &b, 1), 0);
    EXPECT_EQ(b, 0x20) << "the next transfer opens it again";
    EXPECT_EQ(chip_sim_opens(), opens + 1);
    // Nothing answers at another address; the chip still does after it.
    EXPECT_EQ(i2c_write(0xB2, 0x0233, &b, 1, 1, 0), 255);
    ASSERT_EQ(BspI2cRead(kPage02, 0x9C, &b, 1), 0);
    EXPECT_EQ(b, 0x20);
}

TEST_F(ChipTest, ADeadChipPrintsEachTextOncePerThousandFailures)
{
    chip_sim_nack_after(0);
    StdoutCapture out;
    uint8_t b;
    // Failures 1, 1001 and 2001 print, and the number in brackets is the running count; 2500 stops
    // short of the next line at 3001.
    for (int i = 0; i < 2500; ++i) BspI2cRead(kPage02, 0x9C, &b, 1);
    const std::string text = out.text();
    EXPECT_EQ(text, "CMD_I2C_READ error!\nCMD_I2C_READ error! (1001 times)\nCMD_I2C_READ error! (2001 times)\n");
}
}  // namespace
