// CBaseVariable: the Variable node every property and data variable class
// derives from. It keeps the variable attributes of its own (DataType,
// AccessLevel, value status, Historizing), answers the attribute interface
// for attributes 13 to 20, and tells value observers about changes. The
// value itself, its rank and its dimensions belong to the derived classes.
//
// The notifier part is guarded by the node's own recursive mutex; observers
// are always called with the lock the notifying call took released.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/Notifier.h"
#include "uasdk/nodes/IInstance.h"
#include "uasdk/nodes/Node.h"

namespace Opc::Ua {

template <class V>
class CValueUpdateScope;

// A change of one attribute of a variable: the attribute id, the variable's
// notifier part as sender and a Variant that holds a DataValue (the new
// value, its status and timestamps).
//
// The notifying call owns the Variant and lends it for the time of the
// call. A copy made by copy() holds a Variant of its own, so that a
// delivery after the notifying call has returned (notify_async) still reads
// a valid value.
class notification_param_variant : public utils::notification_param {
public:
    notification_param_variant() = default;
    notification_param_variant(int32_t id, std::weak_ptr<utils::INotifier> sender, CVariant* value)
        : notification_param(id, std::move(sender)), m_value(value) {}
    notification_param_variant(const notification_param_variant&) = default;
    notification_param_variant& operator=(const notification_param_variant&) = default;
    ~notification_param_variant() override;

    std::shared_ptr<utils::notification_param> copy() const override;

    // Null only for a default-made parameter.
    CVariant* value() const { return m_value; }

private:
    CVariant* m_value = nullptr;
    // The copy's own Variant; empty while the value is lent.
    std::shared_ptr<CVariant> m_owned;
};

class CBaseVariable : public CNode<CBaseVariable, IVariable>, public utils::tnotifier<CBaseVariable> {
public:
    // The node fields as the record gives them (CNode), then AccessLevel
    // and Historizing from CVariableAttributes that specify them. A record
    // that specifies UserAccessLevel, or a MinimumSamplingInterval other
    // than -1, is refused with BadNotImplemented: neither can be stored.
    // Attributes of another node class are ignored.
    explicit CBaseVariable(const CAddNodesItem& item);
    // Observers still attached learn that the variable is gone through one
    // last Value notification with BadNodeIdUnknown and an empty value.
    ~CBaseVariable() override;

    // BaseVariableType as it is: empty while it is not made. The classes
    // of the model's variable types answer their own type.
    std::shared_ptr<IType> GetTypeDefinition() override;
    std::shared_ptr<INode> GetChild(const std::wstring& browseName) override;

    // The common attributes and Value, DataType, ValueRank,
    // ArrayDimensions, AccessLevel, UserAccessLevel,
    // MinimumSamplingInterval and Historizing.
    bool IsAttributeValid(uint32_t attributeId) const override;
    // Attributes 13 to 20 here; a status-code exception of a getter ends up
    // as the DataValue's status. The Value needs CurrentRead.
    void ReadAttribute(uint32_t attributeId, int32_t timestampsToReturn, CDataValue& value) override;
    // Attributes 13 to 20 here; a status-code exception of a setter ends up
    // as the result and nothing further is written. The Value needs
    // CurrentWrite; the others their write-mask bit.
    uint32_t WriteAttribute(uint32_t attributeId, const CDataValue& value) override;

    // BadNotImplemented: a derived class stores its value.
    void SetValue(const CVariant& value, uint32_t statusCode) override;
    // Without the lock: callers hold it.
    const CNodeId& get_DataType() override;
    void set_DataType(const CNodeId& dataType) override;
    void set_ValueRank(int32_t valueRank) override;
    // Empty.
    BuiltInArray<uint32_t> get_ArrayDimensions() override;
    void set_ArrayDimensions(const BuiltInArray<uint32_t>& arrayDimensions) override;
    // Under the node's lock; a write whose write-mask bit is clear is
    // dropped without a word.
    uint8_t get_AccessLevel() override;
    void set_AccessLevel(uint8_t accessLevel) override;
    // No per-user rights: the AccessLevel.
    uint8_t get_UserAccessLevel() override;
    void set_UserAccessLevel(uint8_t userAccessLevel) override;
    // Always -1; setting -1 changes nothing, any other value is refused.
    double get_MinimumSamplingInterval() override;
    void set_MinimumSamplingInterval(double interval) override;
    bool get_Historizing() override;
    void set_Historizing(bool historizing) override;
    // Variables keep no source timestamps: every read answers the present.
    DateTime get_SourceTimestamp(uint32_t attributeId) override;
    void set_SourceTimestamp(uint32_t attributeId, DateTime timestamp, uint16_t picoseconds) override;
    // An empty range reads the Value; any other range finds no element
    // here (BadIndexRangeNoData) unless the Value is not readable.
    void ReadValue(const CNumericRange& range, int32_t timestampsToReturn, CDataValue& value) override;
    // An empty range writes the Value; a range writes nothing.
    uint32_t WriteValue(const CNumericRange& range, const CDataValue& value) override;

    // The timestamps of a Value read, as asked for.
    virtual void FillDataValue(int32_t timestampsToReturn, CDataValue& value);
    // Hands the non-zero timestamps of a written DataValue to their setters.
    virtual void ApplyTimestamps(const CDataValue& value);

    // Derived constructors call this last: Value (through SetValue), then
    // DataType, as the record's CVariableAttributes specify them.
    void ApplyVariableAttributes(const CAddNodesItem& item);

    // Tells the observers that an attribute changed, unless notifications
    // are off or nobody listens. The caller holds the node's lock through
    // guard; it is released while the observers run and taken again,
    // also when an observer throws (its exception passes on).
    void NotifyAttributeChanged(NodeMutexGuard& guard, uint32_t attributeId, const CVariant& newValue);
    // The same for a value kept as an array container.
    void NotifyArrayValueChanged(NodeMutexGuard& guard, uint32_t attributeId, const BuiltInContainerBase& array);

    // AccessLevel without the bits given and without any bit above the four
    // known ones; nodes that are not variables are left alone.
    friend void ClearAccessLevelBits(const std::shared_ptr<INode>& node, uint8_t bits);

protected:
    // A value update scope writes the value status of the variable it holds.
    template <class V>
    friend class CValueUpdateScope;

    uint32_t get_StatusCode() const { return m_statusCode; }
    void set_StatusCode(uint32_t statusCode) { m_statusCode = statusCode; }
    // Value readable / writable by the AccessLevel bits; callers hold the
    // lock.
    bool IsValueReadable();
    bool IsValueWritable();

private:
    // The write-mask test of an attribute write, then the store if it
    // passes.
    template <class Store>
    uint32_t WriteMasked(uint32_t writeMaskBit, const Store& store);
    void Notify(NodeMutexGuard& guard, uint32_t attributeId, CVariant newValue, std::weak_ptr<utils::INotifier> sender);

    CNodeId m_dataType;
    uint8_t m_accessLevel = 3;
    uint32_t m_statusCode = 0;
    bool m_historizing = false;
};

void ClearAccessLevelBits(const std::shared_ptr<INode>& node, uint8_t bits);

}  // namespace Opc::Ua
