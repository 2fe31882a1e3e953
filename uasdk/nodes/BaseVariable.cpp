/*
 * Implements what variable nodes have in common: attribute reads and writes, access checks,
 * timestamps and change notifications. Ids from Value to Historizing are dispatched here, nearly
 * all others go to CNode, and errors raised as status exceptions come back as status codes. The
 * value itself passes through GetValue and SetValue, whose version in this class only raises, so a
 * derived variable has to store it. Value, status, timestamps and access level are guarded by the
 * node's lock. Both notifying functions end in Notify, which gives that lock up while the
 * observers run.
 */
#include "uasdk/nodes/BaseVariable.h"

#include "framework/Trace.h"
#include "uasdk/base/NumericRange.h"
#include "uasdk/base/generated/StatusCodes.h"
#include "uasdk/encoding/generated/AddNodesItem.h"
#include "uasdk/encoding/generated/EnumTypes.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/nodes/BaseVariableType.h"

namespace Opc::Ua {

namespace {

// AccessLevel bits.
constexpr uint8_t CurrentRead = 0x01;
constexpr uint8_t CurrentWrite = 0x02;
constexpr uint8_t KnownAccessBits = 0x0F;

// The record's variable attributes; null for attributes of another class.
const CVariableAttributes* VariableAttributesOf(const CAddNodesItem& item, std::shared_ptr<IEncodeable>& body) {
    // The caller's body keeps the attribute record alive for as long as the returned plain pointer
    // is in use.
    body = item.NodeAttributes.GetEncodeable();
    return dynamic_cast<const CVariableAttributes*>(body.get());
}

}  // namespace

// Nothing is deleted through m_value: it points at a Variant lent by the notifier or at the one
// m_owned holds.
notification_param_variant::~notification_param_variant() { m_value = nullptr; }

std::shared_ptr<utils::notification_param> notification_param_variant::copy() const {
    auto made = std::make_shared<notification_param_variant>(*this);
    // The lent Variant lives only as long as the notifying call: the copy
    // takes a value of its own.
    if (m_value != nullptr && !m_owned) {
        made->m_owned = std::make_shared<CVariant>(*m_value);
        // Has to follow m_owned; otherwise the copy would still point at the lender's Variant,
        // which ends with the notifying call.
        made->m_value = made->m_owned.get();
    }
    return made;
}

CBaseVariable::CBaseVariable(const CAddNodesItem& item) : CNode(item) {
    std::shared_ptr<IEncodeable> body;
    const CVariableAttributes* attributes = VariableAttributesOf(item, body);
    if (attributes == nullptr)
        return;
    // An attribute without its bit keeps the member's default. Value and DataType are left to
    // ApplyVariableAttributes, since a derived SetValue cannot be reached while this base part is
    // being constructed.
    const uint32_t specified = attributes->SpecifiedAttributes;
    // Stored directly: set_AccessLevel asks the write mask first and would drop the level of a
    // node whose mask does not allow writing it.
    if (specified & NodeAttributesMask_AccessLevel)
        m_accessLevel = attributes->AccessLevel;
    // Inside the constructor this call reaches the setter of this class, so a record that
    // specifies UserAccessLevel fails with not implemented. The interval below passes when it is
    // -1.0.
    if (specified & NodeAttributesMask_UserAccessLevel)
        set_UserAccessLevel(attributes->UserAccessLevel);
    if (specified & NodeAttributesMask_MinimumSamplingInterval)
        set_MinimumSamplingInterval(attributes->MinimumSamplingInterval);
    if (specified & NodeAttributesMask_Historizing)
        m_historizing = attributes->Historizing;
}

CBaseVariable::~CBaseVariable() {
    bool listened = false;
    {
        NodeMutexGuard guard(this);
        listened = can_notify();
    }
    // With no listener the status change and the notification are both skipped.
    if (!listened)
        return;
    // An exception leaving a destructor would end the program, so observer failures are traced and
    // dropped.
    try {
        NodeMutexGuard guard(this);
        // Set before Notify, which copies m_statusCode into the change: observers get an empty
        // value with this bad status as the sign that the node is gone.
        m_statusCode = OpcUa_BadNodeIdUnknown;
        // Nothing can take a reference to a variable being destroyed: the
        // notification names no sender.
        Notify(guard, AttributeIds::Value, CVariant(), {});
    } catch (const std::exception& e) {
        utils::TraceError(L"CBaseVariable::~CBaseVariable: an observer failed: %hs", e.what());
    } catch (...) {
        utils::TraceError(L"CBaseVariable::~CBaseVariable: an observer failed");
    }
}

std::shared_ptr<IType> CBaseVariable::GetTypeDefinition() { return CBaseVariableType::CurrentInstance(); }

std::shared_ptr<INode> CBaseVariable::GetChild(const std::wstring&) { return {}; }

bool CBaseVariable::IsAttributeValid(uint32_t attributeId) const {
    // Two ranges with a gap: 1 to 6 and 13 to 20. UserWriteMask (7) and the ids up to
    // EventNotifier (12) belong to neither.
    return (attributeId >= AttributeIds::NodeId && attributeId <= AttributeIds::WriteMask) ||
           (attributeId >= AttributeIds::Value && attributeId <= AttributeIds::Historizing);
}

void CBaseVariable::ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) {
    if (attributeId < AttributeIds::Value || attributeId > AttributeIds::Historizing) {
        CNode::ReadAttribute(attributeId, timestampsToReturn, value);
        return;
    }
    // Holds for every attribute unless the Value case or an exception replaces it.
    value.StatusCode = OpcUa_Good;
    NodeMutexGuard guard(this);
    try {
        switch (attributeId) {
            case AttributeIds::Value:
                // A refused read leaves value.Value as the caller passed it, yet the timestamps
                // below are still filled in.
                if (!IsValueReadable()) {
                    value.StatusCode = OpcUa_BadNotReadable;
                    break;
                }
                value.Value = GetValue();
                value.StatusCode = m_statusCode;
                break;
            case AttributeIds::DataType:
                value.Value.SetNodeId(get_DataType());
                break;
            case AttributeIds::ValueRank:
                value.Value.SetInt32(get_ValueRank());
                break;
            case AttributeIds::ArrayDimensions: {
                // A named local, as SetContainer is handed the array itself and not a getter's
                // temporary.
                BuiltInArray<uint32_t> dimensions = get_ArrayDimensions();
                value.Value.SetContainer(dimensions);
                break;
            }
            case AttributeIds::AccessLevel:
                value.Value.SetByte(get_AccessLevel());
                break;
            case AttributeIds::UserAccessLevel:
                value.Value.SetByte(get_UserAccessLevel());
                break;
            case AttributeIds::MinimumSamplingInterval:
                value.Value.SetDouble(get_MinimumSamplingInterval());
                break;
            case AttributeIds::Historizing:
                value.Value.SetBoolean(get_Historizing());
                break;
            default:
                break;
        }
    } catch (const CStatusCodeException& e) {
        value.StatusCode = e.GetStatusCode();
    }
    if (timestampsToReturn == TimestampsToReturn_Neither)
        return;
    // Only Value has a source timestamp. A read of DataType that asks for Source alone returns no
    // timestamp, and one that asks for Both returns the server's.
    if (attributeId == AttributeIds::Value) {
        FillDataValue(timestampsToReturn, value);
    } else if (timestampsToReturn == TimestampsToReturn_Server || timestampsToReturn == TimestampsToReturn_Both) {
        value.ServerTimestamp = get_ServerTimestamp(attributeId);
        value.ServerPicoseconds = 0;
    }
}

