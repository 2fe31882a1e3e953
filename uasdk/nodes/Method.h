// CMethod: the Method node. It keeps its Executable flag and its two
// argument properties, checks a call's input arguments against the
// InputArguments definitions, sizes the output arguments and hands the call
// to the type of the object it is called on, which dispatches by the
// method's browse name. UserExecutable always equals Executable.
//
// The argument properties are made with the method by the type classes of
// the information model and kept in the two public pointers; either stays
// empty when the method takes or returns nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/Notifier.h"
#include "uasdk/nodes/IInstance.h"
#include "uasdk/nodes/Node.h"

namespace Opc::Ua {

class CArgument;
template <class T>
class CEncodeableArrayVariable;

class CMethod : public CNode<CMethod, IMethod>, public utils::tnotifier<CMethod> {
public:
    using ArgumentsProperty = CEncodeableArrayVariable<CArgument>;

    // The node fields as the record gives them; Executable from
    // CMethodAttributes that specify it, else false.
    explicit CMethod(const CAddNodesItem& item);
    // Releases OutputArguments and InputArguments, then the notifier part
    // drops its observers, then the node part goes.
    ~CMethod() override;

    bool get_Executable() override;
    // Observers hear of a change twice, as attributes 21 and 22; an
    // unchanged value tells nobody.
    void set_Executable(bool executable) override;
    bool get_UserExecutable() override;
    // BadNotImplemented: it follows Executable.
    void set_UserExecutable(bool executable) override;
    // Every failure ends up in the result; only exceptions that carry no
    // status code pass.
    void Call(const std::shared_ptr<INodeMgt>& nodeMgt, const CCallMethodRequest& request,
              CCallMethodResult& result) override;

    // The common attributes, Executable (21) and UserExecutable (22).
    bool IsAttributeValid(uint32_t attributeId) const override;
    void ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) override;
    // Executable needs write-mask bit 0x100 and a scalar Boolean ("Invalid
    // type" is thrown otherwise); UserExecutable is not writable.
    uint32_t WriteAttribute(uint32_t attributeId, const CDataValue& value) override;

    // Clears CurrentWrite on both argument properties.
    void MakeArgumentsReadOnly();

    // How node removal removes a Method node: its argument properties when
    // deleteChildren is set, the references others hold to it when
    // detachReferences is set, then its own references and its
    // registration. Nodes of other classes are left alone.
    static void RemoveMethod(const std::shared_ptr<INodeMgt>& nodeMgt, const std::shared_ptr<INode>& method,
                             bool detachReferences, bool deleteChildren);

    std::shared_ptr<ArgumentsProperty> InputArguments;
    std::shared_ptr<ArgumentsProperty> OutputArguments;

private:
    // Sets the result's status (and per-argument results) when the
    // arguments do not fit the definitions.
    void CheckInputArguments(INodeMgt& nodeMgt, const BuiltInArray<CVariant>& inputArguments,
                             CCallMethodResult& result);
    void PrepareOutputArguments(CCallMethodResult& result);
    void NotifyExecutableChanged(NodeMutexGuard& guard, bool executable);

    bool m_executable = false;
};

}  // namespace Opc::Ua
