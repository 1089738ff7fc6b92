// Device identity (firmware version text), the firmware/picture chunk record
// that the upload front ends hand to the image module, and the idle-picture
// lock it shares with the stream thread.
#pragma once
#include <cstdint>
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
