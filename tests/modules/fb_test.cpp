// The OSD layer against the framebuffer model: the built font checked
// against an independent reader of the console font, text placement and
// scaling pixel by pixel, clipping under AddressSanitizer with memory of the
// exact size, and the device requests of start, show, hide and failures.
// Test thread only.
#include "support/box_fixture.h"

#include "modules/fb.h"
#include "platform/box_dev.h"
#include "platform/media_standin.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Only the font test unpacks this one. It needs zcat and psfgettable on the machine that runs the
// tests.
const char* const kFontSource = "/usr/share/consolefonts/Lat15-VGA16.psf.gz";
constexpr uint16_t kSentinel = 0x1234;  // what the memory held before a title
constexpr uint16_t kText = 0xFFFF;      // white, alpha bit set
// In the layout that StartSizesTheLayerAndLeavesItHidden checks, 0x8010 is 1 00000 00000 10000:
// alpha 1, red 0, green 0, blue 16 of 31.
constexpr uint16_t kBack = 0x8010;      // dark blue, alpha bit set

std::string font_path() { return std::string(BOX_BINARY_DIR) + "/ASC16.hzk"; }

// A file that cannot be opened gives an empty vector, not an error, so callers check the size
// before they index into the result.
std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Collects standard output only; a command whose error text matters has to redirect it with 2>&1.
// If popen fails, *status keeps the caller's value, so callers preset it to the value their check
// rejects: -1 where success is expected, 0 where a refusal is.
std::string run(const std::string& cmd, int* status = nullptr)
{
    std::string out;
    FILE* fp = popen(cmd.c_str(), "r");
    if (fp == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    int st = pclose(fp);
    // A child ended by a signal has no exit code; -1 keeps it apart from the codes 0 to 255.
    if (status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// A count of -2 means "use the length of s"; -1 cannot play that part because a test passes it as
// a real count. The copy stops at the end of au8Text but the count is not cut, so a line can claim
// more characters than it holds.
FbTextLine text_line(const std::string& s, int32_t count = -2)
{
    FbTextLine l{};
    l.s32Count = count == -2 ? static_cast<int32_t>(s.size()) : count;
    for (size_t i = 0; i < s.size() && i < sizeof l.au8Text; ++i) l.au8Text[i] = static_cast<uint8_t>(s[i]);
    return l;
}

// What a title must leave in a W x H layer that held `before`: the
// rectangle and the glyph squares, each clipped pixel by pixel.
std::vector<uint16_t> expected_title(std::vector<uint16_t> px, uint32_t W, uint32_t H, const FbTitle& t,
                                     const std::vector<uint8_t>& font)
{
    // Coordinates are 64 bits wide so that a sum past 2^32 stays off the layer. From x =
    // 0xFFFFFFF0 the second glyph at scale 1 starts at 0x100000000; in 32 bits that would wrap to
    // column 0 and be drawn.
    auto put = [&](uint64_t x, uint64_t y, uint16_t c) {
        if (x < W && y < H) px[y * W + x] = c;
    };
    // The rectangle goes first because glyphs are painted over it. Testing y < H in the loop
    // condition, as the inner loop does for x, ends the walk at the layer's edge, so a height of
    // 0xFFFFFFFF costs no more than the layer itself.
    for (uint64_t y = t.u32Y; y < uint64_t{t.u32Y} + t.u32Height && y < H; ++y)
        for (uint64_t x = t.u32X; x < uint64_t{t.u32X} + t.u32Width && x < W; ++x) put(x, y, t.u16BgColor);
    // Heights other than 32 and 64 fall back to scale 1, which is why 20 draws like 16.
    const uint64_t s = t.u32FontHeight == 32 ? 2 : t.u32FontHeight == 64 ? 4 : 1;
    for (uint32_t i = 0; i < t.u32LineCnt; ++i) {
        // A count of -1 becomes 0 and one of 200 becomes FB_TEXT_MAX, which keeps the index into
        // au8Text within bounds.
        const int32_t n = std::min(std::max(t.pstLines[i].s32Count, 0), FB_TEXT_MAX);
        for (int32_t j = 0; j < n; ++j) {
            // The text starts 8 * s in from the corner, and lines follow each other without a gap.
            // With s = 2 and x = 140, the first glyph covers columns 156 to 171, so a layer 160
            // wide shows only its first 4 columns, which are 2 font columns.
            const uint64_t cx = t.u32X + 8 * s + 8 * s * j, cy = t.u32Y + 8 * s + 16 * s * i;
            // Each code owns 16 bytes, one per row: 'A' (0x41) starts at byte 1040. The text is
            // unsigned, so 0xFF gives 4080 and not a negative index.
            const uint8_t* g = &font[t.pstLines[i].au8Text[j] * 16u];
            // Each font bit becomes an s x s square, highest bit leftmost: with s = 2, c = 5 is
            // font column 2, mask 0x20. Zero bits are skipped, so what lies below shows through.
            // Glyphs are clipped to the layer, not to the title's rectangle.
            for (uint64_t r = 0; r < 16 * s; ++r)
                for (uint64_t c = 0; c < 8 * s; ++c)
                    if (g[r / s] & (0x80 >> (c / s))) put(cx + c, cy + r, t.u16Color);
        }
    }
    return px;
}

// Device 0's entry in g_stFbDevInfo is global and outlives a test. SetUp and TearDown both reset
// the host model, and TearDown also puts the entry back to closed, so no test inherits an open
// descriptor or a mapped address from the one before.
class FbTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        box_fb_host_reset();
        // Taken before the chdir below, since TearDown needs it to go back.
        ASSERT_NE(getcwd(m_cwd, sizeof m_cwd), nullptr);
        // The box opens its font from the working directory.
        ASSERT_EQ(chdir(BOX_BINARY_DIR), 0);
        m_font = read_bytes(font_path());
        // 256 codes of 16 bytes. expected_title indexes up to byte 4095 without a check of its
        // own, so a shorter font must stop the test here.
        ASSERT_EQ(m_font.size(), 4096u) << "the build makes " << font_path();
    }
    void TearDown() override
    {
        // The stop comes before the entry is overwritten, because the entry holds the mapped
        // address. It is called whether or not the test opened the device; OpenAndStartGuards
        // checks that this returns 0.
        HI_FB_Stop(0);
        FbDevInfo& d = g_stFbDevInfo[0];
        // A failed start has already closed the device and cleared bOpen, so this closes only a
        // descriptor that is still held.
        if (d.bOpen) box_dev_close(d.s32Fd);
        d = FbDevInfo{0, -1, 0, 0, 0, 0, 0, 0, 0, nullptr};
        box_fb_host_reset();
        // One test moves into m_root, so the old directory is restored before the base fixture's
        // TearDown runs.
        EXPECT_EQ(chdir(m_cwd), 0);
        BoxRootTest::TearDown();
    }
    // A started layer of W x H over memory of exactly its virtual size,
    // every pixel set to the sentinel.
    void start(uint32_t W, uint32_t H)
    {
        // Two bytes a pixel and two layer heights: 64 x 48 takes 12288 bytes. The size has to be
        // set before HI_FB_Start, which maps the memory.
        box_fb_host_memory(W * H * 2 * 2);
        // A failing ASSERT here returns from start() only; the calling test goes on.
        ASSERT_EQ(HI_FB_Open(0), 0);
        ASSERT_EQ(HI_FB_Start(0, W, H), 0);
        uint16_t* mem = g_stFbDevInfo[0].pu16MemAddr;
        // Both halves are filled, so a stray write below the visible layer can be told from memory
        // that was left alone.
        std::fill(mem, mem + size_t{W} * H * 2, kSentinel);
    }
    // Returns a copy, so a picture taken before a title is not changed by drawing it.
    static std::vector<uint16_t> visible()
    {
        std::vector<uint16_t> px;
        box_fb_host_view(&px);
        return px;
    }
    // The virtual half below the visible layer: never drawn.
    static bool lower_half_untouched(uint32_t W, uint32_t H)
    {
        const uint16_t* mem = g_stFbDevInfo[0].pu16MemAddr;
        return std::all_of(mem + size_t{W} * H, mem + size_t{W} * H * 2, [](uint16_t p) { return p == kSentinel; });
    }
    char m_cwd[PATH_MAX];
    std::vector<uint8_t> m_font;
};

// ---- Font --------------------------------------------------------------------

TEST_F(FbTest, FontHoldsTheConsoleFontsLatin1GlyphsAndBlankControls)
{
    // psfgettable (kbd) reads the font's Unicode table: glyph, then the code
    // points it draws.
    const std::string psf = m_root + "/font.psf";
    int st = -1;
    run("zcat " + std::string(kFontSource) + " > " + psf, &st);
    ASSERT_EQ(st, 0);
    const std::string table = run("psfgettable " + psf, &st);
    ASSERT_EQ(st, 0) << table;
    std::map<unsigned, unsigned> glyphOf;  // code point -> first glyph drawing it
    std::istringstream in(table);
    std::string line;
    // Each line is a glyph number followed by its code points, both hexadecimal; tokens without
    // "U+" are passed over. emplace keeps the first entry, so a code point listed under two glyphs
    // stays with the earlier one.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string g, u;
        ls >> g;
        while (ls >> u)
            if (u.rfind("U+", 0) == 0) glyphOf.emplace(std::stoul(u.substr(2), nullptr, 16), std::stoul(g, nullptr, 16));
    }
    const std::vector<uint8_t> raw = read_bytes(psf);
    // A 4-byte header and 256 glyphs of 16 bytes. Checked first because raw[3] and the glyph
    // offsets below rely on it.
    ASSERT_GE(raw.size(), 4u + 256 * 16);
    ASSERT_EQ(raw[3], 16) << "PSF1 with 16-byte glyphs";
    for (unsigned c = 0; c < 256; ++c) {
        const std::vector<uint8_t> got(m_font.begin() + c * 16, m_font.begin() + c * 16 + 16);
        // 0x00 to 0x1F and 0x7F to 0x9F must be blank. The space, 0x20, is not among them and is
        // compared with the console font like any other character.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            EXPECT_EQ(got, std::vector<uint8_t>(16, 0)) << "control code " << c << " is blank";
            continue;
        }
        // Asserted before glyphOf[c] is used: operator[] would insert glyph 0 for a missing code
        // point and compare against the wrong picture.
        ASSERT_EQ(glyphOf.count(c), 1u) << "code point " << c;
        // Glyph 65, for example, starts at 4 + 65 * 16 = 1044.
        const size_t off = 4 + glyphOf[c] * 16;
        EXPECT_EQ(got, std::vector<uint8_t>(raw.begin() + off, raw.begin() + off + 16)) << "code " << c;
    }
}