template <class Store>
uint32_t CBaseVariable::WriteMasked(uint32_t writeMaskBit, const Store& store) {
    // The store function also unpacks the Variant, so a masked write is refused with the mask's
    // status before the type of the new value matters. An exception from the store passes through
    // to WriteAttribute, which turns it into a status code.
    const uint32_t result = CheckWriteMask(writeMaskBit);
    if (IsGoodStatusCode(result))
        store();
    return result;
}

uint32_t CBaseVariable::WriteAttribute(uint32_t attributeId, const CDataValue& value) {
    // ArrayDimensions lies within the range read here, but its writes go to CNode.
    if (attributeId < AttributeIds::Value || attributeId == AttributeIds::ArrayDimensions ||
        attributeId > AttributeIds::Historizing) {
        try {
            return CNode::WriteAttribute(attributeId, value);
        } catch (const CStatusCodeException& e) {
            return e.GetStatusCode();
        }
    }
    NodeMutexGuard guard(this);
    uint32_t result = OpcUa_Good;
    try {
        switch (attributeId) {
            case AttributeIds::Value:
                // A Value write is decided by the access level; the other attributes handled here
                // are decided by the write mask.
                if (!IsValueWritable())
                    return OpcUa_BadNotWritable;
                // Done while the lock is held and before SetValue, so that a notification sent
                // from there through Notify carries the server timestamp just written.
                ApplyTimestamps(value);
                // SetValue locks for itself and releases its lock around the
                // observers; holding this one too would keep the node locked
                // while they run.
                guard.unlock();
                SetValue(value.Value, value.StatusCode.GetCode());
                break;
            case AttributeIds::DataType:
                result = WriteMasked(NodeAttributesMask_DataType, [&] { set_DataType(value.Value.GetNodeId()); });
                break;
            case AttributeIds::ValueRank:
                result = WriteMasked(NodeAttributesMask_ValueRank, [&] { set_ValueRank(value.Value.GetInt32()); });
                break;
            case AttributeIds::AccessLevel:
                result = WriteMasked(NodeAttributesMask_AccessLevel, [&] { set_AccessLevel(value.Value.GetByte()); });
                break;
            case AttributeIds::UserAccessLevel:
                result = WriteMasked(NodeAttributesMask_UserAccessLevel,
                                     [&] { set_UserAccessLevel(value.Value.GetByte()); });
                break;
            case AttributeIds::MinimumSamplingInterval:
                result = WriteMasked(NodeAttributesMask_MinimumSamplingInterval,
                                     [&] { set_MinimumSamplingInterval(value.Value.GetDouble()); });
                break;
            case AttributeIds::Historizing:
                result = WriteMasked(NodeAttributesMask_Historizing,
                                     [&] { set_Historizing(value.Value.GetBoolean().value != 0); });
                break;
            default:
                break;
        }
    } catch (const CStatusCodeException& e) {
        return e.GetStatusCode();
    }
    // Value is left out because its timestamps are already applied and its lock is given up by
    // now. Zero ticks mean that the writer sent no timestamp, and the stored one stays.
    if (IsGoodStatusCode(result) && attributeId != AttributeIds::Value && DateTimeToTicks(value.ServerTimestamp) != 0)
        set_ServerTimestamp(attributeId, value.ServerTimestamp, value.ServerPicoseconds);
    return result;
}

