// CQualifiedName: a name qualified by a namespace index.
#pragma once

#include <cstdint>
#include <string>

namespace Opc::Ua {

// Equality and order both rest on Compare, so names match only when index and text both do, and
// name "B" in namespace 1 sorts before "A" in namespace 2.
class CQualifiedName {
public:
    CQualifiedName() = default;
    // The name is taken by value and moved in, so a temporary string is not copied again.
    CQualifiedName(uint16_t namespaceIndex, std::wstring name)
        : m_namespaceIndex(namespaceIndex), m_name(std::move(name)) {}

    uint16_t GetNamespaceIndex() const { return m_namespaceIndex; }
    void SetNamespaceIndex(uint16_t namespaceIndex) { m_namespaceIndex = namespaceIndex; }
    const std::wstring& GetName() const { return m_name; }
    void SetName(const std::wstring& name) { m_name = name; }

    // Namespace index, then name (UTF-16 order).
    int Compare(const CQualifiedName& other) const;
    bool operator==(const CQualifiedName& other) const { return Compare(other) == 0; }
    bool operator<(const CQualifiedName& other) const { return Compare(other) < 0; }

private:
    uint16_t m_namespaceIndex = 0;
    std::wstring m_name;
};

}  // namespace Opc::Ua