TEST_F(FbTest, ConverterRefusesAFontOfAnotherSize)
{
    const std::string out = m_root + "/big.hzk";
    int st = 0;
    // The refusal text is wanted here, so the command sends its error output to standard output as
    // well.
    const std::string msg = run(std::string(BOX_SOURCE_DIR) +
                                    "/tools/psf2hzk /usr/share/consolefonts/Lat15-Terminus32x16.psf.gz " + out + " 2>&1",
                                &st);
    EXPECT_NE(st, 0);
    EXPECT_NE(msg.find("16x32"), std::string::npos) << msg;
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "nothing written";
}

// ---- Drawing -----------------------------------------------------------------

TEST_F(FbTest, TitlePlacesAndScalesEveryGlyphBit)
{
    constexpr uint32_t W = 320, H = 240;
    const FbTextLine lines[] = {text_line("F"), text_line("gF")};
    // 20 is a height with no scale of its own and must come out at scale 1.
    for (uint32_t height : {16u, 32u, 64u, 20u}) {
        SCOPED_TRACE("font height " + std::to_string(height));
        const uint32_t s = height == 32 ? 2 : height == 64 ? 4 : 1;
        start(W, H);
        // The rectangle ends inside the second character of line 1: its
        // zero bits past the edge keep what was there.
        const FbTitle t{7, 5, 8 * s + 8 * s + 4 * s, 8 * s + 32 * s, kText, kBack, height, 2, lines};
        const std::vector<uint16_t> before = visible();
        ASSERT_EQ(HI_FB_SetTitle(0, &t), 0);
        const std::vector<uint16_t> px = visible();
        EXPECT_EQ(px, expected_title(before, W, H, t, m_font));
        // 'F' row 2 is its top bar from the leftmost column: the first
        // character's corner is at (x + 8s, y + 8s).
        EXPECT_EQ(px[(5 + 8 * s + 2 * s) * W + 7 + 8 * s], kText);
        // One pixel to the left lies in the margin and must still be background. These two checks
        // use fixed positions, so a placement error that expected_title shared with the drawing
        // code would still show. At height 32 they look at row 25, columns 23 and 22.
        EXPECT_EQ(px[(5 + 8 * s + 2 * s) * W + 7 + 8 * s - 1], kBack);
        EXPECT_TRUE(lower_half_untouched(W, H));
        HI_FB_Stop(0);
    }
}

