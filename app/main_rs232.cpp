// The RS-232 command language: lines from the user port's bytes, the
// tokeniser, the command tables and the operations that act on this decoder
// or send the request to another box. Runs on whichever thread reads the
// port (local reader, serial tunnel loop, guest server), one delivery at a
// time; the port's mutex is held only around the receive buffer and each
// write to the port, never through a command (remote requests take
// seconds), so a guest's reads and a restart go on meanwhile.
#include "app/main_rs232.h"

#include "app/Config.h"
#include "app/main_matrix.h"
#include "app/main_media.h"
#include "app/main_net.h"
#include "app/main_protocol.h"
#include "app/main_server.h"
#include "app/main_tunnel.h"
#include "modules/Tcpclient.h"
#include "modules/image.h"
#include "modules/wdt.h"
#include "protocol/Protocolclient.h"

#include <regex.h>

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// The index is the EDID number typed in "SET ENC n EDID DEFAULT e" and sent to the encoder, so the
// order must not change. A new entry also needs kEdidCount and the list in kHelp changed.
const char g_edid_str[9][64] = {
    "HDMI 1080p@60Hz, Audio 2CH PCM",  "HDMI 720p@60Hz, Audio 2CH PCM",      "DVI 1280x1024@60Hz, Audio None",
    "DVI 1920x1080@60Hz, Audio None",  "DVI 1920x1200@60Hz, Audio None",     "HDMI 1920x1200p@60Hz, Audio 2CH PCM",
    "Copy EDID",                       "User EDID 1",                        "User EDID 2",
};

// The index is the resolution number of "OUTPUT RESOLUTION" and also the format code stored in the
// configuration, so entries can't be reordered. The size has to agree with kResCount, which bounds
// the index in dec_output.
const char g_res_str[20][32] = {
    "Bypass",        "1080P@60Hz",    "1080P@50Hz",    "1080P@30Hz",     "1080P@25Hz",
    "1080P@24Hz",    "720P@60Hz",     "720P@50Hz",     "576P@50Hz",      "480P@60Hz",
    "640X480@60Hz",  "800x600@60Hz",  "1024x768@60Hz", "1280x800@60Hz",  "1280x1024@60Hz",
    "1366x768@60Hz", "1440x900@60Hz", "1600x1200@60Hz", "1680x1050@60Hz", "1920x1200@60Hz",
};

