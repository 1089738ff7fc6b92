// The time stamp of debug lines: "dd hh:mm:ss.mmm" in its 19-byte buffer,
// whole on the 32-bit box, where the C library's microseconds are a 32-bit long.
#include "app/app_up.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

TEST(LogTime, StampIsWholeDayAndTimeWithMilliseconds)
{
    // 'd' a digit, anything else itself.
    const std::string shape = "dd dd:dd:dd.ddd";
    for (int i = 0; i < 3; ++i) {
        std::string stamp = log_Time();
        ASSERT_EQ(shape.size(), stamp.size()) << stamp;
        for (size_t k = 0; k < shape.size(); ++k) {
            if (shape[k] == 'd')
                EXPECT_TRUE(isdigit(static_cast<unsigned char>(stamp[k]))) << stamp;
            else
                EXPECT_EQ(shape[k], stamp[k]) << stamp;
        }
    }
}
