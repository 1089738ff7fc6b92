// Identity blocks for tests (see identity_block.h).
#include "identity_block.h"

#include "modules/image.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

// Builds the flash files of a box with an identity block in the info partition, and reads that
// partition back for checking. The record_put functions edit a settings record before it is
// written; write_identity_block() then computes the checksum, so edits need not care about it.
// Everything works on whole files under the given root. The sizes before "info" add up to
// 0xFF0000, its start in flash.
const char kBoxMtdLayout[] =
    "dev:    size   erasesize  name\n"
    "mtd0: 00080000 00010000 \"boot\"\n"
    "mtd1: 00300000 00010000 \"kernel\"\n"
    "mtd2: 00800000 00010000 \"rootfs\"\n"
    "mtd3: 00470000 00010000 \"app\"\n"
    "mtd4: 00010000 00010000 \"info\"\n";

namespace {
// Offsets from the partition's start. The record ends at 0x308 + 1876 = 0xA5C, just below the web
// user at 0xA60.
constexpr size_t kBlockSn = 0x008, kBlockMac = 0x048, kBlockRecord = 0x308, kBlockWebUser = 0xA60,
                 kBlockWebPsw = 0xA80, kBlockTransport = 0xAE4;

void put_le(uint8_t* p, uint32_t v)
{
    // Low byte first whatever the host: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_text(uint8_t* p, size_t width, const std::string& s)
{
    // Cleared first, so shorter text ends in zeros; text of the full width or more is cut and has
    // no terminator.
    memset(p, 0, width);
    memcpy(p, s.data(), std::min(width, s.size()));
}
}  // namespace

void record_put_text(std::vector<uint8_t>& rec, size_t at, const std::string& text)
{
    // Nothing is resized or terminated: the text must fit between `at` and the record's end.
    std::copy(text.begin(), text.end(), rec.begin() + static_cast<std::ptrdiff_t>(at));
}

void record_put_u32(std::vector<uint8_t>& rec, size_t at, uint32_t v) { put_le(rec.data() + at, v); }

void write_box_partitions(const std::string& root)
{
    std::filesystem::create_directories(root + "/proc");
    std::filesystem::create_directories(root + "/dev");
    std::ofstream(root + "/proc/mtd") << kBoxMtdLayout;
    // Append mode creates a missing file but keeps the contents of an existing one.
    for (int i = 0; i <= kInfoMtd; ++i) std::ofstream(root + "/dev/mtd" + std::to_string(i), std::ios::app);
}

void write_identity_block(const std::string& root, const IdentityBlock& b)
{
    write_box_partitions(root);
    std::vector<uint8_t> part(0x10000, 0xFF);
    uint8_t* p = part.data();
    put_text(p + kBlockSn, 32, b.sn);
    put_text(p + kBlockMac, 32, b.mac);
    std::vector<uint8_t> rec = b.record;
    // The length is fixed before the checksum, which covers the first 1872 bytes and overwrites
    // the last four.
    rec.resize(kRecSize, 0);
    put_le(rec.data() + kRecSize - 4, getCrc32(0xFFFFFFFF, rec.data(), kRecSize - 4));
    std::copy(rec.begin(), rec.end(), part.begin() + kBlockRecord);
    put_text(p + kBlockWebUser, 32, b.webuser);
    put_text(p + kBlockWebPsw, 100, b.webpsw);
    put_le(p + kBlockTransport, static_cast<uint32_t>(b.s32Transport));
    std::ofstream(root + "/dev/mtd" + std::to_string(kInfoMtd), std::ios::binary)
        .write(reinterpret_cast<const char*>(part.data()), static_cast<std::streamsize>(part.size()));
}

std::vector<uint8_t> read_info_partition(const std::string& root)
{
    std::ifstream in(root + "/dev/mtd" + std::to_string(kInfoMtd), std::ios::binary);
    std::vector<uint8_t> v((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    v.resize(0x10000, 0xFF);
    return v;
}

bool info_record_checks(const std::vector<uint8_t>& part)
{
    const uint8_t* r = part.data() + kBlockRecord;
    // The top byte is cast first, as shifting 0x80 or more by 24 would not fit a signed int.
    const uint32_t stored = r[kRecSize - 4] | (r[kRecSize - 3] << 8) | (r[kRecSize - 2] << 16) |
                            (static_cast<uint32_t>(r[kRecSize - 1]) << 24);
    return getCrc32(0xFFFFFFFF, r, kRecSize - 4) == stored;
}
