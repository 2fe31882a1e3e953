// A namespace 0 for the method and node-removal tests: the hierarchical
// reference types, the VariableTypes and ObjectTypes folders, an object
// type that records the calls it is handed, an enumeration type, and an
// object "Device" of the recording type with a method "Start" below it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/framework/FrameworkTestSupport.h"
#include "tests/uasdk/server/ServerTestSupport.h"
#include "uasdk/encoding/generated/Argument.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/BaseObjectType.h"
#include "uasdk/nodes/BaseVariableType.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/nodes/PropertyType.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/nodes/ValueUpdateScope.h"
#include "uasdk/nodes/VariableCreation.h"

namespace Opc::Ua::test {

// Gives each test a small, fully linked address space to work on. SetUp registers the reference
// types, folders, types and the device, and only then creates the method, because linking looks
// both ends up by id. A method call that reaches the recording type is written to its log and then
// handed to an optional body, where a test can fill the outputs or throw. Tests may create further
// methods, argument properties and links through the fixture's helpers, and TearDown releases the
// per-namespace type instances again.
enum : uint32_t {
    HasOrderedComponent = 49,
    ObjectTypesFolder = 88,
    VariableTypesFolder = 89,
    DeviceTypeId = 7100,
    EnumTypeId = 7200,
    DeviceId = 6000,
    StartId = 6100,
};

inline CNodeId Ns0(uint32_t id) { return CNodeId(0, id); }

// One dispatch the recording type received.
struct Dispatch {
    CNodeId object;  // null for a call on the type
    std::wstring method;
    size_t inputs = 0;
    // Size of the output array as it was handed in, taken before the body can change it.
    size_t outputsSeen = 0;
};

// Both entry points end in Record and return normally unless the body throws, so a test without a
// body sees a call that succeeds and leaves the outputs untouched.
class RecordingObjectType : public WithTypeOperations<CNode<RecordingObjectType, IObjectType>> {
public:
    using WithTypeOperations::WithTypeOperations;
    bool get_IsAbstract() const override { return false; }
    // The flag is fixed at false, so a write is refused instead of being silently dropped.
    void set_IsAbstract(bool) override { RaiseNotImplemented(); }
    void CallMethod(const std::shared_ptr<INode>& object, const CQualifiedName& methodName,
                    const BuiltInArray<CVariant>& inputArguments, BuiltInArray<CVariant>& outputArguments) override {
        // An empty object pointer becomes a null id, so in the log such a call looks the same as
        // one made through CallTypeMethod.
        Record(object ? object->get_NodeId() : CNodeId(), methodName, inputArguments, outputArguments);
    }
    void CallTypeMethod(const CQualifiedName& methodName, const BuiltInArray<CVariant>& inputArguments,
                        BuiltInArray<CVariant>& outputArguments) override {
        Record(CNodeId(), methodName, inputArguments, outputArguments);
    }

    std::vector<Dispatch> dispatched;
    // Runs inside every dispatch, after it is recorded.
    std::function<void(BuiltInArray<CVariant>&)> body;

private:
    void Record(const CNodeId& object, const CQualifiedName& methodName, const BuiltInArray<CVariant>& inputs,
                BuiltInArray<CVariant>& outputs) {
        // Recording comes first so that the dispatch stays in the log even when the body throws.
        dispatched.push_back({object, methodName.GetName(), inputs.size(), outputs.size()});
        if (body)
            body(outputs);
    }
};

// A DataType below Enumeration (29).
class EnumDataType : public TestDataType {
public:
    using TestDataType::TestDataType;
    // Answers from two fixed ids instead of following references, so no Enumeration node has to be
    // registered. For the node 7200 the ids 7200 and 29 give true, and another id such as 24 gives
    // false.
    bool IsSubtypeOf(const CNodeId& typeId) override { return typeId == get_NodeId() || typeId == Ns0(29); }
};

// A value rank of -1 means a scalar in OPC UA, so Definition(6) describes a single Int32 argument.
inline CArgument Definition(uint32_t dataType, int32_t valueRank = -1) {
    CArgument argument;
    argument.Name = L"arg";
    argument.DataType = Ns0(dataType);
    argument.ValueRank = valueRank;
    return argument;
}

class MethodSpace : public ::testing::Test {
protected:
    void SetUp() override {
        // The ids made by Ns0 lie in namespace 0, so the manager gets that index before the first
        // node is registered.
        nodeMgt->set_NamespaceIndex(0);
        // The trailing lists name ancestors by id, nearest first, and skip levels that have no
        // node here. HasOrderedComponent lists 47 and 33, so it counts as a kind of HasComponent
        // and as hierarchical.
        for (auto type :
             {MakeNode<ReferenceType>(HierarchicalReferences, L"HierarchicalReferences", std::vector<uint32_t>{}),
              MakeNode<ReferenceType>(Organizes, L"Organizes", std::vector<uint32_t>{33}),
              MakeNode<ReferenceType>(HasTypeDefinition, L"HasTypeDefinition", std::vector<uint32_t>{}),
              MakeNode<ReferenceType>(HasProperty, L"HasProperty", std::vector<uint32_t>{33}),
              MakeNode<ReferenceType>(HasComponent, L"HasComponent", std::vector<uint32_t>{33}),
              MakeNode<ReferenceType>(HasOrderedComponent, L"HasOrderedComponent", std::vector<uint32_t>{47, 33})})
            ns->Register(type);
        ns->Register(Object(0, ObjectTypesFolder, L"ObjectTypes"));
        ns->Register(Object(0, VariableTypesFolder, L"VariableTypes"));
        ns->Register(deviceType);
        ns->Register(MakeTypeNode<EnumDataType>(EnumTypeId, L"Mode"));
        ns->Register(device);
        // Only the forward direction is stored here. Link, in contrast, writes both ends.
        device->AddReference(Ns0(HasTypeDefinition), false, Ns0(DeviceTypeId));
        method = MakeMethod(StartId, L"Start", DeviceId, true);
    }
    // Runs for each test, whether or not it created the type instances or installed a trace, so
    // nothing carries over into the next namespace.
    void TearDown() override {
        utils::set_trace_service(nullptr);
        CBaseObjectType::ReleaseInstance(ns);
        CPropertyType::ReleaseInstance(ns);
        CBaseVariableType::ReleaseInstance(ns);
    }