// Stands in for variables that do not store a value; WriteAttribute reports the error as a status
// code.
void CBaseVariable::SetValue(const CVariant&, uint32_t) { RaiseNotImplemented(); }

const CNodeId& CBaseVariable::get_DataType() { return m_dataType; }

void CBaseVariable::set_DataType(const CNodeId& dataType) { m_dataType = dataType; }

void CBaseVariable::set_ValueRank(int32_t) { RaiseNotImplemented(); }

BuiltInArray<uint32_t> CBaseVariable::get_ArrayDimensions() {
    static const BuiltInArray<uint32_t> none;
    return none;
}

void CBaseVariable::set_ArrayDimensions(const BuiltInArray<uint32_t>&) { RaiseNotImplemented(); }

uint8_t CBaseVariable::get_AccessLevel() {
    NodeMutexGuard guard(this);
    return m_accessLevel;
}

void CBaseVariable::set_AccessLevel(uint8_t accessLevel) {
    NodeMutexGuard guard(this);
    // A masked change is dropped without a word to the caller. WriteAttribute learns of the
    // refusal from WriteMasked, which makes the same check first.
    if (IsGoodStatusCode(CheckWriteMask(NodeAttributesMask_AccessLevel)))
        m_accessLevel = accessLevel;
}

// There is no separate user level in this class, so clearing a bit of the access level clears it
// for the user too.
uint8_t CBaseVariable::get_UserAccessLevel() { return get_AccessLevel(); }

