/*
 * Keeps a method node's Executable flag, with its reads, writes and change notices, and carries
 * out calls. Call finds the type of the target object, checks the inputs against the
 * InputArguments definitions, sizes the outputs and only then hands over to the type with the
 * method's browse name. A failure that carries a status code ends up in the result instead of
 * reaching the caller. The node's lock guards the flag, but it is given up while observers run,
 * and Call does not hold it while the type works.
 */
#include "uasdk/nodes/Method.h"

#include <vector>

#include "uasdk/encoding/generated/AddNodesItem.h"
#include "uasdk/encoding/generated/Argument.h"
#include "uasdk/encoding/generated/CallMethodRequest.h"
#include "uasdk/encoding/generated/CallMethodResult.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/encoding/generated/MethodAttributes.h"
#include "uasdk/nodes/BaseVariable.h"
#include "uasdk/nodes/IType.h"
#include "uasdk/nodes/NodeRemoval.h"
#include "uasdk/nodes/TypeBase.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/nodes/ValueUpdateScope.h"
#include "uasdk/base/generated/StatusCodes.h"

namespace Opc::Ua {

namespace {

constexpr uint32_t ExecutableWriteBit = 0x100;
constexpr uint32_t HasTypeDefinition = 40;
constexpr uint32_t BaseObjectType = 58;
constexpr uint32_t Enumeration = 29;
constexpr uint8_t CurrentWrite = 2;

// The definitions a property holds, read under its value update scope.
std::vector<CArgument> DefinitionsOf(const std::shared_ptr<CMethod::ArgumentsProperty>& property) {
    auto scope = property->BeginValueUpdate();
    return scope.CurrentValue();
}

bool InGroup(const CNodeId& id, std::initializer_list<uint32_t> group) {
    for (uint32_t member : group)
        if (id == CNodeId(0, member))
            return true;
    return false;
}

// Whether a value of valueType may stand for an argument of definedType.
bool IsCompatible(INodeMgt& nodeMgt, const CNodeId& valueType, const CNodeId& definedType) {
    // Within a group the types stand for each other both ways: a UInt32 value fits an argument
    // defined as IntegerId, and an Int32 value fits one defined as UInt32. Values are not looked
    // at, so a negative Int32 passes there too.
    static constexpr std::initializer_list<uint32_t> Integers = {6, 7, 288};  // Int32, UInt32, IntegerId
    static constexpr std::initializer_list<uint32_t> Durations = {11, 290};   // Double, Duration
    if (InGroup(valueType, Integers) && InGroup(definedType, Integers))
        return true;
    if (InGroup(valueType, Durations) && InGroup(definedType, Durations))
        return true;
    if (valueType != CNodeId(0, 6))
        return false;
    // An Int32 passes for an enumeration.
    std::shared_ptr<INode> node;
    try {
        node = nodeMgt.FindNode(definedType);
    } catch (const CStatusCodeException&) {
        // An unregistered data type counts as a mismatch of this argument; letting the exception
        // out would end the check before the later arguments are looked at.
        return false;
    }
    auto type = std::dynamic_pointer_cast<IType>(node);
    return type && type->IsSubtypeOf(CNodeId(0, Enumeration));
}

// The type node a type definition names; empty when it is not registered
// or no ObjectType.
std::shared_ptr<IObjectType> FindObjectType(INodeMgt& nodeMgt, const CNodeId& typeId) {
    if (typeId.IsNull())
        return {};
    try {
        return std::dynamic_pointer_cast<IObjectType>(nodeMgt.FindNode(typeId));
    } catch (const CStatusCodeException&) {
        return {};
    }
}

}  // namespace

CMethod::CMethod(const CAddNodesItem& item) : CNode(item) {
    const std::shared_ptr<IEncodeable> body = item.NodeAttributes.GetEncodeable();
    const auto* attributes = dynamic_cast<const CMethodAttributes*>(body.get());
    // Nobody observes the node yet: nothing to announce.
    if (attributes != nullptr && (attributes->SpecifiedAttributes & NodeAttributesMask_Executable) != 0)
        m_executable = attributes->Executable;
}

CMethod::~CMethod() {
    OutputArguments.reset();
    InputArguments.reset();
}

bool CMethod::get_Executable() {
    NodeMutexGuard guard(this);
    return m_executable;
}

void CMethod::set_Executable(bool executable) {
    NodeMutexGuard guard(this);
    if (executable == m_executable)
        return;
    m_executable = executable;
    NotifyExecutableChanged(guard, executable);
}

// Expects the lock held and the new value already stored. The lock is dropped for each notice and
// taken again as the pass ends, so the second pass can drop it once more and the caller gets its
// guard back locked. Another thread may change the flag in between; both notices still carry the
// value passed in.
void CMethod::NotifyExecutableChanged(NodeMutexGuard& guard, bool executable) {
    if (!can_notify())
        return;
    for (uint32_t attributeId : {AttributeIds::Executable, AttributeIds::UserExecutable}) {
        CDataValue change;
        change.Value.SetBoolean(executable);
        change.StatusCode = OpcUa_Good;
        change.ServerTimestamp = NodeCore::Now();
        // The parameter carries the address of holder, so holder has to outlive the notify call.
        CVariant holder;
        holder.SetDataValue(change);
        const notification_param_variant param(static_cast<int32_t>(attributeId), WeakFromThis<utils::INotifier>(),
                                               &holder);
        guard.unlock();
        NodeRelock relock(guard);
        notify(param);
    }
}

bool CMethod::get_UserExecutable() { return get_Executable(); }

void CMethod::set_UserExecutable(bool) { RaiseNotImplemented(); }

bool CMethod::IsAttributeValid(uint32_t attributeId) const {
    return (attributeId >= AttributeIds::NodeId && attributeId <= AttributeIds::WriteMask) ||
           attributeId == AttributeIds::Executable || attributeId == AttributeIds::UserExecutable;
}

void CMethod::ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) {
    NodeMutexGuard guard(this);
    if (attributeId != AttributeIds::Executable && attributeId != AttributeIds::UserExecutable) {
        CNode::ReadAttribute(attributeId, timestampsToReturn, value);
        return;
    }
    value.Value.SetBoolean(m_executable);
    NodeCore::FinishAttributeRead(*this, attributeId, timestampsToReturn, value);
}

