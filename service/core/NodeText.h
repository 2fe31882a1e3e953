// Texts of NodeIds and browse paths as the service's traces and its names
// of event fields write them.
#pragma once

#include <string>

#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/NodeId.h"
#include "uasdk/base/QualifiedName.h"

namespace QvDAS {

// The NodeId as the SDK's text output writes it ("ns=2;s=Pump").
std::wstring FormatNodeIdText(const Opc::Ua::CNodeId& nodeId);

// The names of the path joined with "/"; the namespace indexes are left
// out, as fields are matched by their names alone.
std::wstring JoinBrowsePath(const Opc::Ua::BuiltInArray<Opc::Ua::CQualifiedName>& browsePath);

}  // namespace QvDAS
