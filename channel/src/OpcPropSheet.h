// The connection property sheet as far as the unit uses it. Until its
// pages exist it reports a construction error (message 34012 with its own
// source text), so the unit never runs it.
#pragma once

#include "platform/host/HostChannel.h"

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
