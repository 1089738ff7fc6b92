// A small HTTP/1.1 client for posting raw bytes to a web endpoint and reading
// one answer: connect with a 1 s time-out, build a POST request, send and
// receive with time-outs. The caller owns and closes the socket. Any thread;
// the functions keep no state.
#pragma once
#include <cstddef>
#include <cstdint>

// The address the Host header names: the web endpoint the box talks to
// (the connection itself goes to the address given to Http_Connect).
constexpr const char* HTTP_CLIENT_HOST = "192.168.1.239";

// A connected, blocking TCP socket to the IPv4 address text and port, or -1
// (printed; the socket is closed on every failure).
int Http_Connect(const char* pIp, int s32Port);
// Writes "POST <path> HTTP/1.1", the Host, Accept, Content-Type and
// Content-Length headers, the empty line and the body (none when the length
// is below 1) into pBuf, which holds u32Size bytes. Returns the request's
// length, or -1 when it does not fit (nothing is written past the buffer).
int Http_Post(char* pBuf, size_t u32Size, const char* pPath, const void* pBody, int s32BodyLen);
// Sends every byte, after waiting at most s32TimeoutS seconds for room;
// a few short retries when the socket would block. 0 or -1.
int Http_Send(int s32Sock, const void* pBuf, int s32Len, int s32TimeoutS);
// One receive of at most s32Size bytes after waiting at most s32TimeoutS
// seconds for data: the byte count, or -1 on time-out, error, a closed
// connection or a size below 1.
int Http_Recv(int s32Sock, void* pBuf, int s32Size, int s32TimeoutS);
