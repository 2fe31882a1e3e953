/*
 * Looks up a connection's registered variables in both directions, from handle to record and from
 * variable to handle. Adding appends to the array sorted by handle and inserts into the one sorted
 * by variable address, and both lookups are binary searches that depend on that order. Removal
 * closes the gaps without reordering. The table owns neither variables nor records, and it does no
 * locking of its own.
 */
#include "channel/src/VariableTable.h"

#include <algorithm>
#include <cstring>

namespace sarvel {

namespace {
// Names are compared exactly, including case, and two missing names do not match. A null known
// variable matches nothing here, because the caller has already skipped null variables.
bool SameVariable(const VARIABLESTRUCT* known, const VARIABLESTRUCT* variable) {
    return known == variable ||
           (known && known->pszName && variable->pszName && std::strcmp(known->pszName, variable->pszName) == 0);
}
}  // namespace

void VariableTable::Add(DWORD handle, VARIABLESTRUCT* variable, VariableBinaryRecord* record) {
    // Appended without sorting: a handle lower than the last one would break the binary search in
    // Find.
    m_records.emplace_back(handle, record);
    // Sorted by address, not by name, so two variables with equal names keep separate handles.
    // Adding one variable with handle 5 and later 9 leaves both records, while HandleOf gives 9.
    const auto at = std::lower_bound(m_handles.begin(), m_handles.end(), variable,
                                     [](const auto& entry, const VARIABLESTRUCT* v) { return entry.first < v; });
    if (at != m_handles.end() && at->first == variable)
        at->second = handle;
    else
        m_handles.emplace(at, variable, handle);
}

// Returns the address of the stored pointer, so an unknown handle can be told from one registered
// with a null record. The address is valid only until the table is next changed.
VariableBinaryRecord* const* VariableTable::Find(DWORD handle) const {
    const auto at = std::lower_bound(m_records.begin(), m_records.end(), handle,
                                     [](const Entry& entry, DWORD h) { return entry.first < h; });
    return at != m_records.end() && at->first == handle ? &at->second : nullptr;
}

DWORD VariableTable::HandleOf(const VARIABLESTRUCT* variable) const {
    const auto at = std::lower_bound(m_handles.begin(), m_handles.end(), variable,
                                     [](const auto& entry, const VARIABLESTRUCT* v) { return entry.first < v; });
    return at != m_handles.end() && at->first == variable ? at->second : 0;
}

void VariableTable::Unregister(VARIABLESTRUCT* const* variables, DWORD count) {
    // Entries taken out are marked and the arrays closed up once at the
    // end; `first` skips the marked ones at the front, so that variables
    // given in handle order cost no scan.
    std::vector<bool> gone(m_records.size(), false);
    size_t first = 0;
    std::vector<const VARIABLESTRUCT*> dropped;
    for (DWORD i = 0; i < count; ++i) {
        const VARIABLESTRUCT* variable = variables[i];
        if (!variable)
            continue;
        for (size_t k = first; k < m_records.size(); ++k) {
            if (gone[k])
                continue;
            const VariableBinaryRecord* record = m_records[k].second;
            if (SameVariable(record ? record->pVariable : nullptr, variable)) {
                gone[k] = true;
                break;
            }
        }
        // With handles 1, 2, 3, removing 2 marks the middle entry and first stays at 0; removing 1
        // then moves it past both to index 2.
        while (first < m_records.size() && gone[first])
            ++first;
        dropped.push_back(variable);
    }
    // kept never runs ahead of k, so no entry is overwritten before it is read, and the handle
    // order survives.
    size_t kept = 0;
    for (size_t k = 0; k < m_records.size(); ++k)
        if (!gone[k])
            m_records[kept++] = m_records[k];
    m_records.resize(kept);
    // Sorted by address so each handle entry can be checked with a binary search; a variable given
    // twice does no harm.
    std::sort(dropped.begin(), dropped.end());
    std::erase_if(m_handles,
                  [&](const auto& entry) { return std::binary_search(dropped.begin(), dropped.end(), entry.first); });
}

void VariableTable::Clear() {
    // Given back, not only emptied: the connection may have held many.
    std::vector<Entry>().swap(m_records);
    std::vector<std::pair<const VARIABLESTRUCT*, DWORD>>().swap(m_handles);
}

}  // namespace sarvel
