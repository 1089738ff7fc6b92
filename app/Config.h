// The persistent settings record g_stConfigAttr and its ini store
// "/etc/app.ini". Every front end changes the record and calls
// MAIN_CONFIG_Update; the whole record is written 2 s after the last change,
// on the save timer's own thread. The ini dictionary is guarded by one mutex.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <signal.h>

#include "modules/image.h"

struct OutAttr {
    uint32_t u32Luma;
    uint32_t u32Contrast;
    uint32_t u32Hue;
    uint32_t u32Saturation;
    uint32_t u32Videoformat;
};

struct VideoWallAttr {
    uint32_t bValid;
    uint32_t u32Width;
    uint32_t u32Height;
    uint32_t u32HorCut;
    uint32_t u32VerCut;
    uint32_t u32Row;
    uint32_t u32Column;
    uint32_t u32X;
    uint32_t u32Y;
    char azId[32];
    uint32_t u32ViewWidth;
    uint32_t u32OuterWidth;
    uint32_t u32ViewHeight;
    uint32_t u32OuterHeight;
};

struct NetAttr {
    uint32_t enDHCP;
    char azIP[32];
    char azSubmask[32];
    char azGateway[32];
    uint32_t u32HttpPort;
};

struct ManualAttr {
    int32_t s32ID_TX;
    int32_t s32ID_RX;
    uint32_t u32Permission;
    uint32_t u32OsdMode;
    uint32_t u32OsdFgColor;
    uint32_t u32InfoOsdMode;
    uint32_t u32RotateMode;
    uint32_t u32IrVoltage;
    uint32_t u32LcdMode;
    uint32_t u32LedMode;
    uint32_t u32Button;
    uint32_t u32Ir;
    uint32_t u32VideoOutput;
    uint32_t bVideoMute;
    uint32_t bVideoPause;
};

struct MiscAttr {
    uint32_t u32Web;
    uint32_t u32Https;
    uint32_t u32Ssh;
    uint32_t u32Telnet;
    uint32_t u32Dot1x;
    uint32_t u32Ports;
    uint32_t u32TelnetPort;
    char azDot1xUser[64];
    char azDot1xPwd[64];
    char azWebUser[64];
    char azWebPsw[64];
    int32_t s32TransportType;
    uint32_t u32HdcpMode;
    uint32_t u32VideoFixSource;
    uint32_t u32IrFixSource;
    uint32_t u32UsbFixSource;
    uint32_t u32SerialFixSource;
    uint32_t u32SignalTimeout;
    uint32_t bStretchOn;
};

struct ConfigAttr {
    char azDeviceName[128];
    char azDeviceId[32];
    char azAlias[128];
    char azBackImage[128];
    OutAttr stOutAttr;
    uint32_t u32VideoMatrixValid;
    char azVideoMatrixId[32];
    VideoWallAttr stVideoWall;
    int32_t s32NetMode;  // not stored in the ini
    NetAttr stNetAttr;
    uint32_t u32Baudrate;
    uint32_t u32Databits;
    uint32_t u32Parity;
    uint32_t u32Stopbits;
    uint32_t u32SerialMatrixValid;
    char azSerialMatrixId[32];
    uint32_t u32IrMatrixValid;
    char azIrMatrixId[32];
    uint32_t u32UsbMatrixValid;
    char azUsbMatrixId[32];
    ManualAttr stManual;
    MiscAttr stMisc;
};
// The record is also the layout of the legacy settings kept in flash.
static_assert(sizeof(ConfigAttr) == 1164, "ConfigAttr layout is fixed");
static_assert(offsetof(ConfigAttr, stOutAttr) == 416, "ConfigAttr layout is fixed");
static_assert(offsetof(ConfigAttr, stVideoWall) == 472, "ConfigAttr layout is fixed");
static_assert(offsetof(ConfigAttr, stNetAttr) == 560, "ConfigAttr layout is fixed");
static_assert(offsetof(ConfigAttr, u32Baudrate) == 664, "ConfigAttr layout is fixed");
static_assert(offsetof(ConfigAttr, stManual) == 788, "ConfigAttr layout is fixed");
static_assert(offsetof(ConfigAttr, stMisc) == 848, "ConfigAttr layout is fixed");

// Size of the legacy record that an earlier firmware kept in flash; its first
// sizeof(ConfigAttr) bytes have the same members, packed the same way.
constexpr uint32_t CONFIG_OLD_RECORD_SIZE = IMAGE_OLD_RECORD_SIZE;

extern ConfigAttr g_stConfigAttr;

// One row per ini key: the table drives reading, writing and the defaults.
enum class ConfigKind { Int, Str };
struct ConfigKey {
    const char* pSection;
    const char* pKey;       // looked up as "section:key" (case-insensitive)
    const char* pWritten;   // the key as written to the file
    ConfigKind enKind;
    uint32_t u32Offset;     // into ConfigAttr
    uint32_t u32Width;      // bytes of the member
    int32_t s32Default;     // Int
    const char* pDefault;   // Str; nullptr for ip (derived from the MAC)
};
constexpr int CONFIG_KEY_COUNT = 74;
extern const ConfigKey g_astConfigKeys[CONFIG_KEY_COUNT];

// Store (one dictionary for the life of the process).
int Config_init(const char* pPath, const char* pMac);
int Config_deinit();
int Config_get(ConfigAttr* pstConfig, const char* pMac);
int Config_set(const ConfigAttr* pstConfig);
int Config_reset(const char* pMac);
int Config_default(ConfigAttr* pstConfig, const char* pMac);
int getDefaultIp(char* pazIp, const char* pMac);
int Config_setWebAuth(const char* pazUser, const char* pazPasswd, int s32Index);
int Config_getWebAuth(char* pazUser, char* pazPasswd, int s32Index);
// Fills `pstConfig` from a legacy record image (`u32Size` bytes, at most
// CONFIG_OLD_RECORD_SIZE), member by member, strings cut to their width.
int Config_decode_record(const uint8_t* pu8Record, uint32_t u32Size, ConfigAttr* pstConfig);

// Test hook: called once the writer has written half of the file.
void Config_setSaveHook(std::function<void()> fnHook);

// Core services.
int MAIN_CONFIG_Init();
int MAIN_CONFIG_Recv(ConfigAttr* pstConfig);
int MAIN_CONFIG_Save_all(const ConfigAttr* pstConfig);
int MAIN_CONFIG_Save(const ConfigAttr* pstConfig);
int MAIN_CONFIG_Update();
int MAIN_CONFIG_Reset();
int MAIN_CONFIG_deInit();
// Carries out a pending timed save at once (host shutdown); 1 if it saved.
int MAIN_CONFIG_Flush();
// The save timer's handler.
void timerConfigThread(union sigval stVal);
