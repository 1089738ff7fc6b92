// Records of the repeater chip stack: the chip device, its ports and the
// per-kind records each port carries. The port model creates them once from
// the stack's arena; the scheduler pass, the core's calls and the driver then
// read and write them under the stack lock (av_main.h).
#pragma once
#include <cstdint>

struct AvPort;

// Port kinds. This board registers the HDMI receiver, the HDMI
// transmitters, the scaler, the colour converter and the audio output; the
// others exist in the model's tables only.
enum : uint32_t {
    AvKindHdmiRx = 0,
    AvKindSecondRx = 1,        // second receiver kind
    AvKindLogicRx = 2,         // logical video receiver, with audio
    AvKindLogicVideoRx = 3,    // logical video receiver, video only
    AvKindAudioOnly = 4,       // audio-only port
    AvKindHdmiTx = 5,
    AvKindQuietTx = 6,         // transmitter without debug print
    AvKindLogicTx = 7,         // logical video transmitter, with audio
    AvKindScaler = 8,
    AvKindColor = 9,
    AvKindNoRecords = 10,      // a video port with no records
    AvKindLogicVideoTx = 11,   // logical video transmitter, video only
    AvKindAudioOut = 12,
};

// EDID states (u32EdidState) of a receiver and of a transmitter.
enum : uint32_t {
    AvEdidNone = 0,       // nothing yet
    AvEdidReady = 1,      // transmitter: the sink's EDID is there to read
    AvEdidDefault = 2,    // transmitter: DDC failure or read failures, the default EDID
    AvEdidRebuild = 4,    // receiver: a new sink EDID, its own to be rebuilt
    AvEdidValid = 5,      // transmitter: read and valid; receiver: written
};

struct AvDevice {
    uint32_t u32Type;        // 1 = this chip family
    uint32_t u32Index;
    uint32_t* pu32Address;   // the chip's I2C address word, 0x1B000
    AvPort* pstFirstPort;
    void* pvResource;        // the driver's InternalResource once initialised
};

struct AvRxStatus {
    uint8_t u8Reset;             // set on every poll while the port has no core
    uint8_t u8NoSignal;
    uint8_t u8Unstable;
    uint8_t u8InputValid;
    uint8_t u8InputLocked;
    uint8_t u8IsInputEncrypted;  // 1: the incoming stream is HDCP-encrypted
    uint8_t u8SourceHdcpVersion;
    uint32_t u32EdidState;       // 4 rebuild the receiver EDID, 5 written
    uint8_t u8Input5V;
    uint32_t u32HpdState;        // 0 low, 1 high, 2/3 high / raise requested, 5 lower requested
    uint8_t u8LockDelay;         // polls with 5 V while the hot plug is low, up to 16
    uint8_t u8LockA;
    uint8_t u8PllLock;
    uint8_t u8LockB;
    uint8_t u8AudioPresent;
    uint8_t u8EqDone;
    uint16_t u16VideoPacketChange;  // packets that started or stopped arriving
    uint16_t u16AudioPacketChange;
    uint8_t u8HdmiMode;          // 1 HDMI, 0 DVI
    uint16_t u16EqTimer;         // equaliser phase: 0 start, 1 evaluate, 2 finish
    uint8_t u8LastAviByte;
    // What the status poll read last, plus 1, so it re-reads only on a
    // change; per port, so the two receivers do not share them. 0 (not read)
    // while the input is down: the next lock reads both afresh.
    uint8_t u8LastHdmiMode;
    uint8_t u8LastDeepColor;
};

struct AvTxStatus {
    uint8_t u8HdmiMode;          // 1 = the sink takes HDMI, 0 = DVI
    uint8_t u8DriverByteA;       // driver-owned; cleared with the link bytes
    uint8_t u8VideoOk;           // PLL locked and pixel clock stable
    uint8_t u8DriverByteB;       // driver-owned; cleared with the link bytes
    uint8_t u8AudioEnable;
    uint8_t u8DriverByteC;       // driver-owned
    uint8_t u8LinkStage;         // passes since the core was enabled, up to 21
    uint8_t u8SinkHdcpVersion;   // 0 none, 1 HDCP 1.4, 2 HDCP 2.2
    uint8_t u8EdidRetry;
    uint8_t u8EdidBaseChecksum;  // of the EDID last analysed
    uint8_t u8EdidExtChecksum;
    uint8_t u8EdidChecksumsStored;  // 1 once an EDID was analysed: its checksums above count
    uint32_t u32EdidState;       // 0 none, 1 ready to read, 2 default EDID, 5 read and valid
    uint8_t u8DefaultEdid;
    uint32_t u32CapabilityMask;
    uint32_t u32HpdState;        // 0 none, 1 connected, 2 connected again after a drop
    uint8_t u8AntiDitherDone;
    uint8_t au8LastPacket[4];
    uint8_t u8TmdsForcedOff;     // while set, TMDS stays off
    uint32_t u32SinkSpa;         // the sink's physical address, a.b << 8 | c.d
};

