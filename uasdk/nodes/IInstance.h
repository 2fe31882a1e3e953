// The interfaces of instance nodes: Objects, Variables and Methods.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uasdk/base/BuiltInContainer.h"
#include "uasdk/base/Variant.h"
#include "uasdk/nodes/INode.h"

namespace Opc::Ua {

class CCallMethodRequest;
class CCallMethodResult;
class CNumericRange;
class IType;

// A node made from a type.
class IInstance {
public:
    virtual ~IInstance() = default;

    // The type node; empty while it does not exist.
    virtual std::shared_ptr<IType> GetTypeDefinition() = 0;
    // The child with that browse name; empty when there is none.
    virtual std::shared_ptr<INode> GetChild(const std::wstring& browseName) = 0;
};

// IInstance does not derive from INode, so code that holds just an IInstance pointer needs a cast
// to reach the node calls of the same object.
class IObject : public INode, public IInstance {
public:
    virtual uint8_t get_EventNotifier() const = 0;
    virtual void set_EventNotifier(uint8_t eventNotifier) = 0;
};

class IVariable : public INode, public IInstance {
public:
    virtual CVariant GetValue() = 0;
    // The status belongs to the value passed with it. GetValue returns the Variant alone; the
    // CDataValue filled by ReadValue has room for both.
    virtual void SetValue(const CVariant& value, uint32_t statusCode) = 0;
    // Hands out a reference, not a copy: it must not outlive the variable, and a later
    // set_DataType may change what it shows.
    virtual const CNodeId& get_DataType() = 0;
    virtual void set_DataType(const CNodeId& dataType) = 0;
    virtual int32_t get_ValueRank() = 0;
    virtual void set_ValueRank(int32_t valueRank) = 0;
    // Returned by value, unlike DataType, so an implementation can build the array for the call.
    virtual BuiltInArray<uint32_t> get_ArrayDimensions() = 0;
    virtual void set_ArrayDimensions(const BuiltInArray<uint32_t>& arrayDimensions) = 0;
    virtual uint8_t get_AccessLevel() = 0;
    virtual void set_AccessLevel(uint8_t accessLevel) = 0;
    virtual uint8_t get_UserAccessLevel() = 0;
    virtual void set_UserAccessLevel(uint8_t userAccessLevel) = 0;
    virtual double get_MinimumSamplingInterval() = 0;
    virtual void set_MinimumSamplingInterval(double interval) = 0;
    virtual bool get_Historizing() = 0;
    virtual void set_Historizing(bool historizing) = 0;
    virtual DateTime get_SourceTimestamp(uint32_t attributeId) = 0;
    // The getter returns a DateTime alone, so picoseconds given here cannot be read back through
    // it.
    virtual void set_SourceTimestamp(uint32_t attributeId, DateTime timestamp, uint16_t picoseconds) = 0;
    // timestampsToReturn as for ReadAttribute.
    virtual void ReadValue(const CNumericRange& range, int32_t timestampsToReturn, CDataValue& value) = 0;
    // The outcome is the returned status code, whereas ReadValue returns nothing and reports
    // through the status inside its DataValue.
    virtual uint32_t WriteValue(const CNumericRange& range, const CDataValue& value) = 0;
};

// Unlike objects and variables, a method is no IInstance: it offers neither GetTypeDefinition nor
// GetChild through this interface.
class IMethod : public INode {
public:
    virtual bool get_Executable() = 0;
    virtual void set_Executable(bool executable) = 0;
    virtual bool get_UserExecutable() = 0;
    virtual void set_UserExecutable(bool executable) = 0;
    // There is no return value, so a caller finds the outcome in result.
    virtual void Call(const std::shared_ptr<INodeMgt>& nodeMgt, const CCallMethodRequest& request,
                      CCallMethodResult& result) = 0;
};

}  // namespace Opc::Ua
