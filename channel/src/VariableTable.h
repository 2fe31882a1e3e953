// The host variables a connection registered: their client handles and
// binary records. Held as two sorted arrays rather than trees, since a
// connection may hold a hundred thousand of them.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/host/HostChannel.h"

namespace sarvel {

class VariableTable {
public:
    using Entry = std::pair<DWORD, VariableBinaryRecord*>;

    // `handle` is above every handle added before (handles only grow).
    // A variable added again keeps its newest handle; its older entry
    // stays until it is unregistered.
    void Add(DWORD handle, VARIABLESTRUCT* variable, VariableBinaryRecord* record);
    // Null for a handle not registered.
    VariableBinaryRecord* const* Find(DWORD handle) const;
    // 0 for a variable not registered.
    DWORD HandleOf(const VARIABLESTRUCT* variable) const;
    // Each variable takes out the first entry in handle order whose record
    // belongs to it or to a variable of the same name, and its own handle.
    void Unregister(VARIABLESTRUCT* const* variables, DWORD count);
    void Clear();
    size_t size() const { return m_records.size(); }
    // By handle, lowest first.
    const std::vector<Entry>& Entries() const { return m_records; }

private:
    std::vector<Entry> m_records;                                    // by handle
    std::vector<std::pair<const VARIABLESTRUCT*, DWORD>> m_handles;  // by variable
};

}  // namespace sarvel
