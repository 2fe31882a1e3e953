// A message to the host's alarm and message system through the host's
// message runtime library, loaded by its absolute path in the host
// installation folder only while a message is sent.
#pragma once

#include <mutex>
#include <string>

#include "platform/host/HostLibraries.h"
#include "platform/winapi/Module.h"

namespace sarvel {

class CHostMessageClient {
public:
    CHostMessageClient();
    ~CHostMessageClient();
    CHostMessageClient(const CHostMessageClient&) = delete;
    CHostMessageClient& operator=(const CHostMessageClient&) = delete;

    // True only when starting, creating and stopping all succeeded; false
    // at once when the library or one of its functions is missing.
    bool Send(DWORD number, const std::wstring& text1, const std::wstring& text2, double value);

private:
    HMODULE m_library = nullptr;
    PFN_DakrStartMsgService m_start = nullptr;
    PFN_DakrCreateMsg m_create = nullptr;
    PFN_DakrStopMsgService m_stop = nullptr;
    DWORD m_handle = 0;
    std::mutex m_lock;
    ChannelErrorRecord m_error{};
};

// The request queue's workload alarm.
inline constexpr DWORD kWorkloadMessage = 1003310;

}  // namespace sarvel