void CBaseVariable::set_UserAccessLevel(uint8_t) { RaiseNotImplemented(); }

double CBaseVariable::get_MinimumSamplingInterval() { return -1.0; }

void CBaseVariable::set_MinimumSamplingInterval(double interval) {
    // Accepts exactly the value that the getter returns, so setting the default again is harmless
    // and any other interval is an error.
    if (interval != -1.0)
        RaiseNotImplemented();
}

bool CBaseVariable::get_Historizing() { return m_historizing; }

void CBaseVariable::set_Historizing(bool historizing) { m_historizing = historizing; }

// This class keeps no source timestamp: the setter discards what it is given and the getter
// answers with the current time.
DateTime CBaseVariable::get_SourceTimestamp(uint32_t) { return NodeCore::Now(); }

void CBaseVariable::set_SourceTimestamp(uint32_t, DateTime, uint16_t) {}

void CBaseVariable::ReadValue(const CNumericRange& range, int32_t timestampsToReturn, CDataValue& value) {
    // A range without dimensions means the whole value. This class cannot cut a part out of one,
    // so any other range ends in a status without data.
    if (range.GetDimensionCount() == 0) {
        ReadAttribute(AttributeIds::Value, timestampsToReturn, value);
        return;
    }
    value.Clear();
    NodeMutexGuard guard(this);
    FillDataValue(timestampsToReturn, value);
    const CStatusCode status = IsValueReadable() ? m_statusCode : uint32_t{OpcUa_BadNotReadable};
    // The more basic reason wins: an unreadable node answers BadNotReadable and a bad stored
    // status is passed on. A good or uncertain one becomes BadIndexRangeNoData.
    value.StatusCode = status.IsBad() ? status : CStatusCode(OpcUa_BadIndexRangeNoData);
}

uint32_t CBaseVariable::WriteValue(const CNumericRange& range, const CDataValue& value) {
    if (range.GetDimensionCount() == 0)
        return WriteAttribute(AttributeIds::Value, value);
    NodeMutexGuard guard(this);
    // Nothing is stored in either case; the access level merely decides which error the writer
    // sees.
    return IsValueWritable() ? OpcUa_BadOutOfRange : OpcUa_BadNotWritable;
}

void CBaseVariable::FillDataValue(int32_t timestampsToReturn, CDataValue& value) {
    if (timestampsToReturn == TimestampsToReturn_Server || timestampsToReturn == TimestampsToReturn_Both) {
        value.ServerTimestamp = get_ServerTimestamp(AttributeIds::Value);
        value.ServerPicoseconds = 0;
    }
    if (timestampsToReturn == TimestampsToReturn_Source || timestampsToReturn == TimestampsToReturn_Both) {
        value.SourceTimestamp = get_SourceTimestamp(AttributeIds::Value);
        value.SourcePicoseconds = 0;
    }
}

void CBaseVariable::ApplyTimestamps(const CDataValue& value) {
    // Each timestamp is taken on its own, so a write carrying a source time alone leaves the
    // server time untouched.
    if (DateTimeToTicks(value.ServerTimestamp) != 0)
        set_ServerTimestamp(AttributeIds::Value, value.ServerTimestamp, value.ServerPicoseconds);
    if (DateTimeToTicks(value.SourceTimestamp) != 0)
        set_SourceTimestamp(AttributeIds::Value, value.SourceTimestamp, value.SourcePicoseconds);
}

