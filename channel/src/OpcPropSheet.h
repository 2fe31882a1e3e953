// The connection and tag property sheets as far as the unit uses them.
// Until the configuration dialogs exist, both report a construction error
// (message 34012 with their own source texts), so the unit never runs them.
#pragma once

#include "platform/host/HostChannel.h"

class CChannelUnit;

class OpcPropSheet {
public:
    OpcPropSheet(const char* name, DWORD_PTR a, DWORD_PTR b, BOOL isNew, const ChannelErrorRecord& error);
    bool ConstructionError() const { return m_bConstructionError; }
    const ChannelErrorRecord& ErrorRecord() const { return m_error; }
    INT_PTR DoModal() { return 2; }  // IDCANCEL
    void ChangeLanguage(DWORD) {}

private:
    ChannelErrorRecord m_error;
    bool m_bConstructionError = false;
};

class COpcTagPropSheet {
public:
    COpcTagPropSheet(CChannelUnit* unit, DWORD_PTR a, DWORD_PTR b, const ChannelErrorRecord& error);
    bool ConstructionError() const { return m_bConstructionError; }
    const ChannelErrorRecord& ErrorRecord() const { return m_error; }
    INT_PTR DoModal() { return 2; }
    void RefreshTexts() {}

private:
    ChannelErrorRecord m_error;
    bool m_bConstructionError = false;
};
