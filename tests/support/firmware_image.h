// Firmware images for tests, made by tools/build-firmware (whose manifest
// gives each region's place), a small flash layout of the box's partitions,
// and uploads in chunks through the image module. Test thread only.
#pragma once
#include "modules/image.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// boot (64 KiB), kernel (192 KiB), rootfs (128 KiB) and the identity block
// "info" (64 KiB), erase blocks of 64 KiB; partition N is "/dev/mtdN".
extern const char kTestMtd[];
struct TestMtdPart {
    const char* pName;
    int s32Mtd;
    uint32_t u32Size;
};
extern const TestMtdPart kTestMtdParts[4];

struct FirmwareImage {
    struct Entry {
        std::string name;
        bool bEnabled;
        uint32_t u32Offset;
        uint32_t u32Length;
        uint32_t u32Crc;  // the CRC value (stored big-endian)
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> bytes;
    std::vector<Entry> entries;
    uint32_t u32HeadOffset = 0;
};

// Deterministic bytes.
std::vector<uint8_t> test_bytes(size_t n, uint32_t seed);
// tools/build-firmware over the parts (files written into `dir`), with
// `extra` arguments (such as "--model X" or "--off NAME"). Empty bytes when
// the tool fails.
FirmwareImage build_firmware(const std::string& dir, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& parts,
                             const std::string& extra = "");
// The usual three partitions: boot 5000 bytes, kernel 70000, rootfs 12345.
FirmwareImage build_three(const std::string& dir, const std::string& extra = "");

// Sends the bytes through ImageRecv in chunks (first, middle..., last) of
// `chunk` bytes; the result of the last call, or the first failure.
int upload_image(const std::vector<uint8_t>& bytes, int s32Kind, ImageExitCallback pfnExit, size_t chunk = 4096);
// What partition file N holds, padded with 0xFF (erased flash) to `size`.
std::vector<uint8_t> partition_bytes(const std::string& root, int s32Mtd, uint32_t u32Size);
