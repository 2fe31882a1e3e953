#include "channel/src/OpcPropSheet.h"

#include "channel/src/ChannelError.h"

OpcPropSheet::OpcPropSheet(const char*, DWORD_PTR, DWORD_PTR, BOOL, const ChannelErrorRecord& error) : m_error(error) {
    // No server pages can be added yet.
    sarvel::SetChannelError(&m_error, sarvel::kSourceConnectionSheet, __LINE__, sarvel::kMsgPropertySheet, " ");
    m_bConstructionError = true;
}
