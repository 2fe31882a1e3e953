// Text values of the registry the simulated host keeps its settings in.
#pragma once

#include <string>

#include "platform/winapi/Registry.h"

namespace host {

// The REG_SZ (or REG_EXPAND_SZ) value as UTF-8, empty when absent.
std::string ReadRegistryText(HKEY root, const wchar_t* key, const wchar_t* value);
bool WriteRegistryText(HKEY root, const wchar_t* key, const wchar_t* value, const std::string& text);

}  // namespace host
