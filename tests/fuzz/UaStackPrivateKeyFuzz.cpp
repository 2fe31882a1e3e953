// A private-key file in our own certificate store as another program or a
// damaged disk left it, in each of the formats the store reads (by the
// first byte: the file's extension, and whether a password is given). The
// store's certificate is looked up with its key: whatever the file holds,
// the look-up answers, and a key it returns is the certificate's own.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/uastack/opcua.h"
#include "platform/uastack/opcua_certificate.h"
#include "tests/fuzz/FuzzCredentials.h"
#include "tests/fuzz/FuzzStackMessages.h"

namespace {

std::string g_store;

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
}

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartStack();
    char pattern[] = "/tmp/pexol-fuzz-keys-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 0;
    g_store = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_store, ignored);
    });
    std::filesystem::create_directories(g_store + "/certs");
    std::filesystem::create_directories(g_store + "/private");
    static fuzz::Credentials own = fuzz::MakeCredentials("Fuzz Own", false, nullptr, 1024);
    WriteFile(g_store + "/certs/own.der", own.der.data(), own.der.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || g_store.empty())
        return 0;
    static const char* const kExtensions[] = {".pfx", ".pem", ".der", ".p12", ".key"};
    const std::string file = g_store + "/private/own" + kExtensions[(data[0] & 0x7F) % 5];
    const char* password = (data[0] & 0x80) != 0 ? "fuzz" : nullptr;
    WriteFile(file, data + 1, size - 1);

    OpcUa_Handle context = nullptr;
    OpcUa_ByteString certificate;
    OpcUa_ByteString_Initialize(&certificate);
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    const OpcUa_StatusCode status = OpcUa_Certificate_FindCertificateInStore(
        &context, g_store.c_str(), OpcUa_True, password, nullptr, nullptr, &certificate, &key);
    Check(status == OpcUa_Good);
    // Found only with a key that belongs to it.
    Check((certificate.Length > 0) == (key.Key.Length > 0));
    OpcUa_ByteString_Clear(&certificate);
    OpcUa_Key_Clear(&key);
    std::remove(file.c_str());
    return 0;
}
