// The channel library loaded and started for configuration, as the host's
// engineering side uses it for one edit; unloaded at the end with the texts
// it put into the records freed. The edits answer the dialogs with the
// scripted user of a file, or a person.
#pragma once

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/host/HostRuntime.h"
#include "platform/ui/ScriptedUser.h"
#include "platform/ui/UiError.h"
#include "platform/winapi/Module.h"
#include "platform/winapi/Text.h"

namespace host {

class ConfigurationChannel {
public:
    explicit ConfigurationChannel(const std::string& library) : m_module(LoadChannelLibrary(library, m_table)) {}
    ~ConfigurationChannel() {
        if (m_binary)
            for (BSTR* text :
                 {&m_binary->bstrItem, &m_binary->bstrNumbers, &m_binary->bstrAddress, &m_binary->bstrDimensions})
                SysFreeString(*text);
        SysFreeString(m_connection.bstrServer);
        SysFreeString(m_connection.bstrMarker);
        FreeLibrary(m_module);
    }
    ConfigurationChannel(const ConfigurationChannel&) = delete;
    ConfigurationChannel& operator=(const ConfigurationChannel&) = delete;

    const ChannelEntryPoints& Table() const { return m_table; }
    ChannelErrorRecord& Error() { return m_error; }

    void Start() {
        ChannelUnitCaps caps{};
        Check(m_table.pfnGetCaps && m_table.pfnGetCaps(0, &caps, &m_error), "ChnGetCaps");
        ChannelStartInfo start{};
        start.dwSize = sizeof start;
        Check(m_table.pfnStart && m_table.pfnStart(0, 0, &start, &m_error), "ChnStart");
        // The record is as large as the channel said.
        m_storage.assign(std::max<size_t>(start.dwValues[2], sizeof(VariableBinaryRecord)), 0);
        m_binary = reinterpret_cast<VariableBinaryRecord*>(m_storage.data());
    }
    VariableBinaryRecord* Binary() { return m_binary; }
    ConnectionBinaryRecord* ConnectionBinary() { return &m_connection; }
    void Check(bool done, const char* call) {
        if (!done)
            throw std::runtime_error(std::string(call) + " refused: " + ChannelErrorText(m_error));
    }

private:
    ChannelEntryPoints m_table{};
    HMODULE m_module;
    ChannelErrorRecord m_error{};
    std::vector<uint8_t> m_storage;
    VariableBinaryRecord* m_binary = nullptr;
    ConnectionBinaryRecord m_connection{};
};

// The scripted user that prints its dumps and failures; false (said on
// stderr) when the script does not read.
inline bool LoadScript(ui::ScriptedUser& user, const std::string& script) {
    user.SetOutput([](const std::wstring& text) { std::fputs(winapi::WideToUtf8(text).c_str(), stdout); });
    if (script.empty())
        return true;
    try {
        user.LoadFile(script);
    } catch (const ui::UiError& e) {
        std::fprintf(stderr, "pexol-host: %s: %s\n", script.c_str(), winapi::WideToUtf8(e.text()).c_str());
        return false;
    }
    return true;
}

}  // namespace host
