// Test fixture helpers: temporary box roots and stdout capture.
#include "box_fixture.h"

#include "hdmichip/av_main.h"
#include "platform/chip_sim.h"
#include "platform/box_clock.h"
#include "platform/box_cmd.h"
#include "platform/box_dev.h"
#include "platform/box_mem.h"
#include "platform/box_net.h"
#include "platform/box_path.h"
#include "platform/media_standin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Gives each test its own directory tree under /tmp, makes it the root that box paths resolve
// against, and sets the process-wide models back to their start state. TearDown resets part of
// that state again and clears the root before deleting the tree. The file helpers all go through
// real(), so they need SetUp to have run. StdoutCapture is independent of the root: it points
// descriptor 1 at a temporary file until the first text() call or its destructor.
void BoxRootTest::SetUp()
{
    char tmpl[] = "/tmp/boxroot.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    for (const char* d : {"/etc", "/mnt/mtd/config", "/tmp", "/root", "/dev"})
        std::filesystem::create_directories(m_root + d);
    box_root_set(m_root);
    box_cmd_clear();
    box_net_host_reset();
    box_mem_host_reset();
    box_wdt_host_reset();
    box_mtd_host_reset();
    box_ir_host_reset();
    box_kbd_host_reset();
    standin_reset();
    hdmichip_test_reset();
    chip_sim_reset();
    box_clock_test(false);
    box_uptime_test(-1);
}

void BoxRootTest::TearDown()
{
    hdmichip_test_reset();
    standin_reset();
    box_clock_test(false);
    box_uptime_test(-1);
    box_root_set("");
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the tear-down.
    std::filesystem::remove_all(m_root, ec);
}

// Plain joining, so boxPath must start with '/'. The path operator of std::filesystem would drop
// the root before an absolute path.
std::string BoxRootTest::real(const std::string& boxPath) const { return m_root + boxPath; }

void BoxRootTest::writeFile(const std::string& boxPath, const std::string& text) const
{
    std::filesystem::create_directories(std::filesystem::path(real(boxPath)).parent_path());
    std::ofstream(real(boxPath), std::ios::binary) << text;
}

std::string BoxRootTest::readFile(const std::string& boxPath) const
{
    // A missing file reads as "", the same as an empty one; exists() tells them apart.
    std::ifstream in(real(boxPath), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool BoxRootTest::exists(const std::string& boxPath) const { return access(real(boxPath).c_str(), F_OK) == 0; }

StdoutCapture::StdoutCapture()
{
    char tmpl[] = "/tmp/boxout.XXXXXX";
    m_fd = mkstemp(tmpl);
    m_path = tmpl;
    // Text buffered before the capture must leave now, or it would end up in the captured file.
    fflush(stdout);
    m_saved = dup(STDOUT_FILENO);
    dup2(m_fd, STDOUT_FILENO);
}

std::string StdoutCapture::text()
{
    // Only the first call ends the capture; later ones just read the file again.
    if (!m_done) {
        // Flushed while descriptor 1 is still the file, otherwise the last buffered output would
        // be missing from the capture.
        fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_done = true;
    }
    std::ifstream in(m_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

StdoutCapture::~StdoutCapture()
{
    text();
    close(m_fd);
    unlink(m_path.c_str());
}
