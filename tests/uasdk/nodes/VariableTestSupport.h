// Creation records and node making for the variable-node tests.
#pragma once

#include <cstdint>
#include <memory>

#include "tests/uasdk/base/ValueTestSupport.h"
#include "tests/uasdk/nodes/NodeTestSupport.h"
#include "uasdk/encoding/types/VariableAttributes.h"
#include "uasdk/nodes/AddNode.h"

namespace Opc::Ua::test {

// A variable record under ns=2;i=1000 with NodeId ns=2;i=1234 and browse
// name "Level".
inline std::unique_ptr<CAddVariable> LevelRecord(uint32_t writeMask = 0, uint8_t accessLevel = 3,
                                                 double minimumSamplingInterval = -1.0) {
    return std::make_unique<CAddVariable>(CNodeId(2, 1000), CNodeId(0, 47), 2, 1234, 2, L"Level", L"", L"", L"", L"",
                                          writeMask, accessLevel, minimumSamplingInterval, false);
}

template <class T>
std::shared_ptr<T> MakeVariable(const CAddNodesItem& record) {
    return MakeNode<T>(record);
}

using Opc::Ua::Test::CodeOf;

}  // namespace Opc::Ua::test