TEST_F(FbTest, TitlesClipToTheLayer)
{
    constexpr uint32_t W = 160, H = 96;
    std::string longText;
    for (int i = 0; i < 200; ++i) longText += static_cast<char>('A' + i % 26);
    const FbTextLine abc[] = {text_line("ABCDEFGHIJ"), text_line("KLMNOPQRST"), text_line("UVWXYZ")};
    const FbTextLine wide[] = {text_line(longText, 200)};
    const FbTextLine none[] = {text_line("ABC", -1)};
    // The zero byte is added as a string of length 1 because a literal would end at it. 0xFF has a
    // glyph; 0x00, 0x80 and 0x7F are blank but still take a character cell each.
    const FbTextLine all[] = {text_line(std::string(1, '\xFF') + std::string(1, '\0') + "\x80\x7F")};
    // In "over the corner" the scale is 4, so text would start at column 148 + 32 = 180 of 160 and
    // only a 12 x 12 patch of background is visible. In "x near 2^32" a 32-bit right edge would
    // wrap to 0x30, yet nothing may be drawn.
    struct Case {
        const char* name;
        FbTitle t;
    } cases[] = {
        {"over the right edge", {W - 20, 10, 100, 40, kText, kBack, 32, 1, abc}},
        {"over the bottom edge", {4, H - 30, 100, 100, kText, kBack, 16, 3, abc}},
        {"over the corner", {W - 12, H - 12, 0xFFFFFFFF, 0xFFFFFFFF, kText, kBack, 64, 3, abc}},
        {"count 200 draws 128", {0, 0, W, H, kText, kBack, 16, 1, wide}},
        {"count -1 draws nothing", {0, 0, 50, 30, kText, kBack, 16, 1, none}},
        {"x near 2^32", {0xFFFFFFF0u, 0, 0x40, 40, kText, kBack, 16, 1, abc}},
        {"y near 2^32", {0, 0xFFFFFFF0u, 40, 0x40, kText, kBack, 16, 1, abc}},
        {"every byte is a code", {2, 2, 60, 40, kText, kBack, 16, 1, all}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(W, H);
        const std::vector<uint16_t> before = visible();
        ASSERT_EQ(HI_FB_SetTitle(0, &c.t), 0);
        EXPECT_EQ(visible(), expected_title(before, W, H, c.t, m_font));
        EXPECT_TRUE(lower_half_untouched(W, H));
        HI_FB_Stop(0);
    }
}

// The sample a person reads: built with the stand-in's PNG encoder as
// osd-sample.png in the build folder.
TEST_F(FbTest, SampleTitlesAsPng)
{
    if (!standin_engine_available()) GTEST_SKIP() << "no PNG encoder in this build";
    constexpr uint32_t W = 720, H = 480;
    start(W, H);
    // Replaces the sentinel with black in the visible half, the only part that reaches the
    // picture.
    std::fill(g_stFbDevInfo[0].pu16MemAddr, g_stFbDevInfo[0].pu16MemAddr + W * H, 0);
    const FbTextLine big[] = {text_line("  ID: 001"), text_line("Name: RX 001")};
    const FbTextLine info[] = {text_line("IP: 169.254.100.1"), text_line("MAC: 02:00:00:00:00:01"),
                               text_line("Version: 0.1.0"), text_line("Output: 1920x1080 60Hz"),
                               text_line("Source: TX 012 (H.264, AAC)")};
    // This title ends at row 16 + 208 = 224, above the second one at 240. Its longest line needs
    // 32 + 12 * 32 = 416 of the 480 columns.
    const FbTitle t1{16, 16, 480, 208, kText, kBack, 64, 2, big};
    const FbTitle t2{16, 240, 320, 112, kText, kBack, 16, 5, info};
    ASSERT_EQ(HI_FB_SetTitle(0, &t1), 0);
    ASSERT_EQ(HI_FB_SetTitle(0, &t2), 0);
    std::vector<uint8_t> rgb;
    // Takes red, green and blue in that order, drops the alpha bit and stretches 5 bits to 8: 31
    // becomes 255, 16 becomes 131.
    for (uint16_t p : visible())
        for (int shift : {10, 5, 0}) rgb.push_back(static_cast<uint8_t>(((p >> shift) & 31) * 255 / 31));
    EXPECT_TRUE(standin_png_write(std::string(BOX_BINARY_DIR) + "/osd-sample.png", rgb, W, H));
}

// ---- Device requests ------------------------------------------------------------

TEST_F(FbTest, StartSizesTheLayerAndLeavesItHidden)
{
    // start() is not used here because it sets its own memory size, and u32MemLen is expected to
    // be the model's BOX_FB_MEM.
    ASSERT_EQ(HI_FB_Open(0), 0);
    ASSERT_EQ(HI_FB_Start(0, 1280, 720), 0);
    const FbDevInfo& d = g_stFbDevInfo[0];
    EXPECT_EQ(d.bStart, 1);
    EXPECT_EQ(d.u32Width, 1280u);
    EXPECT_EQ(d.u32Height, 720u);
    EXPECT_EQ(d.u32MemLen, BOX_FB_MEM);
    EXPECT_EQ(d.u32LineLen, 1280u * 2);
    // A second descriptor asks the device itself, so the values below do not come from HI_FB's own
    // records.
    int fd = box_dev_open("/dev/fb0", O_RDWR);
    fb_var_screeninfo v{};
    ASSERT_EQ(box_dev_ioctl(fd, FBIOGET_VSCREENINFO, &v), 0);
    box_dev_close(fd);
    EXPECT_EQ(v.xres, 1280u);
    EXPECT_EQ(v.xres_virtual, 1280u);
    EXPECT_EQ(v.yres, 720u);
    EXPECT_EQ(v.yres_virtual, 1440u);
    EXPECT_EQ(v.bits_per_pixel, 16u);
    // Offset and length of alpha, red, green and blue: one alpha bit on top, then 5 bits for each
    // colour. The third value is not compared.
    const fb_bitfield want[] = {{15, 1, 0}, {10, 5, 0}, {5, 5, 0}, {0, 5, 0}};
    const fb_bitfield got[] = {v.transp, v.red, v.green, v.blue};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].offset, want[i].offset) << i;
        EXPECT_EQ(got[i].length, want[i].length) << i;
    }
    EXPECT_EQ(v.activate, 0u);
    const BoxFbHostView view = box_fb_host_view();
    EXPECT_FALSE(view.bShown);
    EXPECT_EQ(view.stOrigin.s32XPos, 0);
    EXPECT_EQ(view.stOrigin.s32YPos, 0);
}

