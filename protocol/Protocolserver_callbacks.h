// The 78 application callbacks of the control-protocol server, generated
// from one list: the table itself, its slot count and the recording fake of
// the tests all come from PROTOCOL_SERVER_SLOTS. Every callback runs on the
// server's receive thread "protocolServer" and gets the user argument first.
#pragma once
#include <cstddef>

// Records passed through the slots; each is defined with the commands that
// use it.
struct ProtocolDeviceInfo;
// Declared without a definition, which is enough because the slots take these records by pointer.
// Code that reads or fills a record needs its full definition first. This one is shared by slots
// 41 and 42.
struct ProtocolNetParams;
// Slots 37 and 38 share this record. Both take it through a non-const pointer, so the compiler
// does not stop the setting slot from changing the caller's copy.
struct ProtocolEncodeParams;
struct ProtocolDecodeParams;
// Shared by 21 slots: 43 to 48, 51 to 55, 57 to 61 and 63 to 67. A change to its layout or meaning
// therefore reaches the video, serial, infrared and USB matrix callbacks together.
struct ProtocolMatrixSource;
struct ProtocolSerialParams;
struct ProtocolVideoWall;
struct ProtocolVideoWallBezel;
// Used by slot 72 alone. The callback receives a pointer on the receive thread, so work done with
// the chunk delays the next datagram.
struct ProtocolUpdateChunk;

