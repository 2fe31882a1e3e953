// A fresh RSA key pair for tests of stored passwords: the platform's
// private-key blob of it and OAEP (SHA-1) encryption with its public half.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/winapi/Crypt.h"

class TestRsaKey {
public:
    TestRsaKey() : key_(EVP_RSA_gen(2048)) {}
    ~TestRsaKey() { EVP_PKEY_free(key_); }
    TestRsaKey(const TestRsaKey&) = delete;
    TestRsaKey& operator=(const TestRsaKey&) = delete;

    std::vector<uint8_t> Blob() const {
        auto number = [&](const char* name) {
            BIGNUM* n = nullptr;
            EVP_PKEY_get_bn_param(key_, name, &n);
            return n;
        };
        const int bits = EVP_PKEY_get_bits(key_);
        std::vector<uint8_t> blob(sizeof(BLOBHEADER) + sizeof(RSAPUBKEY));
        BLOBHEADER header{PRIVATEKEYBLOB, CUR_BLOB_VERSION, 0, CALG_RSA_KEYX};
        RSAPUBKEY rsa{kRsaPrivateMagic, static_cast<DWORD>(bits), 65537};
        std::memcpy(blob.data(), &header, sizeof header);
        std::memcpy(blob.data() + sizeof header, &rsa, sizeof rsa);
        const struct {
            const char* name;
            int size;
        } parts[] = {{OSSL_PKEY_PARAM_RSA_N, bits / 8},          {OSSL_PKEY_PARAM_RSA_FACTOR1, bits / 16},
                     {OSSL_PKEY_PARAM_RSA_FACTOR2, bits / 16},   {OSSL_PKEY_PARAM_RSA_EXPONENT1, bits / 16},
                     {OSSL_PKEY_PARAM_RSA_EXPONENT2, bits / 16}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, bits / 16},
                     {OSSL_PKEY_PARAM_RSA_D, bits / 8}};
        for (const auto& part : parts) {
            BIGNUM* n = number(part.name);
            std::vector<uint8_t> bytes(static_cast<size_t>(part.size));
            BN_bn2lebinpad(n, bytes.data(), part.size);
            BN_clear_free(n);
            blob.insert(blob.end(), bytes.begin(), bytes.end());
        }
        return blob;
    }

    // The ciphertext in the order OAEP writes it (the reverse of what the
    // platform's decryption takes).
    std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& plain) const {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key_, nullptr);
        EVP_PKEY_encrypt_init(context);
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING);
        EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha1());
        size_t size = 0;
        EVP_PKEY_encrypt(context, nullptr, &size, plain.data(), plain.size());
        std::vector<uint8_t> cipher(size);
        EVP_PKEY_encrypt(context, cipher.data(), &size, plain.data(), plain.size());
        EVP_PKEY_CTX_free(context);
        cipher.resize(size);
        return cipher;
    }

private:
    EVP_PKEY* key_;
};