TEST_F(FbTest, ShowAndHideSetAlphaAndKeepTheOtherFields)
{
    start(64, 48);
    int fd = box_dev_open("/dev/fb0", O_RDWR);
    // Values that neither call writes: the two 9s must be replaced by Show, while 200 and 7 must
    // come through, which shows that the current settings are read before they are changed.
    FbAlpha a{0, 1, 9, 9, 200, 7};
    ASSERT_EQ(box_dev_ioctl(fd, FBIOPUT_ALPHA_HIFB, &a), 0);
    box_dev_close(fd);

    ASSERT_EQ(HI_FB_Show(0), 0);
    BoxFbHostView v = box_fb_host_view();
    EXPECT_TRUE(v.bShown);
    EXPECT_EQ(v.stAlpha.bAlphaEnable, 1u);
    EXPECT_EQ(v.stAlpha.u8Alpha0, 0);
    EXPECT_EQ(v.stAlpha.u8Alpha1, 127);
    EXPECT_EQ(v.stAlpha.bAlphaChannel, 1u);
    EXPECT_EQ(v.stAlpha.u8GlobalAlpha, 200);
    EXPECT_EQ(v.stAlpha.u8Reserved, 7);

    ASSERT_EQ(HI_FB_Hide(0), 0);
    v = box_fb_host_view();
    EXPECT_FALSE(v.bShown);
    EXPECT_EQ(v.stAlpha.bAlphaEnable, 0u);
    EXPECT_EQ(v.stAlpha.u8Alpha0, 0);
    EXPECT_EQ(v.stAlpha.u8Alpha1, 255);
    EXPECT_EQ(v.stAlpha.u8GlobalAlpha, 200);
    const uint16_t* mem = g_stFbDevInfo[0].pu16MemAddr;
    // start() filled both halves with the sentinel and no title was drawn, so zeros over all 64 *
    // 48 * 2 pixels mean the memory was cleared, the hidden half included.
    EXPECT_TRUE(std::all_of(mem, mem + 64 * 48 * 2, [](uint16_t p) { return p == 0; }));
}