// X(slot, name, parameters, arguments). Slots 71 and 74 have no function in
// the box; they keep a plain shape so the table stays one list.
#define PROTOCOL_SERVER_SLOTS(X)                                                                                \
    X(0, ongetDeviceid, (void* pUser, char azType[32], char azId[32], int* ps32Id), (pUser, azType, azId, ps32Id)) \
    X(1, ongetDeviceinfo, (void* pUser, ProtocolDeviceInfo* pstInfo), (pUser, pstInfo))                           \
    X(2, ongetAlias, (void* pUser, char azAlias[32]), (pUser, azAlias))                                           \
    X(3, onsetAlias, (void* pUser, const char* pName), (pUser, pName))                                            \
    X(4, onremoveAlias, (void* pUser, const char* pName), (pUser, pName))                                         \
    X(5, onsetHdcpMode, (void* pUser, int s32Hdcp), (pUser, s32Hdcp))                                             \
    X(6, onsetOsd, (void* pUser, int s32Osd), (pUser, s32Osd))                                                    \
    X(7, ongetOsd, (void* pUser, int* ps32Osd), (pUser, ps32Osd))                                                 \
    X(8, onsetInfoOsd, (void* pUser, int s32OsdMode), (pUser, s32OsdMode))                                        \
    X(9, ongetInfoOsd, (void* pUser, int* ps32OsdMode), (pUser, ps32OsdMode))                                     \
    X(10, onsetId, (void* pUser, int s32Id), (pUser, s32Id))                                                      \
    X(11, ongetId, (void* pUser, int* ps32Id), (pUser, ps32Id))                                                   \
    X(12, onsetScale, (void* pUser, int s32Scale), (pUser, s32Scale))                                             \
    X(13, onsetPermission, (void* pUser, int s32Permission), (pUser, s32Permission))                              \
    X(14, onsetRotate, (void* pUser, int s32Rotate), (pUser, s32Rotate))                                          \
    X(15, ongetRotate, (void* pUser, int* ps32Rotate), (pUser, ps32Rotate))                                       \
    X(16, onsetStretch, (void* pUser, int s32Stretch), (pUser, s32Stretch))                                       \
    X(17, ongetStretch, (void* pUser, int* ps32Stretch), (pUser, ps32Stretch))                                    \
    X(18, onsetIrVoltage, (void* pUser, int s32Voltage), (pUser, s32Voltage))                                     \
    X(19, ongetIrVoltage, (void* pUser, int* ps32Voltage), (pUser, ps32Voltage))                                  \
    X(20, onsetDisplayMode, (void* pUser, int s32Display), (pUser, s32Display))                                   \
    X(21, ongetDisplayMode, (void* pUser, int* ps32Display), (pUser, ps32Display))                                \
    X(22, onsetVideoLostTime, (void* pUser, int s32Time), (pUser, s32Time))                                       \
    X(23, onsetOsdColor, (void* pUser, int s32Color), (pUser, s32Color))                                          \
    X(24, onsetPwrLedMode, (void* pUser, int s32Led), (pUser, s32Led))                                            \
    X(25, ongetPwrLedMode, (void* pUser, int* ps32Led), (pUser, ps32Led))                                         \
    X(26, onsetButtonsMode, (void* pUser, int s32Buttons), (pUser, s32Buttons))                                   \
    X(27, ongetButtonsMode, (void* pUser, int* ps32Buttons), (pUser, ps32Buttons))                                \
    X(28, onsetIrMode, (void* pUser, int s32Ir), (pUser, s32Ir))                                                  \
    X(29, ongetIrMode, (void* pUser, int* ps32Ir), (pUser, ps32Ir))                                               \
    X(30, onsetVideoOutput, (void* pUser, int s32Output), (pUser, s32Output))                                     \
    X(31, ongetVideoOutput, (void* pUser, int* ps32Output), (pUser, ps32Output))                                  \
    X(32, onsetVideoMute, (void* pUser, int s32Mute), (pUser, s32Mute))                                           \
    X(33, ongetVideoMute, (void* pUser, int* ps32Mute), (pUser, ps32Mute))                                        \
    X(34, onsetVideoPause, (void* pUser, int s32Pause), (pUser, s32Pause))                                        \
    X(35, ongetVideoPause, (void* pUser, int* ps32Pause), (pUser, ps32Pause))                                     \
    X(36, onsetVideoTransportProtocol, (void* pUser, int s32Protocol), (pUser, s32Protocol))                      \
    X(37, ongetEncodeparams, (void* pUser, ProtocolEncodeParams* pstParams), (pUser, pstParams))                  \
    X(38, onsetEncodeparams, (void* pUser, ProtocolEncodeParams* pstParams), (pUser, pstParams))                  \
    X(39, ongetDecodeparams, (void* pUser, ProtocolDecodeParams* pstParams), (pUser, pstParams))                  \
    X(40, onsetDecodeparams, (void* pUser, ProtocolDecodeParams* pstParams), (pUser, pstParams))                  \
    X(41, ongetNet, (void* pUser, ProtocolNetParams* pstNet), (pUser, pstNet))                                    \
    X(42, onsetNet, (void* pUser, ProtocolNetParams* pstNet), (pUser, pstNet))                                    \
    X(43, ongetMatrix, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                              \
    X(44, onsetMatrix, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                              \
    X(45, onsetMatrixV2, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                            \
    X(46, onsetMatrixV3, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                            \
    X(47, onsetFixMatrix, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                           \
    X(48, onclearMatrix, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                            \
    X(49, ongetSerialparams, (void* pUser, ProtocolSerialParams* pstParams), (pUser, pstParams))                  \
    X(50, onsetSerialparams, (void* pUser, ProtocolSerialParams* pstParams), (pUser, pstParams))                  \
    X(51, ongetSerialMatrix, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                        \
    X(52, onsetSerialMatrix, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                        \
    X(53, onsetSerialMatrixV2, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                      \
    X(54, onsetFixSerialMatrix, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                     \
    X(55, onclearSerialMatrix, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                      \
    X(56, onrecvSerialData, (void* pUser, const unsigned char* pu8Data, unsigned char u8Len), (pUser, pu8Data, u8Len)) \
    X(57, ongetIrMatrix, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                            \
    X(58, onsetIrMatrix, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                            \
    X(59, onsetIrMatrixV2, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                          \
    X(60, onsetFixIrMatrix, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                         \
    X(61, onclearIrMatrix, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                          \
    X(62, onrecvIrData, (void* pUser, const unsigned char* pu8Data, unsigned char u8Len), (pUser, pu8Data, u8Len)) \
    X(63, ongetUsbMatrix, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                           \
    X(64, onsetUsbMatrix, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                           \
    X(65, onsetUsbMatrixV2, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                         \
    X(66, onsetFixUsbMatrix, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                        \
    X(67, onclearUsbMatrix, (void* pUser, ProtocolMatrixSource* pstSrc), (pUser, pstSrc))                         \
    X(68, onsetVideoWall, (void* pUser, ProtocolVideoWall* pstWall), (pUser, pstWall))                            \
    X(69, onremoveVideoWall, (void* pUser), (pUser))                                                              \
    X(70, onsetVideoWallBezel, (void* pUser, ProtocolVideoWallBezel* pstBezel), (pUser, pstBezel))                \
    X(71, reserved71, (void* pUser), (pUser))                                                                     \
    X(72, onupdateFirmware, (void* pUser, ProtocolUpdateChunk* pstChunk), (pUser, pstChunk))                      \
    X(73, ongetEdid, (void* pUser, unsigned char au8Edid[256]), (pUser, au8Edid))                                 \
    X(74, reserved74, (void* pUser), (pUser))                                                                     \
    X(75, onshowMe, (void* pUser), (pUser))                                                                       \
    X(76, onReboot, (void* pUser), (pUser))                                                                       \
    X(77, onFactory, (void* pUser), (pUser))

// The table, copied by value into the server; an empty slot is nullptr.
struct ProtocolServerCallbacks {
// Turns a list entry into a function pointer member. Slot 7 becomes int(*ongetOsd)(void* pUser,
// int* ps32Osd) = nullptr; the parameter column brings its own parentheses, and the number and
// argument columns are not used here. Array parameters such as azType[32] decay to pointers, so
// the 32 tells the implementer how much room there is but is not enforced by the compiler.
#define PROTOCOL_SERVER_SLOT_MEMBER(I, N, P, A) int(*N) P = nullptr;
    // Members appear in list order, which the offset checks below rely on. With the null
    // initialisers, ProtocolServerCallbacks{} is a wholly empty table, the value
    // protocol_server_detach assigns. A slot must be tested before it is called, as server_process
    // does with ongetDeviceid.
    PROTOCOL_SERVER_SLOTS(PROTOCOL_SERVER_SLOT_MEMBER)
#undef PROTOCOL_SERVER_SLOT_MEMBER
};

// Each list entry contributes +1, so the initialiser reads 0 +1 +1 and so on up to the lone
// semicolon. The directives may stand in the middle of the expression because the preprocessor
// handles them before the declaration is parsed. Numbering starts at 0, so the count of 78 is one
// more than the last slot, 77.
constexpr int PROTOCOL_SERVER_SLOT_COUNT = 0
#define PROTOCOL_SERVER_SLOT_ONE(I, N, P, A) +1
    PROTOCOL_SERVER_SLOTS(PROTOCOL_SERVER_SLOT_ONE)
#undef PROTOCOL_SERVER_SLOT_ONE
    ;
// Catches an entry added or dropped at the end of the list, which the offset checks cannot notice
// because the remaining slots keep their places. Whoever extends the list on purpose has to raise
// this number too.
static_assert(PROTOCOL_SERVER_SLOT_COUNT == 78, "the callback table has 78 slots");

// The slot numbers follow the list's order: each member sits at its index.
namespace protocol_slots_check {
// Compares a member's byte offset with its slot number times the size of a function pointer. With
// 8-byte pointers slot 10 must start at byte 80. If reserved71 were removed, onupdateFirmware
// would move from byte 576 to 568 and its check for slot 72 would fail, which is why the two
// reserved entries have to stay. The number is also turned into text, so the build error names the
// slot.
#define PROTOCOL_SERVER_SLOT_INDEX(I, N, P, A) \
    static_assert(offsetof(ProtocolServerCallbacks, N) == (I) * sizeof(void (*)()), "slot " #I " out of order");
// Expands to one static_assert per slot, each with its own semicolon, so none is added here. The
// checks run during compilation in every source that includes this header and leave no code or
// data in the program.
PROTOCOL_SERVER_SLOTS(PROTOCOL_SERVER_SLOT_INDEX)
#undef PROTOCOL_SERVER_SLOT_INDEX
}  // namespace protocol_slots_check

// Slot number of a member, for messages and the recording fake.
enum ProtocolServerSlot {
// Pastes the member's name onto a prefix and takes the value from the number column: slot 7 yields
// PROTOCOL_SLOT_ongetOsd = 7. Because the value is explicit, it does not depend on the entry's
// position, while the checks above make sure that number and position agree. The parameter and
// argument columns are ignored.
#define PROTOCOL_SERVER_SLOT_ENUM(I, N, P, A) PROTOCOL_SLOT_##N = I,
    // The enumeration is unscoped, so its names land in the surrounding namespace, where the
    // prefix keeps them apart from other names, and its values convert to int without a cast. They
    // run from 0 to 77, which makes them usable as indexes into an array of
    // PROTOCOL_SERVER_SLOT_COUNT elements. The comma after the last entry is allowed in an
    // enumerator list.
    PROTOCOL_SERVER_SLOTS(PROTOCOL_SERVER_SLOT_ENUM)
#undef PROTOCOL_SERVER_SLOT_ENUM
};
