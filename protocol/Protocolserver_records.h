// Records passed through the control-protocol callback slots, shared by the
// server's command handlers and the core's callbacks. Every record handed to
// a callback is zeroed first; an int that a get callback fills starts at -1.
// In memory only: they never travel as bytes. Used on "protocolServer".
#pragma once
#include <cstdint>

// Slot 1: what "config get device" reports, and every acknowledgement's
// deviceid.
struct ProtocolDeviceInfo {
    char deviceid[32];
    char alias[32];
    char chip[32];
    int id;  // numeric device id
    char devtype[32];
    char status[32];
    char version[32];
    int up[3];     // days, hours, minutes since boot
    int reserved;  // not reported
    int voltage;
    int lcd;
    int led;
    int edid;
    int audioinput;
    char tx[32];
    int scale;
    int videomode;
    int rotate;
    int button;
    int ir;
    int osd;
    int videooutput;
    int videomute;
    int videopause;
    int osp;
    int stretch;
    int protocol;
    int color;
    int videolosttimeout;
    int osdmode;
};

// Slots 41 and 42.
struct ProtocolNetParams {
    uint8_t hdcpserver;
    uint8_t static_;  // 1 static address, 0 DHCP
    char devaddr[32];
    char devnetmask[32];
    char devgateway[32];
    char devmac[32];
    int httpport;
};

// Slots 37 and 38.
struct ProtocolEncodeParams {
    int enctype;  // 1 "H264", 2 "H265"
    int encres;
    int fps;
    int ratecontrol;  // 1 "CBR", 2 "VBR"
    int bitrate;
    int audioinput;
    int audiocodec;  // 1 "AAC"
    int audiofreq;
    int audiobitrate;
    char videoresstatus[32];
    char hdcpstatus[32];
};

// Slots 39 and 40.
struct ProtocolDecodeParams {
    int luma;
    int contrast;
    int hue;
    int saturation;
    int videoformat;
    char videoresstatus[32];
    char hdcpstatus[32];
    int osd;
    int rotate;
    int voltage;
    int lcd;
    int led;
    int button;
    int ir;
};

// Slots 43-48, 51-55, 57-61 and 63-67: the encoder a matrix routes to this
// decoder.
struct ProtocolMatrixSource {
    uint8_t valid;   // 1 when a source is set
    char txid[32];   // the source's address; "000000000000" for none
};

// Slots 49 and 50; parity in protocol coding.
struct ProtocolSerialParams {
    int baudrate;
    int databits;
    int parity;
    int stopbits;
};

// Slot 68: this decoder's place in a video wall ("wigth" on the wire).
struct ProtocolVideoWall {
    int width;
    int height;
    int horcut;
    int vercut;
    int row;
    int column;
    int x;
    int y;
    char txid[32];
    char deviceid[32];
};

// Slot 70: bezel compensation, view and outer sizes of the screen.
struct ProtocolVideoWallBezel {
    int view_width;
    int outer_width;
    int view_height;
    int outer_height;
    char deviceid[32];
};

// Slot 72: one firmware chunk.
struct ProtocolUpdateChunk {
    int count;                // 1 first, 0x8000 last, otherwise a middle chunk
    int length;               // from the sender
    const unsigned char* data;  // the decoded chunk, valid during the call
};

// The chunk buffer a firmware chunk is decoded into.
constexpr int PROTOCOL_CHUNK_MAX = 1500;