TEST_F(FbTest, OpenAndStartGuards)
{
    {
        StdoutCapture out;
        EXPECT_EQ(HI_FB_Open(1), -1);
        EXPECT_EQ(HI_FB_Open(2), -1);
        // Devices 1 and 2 are refused with different texts. The strings are compared exactly, so
        // their spelling is part of what is checked.
        EXPECT_EQ(out.text(), "prar err!\ns32FbDev(2) prar err!\n");
    }
    EXPECT_EQ(HI_FB_Stop(0), 0) << "not open";
    {
        StdoutCapture out;
        EXPECT_EQ(HI_FB_Show(0), -1);
        EXPECT_EQ(out.text(), "s32FbDev(0) not open!\n");
    }
    ASSERT_EQ(HI_FB_Open(0), 0);
    const int32_t fd = g_stFbDevInfo[0].s32Fd;
    ASSERT_EQ(HI_FB_Open(0), 0);
    // A second open succeeds but must keep the descriptor; replacing it would leave the first one
    // with no owner.
    EXPECT_EQ(g_stFbDevInfo[0].s32Fd, fd) << "not reopened";

    const FbTextLine l[] = {text_line("A")};
    const FbTitle t{0, 0, 10, 10, kText, kBack, 16, 1, l};
    {
        StdoutCapture out;
        // Being open is not enough: hiding and drawing both need a started layer.
        EXPECT_EQ(HI_FB_Hide(0), -1);
        EXPECT_EQ(HI_FB_SetTitle(0, &t), -1);
        EXPECT_EQ(out.text(), "s32FbDev(0) not bStart!\ns32FbDev(0) not bStart!\n");
    }
    // Stopped again: no title reaches memory that is no longer mapped.
    ASSERT_EQ(HI_FB_Start(0, 64, 48), 0);
    ASSERT_EQ(HI_FB_Stop(0), 0);
    EXPECT_EQ(g_stFbDevInfo[0].pu16MemAddr, nullptr);
    EXPECT_EQ(HI_FB_SetTitle(0, &t), -1);
}

