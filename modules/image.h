// The firmware-image module: upload chunks of firmware images and idle
// pictures, the image check, flashing partition by partition, the idle
// picture store, the firmware version text, and the idle-picture lock it
// shares with the stream thread. Chunks come from the TCP upload, control
// protocol and web threads, flashing also from the upgrade thread; one upload
// lock keeps them apart and refuses at once what arrives during a flash.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>

// Held while the stored idle picture "/mnt/mtd/Video-over-IP.jpg" is replaced
// or read, so that a reader never sees half a picture.
extern std::mutex jpg_mutex;

// First line of "/mnt/mtd/version", at most 15 characters (out holds 16).
int getVersion(char* pazOut);

// One upload chunk, handed over in memory.
struct UpdatePacket_S {
    uint16_t u16Magic;       // 0xEFFE
    uint8_t u8Flag;          // 0x00 first, 0x20 middle, 0x80 last chunk
    uint16_t u16Index;       // chunk index
    uint32_t u32Length;      // bytes at pu8Data
    const uint8_t* pu8Data;
};
constexpr uint16_t UPDATE_PACKET_MAGIC = 0xEFFE;
constexpr uint8_t UPDATE_PACKET_FIRST = 0x00;
constexpr uint8_t UPDATE_PACKET_MIDDLE = 0x20;
constexpr uint8_t UPDATE_PACKET_LAST = 0x80;

// Run by the image module before it starts flashing (stops the box's threads).
typedef int (*ImageExitCallback)();

// ---- Firmware image file: any content, then this header at the start of the
// file's last 64 KiB. Little-endian; read and written field by field.
constexpr uint32_t IMAGE_MAGIC = 0x27051956;
constexpr const char* IMAGE_MODEL = "KOL-T8100AUV";
constexpr uint32_t IMAGE_HEAD_SIZE = 776;         // 0x308
constexpr uint32_t IMAGE_HEAD_CRC_OFFSET = 0x304;  // the header checksum covers the bytes before it
constexpr uint32_t IMAGE_TAIL = 0x10000;           // the header opens the last 64 KiB
constexpr int IMAGE_PART_MAX = 10;
constexpr uint32_t IMAGE_JPG_MAX = 0x80000;
constexpr const char* IMAGE_UPLOAD_PATH = "/tmp/upgrade/webupdate.bin";
constexpr const char* IMAGE_JPG_PATH = "/mnt/mtd/Video-over-IP.jpg";

struct ImagePartEntry {
    uint32_t u32Enable;  // non-zero: flashed
    uint32_t u32Reserved;
    char azName[32];     // MTD partition name
    uint32_t u32Offset;  // of the data in the file
    uint32_t u32Size;    // printed only
    uint32_t u32Length;  // of the data
    uint32_t u32Addr;    // printed only
    uint32_t u32Crc;     // of the data, as stored
};
static_assert(sizeof(ImagePartEntry) == 60, "ImagePartEntry is 60 bytes");

struct ImageInfo_S {
    uint32_t u32Magic;
    uint32_t u32Version;  // major in bits 8..15, minor in 0..7
    char azSn[32];
    char azName[32];      // the model
    char azMac[32];
    uint32_t u32ImageSize;
    uint32_t u32Reserved;
    ImagePartEntry astPart[IMAGE_PART_MAX];
    uint8_t au8Reserved[60];
    uint32_t u32HeadCrc;  // over bytes 0..0x303
};
static_assert(sizeof(ImageInfo_S) == IMAGE_HEAD_SIZE, "ImageInfo_S is 776 bytes");

// 776 bytes <-> the record. False when the buffer is shorter.
bool ImageInfo_Decode(const uint8_t* pu8Buf, size_t len, ImageInfo_S* pstInfo);
bool ImageInfo_Encode(const ImageInfo_S* pstInfo, uint8_t* pu8Buf, size_t len);

// A flash partition as the header check sees it.
struct ImageMtdPart {
    const char* pName;
    uint32_t u32Size;
};
// The header check, on its own: magic, model, header checksum, and each
// enabled entry naming a listed partition (name terminated within its 32
// bytes), no longer than it, with its data inside a file of u32FileSize
// bytes. Prints the image's lines; 0, or -1 with the failing check's line.
int Image_CheckHead(const uint8_t* pu8Head, size_t len, uint32_t u32FileSize, const ImageMtdPart* pstParts,
                    int s32Parts, ImageInfo_S* pstInfo);

// ---- The module.
extern char g_azUpgradeFilepath[512];

