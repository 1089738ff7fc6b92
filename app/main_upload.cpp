// Firmware and picture uploads over TCP port 5888 ("TcpSrvThread"). An
// upload belongs to the connection whose first chunk started it: the image
// module keeps one reassembly per kind for every front end, so a chunk from
// anyone else, or one that comes after another front end started a newer
// upload of that kind, is refused before it can mix into it. When that
// connection goes the upload ends with it, so a later client given the same
// descriptor starts afresh.
#include "app/main_upload.h"

#include "app/Config.h"
#include "app/main_server.h"
#include "modules/Tcpserver.h"
#include "modules/image.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kFirmware = 0x40;
constexpr uint8_t kPicture = 0x80;
constexpr uint8_t kFirst = 0x01;
constexpr uint8_t kLast = 0x04;

struct UploadKind {
    const char* pFinish;  // replies, sent without their NUL
    const char* pFailed;
    const char* pRecvFailed;  // the failure line
};
const UploadKind kKinds[2] = {
    {"Firmware upgrade finish!", "Firmware upgrade failed!", "ImageRecv failed with %#x!\n"},
    {"Picture upgrade finish!", "Picture upgrade failed!", "Picture failed with %#x!\n"},
};

// Per kind: the client that started the upload in progress (-1 none) and the
// image module's count of first chunks just after its own.
struct Owner {
    int s32Fd = -1;
    uint32_t u32Firsts = 0;
};
Owner s_owner[2];

int reply(int s32Fd, const char* pText) { return Tcpserver_send(s32Fd, pText, static_cast<int>(strlen(pText))); }

}  // namespace

int MAIN_FUNC_TcpserverProc(int s32Fd, uint8_t u8Cmd, const uint8_t* pu8Data, uint32_t u32Len)
{
    int s32Kind;
    if (u8Cmd & kFirmware)
        s32Kind = 0;
    else if (u8Cmd & kPicture)
        s32Kind = 1;
    else
        return 0;
    const UploadKind& k = kKinds[s32Kind];
    Owner& o = s_owner[s32Kind];
    UpdatePacket_S stPacket;
    memset(&stPacket, 0, sizeof stPacket);
    stPacket.u16Magic = UPDATE_PACKET_MAGIC;
    stPacket.u8Flag = (u8Cmd & kFirst) ? UPDATE_PACKET_FIRST : (u8Cmd & kLast) ? UPDATE_PACKET_LAST : UPDATE_PACKET_MIDDLE;
    stPacket.u16Index = 0;
    stPacket.u32Length = u32Len;
    stPacket.pu8Data = pu8Data;

    if (stPacket.u8Flag != UPDATE_PACKET_FIRST &&
        (o.s32Fd != s32Fd || Image_FirstChunks(s32Kind) != o.u32Firsts)) {
        printf("%s: chunk of client %d refused: the upload is not its own\n", __func__, s32Fd);
        reply(s32Fd, k.pFailed);
        return -1;
    }
    const int s32Ret = ImageRecv(&stPacket, MAIN_Exit_Pthread, s32Kind);
    if (s32Ret != 0) {
        printf(k.pRecvFailed, s32Ret);
        o.s32Fd = -1;
        reply(s32Fd, k.pFailed);
        return -1;
    }
    if (stPacket.u8Flag == UPDATE_PACKET_FIRST) {
        o.s32Fd = s32Fd;
        o.u32Firsts = Image_FirstChunks(s32Kind);
        return 0;
    }
    if (stPacket.u8Flag != UPDATE_PACKET_LAST) return 0;
    o.s32Fd = -1;
    const int s32Sent = reply(s32Fd, k.pFinish);
    if (s32Kind == 1) {
        // The picture is already replaced: the record follows whatever the
        // reply's fate.
        memset(g_stConfigAttr.azBackImage, 0, sizeof g_stConfigAttr.azBackImage);
        snprintf(g_stConfigAttr.azBackImage, sizeof g_stConfigAttr.azBackImage, "%s", "CTRL_Upload.jpg");
        if (MAIN_CONFIG_Update() != 0) printf("MAIN_CONFIG_Update failed!\n");
    }
    return s32Sent == 0 ? 0 : -1;
}

void MAIN_FUNC_TcpserverGone(int s32Fd)
{
    for (int s32Kind = 0; s32Kind < 2; ++s32Kind) {
        Owner& o = s_owner[s32Kind];
        if (o.s32Fd != s32Fd) continue;
        o.s32Fd = -1;
        ImageRecvAbandon(s32Kind, o.u32Firsts);
    }
}