TEST_F(FbTest, EveryFailingStartStepClosesTheDevice)
{
    // One entry for each request that a start makes the device fail, with the line it must print.
    // BOX_FB_HOST_MMAP takes the place of a request number for the mapping step.
    struct Step {
        unsigned long request;
        const char* text;
    } steps[] = {
        {FBIOPUT_SHOW_HIFB, "FBIOPUT_SHOW_HIFB failed!"},
        {FBIOPUT_SCREEN_ORIGIN_HIFB, "set screen original show position failed!"},
        {FBIOGET_VSCREENINFO, "Get variable screen info failed!"},
        {FBIOPUT_VSCREENINFO, "Put variable screen info failed!"},
        {FBIOGET_FSCREENINFO, "Get fix screen info failed!"},
        {BOX_FB_HOST_MMAP, "mmap framebuffer failed!"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text);
        // Each pass opens again because the failed start before it closed the device. The failure
        // is armed only afterwards, so it hits the start.
        ASSERT_EQ(HI_FB_Open(0), 0);
        box_fb_host_fail(s.request, true);
        {
            StdoutCapture out;
            EXPECT_EQ(HI_FB_Start(0, 64, 48), -1);
            // Exactly one line: the start gives up at the failing step and reports nothing
            // further.
            EXPECT_EQ(out.text(), std::string(s.text) + "\n");
        }
        EXPECT_EQ(g_stFbDevInfo[0].bOpen, 0);
        EXPECT_EQ(g_stFbDevInfo[0].s32Fd, -1);
        EXPECT_EQ(g_stFbDevInfo[0].bStart, 0);
        box_fb_host_fail(s.request, false);
    }
    // A size the driver refuses fails the same way.
    ASSERT_EQ(HI_FB_Open(0), 0);
    EXPECT_EQ(HI_FB_Start(0, 0, 48), -1);
    EXPECT_EQ(HI_FB_Start(0, 64, 0x80000000u), -1);
    // The next open opens it again.
    ASSERT_EQ(HI_FB_Open(0), 0);
    EXPECT_GE(g_stFbDevInfo[0].s32Fd, 0);
    EXPECT_EQ(HI_FB_Start(0, 64, 48), 0);
    // Show and hide report their failing request.
    box_fb_host_fail(FBIOGET_ALPHA_HIFB, true);
    StdoutCapture out;
    EXPECT_EQ(HI_FB_Show(0), -1);
    EXPECT_EQ(HI_FB_Hide(0), -1);
    EXPECT_EQ(out.text(), "FBIOGET_ALPHA_HIFB failed!\nFBIOGET_ALPHA_HIFB failed!\n");
}

