// The CryptoAPI subset: key containers in memory, private-key blobs, OAEP
// decryption of the platform's little-endian ciphertext.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/winapi/Crypt.h"
#include "platform/winapi/Sync.h"
#include "tests/support/TestRsaKey.h"

namespace {

// The steps build on one another: the container "Fresh" outlives the handle that made it, for as
// long as the test runs.
TEST(Crypt, ContainersFollowTheNewKeySetRules) {
    HCRYPTPROV provider = 0;
    // Nothing exists before this process makes it.
    EXPECT_FALSE(CryptAcquireContextW(&provider, L"Fresh", nullptr, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    ASSERT_TRUE(CryptAcquireContextW(&provider, L"Fresh", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
    // Releasing the handle above did not delete the container, so making it again fails.
    EXPECT_FALSE(CryptAcquireContextW(&provider, L"Fresh", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_EXISTS);
    // The narrow call finds the container made through the wide one.
    ASSERT_TRUE(CryptAcquireContextA(&provider, "Fresh", nullptr, PROV_RSA_FULL, 0));
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
    // The handle was spent by the release before.
    EXPECT_FALSE(CryptReleaseContext(provider, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_UID);
    EXPECT_FALSE(CryptAcquireContextW(&provider, nullptr, nullptr, 24, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), NTE_BAD_PROV_TYPE);
}

TEST(Crypt, ImportedKeysDecryptWhatTheirPublicHalfEncrypted) {
    TestRsaKey key;
    const std::vector<uint8_t> blob = key.Blob();
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));

    // Blobs that are not a private RSA key of this layout.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        DWORD error;
    };
    // Each case breaks one thing. The blob starts with an 8-byte header, followed by the magic at
    // 8 and the bit length at 12 to 15, so cutting to 10 bytes ends inside the magic.
    const std::vector<Case> cases = {
        {"public blob type", [](std::vector<uint8_t>& b) { b[0] = 0x6; }, NTE_BAD_TYPE},
        {"version", [](std::vector<uint8_t>& b) { b[1] = 3; }, NTE_BAD_DATA},
        {"magic", [](std::vector<uint8_t>& b) { b[8] = 'X'; }, NTE_BAD_DATA},
        {"cut short", [](std::vector<uint8_t>& b) { b.pop_back(); }, NTE_BAD_DATA},
        {"header only", [](std::vector<uint8_t>& b) { b.resize(10); }, NTE_BAD_DATA},
        {"bit length 0", [](std::vector<uint8_t>& b) { std::fill(b.begin() + 12, b.begin() + 16, 0); }, NTE_BAD_DATA},
    };
    for (const Case& c : cases) {
        // A fresh copy keeps the flaws of earlier cases out of this one.
        std::vector<uint8_t> spoiled = blob;
        c.spoil(spoiled);
        HCRYPTKEY imported = 0;
        EXPECT_FALSE(CryptImportKey(provider, spoiled.data(), static_cast<DWORD>(spoiled.size()), 0, 0, &imported))
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        // A refused import leaves the caller's handle untouched.
        EXPECT_EQ(imported, 0u);
    }

    HCRYPTKEY imported = 0;
    ASSERT_TRUE(CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &imported));
    const std::vector<uint8_t> plain = {'s', 'e', 'c', 'r', 'e', 't'};
    std::vector<uint8_t> data = key.Encrypt(plain);
    std::reverse(data.begin(), data.end());  // the platform's byte order
    // Decryption works in place, so the damaged text is a copy and the good one stays usable for
    // the last call.
    std::vector<uint8_t> spoiled = data;
    // One flipped bit must fail the OAEP check rather than yield wrong plain text.
    spoiled[5] ^= 1;
    DWORD size = static_cast<DWORD>(spoiled.size());
    EXPECT_FALSE(CryptDecrypt(imported, 0, TRUE, CRYPT_OAEP, spoiled.data(), &size));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    // One byte less than the full ciphertext is refused for its length, before the data is
    // changed: the same buffer decrypts below.
    size = static_cast<DWORD>(data.size() - 1);
    EXPECT_FALSE(CryptDecrypt(imported, 0, TRUE, CRYPT_OAEP, data.data(), &size));
    EXPECT_EQ(GetLastError(), NTE_BAD_LEN);
    // The size goes in as the ciphertext length and comes back as the plain length, here 6, so it
    // is set anew before each call.
    size = static_cast<DWORD>(data.size());
    ASSERT_TRUE(CryptDecrypt(imported, 0, TRUE, CRYPT_OAEP, data.data(), &size));
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + size), plain);
    EXPECT_TRUE(CryptDestroyKey(imported));
    // A destroyed key handle is refused, with an error of its own.
    EXPECT_FALSE(CryptDestroyKey(imported));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
}

}  // namespace
