// The front panel end to end inside tools/netns-run --veth: the box process
// with its board link on a pseudo-terminal the test holds and its IR
// receiver's FIFO, as tools/run-box gives them. The display's frames are read
// where a person at run/box/serial/board would see them.
#include "e2e/veth_box_test.h"
#include "lcd_frames.h"
#include "pty_pair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "modules/hisi_IR.h"
#include "platform/le_codec.h"

namespace {

class IpdecoderPanelTest : public e2e::VethBoxTest {
protected:
    // Reads the board link until a display frame showing `text` came (or
    // `ms` passed); frames are found by their head, other bytes skipped.
    bool waitForFrame(PtyPair& board, const char* text, int ms)
    {
        const std::string want = lcd_shown(text);
        const std::string head("\x00\x00\xff\xfe", 4);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            m_buf += board.read(sizeof(LcdFrame), 100);
            for (size_t at = m_buf.find(head); at != std::string::npos && m_buf.size() - at >= sizeof(LcdFrame);
                 at = m_buf.find(head)) {
                const std::string text = lcd_frame_text(reinterpret_cast<const uint8_t*>(m_buf.data() + at),
                                                        sizeof(LcdFrame));
                m_buf.erase(0, at + sizeof(LcdFrame));
                if (text == want) return true;
            }
        }
        return false;
    }
    bool waitForIni(const std::string& line, int ms)
    {
        for (int i = 0; i < ms / 50; ++i) {
            if (readFile("/etc/app.ini").find(line) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string m_buf;
};

TEST_F(IpdecoderPanelTest, DisplayShowsTheSourceAndAnIrKeyPicksAnother)
{
    writeFile("/etc/app.ini", "[manualattr]\ntxid = 12\n[matrixattr]\nvideomatrixid = 12\n");
    PtyPair board("/dev/ttyAMA2");
    ASSERT_TRUE(board.ok());
    ASSERT_EQ(mkfifo(real("/dev/Hi_IR").c_str(), 0600), 0);
    startBox(false);
    EXPECT_TRUE(waitForFrame(board, "012", 10000)) << boxLog();

    // Key 5 of the remote, pressed.
    uint8_t rec[HISI_IR_RECORD_SIZE] = {};
    LeWriter w(rec, sizeof rec);
    w.u32(0);
    w.u32(g_irkey_adapt_array[4].u32Code);
    w.u32(0);
    const int fd = open(real("/dev/Hi_IR").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, rec, sizeof rec), static_cast<ssize_t>(sizeof rec));
    close(fd);
    EXPECT_TRUE(waitForFrame(board, "005", 10000)) << boxLog();
    EXPECT_TRUE(waitForIni("videomatrixid = 5\n", 10000)) << readFile("/etc/app.ini");
    const std::string log = boxLog();
    EXPECT_NE(log.find("MAIN_IR_ProcTXID,tx_id=5"), std::string::npos) << log;
    EXPECT_NE(log.find("Main_Protocolserver_onsetMatrix: txid 5"), std::string::npos) << log;
    stopBox();
}

}  // namespace
