// The channel's table of units: one entry (unit index 0) and the pointer to
// its unit object, which the application object makes at library start.
#pragma once

#include <string>

#include "platform/winapi/WinTypes.h"

class CChannelUnit;

namespace sarvel {

inline constexpr DWORD kUnitCaps = 0x180E0D;
inline constexpr DWORD kCapRegisterConnectionStarted = 0x200;
inline constexpr DWORD kCapRegisterVariableStarted = 0x400;
inline constexpr DWORD kCapPropPagesStarted = 0x2000;

struct ChannelUnitEntry {
    std::wstring name;  // set by LanguageLibrary::SetUnitNames
    UINT nameId = 34001;
    DWORD caps = kUnitCaps;
};

ChannelUnitEntry& UnitEntry();
// Null before the start made the unit, after the end, and when making it failed.
CChannelUnit*& UnitObject();

}  // namespace sarvel
