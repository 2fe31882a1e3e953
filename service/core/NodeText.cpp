/*
 * Turns OPC UA node ids and browse paths into wide text, without shared state.
 */
#include "service/core/NodeText.h"

#include <sstream>

#include "uasdk/base/TextOutput.h"

namespace QvDAS {

std::wstring FormatNodeIdText(const Opc::Ua::CNodeId& nodeId) {
    std::wostringstream text;
    text << nodeId;
    return text.str();
}

std::wstring JoinBrowsePath(const Opc::Ua::BuiltInArray<Opc::Ua::CQualifiedName>& browsePath) {
    std::wstring joined;
    for (size_t i = 0; i < browsePath.size(); ++i) {
        // Names A and B give A/B; an empty path gives empty text.
        if (i > 0)
            joined += L'/';
        // Namespace indexes are left out, so paths differing only in them read alike.
        joined += browsePath[i].GetName();
    }
    return joined;
}

}  // namespace QvDAS
