// One row of a type class's member table: everything the member engine
// needs to make a child of the type, as a declaration under the type node or
// as a child of an instance. The generated classes keep one constant array
// of rows each; the engine (Members.h) does the work.
#pragma once

#include <cstdint>

namespace Opc::Ua {

// One argument of a method child.
struct ArgumentSpec {
    const wchar_t* name;
    uint32_t dataType;  // numeric, namespace 0
    int32_t valueRank;
    // Null for "A description for the <name> inputargument." (or
    // "outputargument.").
    const wchar_t* description;
};

struct MemberSpec {
    const wchar_t* browseName;
    int32_t nodeClass;       // 1 Object, 2 Variable, 4 Method
    uint32_t referenceType;  // HasProperty (46) or HasComponent (47), namespace 0
    uint32_t dataType;       // variables: numeric, namespace 0
    int32_t valueRank;       // variables: -1 or 1
    uint32_t rule;           // the modelling-rule object: 78, 79 or 80
    // Null for the standard form "A description for the <name> <kind>.".
    const wchar_t* description;
    // What the default record of an instance child asks for where no
    // registration position is open (the Server object's tree); 0 for none.
    uint32_t requestedId;
    const ArgumentSpec* inputs;
    uint32_t inputCount;
    const ArgumentSpec* outputs;
    uint32_t outputCount;
};

}  // namespace Opc::Ua