TEST_F(FbTest, MissingOrShortFontDrawsNothing)
{
    start(64, 48);
    const FbTextLine l[] = {text_line("A")};
    const FbTitle t{0, 0, 40, 30, kText, kBack, 16, 1, l};
    // The layer was started in the build folder, and only the title is drawn from here, so the
    // failure shows that the font is looked up when a title is set.
    ASSERT_EQ(chdir(m_root.c_str()), 0);  // no font here
    const std::vector<uint16_t> before = visible();
    {
        StdoutCapture out;
        EXPECT_EQ(HI_FB_SetTitle(0, &t), -1);
        EXPECT_EQ(out.text(), "Can't Open ASC32\n");
    }
    // Not even the background rectangle may appear, so the font has to be loaded before the first
    // pixel is painted.
    EXPECT_EQ(visible(), before);
    // One byte short of 256 * 16. The stream is a temporary and closes at the end of the
    // statement, so the file is complete before the next title reads it.
    std::ofstream(m_root + "/ASC16.hzk", std::ios::binary)
        .write(reinterpret_cast<const char*>(m_font.data()), 4095);
    {
        StdoutCapture out;
        EXPECT_EQ(HI_FB_SetTitle(0, &t), -1);
        EXPECT_EQ(out.text(), "ASC16.hzk holds 4095 bytes, a font needs 4096!\n");
    }
    EXPECT_EQ(visible(), before);
}

}  // namespace