struct AvRxHdcp {
    uint32_t u32Mode;            // 0 receiver only, 1 after the receiver HDCP init
    uint8_t u8ExpectedKsvCount;
    uint8_t u8EncryptedSinkCount;  // also the KSV count of the repeater list
    uint8_t u8FurtherCount;
    uint8_t u8HdcpStatus;
    uint8_t u8StableEncryptCount;
    uint8_t u8HdcpFsmInput;      // read only by the Hdcp machine, which is never entered
    uint8_t u8Hdcp2p2Running;
    uint8_t u8NetworkSourceHdcp; // non-zero: the network source is encrypted
};

struct AvTxHdcp {
    uint8_t u8Enable;
    uint8_t u8CipherOn;
    uint32_t u32HdcpNeed;        // 0 none, 3 HDCP 1.4, 5 HDCP 2.2 (0..6)
    uint32_t u32HdcpRequested;
    uint8_t u8Authenticated;
    uint8_t u8UpdatePending;     // 0 idle, 1 requested, 2 re-select the engine
    uint8_t u8BksvReady;
    uint8_t u8ErrorCount;
    uint8_t u8Hdcp2p2Capable;
    uint8_t u8Hdcp2p2Running;
    uint8_t u8FollowMode;        // 0/1 follow the source, 2 none, 3 HDCP 1.4, 4 HDCP 2.2
    uint8_t u8RunningVersion;    // 0 none, 1 HDCP 1.4, 2 HDCP 2.2, 3 not yet known
    uint8_t u8Hdcp1p4Running;
    uint8_t u8Hdcp1p4CipherSet;
    uint8_t u8Hdcp2p2Authenticated;
    uint8_t u8Hdcp2p2CipherSet;
};

struct AvVideoInfo {
    uint32_t u32DeepColor;       // bits per pixel: 24, 30, 36
    uint32_t u32ColorSpace;      // AVI Y: 0 RGB, 1 4:2:2, 2 4:4:4, 3 4:2:0
    uint32_t u32InColorimetry;   // colour format words
    uint32_t u32OutColorimetry;
    uint32_t u32AspectRatio;     // picture shape: 1 is 4:3, 2 is 16:9, 3 is 64:27, 4 is 256:135; 0 not known
    uint8_t u8AvMute;
    uint8_t u8BlankOutput;
    uint16_t u16PixelClock;      // MHz
    uint16_t u16TmdsClock;       // MHz
    uint8_t u8TimingFlag;
    uint32_t u32Vic;
    uint8_t u8HsyncPolarity;
    uint8_t u8VsyncPolarity;
    uint16_t u16PacketBits;      // bit 13: the source forces the colour format
    uint8_t u8PixRepOut;
    uint8_t u8PixRepIn;
    uint8_t u8Is3D;              // from the HDMI vendor InfoFrame
    uint8_t u8HdmiVideoFormat;
};

struct AvAudioInfo {
    uint32_t u32NValue;          // 20 bits used
    uint16_t u16PacketBits;
    uint8_t u8AudioMute;
    uint32_t u32AudioType;       // coding: 1 linear PCM, 6, 7, 9; 12 no audio
    uint32_t u32PacketType;      // 0, 2, 3, 4; 255 none
    uint32_t u32AudioFlag;
    uint8_t u8Interface;
    uint8_t u8Layout;
    uint8_t u8CsMode;            // IEC 60958 channel status
    uint8_t u8CsCopyright;
    uint8_t u8CsEmphasis;
    uint8_t u8CsCategory;
    uint8_t u8CsSourceNumber;
    uint8_t u8ChannelCount;
    uint32_t u32SampleRate;      // 0 32 kHz .. 6 192 kHz, 7 HBR, 8 from the stream
    uint8_t u8CsWordLength;
    uint8_t u8CsSourceFreq;
    uint8_t u8CsClockAccuracy;
    uint8_t u8SampleSize;        // from the audio InfoFrame
};

