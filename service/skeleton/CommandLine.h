// The command line of the server programs: switches begin with "-" or "/"
// at the start of the line or after a blank or tab and end at a blank, a
// tab or the end; they are compared without regard to case.
#pragma once

#include <string>
#include <vector>

namespace QvDAS {

struct CommandLineSwitch {
    std::wstring name;    // without its "-" or "/"
    size_t position = 0;  // of the "-" or "/" in the line
};

std::vector<CommandLineSwitch> CommandLineSwitches(const std::wstring& line);
bool SwitchIs(const CommandLineSwitch& item, const wchar_t* name);

// The name after the switch at position: skip to the first delimiter,
// then over delimiters; the name runs to the next delimiter or the end.
// Delimiters: blank, comma, semicolon and tab. Empty when there is none.
std::wstring SwitchArgument(const std::wstring& line, size_t position);

}  // namespace QvDAS