uint32_t CMethod::WriteAttribute(uint32_t attributeId, const CDataValue& value) {
    if (attributeId != AttributeIds::Executable)
        return CNode::WriteAttribute(attributeId, value);
    NodeMutexGuard guard(this);
    // The mask is checked before the type: a write the node does not permit returns its status,
    // while a permitted write of a wrong type throws.
    const uint32_t result = CheckWriteMask(ExecutableWriteBit);
    if (!IsGoodStatusCode(result))
        return result;
    if (value.Value.GetBuiltInType() != BuiltInType_Boolean || value.Value.GetArrayType() != ArrayKind_Scalar)
        ThrowInvalidType();
    // The observers of the change run without the node's lock.
    guard.unlock();
    // set_Executable takes the lock itself and stays silent when the value is unchanged. The
    // timestamp below is stored either way, unless it is zero ticks, which counts as not given.
    set_Executable(value.Value.GetBoolean());
    if (DateTimeToTicks(value.ServerTimestamp) != 0)
        set_ServerTimestamp(AttributeIds::Executable, value.ServerTimestamp, value.ServerPicoseconds);
    return result;
}

void CMethod::Call(const std::shared_ptr<INodeMgt>& nodeMgt, const CCallMethodRequest& request,
                   CCallMethodResult& result) {
    if (!get_Executable()) {
        // What the server has always sent for a method that may not run.
        result.StatusCode = StatusCodes::BadInvalidState;
        return;
    }
    try {
        std::shared_ptr<INode> object = nodeMgt->FindNode(request.ObjectId);
        std::shared_ptr<IObjectType> type = std::dynamic_pointer_cast<IObjectType>(object);
        if (type) {
            object.reset();  // a call on the type itself
        } else if (std::dynamic_pointer_cast<IObject>(object)) {
            CNodeId typeId = object->GetFirstTarget(CNodeId(0, HasTypeDefinition)).GetNodeId();
            // For an object of plain BaseObjectType named MethodSet, the owner takes its place,
            // both as the object the call works on and as the source of the type that runs the
            // method.
            if (!typeId.IsNull() && typeId.GetNumeric() == BaseObjectType &&
                object->get_BrowseName().GetName() == L"MethodSet") {
                object = GetOwnerObject(nodeMgt, object);
                typeId = object ? object->GetFirstTarget(CNodeId(0, HasTypeDefinition)).GetNodeId() : CNodeId();
            }
            type = FindObjectType(*nodeMgt, typeId);
            // Further down an empty object means a call on the type itself, so a MethodSet without
            // an owner must end up with no type and thus with BadMethodInvalid.
            if (!object)
                type.reset();
        }
        if (!type) {
            result.StatusCode = StatusCodes::BadMethodInvalid;
            return;
        }
        CheckInputArguments(*nodeMgt, request.InputArguments, result);
        // A successful call leaves StatusCode as it came in, so the caller must pass a result
        // whose status is not bad; otherwise the call would stop here.
        if (CStatusCode(result.StatusCode).IsBad())
            return;
        PrepareOutputArguments(result);
        if (object)
            type->CallMethod(object, get_BrowseName(), request.InputArguments, result.OutputArguments);
        else
            type->CallTypeMethod(get_BrowseName(), request.InputArguments, result.OutputArguments);
    } catch (const CInvalidArgumentException& e) {
        result.StatusCode = e.GetStatusCode();
        const size_t count = request.InputArguments.size();
        // With three inputs and index 1, the list is sized to three entries and the second gets
        // the status. An index beyond the inputs leaves just the overall status.
        if (e.GetArgumentIndex() < count) {
            result.InputArgumentResults.resize(count);
            result.InputArgumentResults[e.GetArgumentIndex()] = CStatusCode(e.GetStatusCode());
        }
    } catch (const CStatusCodeException& e) {
        result.StatusCode = e.GetStatusCode();
    }
}

