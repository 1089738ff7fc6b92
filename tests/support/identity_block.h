// Identity blocks for tests: the flash model laid out as the box's (the
// "info" partition, /dev/mtd4, at 0xFF0000) and a block in it with a serial
// number, a MAC and a legacy settings record with its checksum. A few record
// members are placed at offsets worked out by hand from the settings
// record's member list, not from the code's tables. Test thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The box's partitions: boot, kernel, rootfs, app, info.
extern const char kBoxMtdLayout[];
constexpr int kInfoMtd = 4;

// Record offsets (block offset = 0x308 + these).
constexpr size_t kRecDeviceName = 0;   // 128 bytes
constexpr size_t kRecAlias = 160;      // 128 bytes
constexpr size_t kRecWebUser = 1004;   // 64 bytes
constexpr size_t kRecWebPsw = 1068;    // 64 bytes
constexpr size_t kRecTransport = 1132;
constexpr size_t kRecStretch = 1160;
constexpr size_t kRecSize = 1876;

struct IdentityBlock {
    std::string sn;   // written as given, at most 32 bytes (no terminator then)
    std::string mac;
    std::vector<uint8_t> record = std::vector<uint8_t>(kRecSize, 0);  // checksum put in its last word
    std::string webuser;  // at 0xA60, at most 32 bytes
    std::string webpsw;   // at 0xA80, at most 100 bytes
    int32_t s32Transport = 0;
};

void record_put_text(std::vector<uint8_t>& rec, size_t at, const std::string& text);
void record_put_u32(std::vector<uint8_t>& rec, size_t at, uint32_t v);
// Lays out the box's partitions under `root` (empty files: erased flash) and
// writes the block into the info partition's first 64 KiB (0xFF elsewhere).
void write_identity_block(const std::string& root, const IdentityBlock& b);
void write_box_partitions(const std::string& root);
// The info partition's bytes (0xFF past its file's end), and whether its
// record's checksum matches.
std::vector<uint8_t> read_info_partition(const std::string& root);
bool info_record_checks(const std::vector<uint8_t>& part);