struct AvScalerInfo {
    uint8_t u8Vic;
    uint32_t u32ColorSpace;      // 15 = no output
    uint8_t u8Update;            // bit 1 core A, bit 2 core B still to update
};

struct AvColorInfo {
    uint8_t u8Vic;
    uint32_t u32InColorSpace;
    uint32_t u32InColorFormat;
    uint32_t u32OutColorSpace;
    uint32_t u32OutColorFormat;
    uint32_t u32Update;
};

struct AvPort {
    AvDevice* pstDevice;
    uint32_t u32Kind;
    uint32_t u32Index;           // chip port number: 0 Rx, 4/5 Tx A/B, 8 audio, 20 scaler, 24 colour
    uint16_t* pu16PortCell;
    uint8_t* pu8PlugRxState;
    uint8_t* pu8PlugRxSpare;
    uint8_t* pu8ReceiverState;
    uint8_t* pu8ReceiverSpare;
    uint8_t* pu8HdcpState;
    uint8_t* pu8HdcpSpare;
    uint8_t* pu8PlugTxState;
    uint8_t* pu8PlugTxSpare;
    uint8_t* pu8CecState;
    uint8_t* pu8CecSpare;
    AvRxStatus* pstRxStatus;
    AvTxStatus* pstTxStatus;
    AvRxHdcp* pstRxHdcp;
    AvTxHdcp* pstTxHdcp;
    AvVideoInfo* pstVideo;
    AvAudioInfo* pstAudio;
    AvScalerInfo* pstScaler;
    AvColorInfo* pstColor;
    AvPort* pstHdcpUpstream;
    AvPort* pstHdcpNext;
    AvPort* pstVideoFrom;
    AvPort* pstVideoNext;        // next sink of the same video source
    AvPort* pstVideoTo;          // first sink of this port's video
    AvPort* pstAudioFrom;
    AvPort* pstAudioNext;
    AvPort* pstAudioTo;
    uint8_t au8CoreSel[4];       // [0]: 0 core A, 1 core B, 0xFF none
    AvPort* pstNext;             // next port of the device, in registration order
};

// What the receiver's audio set-up is asked to apply (the audio type is the
// port's AvAudioInfo one).
struct AvRxAudioRequest {
    uint8_t u8NewType;        // the audio type changed: route it
    uint8_t u8ModeChange;     // pulse the audio mode reset
    uint8_t u8PendingChange;  // an audio change is still to be passed on
};

// Received-packet interrupt flags of a receiver, one byte each, filled by the
// packet status reads and handed back to the clear operations.
struct AvRxVideoInt {
    uint8_t AvMute;
    uint8_t HdmiModeChg;
    uint8_t DeRegenLck;
    uint8_t Unnamed;
    uint8_t Vid3dDet;
    uint8_t NewTmds;
    uint8_t BadTmdsClk;
    uint8_t DeepClrChg;
    uint8_t PktErr;
    uint8_t AvIfValid;
    uint8_t SpdValid;
    uint8_t HdrValid;
    uint8_t MsValid;
    uint8_t VsValid;
    uint8_t Isrc1Valid;
    uint8_t Isrc2Valid;
    uint8_t GamutValid;
    uint8_t GcValid;
};
struct AvRxAudioInt {
    uint8_t AudChanMode;
    uint8_t InternMute;
    uint8_t CsDataValid;
    uint8_t NChange;
    uint8_t CtsThresh;
    uint8_t AudFifoOv;
    uint8_t AudFifoUn;
    uint8_t Unnamed8;
    uint8_t AudioPktErr;
    uint8_t AudModeChg;
    uint8_t Unnamed11;
    uint8_t Unnamed12;
    uint8_t AudSampChg;
    uint8_t AudPrtyErr;
    uint8_t AudIfValid;
    uint8_t AcpValid;
};
static_assert(sizeof(AvRxVideoInt) == 18 && sizeof(AvRxAudioInt) == 16, "flag records");
