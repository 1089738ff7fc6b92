// Keeps what the code under test prints out of the test log unless the test
// fails: then everything captured, the failure messages included, is shown.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "box_fixture.h"

class QuietUnlessFailed {
public:
    ~QuietUnlessFailed()
    {
        std::string text = m_capture.text();
        if (::testing::Test::HasFailure()) fputs(text.c_str(), stdout);
    }

private:
    StdoutCapture m_capture;
};
