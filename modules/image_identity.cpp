// Device identity: the serial number and MAC in the flash information block
// and in "/etc/sn" and "/etc/mac", and the legacy settings record an earlier
// firmware left in the same block. Called at start-up and by the RS-232
// thread; the block is read and written only under the image module's flash
// lock. Flash is untrusted: every text read from it is bounded.
#include "image.h"

#include "modules/Net.h"
#include "modules/flash.h"
#include "modules/image_lock.h"
#include "platform/box_path.h"
#include "platform/le_codec.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

constexpr const char* kSnFile = "/etc/sn";
constexpr const char* kMacFile = "/etc/mac";
constexpr size_t kFileRead = 128;
constexpr size_t kSnMax = 31;
constexpr size_t kMacLen = 17;
constexpr int kMacSeparators[5] = {2, 5, 8, 11, 14};

// A text field of the block, up to its first 0x00 or 0xFF byte (erased
// flash is all 0xFF), at most 31 characters.
std::string block_text(const char* p, size_t width)
{
    size_t n = 0;
    while (n < width - 1 && p[n] != '\0' && static_cast<uint8_t>(p[n]) != 0xFF) ++n;
    return std::string(p, n);
}

// The used bytes of the block; false (printed by the flash module) when they
// cannot be read. The caller holds the flash lock.
bool read_block_locked(uint8_t* pu8Buf)
{
    return FlashRead(pu8Buf, FLASH_INFO_ADDR, static_cast<int32_t>(FLASH_INFO_USED)) ==
           static_cast<int32_t>(FLASH_INFO_USED);
}

// The block's serial number or MAC text.
std::string read_field(uint32_t u32At)
{
    uint8_t au8Buf[FLASH_INFO_USED];
    FlashInfoBlock st;
    std::lock_guard<std::mutex> lock(image_flash_mutex());
    if (!read_block_locked(au8Buf) || !FlashInfoBlock_Decode(au8Buf, sizeof au8Buf, &st)) return "";
    return u32At == FLASH_INFO_SN ? block_text(st.azSn, sizeof st.azSn) : block_text(st.azMac, sizeof st.azMac);
}

enum class FileRead { Text, Missing, Unreadable };