namespace {

// "HELP" and its CR make exactly 5 bytes, the shortest whole command. The lone LF left over from a
// line ended by CR LF stays buffered under this rule and is skipped as a blank in front of the
// next command.
constexpr uint32_t kMinLeft = 5;      // fewer bytes wait for the next delivery
constexpr uint32_t kNoCrLimit = 64;   // more without any CR are discarded
constexpr int kEdidCopy = 6;          // not selectable as a default EDID
constexpr int kResCount = 20;
constexpr int kEdidCount = 9;
// Six pairs of hex digits and five separators: 12 + 5.
constexpr size_t kMacLen = 17;

// Every reply of the language.
namespace reply {
const char kDecRange[] = "[ERROR]DEC range 1~%d.\r\n\r\n";
const char kEncRange[] = "[ERROR]ENC range 1~%d.\r\n\r\n";
const char kIdRange[] = "[ERROR]ID range 1~%d.\r\n\r\n";
const char kPermRange[] = "[ERROR]ID range 0~%d.\r\n\r\n";
const char kCopyRange[] = "[ERROR]Copy decoder range 1~%d.\r\n\r\n";
const char kDecParam[] = "[ERROR]DEC parameter out of range. Type \"HELP\" for more information.\r\n\r\n";
const char kEdidParam[] = "[ERROR]EDID parameter out of range. Type \"HELP\" for more information.\r\n\r\n";
const char kSwitch[] = "[SUCCESS]Set decoder %03d from encoder %03d.\r\n\r\n";
const char kDecId[] = "[SUCCESS]Set decoder %03d ID to %03d.\r\n\r\n";
const char kRes[] = "[SUCCESS]Set decoder %03d resolution to %s.\r\n\r\n";
const char kPermAll[] = "[SUCCESS]Set decoder %03d permission to all encoder.\r\n\r\n";
const char kPermOne[] = "[SUCCESS]Set decoder %03d permission to encoder 001.\r\n\r\n";
const char kPermUpTo[] = "[SUCCESS]Set decoder %03d permission to encoder 001~%03d.\r\n\r\n";
const char kDecReboot[] = "[SUCCESS]Set decoder %03d reboot.\r\n\r\n";
const char kEncId[] = "[SUCCESS]Set encoder %03d ID to %03d.\r\n\r\n";
const char kEdid[] = "[SUCCESS]Set encoder %03d edid to %s.\r\n\r\n";
const char kCopy[] = "[SUCCESS]Copy decoder %03d edid to encoder %03d.\r\n\r\n";
const char kEncReboot[] = "[SUCCESS]Set encoder %03d reboot.\r\n\r\n";
const char kMacFormat[] = "[ERROR]MAC format error\r\n\r\n";
const char kMacSet[] = "[SUCCESS]Set MAC %s\r\n\r\n";
const char kMacFailed[] = "[ERROR]Set MAC failed.\r\n\r\n";
const char kMacIs[] = "[SUCCESS]MAC is %s.\r\n\r\n";
const char kMacUnread[] = "[ERROR]Get MAC failed.\r\n\r\n";
const char kLegacyMacFormat[] = "Set MAC FORMAT ERROR\r\n\r\n";
const char kLegacyMacSet[] = "Set MAC %s\r\n\r\n";
}  // namespace reply

// The help text: each line goes out with CR LF. "\\r" is the two characters
// backslash and r, standing for the CR that ends a command.
const char* const kHelp[] = {
    "/*Commands For Encoder And Decoder Control*/",
    "SET ENC [enc] ID [id]\\r : Set the index ID of the encoder.",
    "SET ENC [enc] EDID DEFAULT [edid]\\r : Set the encoder default EDID.",
    "SET ENC [enc] EDID COPY [dec]\\r : Set the encoder EDID copy from decoder.",
    "SET ENC [enc] REBOOT\\r : Set the encoder reboot.",
    "SET DEC [dec] SWITCH [enc] ALL\\r : Set the decoder switch all signals.",
    "SET DEC [dec] ID [id]\\r : Set the index ID of the decoder.",
    "SET DEC [dec] OUTPUT RESOLUTION [res]\\r : Set the decoder output resolution.",
    "SET DEC [dec] PERMISSION [enc]\\r : Set the maximum encoder ID number for the decoder to switch signals through "
    "buttons.",
    "SET DEC [dec] REBOOT\\r : Set the decoder reboot.",
    "GET MAC\\r : Get MAC of the encoder/decoder.",
    "\tdec=0: All decoder",
    "\tdec=[1...762]: One decoder",
    "\tenc=0: All encoder",
    "\tenc=[1...762]: One encoder",
    "\tedid=[00: HDMI 1080p@60Hz, Audio 2CH PCM",
    "\t      01: HDMI 720p@60Hz, Audio 2CH PCM",
    "\t      02: DVI 1280x1024@60Hz, Audio None",
    "\t      03: DVI 1920x1080@60Hz, Audio None",
    "\t      04: DVI 1920x1200@60Hz, Audio None",
    "\t      05: HDMI 1920x1200p@60Hz, Audio 2CH PCM",
    "\t      07: User EDID 1",
    "\t      08: User EDID 2]",
    "\tres=[0:Bypass 1:1080p@60 2:1080p@50 3:1080p@30 4:1080p@25 5:1080p@24]",
    "\t    [6:720@p60 7:720p@50 8:576p@50 9:480p@60]",
    "\t    [10:640x480@60 11:800x600@60 12:1024x768@60 13:1280x800@60]",
    "\t    [14:1280x1024@60 15:1366x768@60 16:1440x900@60 17:1600x1200@60]",
    "\t    [18:1680x1050@60 19:1920x1200@60]",
};

// Space, tab, CR, LF and bytes above 126 all fail this test, so the tokeniser treats each of them
// as a blank between words.
bool printable(unsigned char c) { return c >= 33 && c <= 126; }

// Formats a reply, cut at the buffer's size.
void say(char* pReply, const char* pFmt, ...)
{
    // The limit is the constant and not a size handed in, so pReply must always point to a buffer
    // of at least RS232_REPLY_SIZE bytes.
    va_list ap;
    va_start(ap, pFmt);
    vsnprintf(pReply, RS232_REPLY_SIZE, pFmt, ap);
    va_end(ap);
}

// Both ends are included.
bool in_range(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Read anew on each call, because "SET DEC n ID m" can change this box's ID between two commands.
int own_id() { return g_stConfigAttr.stManual.s32ID_RX; }

ProtocolClient* client()
{
    // The handle may be null; to_box checks for that before it sends anything.
    ProtocolServerConfig& c = g_stMainServerAttr.stNetServer.stProtocolClient;
    return static_cast<ProtocolClient*>(c.hHandle);
}

// A reply or help line to the port, under its mutex: a restart never swaps
// the descriptor under the write.
int port_write(const std::atomic<int32_t>* ps32Fd, const char* pText)
{
    if (ps32Fd == nullptr) return -1;
    std::lock_guard<std::mutex> lock(MAIN_Uart_Mutex());
    // Loaded after the lock is taken. A value read earlier could belong to a port that a restart
    // has closed in the meantime.
    const int fd = ps32Fd->load();
    return fd >= 0 ? Main_block_write(fd, pText) : -1;
}

// The next word is `kw`, without moving the cursor.
bool next_is(char* p, const char* pKeyword) { return parse_parameters(&p, pKeyword) == 0; }

// Reboots this box: the board's logic, then the watchdog.
void local_reboot()
{
    MAIN_FPGA_RESET();
    WdtReboot();
}

// ---- SET DEC / SET ENC sub-commands: a row per word.

struct SubCmd {
    // Compared without regard to case and only as a prefix of the text at the cursor.
    const char* pWord;
    // Parses its arguments from the cursor and formats the reply; false
    // drops the line without a reply.
    bool (*pfn)(char** ppCursor, int s32Box, char* pReply, const std::atomic<int32_t>* ps32Fd);
};

bool dec_switch(char** pp, int dec, char* pReply, const std::atomic<int32_t>*)
{
    int enc = 0;
    // Without the closing "ALL" the line is dropped silently, and nothing is switched.
    if (parse_num(pp, &enc) != 0 || parse_parameters(pp, "ALL") != 0) return false;
    // Encoder 0 is refused here although MAIN_RS232_SET_PAIR itself accepts it, so the serial
    // language can't ask for it.
    if (!in_range(enc, 1, RS232_MAX_ID)) {
        say(pReply, reply::kIdRange, RS232_MAX_ID);
        return true;
    }
    MAIN_RS232_SET_PAIR(dec, enc);
    say(pReply, reply::kSwitch, dec, enc);
    return true;
}

bool dec_id(char** pp, int dec, char* pReply, const std::atomic<int32_t>*)
{
    int id = 0;
    if (parse_num(pp, &id) != 0) return false;
    if (!in_range(id, 1, RS232_MAX_ID)) {
        say(pReply, reply::kIdRange, RS232_MAX_ID);
        return true;
    }
    // If dec is this box, its ID changes at once: after "SET DEC 5 ID 9" the next command has to
    // address decoder 9, while this reply still names 005 as the old one.
    MAIN_RS232_SET_anyRX_ID(dec, id);
    say(pReply, reply::kDecId, dec, id);
    return true;
}

bool dec_output(char** pp, int dec, char* pReply, const std::atomic<int32_t>*)
{
    int res = 0;
    // The table has already consumed "OUTPUT"; the second keyword is taken here.
    if (parse_parameters(pp, "RESOLUTION") != 0 || parse_num(pp, &res) != 0) return false;
    // This check also keeps the g_res_str index below within the table.
    if (!in_range(res, 0, kResCount - 1)) {
        say(pReply, reply::kDecParam);
        return true;
    }
    MAIN_RS232_SET_anyRXScale(dec, res);
    say(pReply, reply::kRes, dec, g_res_str[res]);
    return true;
}

bool dec_permission(char** pp, int dec, char* pReply, const std::atomic<int32_t>*)
{
    int n = 0;
    if (parse_num(pp, &n) != 0) return false;
    if (!in_range(n, 0, RS232_MAX_ID)) {
        say(pReply, reply::kPermRange, RS232_MAX_ID);
        return true;
    }
    MAIN_RS232_SET_anyRXPermission(dec, n);
    // 0 means no limit and gets its own wording, as does 1, where a range would read "001~001".
    // For 12 the reply ends in "encoder 001~012".
    if (n == 0)
        say(pReply, reply::kPermAll, dec);
    else if (n == 1)
        say(pReply, reply::kPermOne, dec);
    else
        say(pReply, reply::kPermUpTo, dec, n);
    return true;
}

// The reply goes out before a reboot of this box could end it.
bool reboot_reply_first(const char* pFmt, int s32Box, char* pReply, const std::atomic<int32_t>* ps32Fd)
{
    // The reply is sent from here and then emptied, so MAIN_PARSE_RS232, which writes any
    // non-empty reply after the command, doesn't send it a second time.
    say(pReply, pFmt, s32Box);
    port_write(ps32Fd, pReply);
    pReply[0] = '\0';
    return true;
}

bool dec_reboot(char**, int dec, char* pReply, const std::atomic<int32_t>* ps32Fd)
{
    // Must stay ahead of the reboot call, which resets this box when dec is 0 or its own ID.
    reboot_reply_first(reply::kDecReboot, dec, pReply, ps32Fd);
    MAIN_RS232_SET_anyRXReboot(dec);
    return true;
}

bool enc_id(char** pp, int enc, char* pReply, const std::atomic<int32_t>*)
{
    int id = 0;
    if (parse_num(pp, &id) != 0) return false;
    // The new ID is checked here; the old one, enc, was checked by set_box.
    if (!in_range(id, 1, RS232_MAX_ID)) {
        say(pReply, reply::kIdRange, RS232_MAX_ID);
        return true;
    }
    MAIN_RS232_SET_anyTX_ID(enc, id);
    say(pReply, reply::kEncId, enc, id);
    return true;
}

bool enc_edid(char** pp, int enc, char* pReply, const std::atomic<int32_t>*)
{
    int n = 0;
    // A failed keyword match consumes nothing but blanks, so "COPY" can be tried below from the
    // same place.
    if (parse_parameters(pp, "DEFAULT") == 0) {
        if (parse_num(pp, &n) != 0) return false;
        // Number 6 lies within the table but names the copy operation, which has its own
        // sub-command. It gets the same error as a number beyond the table.
        if (!in_range(n, 0, kEdidCount - 1) || n == kEdidCopy) {
            say(pReply, reply::kEdidParam);
            return true;
        }
        MAIN_RS232_SET_anyTX_EDID(enc, n);
        say(pReply, reply::kEdid, enc, g_edid_str[n]);
        return true;
    }
    if (parse_parameters(pp, "COPY") != 0 || parse_num(pp, &n) != 0) return false;
    if (!in_range(n, 1, RS232_MAX_ID)) {
        say(pReply, reply::kCopyRange, RS232_MAX_ID);
        return true;
    }
    MAIN_RS232_Copy_anyTX_EDID_to_anyRX(enc, n);
    // The decoder comes first in this text, so the arguments are in the opposite order to the call
    // above.
    say(pReply, reply::kCopy, n, enc);
    return true;
}

bool enc_reboot(char**, int enc, char* pReply, const std::atomic<int32_t>*)
{
    // No early write is needed as in dec_reboot: the request goes to encoders, and this function
    // never resets this box.
    MAIN_RS232_SET_anyTXReboot(enc);
    say(pReply, reply::kEncReboot, enc);
    return true;
}

// Rows are tried from the top and match by prefix, so a new word that begins with an existing one
// must stand above it, or the shorter row would take its lines.
const SubCmd kDecCmds[] = {
    {"SWITCH", dec_switch}, {"ID", dec_id}, {"OUTPUT", dec_output}, {"PERMISSION", dec_permission},
    {"REBOOT", dec_reboot},
};
const SubCmd kEncCmds[] = {{"ID", enc_id}, {"EDID", enc_edid}, {"REBOOT", enc_reboot}};

// "DEC"/"ENC" n, then the first sub-command whose word follows.
template <size_t N>
void set_box(char** pp, const SubCmd (&cmds)[N], const char* pRangeFmt, char* pReply,
             const std::atomic<int32_t>* ps32Fd)
{
    int n = 0;
    // No number at all drops the line without a reply; a number out of range is answered with the
    // range error.
    if (parse_num(pp, &n) != 0) return;
    // 0 addresses all boxes and is allowed only for a reboot. "SET DEC 0 REBOOT" passes, while
    // "SET DEC 0 ID 3" gets the range error. next_is works on a copy of the cursor, so the word is
    // still there for the table search.
    if (!in_range(n, 1, RS232_MAX_ID) && !(n == 0 && next_is(*pp, "REBOOT"))) {
        say(pReply, pRangeFmt, RS232_MAX_ID);
        return;
    }
    // An unknown word leaves the loop with the reply still empty, and nothing is sent.
    for (const SubCmd& c : cmds)
        if (parse_parameters(pp, c.pWord) == 0) {
            // The result isn't needed here: a handler that returns false has left pReply empty, as
            // Main_Proc_UartCmd set it, and an empty reply isn't written.
            c.pfn(pp, n, pReply, ps32Fd);
            return;
        }
}

// "SET MAC" and "!MAC SET": the stored text, or the error.
void set_mac(char** pp, const char* pFormatErr, const char* pOk, char* pReply)
{
    // Zeroed and one byte longer than the MAC, as parse_mac writes up to 17 characters and a
    // terminator.
    char azMac[kMacLen + 1] = {0};
    if (parse_mac(pp, azMac) != 0) {
        say(pReply, pFormatErr);
        return;
    }
    // Rewrites azMac in place, so the reply shows the stored spelling: "AA-BB-CC-00-11-22" is
    // answered with "aa:bb:cc:00:11:22".
    if (MAIN_RS232_Set_MAC(azMac) != 0) {
        say(pReply, reply::kMacFailed);
        return;
    }
    say(pReply, pOk, azMac);
}

void get_mac(char* pReply)
{
    // Serves both "GET MAC" and "!MAC GET", which share the same replies.
    char azMac[32] = {0};
    if (getMac(azMac) != 0) {
        say(pReply, reply::kMacUnread);
        return;
    }
    say(pReply, reply::kMacIs, azMac);
}

// Remote requests go through the box's protocol client.
template <class F>
int to_box(const char* pFailLine, F fn)
{
    ProtocolClient* c = client();
    // Without a client, fn isn't called and the result is -1, the same as a failed request for the
    // caller. Callers that pass no pFailLine get no message printed.
    int s32Ret = c != nullptr ? fn(c) : -1;
    if (s32Ret != 0 && pFailLine != nullptr) printf("%s\n", pFailLine);
    return s32Ret;
}

}  // namespace

// ---- Tokeniser ----------------------------------------------------------------

void BlankStrip(char** pp)
{
    while (**pp != '\0' && !printable(static_cast<unsigned char>(**pp))) ++*pp;
}

// The cast matters here and in the other character tests: isdigit is undefined for a negative
// char, which bytes above 127 can become.
void NumberStrip(char** pp)
{
    while (isdigit(static_cast<unsigned char>(**pp))) ++*pp;
}

// Returns the first match anywhere in the text, or null. An empty word matches at the start, even
// in an empty text.
char* my_strcasestr(const char* pText, const char* pWord)
{
    const size_t n = strlen(pWord);
    for (const char* p = pText; *p != '\0'; ++p)
        if (strncasecmp(p, pWord, n) == 0) return const_cast<char*>(p);
    return n == 0 ? const_cast<char*>(pText) : nullptr;
}

int parse_parameters(char** pp, const char* pKeyword)
{
    // Blanks stay skipped even when the keyword doesn't match. That is harmless to the caller,
    // since each parser skips them first anyway.
    BlankStrip(pp);
    char* pAt = my_strcasestr(*pp, pKeyword);
    // A match further along doesn't count; the word must stand right at the cursor. No separator
    // is required after it, so "SETDEC5ID9" parses like "SET DEC 5 ID 9".
    if (pAt != *pp) return -1;
    *pp += strlen(pKeyword);
    return 0;
}

int parse_num(char** pp, int* ps32Out)
{
    BlankStrip(pp);
    // A sign isn't a digit, so "-5" fails here with the output untouched. Leading zeros are fine:
    // "007" gives 7.
    if (!isdigit(static_cast<unsigned char>(**pp))) return -1;
    long long v = 0;
    for (char* p = *pp; isdigit(static_cast<unsigned char>(*p)); ++p) {
        // Can't overflow: v is at most INT_MAX before each step, and ten times that plus 9 fits in
        // a long long.
        v = v * 10 + (*p - '0');
        // Any longer run of digits stays out of range.
        if (v > INT_MAX) v = INT_MAX;
    }
    *ps32Out = static_cast<int>(v);
    // Moves the caller's cursor past the whole run of digits, including those beyond the clamp, so
    // that the next word starts in the right place.
    NumberStrip(pp);
    return 0;
}

// Returns 1 for a valid address and 0 otherwise, the reverse of the parsers here, where 0 is
// success.
int is_valid_mac_addr(const char* pText)
{
    static regex_t s_re;
    // Compiled once, on the first call. The anchors demand that the whole text match; each
    // separator is tested by itself, so a mix such as "aa-bb:cc,00-11:22" is accepted.
    static const int s_s32Compiled = regcomp(&s_re, "^([A-Fa-f0-9]{2}[-,:]){5}[A-Fa-f0-9]{2}$", REG_EXTENDED | REG_NOSUB);
    // A failed compilation takes the place of the match result, so the expression is never run
    // uncompiled and the error text below explains either failure.
    int s32Ret = s_s32Compiled != 0 ? s_s32Compiled : regexec(&s_re, pText, 0, nullptr, 0);
    if (s32Ret == 0) {
        printf("\n\t [%s] is a valid MAC address.\n", pText);
        return 1;
    }
    char azErr[128];
    regerror(s32Ret, &s_re, azErr, sizeof azErr);
    printf("%s\n", azErr);
    printf("\t [%s] is not a valid MAC address.\n", pText);
    return 0;
}

// pOut needs room for kMacLen + 1 bytes. It receives the text read even on failure, and the cursor
// moves past those characters in both cases.
int parse_mac(char** pp, char* pOut)
{
    BlankStrip(pp);
    size_t n = 0;
    // A NUL isn't printable, so the loop can't run past the end of the line.
    while (n < kMacLen && printable(static_cast<unsigned char>((*pp)[n]))) {
        pOut[n] = (*pp)[n];
        ++n;
    }
    pOut[n] = '\0';
    *pp += n;
    // A longer argument is no MAC either.
    if (n != kMacLen || printable(static_cast<unsigned char>(**pp))) return -1;
    return is_valid_mac_addr(pOut) ? 0 : -1;
}

int Main_block_write(int s32Fd, const char* pText)
{
    const int s32Len = static_cast<int>(strlen(pText));
    // A short write counts as a failure just like an error. An empty text succeeds if block_write
    // returns 0 for it.
    return block_write(s32Fd, pText, s32Len) == s32Len ? 0 : -1;
}

// ---- Lines ----------------------------------------------------------------------

namespace {

// Appends a delivery to the user port's buffer and takes out every whole
// line (a line above 255 bytes is dropped), keeping the rest as the buffer
// keeps it. 0, or -1 for a delivery above the buffer or a port never set up.
int take_lines(const uint8_t* pu8Data, uint32_t u32Len, std::vector<std::string>* pLines)
{
    MainUartDev& u = g_stMainServerAttr.stUartB;
    // Covers only the copying below. The lines are handed back as separate strings, so commands
    // run after this lock is released.
    std::lock_guard<std::mutex> lock(MAIN_Uart_Mutex());
    uint8_t* pBuf = u.pu8RecvBuf;
    if (pBuf == nullptr) {
        printf("MAIN_PARSE_RS232: port not set up, %u bytes dropped\n", u32Len);
        return -1;
    }
    // On overflow the older bytes are given up and the new delivery is still taken, provided it
    // fits into the empty buffer. Only a delivery larger than the whole buffer is lost as well.
    if (u.u32RecvLen + u32Len > MAIN_UART_BUF_SIZE) {
        printf("buffer overflow!\n");
        memset(pBuf, 0, MAIN_UART_BUF_SIZE);
        u.u32RecvLen = 0;
        if (u32Len > MAIN_UART_BUF_SIZE) {
            printf("buffer overflow,again!\n");
            return -1;
        }
    }
    memcpy(pBuf + u.u32RecvLen, pu8Data, u32Len);
    u.u32RecvLen += u32Len;

    // Start of the part not yet consumed. Lines are cut out by advancing it, and the remainder is
    // moved to the front once, at the end.
    uint32_t u32Pos = 0;
    for (;;) {
        const uint32_t u32Left = u.u32RecvLen - u32Pos;
        if (u32Left == 0) {
            memset(pBuf, 0, MAIN_UART_BUF_SIZE);
            u.u32RecvLen = 0;
            return 0;
        }
        // Search within the fill only: a full buffer has no terminator.
        const void* pCr = u32Left < kMinLeft ? nullptr : memchr(pBuf + u32Pos, '\r', u32Left);
        // Either no CR is left or the rest is shorter than kMinLeft. The second case holds even if
        // the rest contains a CR: it then waits for more bytes.
        if (pCr == nullptr) {
            // Many bytes and not one line: junk, not the start of a command.
            const uint32_t u32Keep = u32Left > kNoCrLimit && u32Pos == 0 ? 0 : u32Left;
            // The discard applies only when this pass found no line. 70 bytes without a CR are
            // dropped, 30 are kept, and a 100-byte tail behind a complete line is kept too, until
            // a later pass that finds no line either. The regions can overlap, hence memmove.
            memmove(pBuf, pBuf + u32Pos, u32Keep);
            memset(pBuf + u32Keep, 0, MAIN_UART_BUF_SIZE - u32Keep);
            u.u32RecvLen = u32Keep;
            return 0;
        }
        // The length includes the CR: for "GET MAC\r" it is found at offset 7, giving 8.
        const uint32_t u32Line = static_cast<uint32_t>(static_cast<const uint8_t*>(pCr) - (pBuf + u32Pos)) + 1;
        // One byte of RS232_LINE_SIZE is reserved for the terminator that azLine needs in
        // MAIN_PARSE_RS232.
        if (u32Line >= RS232_LINE_SIZE)
            printf("MAIN_PARSE_RS232: line of %u bytes dropped\n", u32Line);
        else
            pLines->emplace_back(reinterpret_cast<const char*>(pBuf + u32Pos), u32Line);
        // Advances past dropped lines as well; otherwise the loop would find the same CR again.
        u32Pos += u32Line;
    }
}

}  // namespace

int MAIN_Uart_Cb(uint8_t* pu8Buf, uint32_t u32Len, const std::atomic<int32_t>* ps32Fd)
{
    // Adds nothing of its own; the rules of MAIN_PARSE_RS232 apply, including its null check and
    // its result.
    return MAIN_PARSE_RS232(pu8Buf, u32Len, ps32Fd);
}

int MAIN_PARSE_RS232(uint8_t* pu8Data, uint32_t u32Len, const std::atomic<int32_t>* ps32Fd)
{
    if (pu8Data == nullptr) return -1;
    // Deliveries in turn, so that replies keep the order of their lines.
    static std::mutex s_delivery;
    // Held through all commands of the delivery and taken before the port's mutex, never the other
    // way round. The lock isn't recursive, so a command must not feed bytes back into this
    // function on the same thread.
    std::lock_guard<std::mutex> delivery(s_delivery);
    std::vector<std::string> lines;
    const int s32Ret = take_lines(pu8Data, u32Len, &lines);
    for (const std::string& line : lines) {
        char azLine[RS232_LINE_SIZE] = {0};
        char azReply[RS232_REPLY_SIZE] = {0};
        // Fits because take_lines drops lines of RS232_LINE_SIZE bytes or more; the zeroed buffer
        // supplies the terminator.
        memcpy(azLine, line.data(), line.size());
        Main_Proc_UartCmd(azLine, azReply, ps32Fd);
        // Empty for lines that weren't understood and for commands that have already written their
        // own output, such as "HELP" and a decoder reboot.
        if (azReply[0] != '\0') port_write(ps32Fd, azReply);
    }
    return s32Ret;
}

int Main_Proc_UartCmd(char* pLine, char* pReply, const std::atomic<int32_t>* ps32Fd)
{
    // Cleared first, because the handlers signal "no reply" simply by leaving it alone.
    pReply[0] = '\0';
    char* p = pLine;
    if (parse_parameters(&p, "HELP") == 0) {
        // The mutex is taken line by line: a guest's reads go on in between.
        for (const char* pText : kHelp) {
            // The first failed write ends the help, instead of trying every remaining line on a
            // port that no longer accepts them.
            if (port_write(ps32Fd, pText) != 0 || port_write(ps32Fd, "\r\n") != 0) break;
        }
        return 0;
    }
    // Once a verb has matched, its branch returns even if the rest makes no sense, so such a line
    // is never tried against the other verbs. The result is 0 in every case; only the reply tells
    // the outcome.
    if (parse_parameters(&p, "SET") == 0) {
        if (parse_parameters(&p, "DEC") == 0)
            set_box(&p, kDecCmds, reply::kDecRange, pReply, ps32Fd);
        else if (parse_parameters(&p, "ENC") == 0)
            set_box(&p, kEncCmds, reply::kEncRange, pReply, ps32Fd);
        else if (parse_parameters(&p, "MAC") == 0)
            set_mac(&p, reply::kMacFormat, reply::kMacSet, pReply);
        return 0;
    }
    if (parse_parameters(&p, "GET") == 0) {
        if (parse_parameters(&p, "MAC") == 0) get_mac(pReply);
        return 0;
    }
    // The same two MAC operations under an older word order. Setting uses its own reply texts,
    // while reading shares those of "GET MAC".
    if (parse_parameters(&p, "!MAC") == 0) {
        if (parse_parameters(&p, "GET") == 0)
            get_mac(pReply);
        else if (parse_parameters(&p, "SET") == 0)
            set_mac(&p, reply::kLegacyMacFormat, reply::kLegacyMacSet, pReply);
    }
    return 0;
}

// ---- Operations -------------------------------------------------------------------

int MAIN_RS232_SET_PAIR(int dec, int enc)
{
    if (!in_range(dec, 1, RS232_MAX_ID) || !in_range(enc, 0, RS232_MAX_ID)) return -1;
    printf("Out_ID=%d,Input_ID=%d\n", dec, enc);
    if (dec != own_id()) {
        return to_box(nullptr, [&](ProtocolClient* c) {
            // Four separate requests, one per signal group. Each is sent even if an earlier one
            // failed, and OR-ing the codes makes the result non-zero if any of them did; the
            // combined value isn't a meaningful error code by itself.
            int s32Ret = Protocol_client_matrix_setDecodeId_v3(c, dec, enc);
            s32Ret |= Protocol_client_serial_matrix_setDecodeId_v2(c, dec, enc);
            s32Ret |= Protocol_client_ir_matrix_setDecodeId_v2(c, dec, enc);
            s32Ret |= Protocol_client_usb_matrix_setDecodeId_v2(c, dec, enc);
            return s32Ret;
        });
    }
    const char* pName = "RS232SetLocalRX_TXID";
    bool bVideo = false;
    {
        // Guards just the reading of the two settings and is released before the routing call.
        std::lock_guard<std::mutex> lock(g_stMainServerAttr.mtxStream);
        if (g_stConfigAttr.stMisc.u32VideoFixSource != 0)
            printf("%s: video fix, not set video matrix\n", pName);
        else if (g_stConfigAttr.stVideoWall.bValid != 0)
            printf("%s: video wall, not set video matrix\n", pName);
        else
            bVideo = true;
    }
    // A fixed source or a valid video wall doesn't cancel the command: the route is still
    // requested, with bVideo false to leave the video out.
    return Main_Matrix_RouteAll(enc, bVideo);
}

int MAIN_RS232_SET_anyRX_ID(int dec, int id)
{
    if (!in_range(dec, 1, RS232_MAX_ID) || !in_range(id, 1, RS232_MAX_ID)) return -1;
    printf("s32Old_Out_ID=%d,s32New_OUT_ID=%d\n", dec, id);
    // This box's own ID is changed and saved directly, without a request to the network.
    if (dec == own_id()) {
        g_stConfigAttr.stManual.s32ID_RX = id;
        MAIN_CONFIG_Update();
        return 0;
    }
    int s32Ret = to_box("Protocol_client_setId fail", [&](ProtocolClient* c) { return Protocol_client_setRxId(c, dec, id); });
    printf("send to all RX Old ID and New ID\n");
    return s32Ret;
}

int MAIN_RS232_SET_anyRXScale(int dec, int res)
{
    if (!in_range(dec, 1, RS232_MAX_ID) || !in_range(res, 0, kResCount - 1)) return -1;
    if (dec == own_id()) {
        // Stored before the output is chosen and saved at the end, so the setting persists even
        // when the output isn't rebuilt now.
        g_stConfigAttr.stOutAttr.u32Videoformat = static_cast<uint32_t>(res);
        MAIN_Media_ChooseOutput(static_cast<uint32_t>(res));
        // Without a synchronised source the output takes the format when a
        // stream arrives.
        if (g_stMainServerAttr.stSyncInfo.u32Async == 0) g_bSet_scale = 1;
        MAIN_CONFIG_Update();
        return 0;
    }
    int s32Ret = to_box("Protocol_client_setRxScale fail",
                      [&](ProtocolClient* c) { return Protocol_client_setRxScale(c, dec, res); });
    printf("send to all RX s32Out_ID and RXScale\n");
    return s32Ret;
}

int MAIN_RS232_SET_anyRXPermission(int dec, int n)
{
    if (!in_range(dec, 1, RS232_MAX_ID) || !in_range(n, 0, RS232_MAX_ID)) return -1;
    // Only the setting is stored here; 0 stands for every encoder, as in the reply of
    // dec_permission.
    if (dec == own_id()) {
        g_stConfigAttr.stManual.u32Permission = static_cast<uint32_t>(n);
        MAIN_CONFIG_Update();
        return 0;
    }
    int s32Ret = to_box(nullptr, [&](ProtocolClient* c) { return Protocol_client_setRxPermission(c, dec, n); });
    printf("send to all RX s32Out_ID and RXPermission\n");
    return s32Ret;
}

int MAIN_RS232_SET_anyRXReboot(int dec)
{
    if (!in_range(dec, 0, RS232_MAX_ID)) return -1;
    int s32Ret = 0;
    // 0 asks every decoder first, even on a box whose own ID is still 0.
    const bool bAll = dec == 0;
    // Three cases: 0 sends the request and then resets this box, its own ID only resets it, and
    // any other ID only sends the request.
    if (bAll || dec != own_id()) {
        s32Ret = to_box("Protocol_client_setRxReboot fail",
                      [&](ProtocolClient* c) { return Protocol_client_setRxReboot(c, dec); });
        printf("send to all RX s32Out_ID and RXReboot\n");
    }
    // Has to come last, since a reset before the request would keep it from reaching the other
    // decoders.
    if (bAll || dec == own_id()) local_reboot();
    return s32Ret;
}

int MAIN_RS232_SET_anyTX_ID(int enc, int id)
{
    if (!in_range(enc, 1, RS232_MAX_ID) || !in_range(id, 1, RS232_MAX_ID)) return -1;
    printf("MAIN_RS232_SET_anyTX_ID\n");
    printf("s32Old_IN_ID=%d,s32New_IN_ID=%d\n", enc, id);
    // Encoders have no local branch. own_id is a decoder number, so encoder 5 is a different box
    // from decoder 5 and is always reached through the client.
    int s32Ret = to_box("Protocol_client_setId fail", [&](ProtocolClient* c) { return Protocol_client_setTxId(c, enc, id); });
    printf("send to all TX Old ID and New ID\n");
    return s32Ret;
}

int MAIN_RS232_SET_anyTX_EDID(int enc, int edid)
{
    // Index 6 passes this check; it is enc_edid that turns it away for the serial language.
    if (!in_range(enc, 1, RS232_MAX_ID) || !in_range(edid, 0, kEdidCount - 1)) return -1;
    printf("s32IN_ID=%d,s32Edid_index=%d\n", enc, edid);
    to_box(nullptr, [&](ProtocolClient* c) { return Protocol_client_setEncodeEdidIndex(c, enc, edid); });
    printf("send to all TX ID and s32Edid_index\n");
    // Tells only that both numbers were in range; the result of the request isn't passed on,
    // unlike in MAIN_RS232_SET_anyTX_ID.
    return 0;
}

int MAIN_RS232_Copy_anyTX_EDID_to_anyRX(int enc, int dec)
{
    // The encoder comes first although the data goes from the decoder to the encoder. 0 is refused
    // for both, so a copy always names one box on each side.
    if (!in_range(enc, 1, RS232_MAX_ID) || !in_range(dec, 1, RS232_MAX_ID)) return -1;
    printf("s32IN_ID=%d,s32Out_ID=%d\n", enc, dec);
    to_box(nullptr, [&](ProtocolClient* c) { return Protocol_client_copyEdid(c, enc, dec); });
    return 0;
}

int MAIN_RS232_SET_anyTXReboot(int enc)
{
    // 0 is allowed and passed on unchanged, as set_box lets it through for "REBOOT".
    if (!in_range(enc, 0, RS232_MAX_ID)) return -1;
    int s32Ret = to_box("Protocol_client_setTxReboot fail",
                      [&](ProtocolClient* c) { return Protocol_client_setTxReboot(c, enc); });
    printf("send to all TX s32IN_ID and RXReboot\n");
    return s32Ret;
}

int MAIN_RS232_Set_MAC(char* pMac)
{
    // The text is changed in place, so the caller must pass a writable buffer and sees the new
    // spelling afterwards. The format isn't checked here; set_mac has done that through parse_mac.
    if (pMac == nullptr) return -1;
    // One spelling for every reader of the MAC: lower case, ':' between pairs.
    for (char* p = pMac; *p != '\0'; ++p) {
        if (*p == '-' || *p == ',') *p = ':';
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    }
    return setMac(pMac);
}

// ---- Nothing calls these ------------------------------------------------------------

int MAIN_RS232_Get_MAC(char* pOut, size_t size)
{
    char azMac[32] = {0};
    const int s32Ret = getMac(azMac);
    // Written even when getMac fails, so the caller has to look at the result before using the
    // text.
    snprintf(pOut, size, "Get MAC %s\n", azMac);
    return s32Ret;
}

int MAIN_RS232_Set_SN(const char* pSn, char* pOut, size_t size)
{
    if (pSn == nullptr) return -1;
    int s32Ret = setSn(pSn);
    MainDeviceInfo& d = g_stMainServerAttr.stDeviceInfo;
    char azSn[32] = {0};
    // Read back instead of copying pSn, so the device information and the answer show what is
    // actually stored, also when setSn failed.
    getSn(azSn);
    snprintf(d.azSerialNum, sizeof d.azSerialNum, "%s", azSn);
    snprintf(pOut, size, "Set SN %s\n", azSn);
    return s32Ret;
}

int MAIN_RS232_Get_SN(char* pOut, size_t size)
{
    char azSn[32] = {0};
    // The result of getSn isn't looked at; if it leaves the zeroed buffer alone, the answer
    // carries an empty number.
    getSn(azSn);
    snprintf(pOut, size, "Get SN %s\n", azSn);
    return 0;
}

int MAIN_update_IP_by_ID()
{
    const int id = own_id();
    MainNetConfig& c = g_stMainServerAttr.stNetServer.stConifg;
    {
        std::lock_guard<std::mutex> lock(g_mutex_lock);
        snprintf(c.azHostIP, sizeof c.azHostIP, "169.254.%d.%d", id / 256 + 6, id % 256);
        snprintf(c.azMask, sizeof c.azMask, "255.255.0.0");
        snprintf(c.azGateway, sizeof c.azGateway, "169.254.100.1");
    }
    // The flags are set after the lock is released, when all three address strings are complete,
    // so whoever acts on them finds the whole new set.
    g_WebSet_enDHCP = 0;
    g_WebSetIP = 1;
    g_WebSetNetwork = 1;
    return 0;
}
