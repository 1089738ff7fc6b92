// The upload handler of the framed TCP server on port 5888: firmware and
// idle-picture chunks to the image module, plain-text replies to the
// uploader. Runs on "TcpSrvThread", one frame at a time.
#pragma once
#include <cstdint>

// One frame: command byte 0x40 firmware (over 0x80 picture), 0x01 first
// (over 0x04 last), neither a middle chunk. 0 taken (or ignored: neither
// kind bit), -1 refused or its reply not sent.
int MAIN_FUNC_TcpserverProc(int s32Fd, uint8_t u8Cmd, const uint8_t* pu8Data, uint32_t u32Len);
// The server's word that a client has gone: the upload it started, if still
// in progress, ends and its file is deleted.
void MAIN_FUNC_TcpserverGone(int s32Fd);
