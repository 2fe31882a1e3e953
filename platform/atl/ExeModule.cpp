#include "platform/atl/ExeModule.h"

#include <cwctype>
#include <fstream>
#include <iterator>

#include "platform/winapi/Text.h"

namespace ATL {

std::wstring _AtlGetCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring line;
    size_t at = bytes.find('\0');  // the program's own name is not an argument
    while (at != std::string::npos && at + 1 < bytes.size()) {
        const size_t end = bytes.find('\0', at + 1);
        if (!line.empty())
            line += L' ';
        line += winapi::Utf8ToWide(bytes.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
        at = end;
    }
    return line;
}

bool _AtlCommandLineHas(LPCTSTR commandLine, LPCTSTR word) {
    if (!commandLine || !word)
        return false;
    const std::wstring line = commandLine;
    const std::wstring wanted = word;
    for (size_t at = 0; at < line.size(); ++at) {
        if ((line[at] != L'-' && line[at] != L'/') || (at > 0 && !std::iswspace(line[at - 1])))
            continue;
        size_t end = at + 1;
        while (end < line.size() && !std::iswspace(line[end]))
            ++end;
        if (end - at - 1 != wanted.size())
            continue;
        bool same = true;
        for (size_t i = 0; same && i < wanted.size(); ++i)
            same = std::towlower(line[at + 1 + i]) == std::towlower(wanted[i]);
        if (same)
            return true;
    }
    return false;
}

}  // namespace ATL
