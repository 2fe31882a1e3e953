/*
 * Sends one message at a time to the host's message runtime. The constructor loads the library and
 * looks up its three functions; if any is missing, Send gives up at once. Otherwise each Send runs
 * a complete session, start, create, stop, under one lock, because the session handle and error
 * record are members shared by all callers.
 */
#include "channel/src/HostMessageClient.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/com/Activation.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Time.h"

namespace sarvel {

namespace {

// The text in the system code page, at most 32 bytes, NUL-terminated.
void CopyText(char (&field)[33], const std::wstring& text) {
    std::memset(field, 0, sizeof field);
    if (text.empty())
        return;
    // Converted in a roomy buffer first, because WideCharToMultiByte fails instead of cutting when
    // the target is too small. Forty ASCII characters get 161 bytes, convert to 40, and 32 are
    // copied; the zeroed last byte ends the text.
    std::vector<char> bytes(text.size() * 4 + 1, 0);
    const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(),
                                      static_cast<int>(bytes.size()), nullptr, nullptr);
    std::memcpy(field, bytes.data(), std::min<size_t>(n > 0 ? static_cast<size_t>(n) : 0, sizeof field - 1));
}

}  // namespace

CHostMessageClient::CHostMessageClient() {
    // Never by bare name: only the host's own library is loaded.
    const std::string path = host::HostLibraryPath("DakrCli");
    if (path.empty())
        return;
    m_library = LoadLibraryA(path.c_str());
    if (!m_library)
        return;
    m_start = reinterpret_cast<PFN_DakrStartMsgService>(GetProcAddress(m_library, "DakrStartMsgService"));
    m_create = reinterpret_cast<PFN_DakrCreateMsg>(GetProcAddress(m_library, "DakrCreateMsg"));
    m_stop = reinterpret_cast<PFN_DakrStopMsgService>(GetProcAddress(m_library, "DakrStopMsgService"));
}

CHostMessageClient::~CHostMessageClient() {
    m_start = nullptr;
    m_create = nullptr;
    m_stop = nullptr;
    if (m_library)
        FreeLibrary(m_library);
}

bool CHostMessageClient::Send(DWORD number, const std::wstring& text1, const std::wstring& text2, double value) {
    std::lock_guard lock(m_lock);
    if (!m_start || !m_create || !m_stop)
        return false;
    BOOL started = FALSE;
    try {
        m_error = {};
        std::vector<BYTE> buffer(kDakrServiceBufferSize, 0);
        const HRESULT init = CoInitialize(nullptr);
        started = m_start(&m_handle, 0, buffer.data(), 0xFFFF0000, 0, &m_error);
        // S_OK and S_FALSE both need a matching CoUninitialize; a failed CoInitialize must not
        // have one.
        if (init == S_OK || init == S_FALSE)
            CoUninitialize();
    } catch (...) {
        started = FALSE;
    }
    if (started != TRUE)
        return false;
    BOOL created = FALSE;
    try {
        HostMessageRecord record{};
        record.dwVersion = 1;
        record.dwNumber = number;
        SYSTEMTIME now{};
        GetLocalTime(&now);
        static_assert(sizeof now == sizeof record.wTime);
        std::memcpy(record.wTime, &now, sizeof now);
        record.values[0] = value;
        record.wFlag = 1;
        CopyText(record.szText1, text1);
        CopyText(record.szText2, text2);
        m_error = {};
        created = m_create(m_handle, &record, &m_error);
    } catch (...) {
        created = FALSE;
    }
    // A session that was started is stopped again whatever the message did.
    BOOL stopped = FALSE;
    // A separate try block, so an exception while creating the message cannot skip the stop.
    try {
        m_error = {};
        stopped = m_stop(m_handle, &m_error);
    } catch (...) {
        stopped = FALSE;
    }
    m_handle = 0;
    // False does not prove that no message was created: a failed stop alone also gives false.
    return created == TRUE && stopped == TRUE;
}

}  // namespace sarvel
