/*
 * Splits a command line into switches with their positions, compares switch names and fetches the
 * word after a switch. SwitchArgument searches from the position CommandLineSwitches stored, so
 * both must be given the same line. Quotes are ordinary characters here and do not hold blanks
 * together.
 */
#include "service/skeleton/CommandLine.h"

#include <cwctype>

namespace QvDAS {

namespace {
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }
constexpr const wchar_t* kArgumentDelimiters = L" ,;\t";
}  // namespace

std::vector<CommandLineSwitch> CommandLineSwitches(const std::wstring& line) {
    std::vector<CommandLineSwitch> switches;
    for (size_t at = 0; at < line.size(); ++at) {
        // A "/" inside an argument (a path) starts no switch.
        if ((line[at] != L'-' && line[at] != L'/') || (at > 0 && !IsBlank(line[at - 1])))
            continue;
        size_t end = at + 1;
        while (end < line.size() && !IsBlank(line[end]))
            ++end;
        switches.push_back({line.substr(at + 1, end - at - 1), at});
        // end is at a blank or past the line, and the loop's ++at steps over it. In "-a /b" the
        // first switch ends at 2, so the scan resumes at 3, where "/" follows a blank.
        at = end;
    }
    return switches;
}

bool SwitchIs(const CommandLineSwitch& item, const wchar_t* name) {
    const std::wstring wanted = name;
    if (item.name.size() != wanted.size())
        return false;
    for (size_t i = 0; i < wanted.size(); ++i)
        if (std::towlower(item.name[i]) != std::towlower(wanted[i]))
            return false;
    return true;
}

std::wstring SwitchArgument(const std::wstring& line, size_t position) {
    // For "-T x;y" and position 0 the delimiter is at 2, the word starts at 3 and ends at 4,
    // giving "x".
    const size_t delimiter = line.find_first_of(kArgumentDelimiters, position);
    if (delimiter == std::wstring::npos)
        return {};
    const size_t start = line.find_first_not_of(kArgumentDelimiters, delimiter);
    if (start == std::wstring::npos)
        return {};
    const size_t end = line.find_first_of(kArgumentDelimiters, start);
    return line.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

}  // namespace QvDAS