    // A registered method under the parent, linked by HasComponent.
    std::shared_ptr<CMethod> MakeMethod(uint32_t id, const wchar_t* name, uint32_t parent, bool executable,
                                        uint32_t writeMask = 0) {
        CAddMethod record(Ns0(parent), Ns0(HasComponent), 0, id, 0, name, L"", L"", L"", L"", writeMask, executable);
        auto made = MakeNode<CMethod>(record);
        // Has to come before Link, which finds the new method by its id.
        ns->Register(made);
        Link(parent, HasComponent, id);
        return made;
    }
    // An argument property of the method, made as the model makes it.
    std::shared_ptr<CMethod::ArgumentsProperty> AddArguments(CMethod& owner, const wchar_t* name,
                                                             const std::vector<CArgument>& definitions) {
        // The record asks for id 0, so a caller that needs the property's id reads it from the
        // returned node.
        CAddVariable record(owner.get_NodeId(), Ns0(HasProperty), 0, 0, 0, name, L"", L"", L"", L"", 0, 3, -1.0, false);
        auto property = CreateProperty<CMethod::ArgumentsProperty>(record, ns, false);
        {
            // The inner braces end the update scope before the property is returned.
            auto scope = property->BeginValueUpdate();
            scope.Value() = definitions;
        }
        return property;
    }
    // Both ids must already be registered, since each lookup result is used at once.
    // Link(DeviceId, HasComponent, StartId) gives the device a forward reference and the method
    // the matching inverse one.
    void Link(uint32_t source, uint32_t referenceType, uint32_t target) {
        ns->FindNode(Ns0(source))->AddReference(Ns0(referenceType), false, Ns0(target));
        ns->FindNode(Ns0(target))->AddReference(Ns0(referenceType), true, Ns0(source));
    }
    bool Registered(const CNodeId& id) { return ns->TryFindNode(id) != nullptr; }
    // The trace, from the moment it is asked for.
    std::shared_ptr<utils::test::RecordingTraceSrv> Trace() {
        auto trace = std::make_shared<utils::test::RecordingTraceSrv>(5);
        utils::set_trace_service(trace);
        return trace;
    }

    // Keeps the concrete type because SetUp sets the namespace index through it. The interface
    // pointer ns is initialised from this member and refers to the same object, so this one must
    // stay declared first.
    std::shared_ptr<Sdk::Server::CNumericNodeMgt> nodeMgt =
        std::make_shared<Sdk::Server::CNumericNodeMgt>(nullptr, 100000, 0xFFFFFFFF);
    std::shared_ptr<INodeMgt> ns = nodeMgt;
    std::shared_ptr<RecordingObjectType> deviceType = MakeTypeNode<RecordingObjectType>(DeviceTypeId, L"DeviceType");
    std::shared_ptr<TestObject> device = Object(0, DeviceId, L"Device");
    // Empty until SetUp, because creating the method needs its parent to be registered.
    std::shared_ptr<CMethod> method;
};

}  // namespace Opc::Ua::test
