// AES-128-CBC with PKCS#7 padding over the box's fixed snapshot key and
// initialisation vector, through mbedTLS. Every call starts from the stored
// vector, so replies never chain. Any thread: the calls keep no state.
#pragma once
#include <cstddef>
#include <cstdint>

// The key, then the initialisation vector: 16 characters each.
extern const char g_azSnapAesKeyIv[33];

// Pads pIn in place to a multiple of 16 (1 to 16 bytes of the pad count)
// and encrypts it into pOut. Returns length + pad, or -1 (printed) when that
// does not fit inSize or outSize, or mbedTLS fails.
int aes_128_cbc_enc(uint8_t* pOut, size_t outSize, uint8_t* pIn, size_t inSize, int s32Len);
// Decrypts s32Len bytes into pOut (outSize bytes) and checks the padding: a
// positive multiple of 16, last byte p in 1..16, p bytes of p. Returns the
// plain length with the pad bytes zeroed, or -1 (printed).
int aes_128_cbc_dec(uint8_t* pOut, size_t outSize, const uint8_t* pIn, int s32Len);
// Prints a character as it is when printable, else as "\xx".
void DPTCHHEX(char c);
