/*
 * Orders qualified names, reading the text only when the namespace indexes are equal.
 */
#include "uasdk/base/QualifiedName.h"

#include "platform/winapi/Text.h"

namespace Opc::Ua {

int CQualifiedName::Compare(const CQualifiedName& other) const {
    // As int, 0 minus 65535 stays negative.
    const int namespaces = static_cast<int>(m_namespaceIndex) - static_cast<int>(other.m_namespaceIndex);
    if (namespaces != 0)
        return namespaces;
    return winapi::Utf16Compare(m_name, other.m_name);
}

}  // namespace Opc::Ua