// Flash table, buffers and locks: 0, or -1 ("FlashInit failed!").
int ImageInit();
int ImageDeinit();
// Takes one chunk: 0, -1, or the error of the check or the flash. kind 0
// firmware (a file under "/tmp/upgrade/", no larger than the flash table: the
// chunk that passes it ends the upload and deletes the file), 1 picture (in
// memory, at most 512 KiB); other kinds are ignored (0). A middle or last chunk with no
// upload of its kind in progress, and any chunk during a flash, is refused.
int ImageRecv(UpdatePacket_S* pstPacket, ImageExitCallback pfnExit, int s32Kind);
// Ends the upload of the kind that the u32Firsts-th first chunk (see
// Image_FirstChunks) started, if it is still in progress, and deletes what it
// left: 0, or -1 when that upload is not the one in progress.
int ImageRecvAbandon(int s32Kind, uint32_t u32Firsts);
// 0 when the file is a whole image for this box (header and every enabled
// partition's checksum), else -1. Loads the header and the file's size.
int check_upgrade_file(const char* pPath);
// kind 0: flashes the checked file g_azUpgradeFilepath and has the box reset;
// kind 1: stores the received picture. 0 or -1.
int ImageUpdate(uint32_t u32Length, ImageExitCallback pfnExit, int s32Kind);
int upgrade_file(ImageExitCallback pfnExit, int s32Kind);
// Flashing progress in percent (0 while no total is known); never waits.
int getUpgareStatus(int* ps32Percent);
// The checksum update over memory; start from 0xFFFFFFFF. The value compares
// with the stored word read little-endian.
uint32_t getCrc32(uint32_t u32Crc, const uint8_t* pu8Buf, uint32_t u32Len);
// The same over a file region (a box path), read in 64 KiB pieces. A file
// that cannot be read clears *pbOk (when given); the value is then useless.
uint32_t getFileCrc32(uint32_t u32Crc, uint32_t u32Offset, uint32_t u32Len, const char* pPath, bool* pbOk = nullptr);
// Size of a box file, -1 when it cannot be read.
int get_image_size(const char* pPath);
// Reads until s32Count bytes are in or the file ends: the count read.
int read_image(FILE* fp, uint8_t* pu8Buf, int s32Count);

// ---- Device identity: the block at the start of the last 64 KiB of flash
// (the "info" partition), "/etc/sn" and "/etc/mac".
constexpr uint32_t FLASH_INFO_ADDR = 0xFF0000;
constexpr uint32_t FLASH_INFO_USED = 2792;
constexpr uint32_t FLASH_INFO_SN = 0x008;
constexpr uint32_t FLASH_INFO_MAC = 0x048;
constexpr uint32_t FLASH_INFO_FIELD = 32;
constexpr uint32_t FLASH_INFO_RECORD = 0x308;   // the legacy settings record
constexpr uint32_t FLASH_INFO_RECORD_CRC = 0xA58;  // its last word: checksum of the bytes before it
constexpr uint32_t FLASH_INFO_WEBUSER = 0xA60;  // 32 bytes
constexpr uint32_t FLASH_INFO_WEBPSW = 0xA80;   // 100 bytes
constexpr uint32_t FLASH_INFO_TRANSPORT = 0xAE4;
// The legacy record: the settings record of an earlier firmware, and where
// its web user, web password and transport word sit in it.
constexpr uint32_t IMAGE_OLD_RECORD_SIZE = 1876;
constexpr uint32_t IMAGE_OLD_WEBUSER = 1004;
constexpr uint32_t IMAGE_OLD_WEBPSW = 1068;
constexpr uint32_t IMAGE_OLD_TRANSPORT = 1132;
constexpr uint32_t IMAGE_OLD_TEXT = 64;  // the width of those two texts in the record

// The block's fields as the box keeps them (2792 bytes in use).
struct FlashInfoBlock {
    char azSn[FLASH_INFO_FIELD];
    char azMac[FLASH_INFO_FIELD];
    uint8_t au8Record[IMAGE_OLD_RECORD_SIZE];  // its last word is the checksum
    char azWebUser[32];
    char azWebPsw[100];
    int32_t s32TransportType;
};
// The used bytes of the block <-> the record; the bytes between fields stay.
bool FlashInfoBlock_Decode(const uint8_t* pu8Buf, size_t len, FlashInfoBlock* pstBlock);
bool FlashInfoBlock_Encode(const FlashInfoBlock* pstBlock, uint8_t* pu8Buf, size_t len);

// The serial number (out holds 32): "/etc/sn", else the block's, which is
// then stored in both (not when "/etc/sn" is there but cannot be read). 0.
int getSn(char* pazSn);
// Into the block and "/etc/sn" (at most 31 characters). 0, or -1 when the
// file cannot be written.
int setSn(const char* pazSn);
// The MAC text with ':' (out holds 18): "/etc/mac", else the block's, else
// the interface's behind our prefix (random digits without one); what comes
// from the block or the interface is stored in both. 0, or -1 with nothing
// stored when "/etc/mac" is there but cannot be read.
int getMac(char* pazMac);
// Only six two-digit hexadecimal groups separated by ':' or '-' are stored;
// anything else gives -1 and stores nothing.
int setMac(const char* pazMac);
// The legacy record into the caller's scratch (at least IMAGE_OLD_RECORD_SIZE
// bytes, else -1), with the block's web user, web password and transport
// word put in their members: 0; 1 when its checksum does not match.
int Config_get_old(uint8_t* pu8Record, uint32_t u32Size);
// Invalidates the legacy record. 0.
int Config_clear_old();
// 1 when the text has 17 characters or more, ':' or '-' at 2, 5, 8, 11 and
// 14, and hexadecimal digits between; else 0.
int Check_MacStr_Valid(const char* pazMac);
// '-' to ':' at those five places: 1 when anything changed.
int Mac_hyphen_convert_colon(char* pazMac);
// The fixed first 10 characters of a MAC the box makes up (locally
// administered, unicast).
constexpr const char* IMAGE_MAC_PREFIX = "02:0f:c4:1";

// ---- For tests.
// Uploads started (first chunks taken) per kind since the process began.
uint32_t Image_FirstChunks(int s32Kind);
// Sees each packet ImageRecv is given (before anything else); a hook that
// returns true has answered with *ps32Ret, and the module does nothing.
using ImageRecvHook = std::function<bool(const UpdatePacket_S* pstPacket, int s32Kind, int* ps32Ret)>;
void Image_SetRecvHook(ImageRecvHook hook);
