// Connection texts from arbitrary bytes (read as UTF-8): parsing never
// crashes, and what it accepts builds back into a text that parses to the
// same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/winapi/Text.h"
#include "service/texts/ConnectionMapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring text = winapi::Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
    QvConnectionMapper mapper;
    if (!mapper.Parse(text))
        return 0;
    mapper.IsValid();
    mapper.IsOwnLocalServer(L"Tessaro OPC UA Server for Pexol");
    // Build writes fields that the text may not hold again (a comma in the
    // URL, an empty user name); only round trips that can hold are checked.
    if (mapper.Url.find_first_of(L",\r\n") != std::wstring::npos || mapper.UserName.find(L',') != std::wstring::npos ||
        mapper.Password.find_first_of(L"\r\n") != std::wstring::npos || mapper.Url.empty() ||
        mapper.Url.find_first_not_of(L" \t\n\v\f\r") != 0) {
        return 0;
    }
    const std::wstring built = QvConnectionMapper::Build(
        mapper.Url, mapper.SecurityPolicy, mapper.SecurityMode, mapper.UserTokenType, mapper.UserName, mapper.Password,
        mapper.CallTimeout, mapper.BrowseTimeout, mapper.ConnectionTimeout, mapper.WriteWithoutIndex);
    QvConnectionMapper again;
    if (!again.Parse(built) || again.Url != mapper.Url || again.SecurityMode != mapper.SecurityMode ||
        again.SecurityPolicy != mapper.SecurityPolicy || again.UserTokenType != mapper.UserTokenType ||
        again.UserName != mapper.UserName || again.Password != mapper.Password ||
        again.CallTimeout != mapper.CallTimeout || again.BrowseTimeout != mapper.BrowseTimeout ||
        again.ConnectionTimeout != mapper.ConnectionTimeout || again.WriteWithoutIndex != mapper.WriteWithoutIndex) {
        std::abort();
    }
    return 0;
}