void CMethod::CheckInputArguments(INodeMgt& nodeMgt, const BuiltInArray<CVariant>& inputArguments,
                                  CCallMethodResult& result) {
    const size_t count = inputArguments.size();
    const std::shared_ptr<ArgumentsProperty> property = InputArguments;
    if (!property) {
        if (count > 0)
            result.StatusCode = OpcUa_BadInvalidArgument;
        return;
    }
    const std::vector<CArgument> definitions = DefinitionsOf(property);
    if (definitions.size() > count) {
        result.StatusCode = StatusCodes::BadArgumentsMissing;
        return;
    }
    if (definitions.size() < count) {
        result.StatusCode = OpcUa_BadInvalidArgument;
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const CVariant& argument = inputArguments[i];
        const CArgument& definition = definitions[i];
        // The number of a built-in type is also the number of its data type node in namespace 0,
        // so an Int32 value becomes NodeId 6 and can be compared with the definition directly.
        const CNodeId valueType(0, static_cast<uint32_t>(argument.GetBuiltInType()));
        const bool typeFits = valueType == definition.DataType || IsCompatible(nodeMgt, valueType, definition.DataType);
        if (typeFits && argument.GetValueRank() == definition.ValueRank)
            continue;
        // The list is sized at the first misfit, and the loop goes on so that later misfits are
        // marked too. If the second of three inputs fails, the entries read Good, BadTypeMismatch,
        // Good and the overall status is BadInvalidArgument.
        if (result.InputArgumentResults.size() < count)
            result.InputArgumentResults.resize(count, CStatusCode(OpcUa_Good));
        result.InputArgumentResults[i] = CStatusCode(OpcUa_BadTypeMismatch);
        result.StatusCode = OpcUa_BadInvalidArgument;
    }
}

void CMethod::PrepareOutputArguments(CCallMethodResult& result) {
    // Clearing first makes resize fill the list with fresh values: two definitions give two of
    // them, and a method without the property gives none.
    result.OutputArguments.clear();
    if (const std::shared_ptr<ArgumentsProperty> property = OutputArguments)
        result.OutputArguments.resize(DefinitionsOf(property).size());
}

void CMethod::MakeArgumentsReadOnly() {
    for (const std::shared_ptr<ArgumentsProperty>& property : {InputArguments, OutputArguments})
        if (property)
            ClearAccessLevelBits(property, CurrentWrite);
}

void CMethod::RemoveMethod(const std::shared_ptr<INodeMgt>& nodeMgt, const std::shared_ptr<INode>& method,
                           bool detachReferences, bool deleteChildren) {
    auto* node = dynamic_cast<CMethod*>(method.get());
    if (node == nullptr)
        return;
    // The guard lets go only on return, after Unregister, so the caller's pointer must keep the
    // node alive until then.
    NodeMutexGuard guard(node);
    if (deleteChildren) {
        CHelper::_deleteNode(nodeMgt, node->OutputArguments, detachReferences, deleteChildren);
        CHelper::_deleteNode(nodeMgt, node->InputArguments, detachReferences, deleteChildren);
    }
    // Detaching comes before DeleteAllReferences, so the node's own references are still there
    // while those that others hold to it are taken away.
    if (detachReferences)
        DetachNodeReferences(nodeMgt, method);
    node->DeleteAllReferences();
    nodeMgt->Unregister(method);
}

}  // namespace Opc::Ua
