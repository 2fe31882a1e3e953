// A configuration file as anyone with write access to it may have left it:
// loaded by the XML reader and asked the kinds of keys the SDK and the trace
// ask. Bad XML is refused with the reader's one exception; anything else
// must answer or say false.

#include <libxml/parser.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/ConfigMgtXml.h"
#include "framework/TextConvert.h"

namespace {

std::string g_path;

void Quiet(void*, const char*, ...) {}

const wchar_t* const kKeys[] = {
    L"//StackConfiguration/TraceLevel",
    L"//StackConfiguration/Serializer_MaxAlloc",
    L"//Trace/TraceMessage",
    L"//Trace/TraceEnable",
    L"//s1:SecuredApplication/s1:ApplicationName",
    L"//s2:SecurityConfiguration/s2:TrustedPeerCertificates/s2:StorePath",
    L"//qv:Channel[@Name='first']/qv:Rate",
    L"//ua:LocalizedText/ua:Text",
    L"/*",
    L"//*",
    L"//@*",
    L"//text()",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // libxml2's report of each malformed input would drown the fuzzer's own.
    xmlSetGenericErrorFunc(nullptr, &Quiet);
    char pattern[] = "/tmp/pexol-fuzz-config-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0)
        close(fd);
    g_path = pattern;
    std::atexit([] { std::remove(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(g_path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    utils::CConfigMgtXml reader;
    try {
        reader.load(utils::Utf8ToWideStrict(g_path));
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (const wchar_t* key : kKeys) {
        std::wstring text;
        bool flag = false;
        float number = 0;
        int32_t integer = 0;
        std::vector<std::wstring> texts;
        std::vector<uint8_t> bytes;
        std::vector<bool> flags;
        std::vector<float> numbers;
        std::vector<int32_t> integers;
        reader.get_string(key, text);
        reader.get_bool(key, flag);
        reader.get_float(key, number);
        reader.get_int(key, integer);
        reader.get_string_list(key, texts);
        reader.get_bytes(key, bytes);
        reader.get_bool_list(key, flags);
        reader.get_float_list(key, numbers);
        reader.get_int_list(key, integers);
        reader.get_node_count(key, integer);
    }
    return 0;
}
