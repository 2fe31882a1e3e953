// Turns the calling thread's last Windows error into the SDK's exception.
#pragma once

namespace Opc::Ua::Sdk::Server {

// Throws CStatusCodeException BadResourceUnavailable whose trace text is
// `format` (one "%s") with the system's text for GetLastError() in place
// of the "%s": German where the system has it, else the default language.
[[noreturn]] void ThrowWin32Error(const char* format);

}  // namespace Opc::Ua::Sdk::Server
