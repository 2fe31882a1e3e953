// The CryptoAPI calls the system uses: an RSA private key imported from the
// platform's private-key blob and OAEP decryption, over OpenSSL. Key
// containers and keys live in this process's memory only; nothing is
// written anywhere.
#pragma once

#include "platform/winapi/WinTypes.h"

using HCRYPTPROV = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using ALG_ID = UINT;

inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
inline constexpr DWORD CRYPT_NEWKEYSET = 0x00000008;
inline constexpr DWORD CRYPT_DELETEKEYSET = 0x00000010;
inline constexpr DWORD CRYPT_OAEP = 0x00000040;
inline constexpr BYTE PRIVATEKEYBLOB = 0x7;
inline constexpr BYTE CUR_BLOB_VERSION = 0x2;
inline constexpr ALG_ID CALG_RSA_KEYX = 0xA400;
inline constexpr ALG_ID CALG_RSA_SIGN = 0x2400;
inline constexpr DWORD kRsaPrivateMagic = 0x32415352;  // "RSA2"

// Error codes (GetLastError after a FALSE result).
inline constexpr DWORD NTE_BAD_UID = 0x80090001;
inline constexpr DWORD NTE_BAD_KEY = 0x80090003;
inline constexpr DWORD NTE_BAD_LEN = 0x80090004;
inline constexpr DWORD NTE_BAD_DATA = 0x80090005;
inline constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
inline constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
inline constexpr DWORD NTE_EXISTS = 0x8009000F;
inline constexpr DWORD NTE_BAD_PROV_TYPE = 0x80090014;
inline constexpr DWORD NTE_BAD_KEYSET = 0x80090016;

#pragma pack(push, 1)
struct BLOBHEADER {
    BYTE bType;
    BYTE bVersion;
    WORD reserved;
    ALG_ID aiKeyAlg;
};
struct RSAPUBKEY {
    DWORD magic;
    DWORD bitlen;
    DWORD pubexp;
};
#pragma pack(pop)

// A key container of this process: the default one (container null) or a
// named one. Without CRYPT_NEWKEYSET the container must exist
// (NTE_BAD_KEYSET); with it, it must not (NTE_EXISTS). CRYPT_VERIFYCONTEXT
// gives a context without a container.
BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD type, DWORD flags);
BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName, DWORD type, DWORD flags);
inline BOOL CryptAcquireContext(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD type,
                                DWORD flags) {
    return CryptAcquireContextW(provider, container, providerName, type, flags);
}
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

// Only PRIVATEKEYBLOB of an RSA key (blob header, RSAPUBKEY "RSA2", then
// modulus, prime1, prime2, exponent1, exponent2, coefficient and private
// exponent, little-endian), without a wrapping key: NTE_BAD_TYPE,
// NTE_BAD_DATA or NTE_BAD_KEY otherwise.
BOOL CryptImportKey(HCRYPTPROV provider, const BYTE* data, DWORD size, HCRYPTKEY wrappingKey, DWORD flags,
                    HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);

// RSA decryption of one final block, in place: with CRYPT_OAEP OAEP with
// SHA-1, else PKCS #1 v1.5. The ciphertext is little-endian, as the
// platform's encryption writes it; *size is its length on entry and the
// plaintext's on return.
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* size);
