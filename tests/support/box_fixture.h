// Shared test fixture: a fresh box root per test, the host models, the
// placeholders' log and scripts reset and the manual clock and uptime off, so
// tests never see each other's files or state.
#pragma once
#include <gtest/gtest.h>

#include <string>

class BoxRootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Real path of a box path under this test's root.
    std::string real(const std::string& boxPath) const;
    void writeFile(const std::string& boxPath, const std::string& text) const;
    std::string readFile(const std::string& boxPath) const;
    bool exists(const std::string& boxPath) const;
    std::string m_root;
};

// Captures what the code under test prints to standard output.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string text();

private:
    int m_saved = -1;
    int m_fd = -1;
    std::string m_path;
    bool m_done = false;
};