// Meant for a finished object, when SetValue reaches the derived class. Both attributes are taken
// only if specified, and an exception from SetValue leaves DataType unset.
void CBaseVariable::ApplyVariableAttributes(const CAddNodesItem& item) {
    std::shared_ptr<IEncodeable> body;
    const CVariableAttributes* attributes = VariableAttributesOf(item, body);
    if (attributes == nullptr)
        return;
    if (attributes->SpecifiedAttributes & NodeAttributesMask_Value)
        SetValue(attributes->Value, OpcUa_Good);
    if (attributes->SpecifiedAttributes & NodeAttributesMask_DataType)
        set_DataType(attributes->DataType);
}

// The caller passes the guard it holds, because Notify has to unlock that very guard. What the
// caller read from the node earlier may be out of date when this returns.
void CBaseVariable::NotifyAttributeChanged(NodeMutexGuard& guard, uint32_t attributeId, const CVariant& newValue) {
    if (!can_notify())
        return;
    Notify(guard, attributeId, newValue, WeakFromThis<utils::INotifier>());
}

void CBaseVariable::NotifyArrayValueChanged(NodeMutexGuard& guard, uint32_t attributeId,
                                            const BuiltInContainerBase& array) {
    // Tested before the array is put into a Variant, which spares that work when nobody listens.
    if (!can_notify())
        return;
    CVariant newValue;
    newValue.SetContainer(array);
    Notify(guard, attributeId, std::move(newValue), WeakFromThis<utils::INotifier>());
}

void CBaseVariable::Notify(NodeMutexGuard& guard, uint32_t attributeId, CVariant newValue,
                           std::weak_ptr<utils::INotifier> sender) {
    // The whole change is gathered while the lock is held, so status and timestamps belong
    // together even if another thread writes during the calls.
    CDataValue change;
    change.Value = std::move(newValue);
    change.StatusCode = m_statusCode;
    change.ServerTimestamp = get_ServerTimestamp(attributeId);
    if (attributeId == AttributeIds::Value)
        change.SourceTimestamp = get_SourceTimestamp(AttributeIds::Value);
    CVariant holder;
    holder.SetDataValue(change);
    // Only the address of holder is lent. An observer that wants to keep the notification beyond
    // its call has to take a copy().
    const notification_param_variant param(static_cast<int32_t>(attributeId), std::move(sender), &holder);
    guard.unlock();
    {
        // The inner block ends this object's life right after notify, and does so even when an
        // observer throws.
        NodeRelock relock(guard);
        notify(param);
    }
    // An observer may have replaced what the Variant holds.
    holder.GetDataValue();
}

// Reads go by the user level and writes by the access level. In this class the two are the same
// byte: level 0x01 can be read, while a write gets BadNotWritable.
bool CBaseVariable::IsValueReadable() { return (get_UserAccessLevel() & CurrentRead) != 0; }

bool CBaseVariable::IsValueWritable() { return (get_AccessLevel() & CurrentWrite) != 0; }

void ClearAccessLevelBits(const std::shared_ptr<INode>& node, uint8_t bits) {
    auto* variable = dynamic_cast<CBaseVariable*>(node.get());
    if (variable == nullptr)
        return;
    // Changes the member directly, so the write mask that set_AccessLevel consults has no say
    // here. A null node or one that is no variable was passed over above.
    NodeMutexGuard guard(variable);
    // Bits above the low four are cleared as well: level 0xF3 with bits 0x02 gives 0xF1, and the
    // mask 0x0F leaves 0x01.
    variable->m_accessLevel = static_cast<uint8_t>(variable->m_accessLevel & ~bits & KnownAccessBits);
}

}  // namespace Opc::Ua
