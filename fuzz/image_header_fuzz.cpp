// Fuzz target: the firmware header check. Whatever the header bytes and the
// file size, it reads nothing outside the bytes it was given, and it passes
// only a header of this model whose enabled entries each name a listed
// partition, fit it and lie inside the file.
// Input: 4 bytes of file size (little-endian), 1 byte of options (bit 0: put
// a matching header checksum in, so that the entries are reached), then the
// header bytes.
#include "modules/image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const ImageMtdPart kParts[] = {{"boot", 0x10000}, {"kernel", 0x30000}, {"rootfs", 0x20000}, {"info", 0x10000}};

bool listed(const ImagePartEntry& e, uint32_t* pSize)
{
    for (const ImageMtdPart& p : kParts)
        if (strncmp(p.pName, e.azName, sizeof e.azName) == 0) {
            *pSize = p.u32Size;
            return true;
        }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (freopen("/dev/null", "w", stdout), true);
    (void)quiet;
    if (size < 5) return 0;
    const uint32_t fileSize = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    const bool fixCrc = data[4] & 1;
    // Exactly the header bytes, on the heap: a read past them is caught.
    std::vector<uint8_t> head(data + 5, data + size);
    if (fixCrc && head.size() >= IMAGE_HEAD_SIZE) {
        const uint32_t crc = getCrc32(0xFFFFFFFF, head.data(), IMAGE_HEAD_CRC_OFFSET);
        for (int i = 0; i < 4; ++i) head[IMAGE_HEAD_CRC_OFFSET + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    ImageInfo_S st;
    const int ret = Image_CheckHead(head.empty() ? nullptr : head.data(), head.size(), fileSize, kParts,
                                    static_cast<int>(sizeof kParts / sizeof kParts[0]), &st);
    if (ret != 0) return 0;
    if (head.size() < IMAGE_HEAD_SIZE || fileSize < IMAGE_TAIL || st.u32Magic != IMAGE_MAGIC ||
        strcmp(st.azName, IMAGE_MODEL) != 0)
        abort();
    for (const ImagePartEntry& e : st.astPart) {
        if (e.u32Enable == 0) continue;
        uint32_t partSize = 0;
        if (!listed(e, &partSize) || e.u32Length > partSize ||
            static_cast<uint64_t>(e.u32Offset) + e.u32Length > fileSize)
            abort();
    }
    return 0;
}
