// The box's NOR flash through the MTD partitions that "/proc/mtd" lists,
// addressed absolutely (the partitions laid end to end from 0 to 16 MiB).
// Writes go erase block by erase block. Any thread: one lock of the module
// serialises every call, a whole file write included.
#pragma once
#include <cstdint>

constexpr int FLASH_MAX_SECT = 10;
constexpr uint32_t FLASH_MAX_ADDR = 0x1000000;

struct FlashSect {
    int32_t s32Fd;  // -1 closed
    int32_t s32Index;
    uint32_t u32Start;
    uint32_t u32Size;
    uint32_t u32EraseSize;
    char azName[32];
    char azDev[32];  // "/dev/mtd%d"
};

// The table, filled from slot 0; the partition count.
extern FlashSect g_sect[FLASH_MAX_SECT];
extern int g_mtd_cnt;

// Builds the table: 0, also without "/proc/mtd" (empty table); -1 (and an
// empty table) when its first line lacks "dev:" or a partition line's size
// cannot be read. Other lines that do not parse are skipped, their space
// still counted in the addresses after them.
int FlashInit();
int FlashDestroy();
// Makes the partition holding `u32Addr` current; -1 above 16 MiB or outside
// every partition.
int FlashMap(uint32_t u32Addr);
// Reads s32Len bytes; the length, or -1 (bad address, negative length, a
// range past the end of its partition, a read error).
int FlashRead(uint8_t* pu8Buf, uint32_t u32Addr, int32_t s32Len);
// Rewrites the blocks that differ, each whole: the bytes of a block beyond
// the data keep their content. The address must start an erase block and the
// range stay in one partition. 0 or -1.
int FlashWrite(const uint8_t* pu8Buf, uint32_t u32Addr, int32_t s32Len);
// Start and size of the partition called `pName`; 0, or -1 when none is.
int FlashGetStartAddrByName(const char* pName, uint32_t* pu32Start, uint32_t* pu32Size);
// Writes s32Len bytes of the file from u32Offset into the partition, then
// erases the rest of it; each block counts one erase size towards the
// written total. 0, -1, or the erase request's result.
int FlashEraseAndWriteByFile(const char* pName, uint32_t u32Offset, int32_t s32Len, const char* pPath);
// The same from a buffer.
int FlashEraseAndWrite(const char* pName, const uint8_t* pu8Buf, int32_t s32Len);
int FlashResetWriteSizeAll();
int FlashGetWriteSizeAll(uint32_t* pu32Size);
int FlashGetSectorSize(uint32_t* pu32Size);
// The bytes the table spans (skipped lines included), 0 without one; 0.
int FlashGetTotalSize(uint32_t* pu32Size);
int FlashErase();
int FlashGetClientArea();
