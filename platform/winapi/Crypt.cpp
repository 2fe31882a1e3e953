/*
 * Serves the CryptoAPI calls from two handle tables, one of provider contexts and one of OpenSSL
 * keys, which share g_mutex with the set of container names. A caller acquires a provider, imports
 * a key through it, decrypts with the key's handle and at last destroys that handle. Parsing a
 * blob happens outside the lock, while decryption holds it throughout. Keys keep no link to their
 * provider, so releasing the provider leaves them usable until CryptDestroyKey.
 */
#include "platform/winapi/Crypt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/winapi/Sync.h"
#include "platform/winapi/Text.h"

namespace {

struct Provider {
    std::wstring container;
};

std::mutex g_mutex;
std::set<std::wstring> g_containers;  // containers made in this process
std::map<ULONG_PTR, Provider> g_providers;
std::map<ULONG_PTR, EVP_PKEY*> g_keys;
// One counter feeds both tables, so a provider and a key do not get the same number. Starting at 1
// keeps 0 free as the "no handle" value that failed calls leave behind.
ULONG_PTR g_nextHandle = 1;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Wipes the number before freeing it, since the primes, the CRT values and the private exponent
// are secret.
struct BnFree {
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// A little-endian number of `size` bytes at *cursor.
Bn TakeNumber(const BYTE*& cursor, size_t size) {
    // A failed allocation gives null, yet the cursor still moves on, so the caller can read the
    // whole series and check it once at the end.
    Bn number(BN_lebin2bn(cursor, static_cast<int>(size), nullptr));
    cursor += size;
    return number;
}

// Checks the headers and the exact size, reads the numbers and has OpenSSL build a key pair from
// them. The caller owns the returned key; null comes with the reason in error.
EVP_PKEY* KeyFromBlob(const BYTE* data, DWORD size, DWORD& error) {
    // Preset for the early returns below that name no error of their own.
    error = NTE_BAD_DATA;
    if (!data || size < sizeof(BLOBHEADER) + sizeof(RSAPUBKEY))
        return nullptr;
    BLOBHEADER header;
    RSAPUBKEY rsa;
    std::memcpy(&header, data, sizeof header);
    std::memcpy(&rsa, data + sizeof header, sizeof rsa);
    if (header.bType != PRIVATEKEYBLOB) {
        error = NTE_BAD_TYPE;
        return nullptr;
    }
    // The primes are half as long as the modulus and fill whole bytes, hence the multiple of 16
    // bits. The upper limit also keeps the sizes well within the int that TakeNumber casts to.
    if (header.bVersion != CUR_BLOB_VERSION || (header.aiKeyAlg != CALG_RSA_KEYX && header.aiKeyAlg != CALG_RSA_SIGN) ||
        rsa.magic != kRsaPrivateMagic || rsa.bitlen < 512 || rsa.bitlen > 16384 || rsa.bitlen % 16)
        return nullptr;
    const size_t whole = rsa.bitlen / 8;
    const size_t half = rsa.bitlen / 16;
    // For 2048 bits, whole is 256 and half is 128, so the blob must have 8 + 12 + 2 * 256 + 5 *
    // 128 = 1172 bytes. This check is what lets TakeNumber read without bounds of its own.
    if (size != sizeof header + sizeof rsa + 2 * whole + 5 * half)
        return nullptr;
    const BYTE* cursor = data + sizeof header + sizeof rsa;
    // The order of these reads is the layout of the blob: every call moves the shared cursor, and
    // the declarators are evaluated from left to right.
    Bn n = TakeNumber(cursor, whole), p = TakeNumber(cursor, half), q = TakeNumber(cursor, half);
    Bn dp = TakeNumber(cursor, half), dq = TakeNumber(cursor, half), qinv = TakeNumber(cursor, half);
    Bn d = TakeNumber(cursor, whole);
    Bn e(BN_new());
    if (!n || !p || !q || !dp || !dq || !qinv || !d || !e || !BN_set_word(e.get(), rsa.pubexp))
        return nullptr;

    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // The chain stops at the first step that fails, leaving params or key null, so the cleanup
    // below serves success and failure alike.
    if (build && context && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n.get()) &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e.get()) &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_D, d.get()) &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()) &&
        (params = OSSL_PARAM_BLD_to_param(build)) != nullptr && EVP_PKEY_fromdata_init(context) > 0 &&
        EVP_PKEY_fromdata(context, &key, EVP_PKEY_KEYPAIR, params) > 0) {
        error = 0;
    } else {
        error = NTE_BAD_KEY;
    }
    // The key's numbers live on in the key only.
    for (OSSL_PARAM* p = params; p && p->key; ++p)
        if (p->data)
            OPENSSL_cleanse(p->data, p->data_size);
    // Freed after the wipe above, which still needs the array. These three functions accept null,
    // as a failed allocation leaves it.
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    EVP_PKEY_CTX_free(context);
    return key;
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR, DWORD type, DWORD flags) {
    if (!provider)
        return Fail(ERROR_INVALID_PARAMETER);
    *provider = 0;
    if (type != PROV_RSA_FULL)
        return Fail(NTE_BAD_PROV_TYPE);
    if (flags & ~(CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET))
        return Fail(NTE_BAD_FLAGS);
    // A null name and an empty one both mean the default container.
    const std::wstring name = container ? container : L"";
    std::lock_guard lock(g_mutex);
    // A verify context skips the container set: it neither needs an existing name nor adds one,
    // even with CRYPT_NEWKEYSET.
    if (!(flags & CRYPT_VERIFYCONTEXT)) {
        const bool exists = g_containers.count(name) != 0;
        if (flags & CRYPT_NEWKEYSET) {
            if (exists)
                return Fail(NTE_EXISTS);
            g_containers.insert(name);
        } else if (!exists) {
            return Fail(NTE_BAD_KEYSET);
        }
    }
    const ULONG_PTR handle = g_nextHandle++;
    g_providers[handle] = {name};
    *provider = handle;
    return TRUE;
}

BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR, DWORD type, DWORD flags) {
    // Null is passed on as null rather than as converted text, so both variants reach the default
    // container the same way.
    const std::wstring name = container ? winapi::Utf8ToWide(container) : L"";
    return CryptAcquireContextW(provider, container ? name.c_str() : nullptr, nullptr, type, flags);
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    std::lock_guard lock(g_mutex);
    return g_providers.erase(provider) ? TRUE : Fail(NTE_BAD_UID);
}

BOOL CryptImportKey(HCRYPTPROV provider, const BYTE* data, DWORD size, HCRYPTKEY wrappingKey, DWORD flags,
                    HCRYPTKEY* key) {
    if (!key)
        return Fail(ERROR_INVALID_PARAMETER);
    *key = 0;
    {
        // Held just for the lookup, so that parsing the blob does not block other threads.
        std::lock_guard lock(g_mutex);
        if (!g_providers.count(provider))
            return Fail(NTE_BAD_UID);
    }
    if (wrappingKey)
        return Fail(NTE_BAD_KEY);
    if (flags)
        return Fail(NTE_BAD_FLAGS);
    DWORD error = 0;
    EVP_PKEY* imported = KeyFromBlob(data, size, error);
    if (!imported)
        return Fail(error);
    std::lock_guard lock(g_mutex);
    const ULONG_PTR handle = g_nextHandle++;
    g_keys[handle] = imported;
    *key = handle;
    return TRUE;
}

// The entry leaves the table under the lock and the key is freed after it. As CryptDecrypt holds
// the same lock while using a key, no decryption can still be running on this one.
BOOL CryptDestroyKey(HCRYPTKEY key) {
    EVP_PKEY* found = nullptr;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_keys.find(key);
        if (it == g_keys.end())
            return Fail(NTE_BAD_KEY);
        found = it->second;
        g_keys.erase(it);
    }
    EVP_PKEY_free(found);
    return TRUE;
}

BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* size) {
    if (!data || !size)
        return Fail(ERROR_INVALID_PARAMETER);
    if (hash || !final)
        return Fail(NTE_BAD_FLAGS);
    if (flags & ~CRYPT_OAEP)
        return Fail(NTE_BAD_FLAGS);
    std::lock_guard lock(g_mutex);  // the key stays while it is used
    auto it = g_keys.find(key);
    if (it == g_keys.end())
        return Fail(NTE_BAD_KEY);
    EVP_PKEY* pkey = it->second;
    // The modulus length in bytes; the ciphertext must have exactly this length, 256 for a
    // 2048-bit key.
    const size_t length = static_cast<size_t>(EVP_PKEY_get_size(pkey));
    if (*size != length)
        return Fail(NTE_BAD_LEN);
    // Works on a copy, as OpenSSL expects the most significant byte first; the caller's buffer
    // stays untouched if decryption fails.
    std::vector<BYTE> cipher(data, data + length);
    std::reverse(cipher.begin(), cipher.end());
    std::vector<BYTE> plain(length);
    // Room available on entry to EVP_PKEY_decrypt, the plaintext's length afterwards.
    size_t plainLength = plain.size();
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(pkey, nullptr);
    const bool ok =
        context && EVP_PKEY_decrypt_init(context) > 0 &&
        EVP_PKEY_CTX_set_rsa_padding(context, (flags & CRYPT_OAEP) ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) > 0 &&
        ((flags & CRYPT_OAEP) == 0 || EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha1()) > 0) &&
        EVP_PKEY_decrypt(context, plain.data(), &plainLength, cipher.data(), cipher.size()) > 0;
    EVP_PKEY_CTX_free(context);
    OPENSSL_cleanse(cipher.data(), cipher.size());
    // The plaintext is shorter than the block, so it fits the caller's buffer: with OAEP and
    // SHA-1, 256 bytes carry at most 256 - 2 * 20 - 2 = 214. Bytes of data past the new *size keep
    // their old content.
    if (ok) {
        std::copy(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(plainLength), data);
        *size = static_cast<DWORD>(plainLength);
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    return ok ? TRUE : Fail(NTE_BAD_DATA);
}
