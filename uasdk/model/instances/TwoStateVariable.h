// CTwoStateVariable: the node of a TwoStateVariableType instance. What the generated
// class CTwoStateVariableGenerated lacks, its state and transition values, belongs
// here; until it comes the class adds nothing to its generated part.
#pragma once

#include "uasdk/model/generated/types/TwoStateVariableType.h"

namespace Opc::Ua {

class CTwoStateVariable : public CTwoStateVariableGenerated {
public:
    explicit CTwoStateVariable(const CAddNodesItem& item);
    ~CTwoStateVariable() override;
};

}  // namespace Opc::Ua
