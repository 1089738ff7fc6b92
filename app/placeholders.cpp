// Stand-ins for the parts of the box that are not built yet: each says so and
// answers as a working part would at start-up. A line goes when its part comes.
#include "app/placeholders.h"

#include "platform/box_path.h"

#include <cstdio>
#include <cstring>

// Reads the first line of a box file into `out` (at most size - 1 characters),
// or copies `def` when there is no such file.
static int placeholder_read(const char* path, const char* def, char* out, size_t size)
{
    snprintf(out, size, "%s", def);
    if (FILE* fp = fopen(box_path(path).c_str(), "r")) {
        if (fgets(out, static_cast<int>(size), fp) == nullptr) out[0] = '\0';
        out[strcspn(out, "\r\n")] = '\0';
        fclose(fp);
    }
    return 0;
}

#define PLACEHOLDER(R, N, P, E)                    \
    R N P                                          \
    {                                              \
        printf("%s: not built yet\n", #N);         \
        return E;                                  \
    }

PLACEHOLDER(int, MAIN_Protocolclient_Init, (ProtocolServerConfig*), 0)
PLACEHOLDER(int, MAIN_Stream_Start, (), 0)
PLACEHOLDER(int, GetHostID, (const char*, char*), 0)
PLACEHOLDER(int, MAIN_Net_Conifg, (MainNetConfig*), 0)
PLACEHOLDER(int, MAIN_Set_Hostname, (), 0)
PLACEHOLDER(int, MAIN_Dhcpclient_Start, (MainDhcpAttr*), 0)
PLACEHOLDER(int, MAIN_SetNetWork_start, (), 0)
PLACEHOLDER(int, Gsv2002Init, (), 0)
PLACEHOLDER(int, Gsv2002Start, (), 0)
PLACEHOLDER(int, Gsv2002Stop, (), 0)
PLACEHOLDER(void, GsvSetSystemStart, (), )
PLACEHOLDER(int, MAIN_Osd_Start, (), 0)
PLACEHOLDER(int, MAIN_UDPServer_Start, (), 0)
PLACEHOLDER(int, MAIN_Snapshot_start, (), 0)
PLACEHOLDER(int, Led_Init, (), 0)
PLACEHOLDER(int, ImageInit, (), 0)
PLACEHOLDER(int, MAIN_UpgradeThread_start, (), 0)
PLACEHOLDER(int, MAIN_Misc_Start, (), 0)
PLACEHOLDER(int, getSn, (char* out), placeholder_read("/etc/sn", "", out, 32))
PLACEHOLDER(int, getMac, (char* out), placeholder_read("/etc/mac", "00:00:00:00:00:00", out, 18))
PLACEHOLDER(int, Config_get_old, (uint8_t*, uint32_t), 1)
PLACEHOLDER(int, Config_clear_old, (), 0)
PLACEHOLDER(int, MAIN_TcpServer_start, (int), 0)
PLACEHOLDER(int, Lcd_Set_value, (int, int), 0)
PLACEHOLDER(int, MAIN_Hal_DefConifg, (MainUartDev*, MainUartDev*), 0)
PLACEHOLDER(int, MAIN_Uart_Init, (MainUartDev*), 0)
PLACEHOLDER(int, MAIN_Ir_Init, (MainIrAttr*), 0)
PLACEHOLDER(int, MAIN_UartGuestTcpServer_Start, (int32_t*), 0)
PLACEHOLDER(int, MAIN_UartTcpClient_start, (int32_t*), 0)
PLACEHOLDER(int, MAIN_IrSend_Start, (), 0)
PLACEHOLDER(int, MAIN_IrTcpClient_start, (int32_t*), 0)
PLACEHOLDER(int, MAIN_KvmTcpClient_start, (), 0)
PLACEHOLDER(int, MAIN_LcdShow_start, (), 0)
PLACEHOLDER(int, MAIN_KeyScan_start, (), 0)
PLACEHOLDER(int, MAIN_KeyUpDownScan_start, (), 0)
PLACEHOLDER(int, MAIN_HISI_IR_start, (), 0)
PLACEHOLDER(int, Main_Set_LCD_String_inLcdThread, (const char*, uint8_t), 0)
PLACEHOLDER(int, MAIN_Pipe_Start, (), 0)