// A small file's text, terminated after what was read. A file that is there
// but cannot be read now (no descriptor left, an I/O error) is not missing.
FileRead read_small_file(const char* pPath, std::string* pText)
{
    int fd = open(box_path(pPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Unreadable;
    char buf[kFileRead + 1];
    ssize_t n = read(fd, buf, kFileRead);
    const int s32Err = errno;
    close(fd);
    errno = s32Err;
    if (n < 0) return FileRead::Unreadable;
    buf[n] = '\0';
    pText->assign(buf, strlen(buf));
    return FileRead::Text;
}

// Replaces the field in the block's head (the rest of the block is kept by
// the whole-block rewrite), then the file with exactly the text.
int write_identity(uint32_t u32At, const std::string& text, const char* pFile, const char* pName, const char* pWhat)
{
    {
        uint8_t au8Head[IMAGE_HEAD_SIZE];
        std::lock_guard<std::mutex> lock(image_flash_mutex());
        // A head that cannot be read is not written over.
        if (FlashRead(au8Head, FLASH_INFO_ADDR, static_cast<int32_t>(sizeof au8Head)) ==
            static_cast<int32_t>(sizeof au8Head)) {
            memset(au8Head + u32At, 0, FLASH_INFO_FIELD);
            memcpy(au8Head + u32At, text.data(), std::min(text.size(), kSnMax));
            FlashWrite(au8Head, FLASH_INFO_ADDR, static_cast<int32_t>(sizeof au8Head));
        }
    }
    printf("%s: set %s\n", pName, text.c_str());
    int fd = open(box_path(pFile).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror(pFile == kSnFile ? "open /etc/sn" : "open /etc/mac");
        printf("%s: set %s fail\n", pName, pWhat);
        return -1;
    }
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    if (!ok) {
        printf("%s: set %s fail\n", pName, pWhat);
        return -1;
    }
    return 0;
}

// Exactly six two-digit hexadecimal groups separated by ':' or '-'.
bool mac_text_exact(const std::string& s)
{
    return s.size() == kMacLen && Check_MacStr_Valid(s.c_str()) == 1;
}

bool mac_all_zero(const std::string& s)
{
    for (size_t i = 0; i < s.size(); ++i)
        if (i % 3 != 2 && s[i] != '0') return false;
    return true;
}

void copy_out(char* pOut, size_t size, const std::string& s) { snprintf(pOut, size, "%s", s.c_str()); }

}  // namespace

bool FlashInfoBlock_Decode(const uint8_t* pu8Buf, size_t len, FlashInfoBlock* pstBlock)
{
    if (pu8Buf == nullptr || pstBlock == nullptr || len < FLASH_INFO_USED) return false;
    FlashInfoBlock& st = *pstBlock;
    memcpy(st.azSn, pu8Buf + FLASH_INFO_SN, sizeof st.azSn);
    memcpy(st.azMac, pu8Buf + FLASH_INFO_MAC, sizeof st.azMac);
    memcpy(st.au8Record, pu8Buf + FLASH_INFO_RECORD, sizeof st.au8Record);
    memcpy(st.azWebUser, pu8Buf + FLASH_INFO_WEBUSER, sizeof st.azWebUser);
    memcpy(st.azWebPsw, pu8Buf + FLASH_INFO_WEBPSW, sizeof st.azWebPsw);
    uint32_t u32 = 0;
    le_get_u32(pu8Buf, len, FLASH_INFO_TRANSPORT, u32);
    st.s32TransportType = static_cast<int32_t>(u32);
    return true;
}

bool FlashInfoBlock_Encode(const FlashInfoBlock* pstBlock, uint8_t* pu8Buf, size_t len)
{
    if (pu8Buf == nullptr || pstBlock == nullptr || len < FLASH_INFO_USED) return false;
    const FlashInfoBlock& st = *pstBlock;
    memcpy(pu8Buf + FLASH_INFO_SN, st.azSn, sizeof st.azSn);
    memcpy(pu8Buf + FLASH_INFO_MAC, st.azMac, sizeof st.azMac);
    memcpy(pu8Buf + FLASH_INFO_RECORD, st.au8Record, sizeof st.au8Record);
    memcpy(pu8Buf + FLASH_INFO_WEBUSER, st.azWebUser, sizeof st.azWebUser);
    memcpy(pu8Buf + FLASH_INFO_WEBPSW, st.azWebPsw, sizeof st.azWebPsw);
    return le_put_u32(pu8Buf, len, FLASH_INFO_TRANSPORT, static_cast<uint32_t>(st.s32TransportType));
}

int Check_MacStr_Valid(const char* pazMac)
{
    if (pazMac == nullptr || strnlen(pazMac, kMacLen) < kMacLen) return 0;
    for (size_t i = 0; i < kMacLen; ++i) {
        const bool bSep = i % 3 == 2;
        const unsigned char c = static_cast<unsigned char>(pazMac[i]);
        if (bSep ? (c != ':' && c != '-') : !isxdigit(c)) return 0;
    }
    return 1;
}

int Mac_hyphen_convert_colon(char* pazMac)
{
    if (pazMac == nullptr || strnlen(pazMac, kMacLen) < kMacLen) return 0;
    int bChanged = 0;
    for (int at : kMacSeparators)
        if (pazMac[at] == '-') {
            pazMac[at] = ':';
            bChanged = 1;
        }
    return bChanged;
}

int setSn(const char* pazSn)
{
    if (pazSn == nullptr) return -1;
    const std::string sn(pazSn, strnlen(pazSn, kSnMax));
    return write_identity(FLASH_INFO_SN, sn, kSnFile, "setSn", "sn");
}

int setMac(const char* pazMac)
{
    // The text ends up on the "ifconfig ... hw ether" command line.
    if (pazMac == nullptr || !mac_text_exact(std::string(pazMac, strnlen(pazMac, kMacLen + 1)))) {
        printf("%s: mac \"%.32s\" refused\n", "setMac", pazMac ? pazMac : "(null)");
        return -1;
    }
    return write_identity(FLASH_INFO_MAC, pazMac, kMacFile, "setMac", "mac");
}

int getSn(char* pazSn)
{
    if (pazSn == nullptr) return 0;
    std::string sn = read_field(FLASH_INFO_SN);
    printf("Image SN: %s\n", sn.c_str());
    std::string file;
    const FileRead enFile = read_small_file(kSnFile, &file);
    if (enFile == FileRead::Text) {
        file.resize(std::min(file.size(), kSnMax));
        copy_out(pazSn, 32, file);
        printf("%s: get etc sn %s\n", "getSn", pazSn);
        return 0;
    }
    sn = read_field(FLASH_INFO_SN);
    printf("Image SN: %s\n", sn.c_str());
    printf("%s: use old sn %s\n", "getSn", sn.c_str());
    // Stored even when empty: the file exists from now on. A file that is
    // there but cannot be read now is kept.
    if (enFile == FileRead::Missing) setSn(sn.c_str());
    copy_out(pazSn, 32, sn);
    printf("%s: get image sn %s\n", "getSn", pazSn);
    return 0;
}

int getMac(char* pazMac)
{
    if (pazMac == nullptr) return 0;
    std::string file;
    const FileRead enFile = read_small_file(kMacFile, &file);
    if (enFile == FileRead::Unreadable) {
        // The box has a MAC that it cannot read now: no other one takes its place.
        printf("%s: /etc/mac cannot be read (%s)\n", "getMac", strerror(errno));
        return -1;
    }
    if (enFile == FileRead::Text) {
        printf("/etc/mac %s\n", file.c_str());
        const std::string mac = file.substr(0, kMacLen);
        if (!mac_text_exact(mac)) {
            printf("%s: etc mac %s invalid\n", "getMac", mac.c_str());
        } else if (!mac_all_zero(mac)) {
            copy_out(pazMac, 18, mac);
            printf("%s: get etc mac %s\n", "getMac", pazMac);
            if (Mac_hyphen_convert_colon(pazMac)) printf("%s: convert etc mac %s\n", "getMac", pazMac);
            return 0;
        }
    }
    const std::string block = read_field(FLASH_INFO_MAC);
    printf("Image MAC: %s\n", block.c_str());
    if (!mac_text_exact(block.substr(0, kMacLen))) {
        printf("%s: mac %s invalid\n", "getMac", block.c_str());
    } else if (!mac_all_zero(block.substr(0, kMacLen))) {
        const std::string mac = block.substr(0, kMacLen);
        printf("%s: use old mac %s\n", "getMac", mac.c_str());
        setMac(mac.c_str());
        copy_out(pazMac, 18, mac);
        printf("%s: get image mac %s\n", "getMac", pazMac);
        if (Mac_hyphen_convert_colon(pazMac)) printf("%s: convert image mac %s\n", "getMac", pazMac);
        return 0;
    }
    char azHost[32] = {0};
    std::string mac;
    if (GetHostMac("eth0", azHost, sizeof azHost) == 0 && mac_text_exact(azHost)) {
        mac = azHost;
    } else {
        // No interface MAC: the digits after the prefix are random.
        static const char kHex[] = "0123456789abcdef";
        std::random_device rd;
        mac = "00:00:00:00:00:00";
        for (size_t i = 0; i < mac.size(); ++i)
            if (i % 3 != 2) mac[i] = kHex[rd() % 16];
    }
    mac.replace(0, strlen(IMAGE_MAC_PREFIX), IMAGE_MAC_PREFIX);
    setMac(mac.c_str());
    copy_out(pazMac, 18, mac);
    printf("%s: use random mac %s\n", "getMac", pazMac);
    return 0;
}

int Config_get_old(uint8_t* pu8Record, uint32_t u32Size)
{
    if (pu8Record == nullptr || u32Size < IMAGE_OLD_RECORD_SIZE) {
        printf("%s: record of %u bytes is too small\n", "Config_get_old", u32Size);
        return -1;
    }
    uint8_t au8Buf[FLASH_INFO_USED];
    FlashInfoBlock st;
    {
        std::lock_guard<std::mutex> lock(image_flash_mutex());
        if (!read_block_locked(au8Buf) || !FlashInfoBlock_Decode(au8Buf, sizeof au8Buf, &st)) return 1;
    }
    uint32_t u32Stored = 0;
    le_get_u32(st.au8Record, sizeof st.au8Record, IMAGE_OLD_RECORD_SIZE - 4, u32Stored);
    if (getCrc32(0xFFFFFFFF, st.au8Record, IMAGE_OLD_RECORD_SIZE - 4) != u32Stored) return 1;
    memcpy(pu8Record, st.au8Record, IMAGE_OLD_RECORD_SIZE);
    // The web credentials and transport kept behind the record win, each
    // text within its field and cut to what its member holds.
    auto put_text = [pu8Record](uint32_t u32At, const char* p, size_t width) {
        const size_t n = std::min(strnlen(p, width), static_cast<size_t>(IMAGE_OLD_TEXT - 1));
        memset(pu8Record + u32At, 0, IMAGE_OLD_TEXT);
        memcpy(pu8Record + u32At, p, n);
    };
    put_text(IMAGE_OLD_WEBUSER, st.azWebUser, sizeof st.azWebUser);
    put_text(IMAGE_OLD_WEBPSW, st.azWebPsw, sizeof st.azWebPsw);
    le_put_u32(pu8Record, IMAGE_OLD_RECORD_SIZE, IMAGE_OLD_TRANSPORT, static_cast<uint32_t>(st.s32TransportType));
    return 0;
}

int Config_clear_old()
{
    uint8_t au8Buf[FLASH_INFO_USED];
    std::lock_guard<std::mutex> lock(image_flash_mutex());
    if (!read_block_locked(au8Buf)) return 0;
    memset(au8Buf + FLASH_INFO_RECORD, 0, IMAGE_OLD_RECORD_SIZE);
    // A checksum that no zeroed record can match.
    le_put_u32(au8Buf, sizeof au8Buf, FLASH_INFO_RECORD_CRC, 0x000000FF);
    FlashWrite(au8Buf, FLASH_INFO_ADDR, static_cast<int32_t>(sizeof au8Buf));
    return 0;
}
