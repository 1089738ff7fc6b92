// Firmware images for tests (see firmware_image.h).
#include "firmware_image.h"

#include "run_command.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

// Makes firmware images with the build tool, sends them through the image module and reads back
// what the partition files hold. build_firmware() writes one file per part, runs the tool and
// takes each region's place from the manifest, so tests need no offsets of their own. Part
// contents come from test_bytes(), which repeats for the same seed, so expected data can be made
// again at any time.
const char kTestMtd[] =
    "dev:    size   erasesize  name\n"
    "mtd0: 00010000 00010000 \"boot\"\n"
    "mtd1: 00030000 00010000 \"kernel\"\n"
    "mtd2: 00020000 00010000 \"rootfs\"\n"
    "mtd3: 00010000 00010000 \"info\"\n";
// Repeats the names and sizes of the text table above; the two must change together.
const TestMtdPart kTestMtdParts[4] = {
    {"boot", 0, 0x10000}, {"kernel", 1, 0x30000}, {"rootfs", 2, 0x20000}, {"info", 3, 0x10000}};

std::vector<uint8_t> test_bytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    // Unsigned arithmetic wraps by definition, so the bytes are the same on every platform. Seed 0
    // starts at x = 1, steps to 1103527590 and gives 198 as its first byte. A shorter vector is a
    // prefix of a longer one with the same seed.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

static std::vector<uint8_t> read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

FirmwareImage build_firmware(const std::string& dir, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& parts,
                             const std::string& extra)
{
    FirmwareImage img;
    std::string cmd = std::string(BOX_SOURCE_DIR) + "/tools/build-firmware -o " + dir + "/image.bin --manifest " + dir +
                      "/manifest.json " + extra;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string file = dir + "/part" + std::to_string(i) + ".bin";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the tool reads it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(parts[i].second.data()), static_cast<std::streamsize>(parts[i].second.size()));
        cmd += " " + parts[i].first + "=" + file;
    }
    int status = -1;
    run_command(cmd + " 2>&1", &status);
    // The image bytes are filled in last, so a failed tool or an unreadable manifest leaves them
    // empty for the caller to test.
    if (status != 0) return img;
    std::ifstream in(dir + "/manifest.json");
    std::stringstream ss;
    ss << in.rdbuf();
    cJSON* root = cJSON_Parse(ss.str().c_str());
    if (root == nullptr) return img;
    img.u32HeadOffset = static_cast<uint32_t>(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "header"), "offset")->valuedouble);
    const cJSON* e = nullptr;
    size_t i = 0;
    cJSON_ArrayForEach(e, cJSON_GetObjectItem(root, "entries"))
    {
        FirmwareImage::Entry x;
        x.name = cJSON_GetObjectItem(e, "name")->valuestring;
        x.bEnabled = cJSON_IsTrue(cJSON_GetObjectItem(e, "enabled"));
        x.u32Offset = static_cast<uint32_t>(cJSON_GetObjectItem(e, "offset")->valuedouble);
        x.u32Length = static_cast<uint32_t>(cJSON_GetObjectItem(e, "length")->valuedouble);
        // The manifest holds the CRC as hexadecimal text, unlike the numeric offset and length.
        x.u32Crc = static_cast<uint32_t>(std::stoul(cJSON_GetObjectItem(e, "crc")->valuestring, nullptr, 16));
        // Data is matched by position: the manifest must list its entries in the order of the
        // parts.
        x.data = parts[i++].second;
        img.entries.push_back(x);
    }
    cJSON_Delete(root);
    img.bytes = read_all(dir + "/image.bin");
    return img;
}

FirmwareImage build_three(const std::string& dir, const std::string& extra)
{
    // The kernel's 70000 bytes exceed one 64 KiB erase block (65536); the other two parts fit in
    // one.
    return build_firmware(dir,
                          {{"boot", test_bytes(5000, 1)}, {"kernel", test_bytes(70000, 2)}, {"rootfs", test_bytes(12345, 3)}},
                          extra);
}

int upload_image(const std::vector<uint8_t>& bytes, int s32Kind, ImageExitCallback pfnExit, size_t chunk)
{
    size_t pos = 0;
    int s32Ret = 0;
    // Runs at least once, so empty input still sends a first and a last packet. `chunk` must be at
    // least 1, or the position never moves.
    do {
        const size_t n = std::min(chunk, bytes.size() - pos);
        UpdatePacket_S p{};
        p.u16Magic = UPDATE_PACKET_MAGIC;
        // First wins over last. With chunks of 4096, 10000 bytes go as first 4096, middle 4096 and
        // last 1808.
        p.u8Flag = pos == 0 ? UPDATE_PACKET_FIRST : pos + n == bytes.size() ? UPDATE_PACKET_LAST : UPDATE_PACKET_MIDDLE;
        p.u32Length = static_cast<uint32_t>(n);
        p.pu8Data = bytes.data() + pos;
        s32Ret = ImageRecv(&p, pfnExit, s32Kind);
        pos += n;
        // A lone chunk is a first chunk only: an empty last one completes it.
        if (pos == bytes.size() && p.u8Flag == UPDATE_PACKET_FIRST && s32Ret == 0) {
            UpdatePacket_S last{};
            last.u16Magic = UPDATE_PACKET_MAGIC;
            last.u8Flag = UPDATE_PACKET_LAST;
            s32Ret = ImageRecv(&last, pfnExit, s32Kind);
        }
    } while (s32Ret == 0 && pos < bytes.size());
    return s32Ret;
}

std::vector<uint8_t> partition_bytes(const std::string& root, int s32Mtd, uint32_t u32Size)
{
    std::vector<uint8_t> v = read_all(root + "/dev/mtd" + std::to_string(s32Mtd));
    // Pads a short file, and also cuts one longer than u32Size.
    v.resize(u32Size, 0xFF);
    return v;
}
