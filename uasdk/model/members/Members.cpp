/*
 * Turns the constant rows of a member table into the add-node records children are created from,
 * and finishes the nodes made from them. DeclarationRecord and ChildRecord both build through
 * Record, while WritableRecord goes straight to the shared variable builder and so keeps that
 * builder's access level. Once a node exists, FinishDeclaration or FinishChild gives it its
 * description and, for a declaration, the modelling rule. Methods are also created here, because
 * their argument properties take the new method's NodeId as parent. The rows are only read, and
 * nothing is kept between calls.
 */
#include "uasdk/model/members/Members.h"

#include <optional>

#include "framework/Trace.h"
#include "platform/uastack/opcua_statuscodes.h"
#include "uasdk/base/Exceptions.h"
#include "uasdk/base/LocalizedText.h"
#include "uasdk/encoding/generated/Argument.h"
#include "uasdk/encoding/generated/VariableAttributes.h"
#include "uasdk/model/child-operations/SetModellingRule.h"
#include "uasdk/model/library/MethodInstance.h"
#include "uasdk/nodes/AddNode.h"
#include "uasdk/nodes/Method.h"
#include "uasdk/nodes/RegistrationPosition.h"
#include "uasdk/nodes/TypedVariable.h"
#include "uasdk/nodes/VariableCreation.h"

namespace Opc::Ua::Members {

namespace {

// These are the values of the nodeClass column in the rows. A row with any other number is worded
// like a variable by KindWord, finds no child in ChildRecord and is refused by Record.
constexpr int32_t NodeClassObject = 1;
constexpr int32_t NodeClassVariable = 2;
constexpr int32_t NodeClassMethod = 4;
constexpr uint32_t HasProperty = 46;
constexpr uint32_t HasComponent = 47;
constexpr uint32_t ArgumentDataType = 296;

// NodeAttributesMask bits.
constexpr uint32_t AccessLevelBit = 0x1;
constexpr uint32_t DataTypeBit = 0x10;
constexpr uint32_t ValueRankBit = 0x80000;

// AccessLevel CurrentRead | CurrentWrite, as every variable record starts.
constexpr uint8_t ReadWrite = 3;
constexpr uint8_t ReadOnly = 1;

CNodeId Ns0(uint32_t id) { return CNodeId(0, id); }

// The empty texts leave DisplayName and Description unspecified in the record. DataType and
// ValueRank are no constructor parameters, so they are written afterwards and need their own mask
// bits.
std::unique_ptr<CAddVariable> VariableRecord(const CNodeId& parent, uint32_t referenceType, uint32_t requestedId,
                                             const wchar_t* browseName, uint32_t dataType, int32_t valueRank) {
    auto record = std::make_unique<CAddVariable>(parent, Ns0(referenceType), 0, requestedId, 0, browseName, L"", L"",
                                                 L"", L"", 0, ReadWrite, -1.0, false);
    CVariableAttributes& attributes = record->Attributes();
    attributes.DataType = Ns0(dataType);
    attributes.ValueRank = valueRank;
    // The bits are added with OR because the constructor has already marked WriteMask,
    // AccessLevel, MinimumSamplingInterval and Historizing; a plain assignment would drop those
    // four.
    attributes.SpecifiedAttributes |= DataTypeBit | ValueRankBit;
    return record;
}

// The reference type matters only in the default branch: a variable row with 46 reads "Property",
// one with 47 reads "Variable".
const wchar_t* KindWord(const MemberSpec& spec) {
    switch (spec.nodeClass) {
        case NodeClassObject:
            return L"Object";
        case NodeClassMethod:
            return L"Method";
        default:
            return spec.referenceType == HasProperty ? L"Property" : L"Variable";
    }
}

// Without a text of its own, an argument named Comment with the word "inputargument" gets "A
// description for the Comment inputargument."
std::wstring ArgumentDescription(const ArgumentSpec& argument, const wchar_t* word) {
    if (argument.description != nullptr)
        return argument.description;
    return std::wstring(L"A description for the ") + argument.name + L" " + word + L".";
}

using ArgumentsProperty = CMethod::ArgumentsProperty;
using ArgumentsUpdate = CValueUpdateScope<ArgumentsProperty>;

// The argument property under the method: AccessLevel 3, an Argument
// array, no description, no rule.
std::shared_ptr<ArgumentsProperty> MakeArgumentProperty(const std::shared_ptr<CMethod>& method,
                                                        const std::shared_ptr<INodeMgt>& ns,
                                                        const wchar_t* browseName) {
    // ValueRank 1 makes the property a one-dimensional array. The builder's access level stays,
    // since nothing here lowers it as Record does for variable rows.
    std::unique_ptr<CAddVariable> record =
        VariableRecord(method->get_NodeId(), HasProperty, 0, browseName, ArgumentDataType, 1);
    return CreateProperty<ArgumentsProperty>(*record, ns, false);
}

// The update is opened in the caller's optional, not in a local, so it stays open after the return
// and ends only when the caller's optional does. The caller passes a count above zero, and the
// arguments pointer must cover that many rows.
void FillArguments(std::optional<ArgumentsUpdate>& update, const std::shared_ptr<ArgumentsProperty>& property,
                   const ArgumentSpec* arguments, uint32_t count, const wchar_t* word) {
    update.emplace(property);
    std::vector<CArgument>& list = update->Value();
    list.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        list[i].Name = arguments[i].name;
        list[i].DataType = Ns0(arguments[i].dataType);
        list[i].ValueRank = arguments[i].valueRank;
        list[i].Description = CLocalizedText(L"", ArgumentDescription(arguments[i], word));
    }
}

// The method's argument properties. They register below the method, whose
// path element is open only meanwhile; then each value is written in one
// update, and the updates commit OutputArguments first. No update is open
// while the node management is called.
void MakeArguments(const MemberSpec& spec, const std::shared_ptr<CMethod>& method,
                   const std::shared_ptr<INodeMgt>& ns) {
    // A method without arguments gets no empty properties: both of its argument members stay as
    // they were, and no path element is opened.
    if (spec.inputCount == 0 && spec.outputCount == 0)
        return;
    {
        CPathElementScope element(*ns, method);
        if (spec.inputCount != 0)
            method->InputArguments = MakeArgumentProperty(method, ns, L"InputArguments");
        if (spec.outputCount != 0)
            method->OutputArguments = MakeArgumentProperty(method, ns, L"OutputArguments");
    }
    // The order of these two declarations sets the order of the commits. Locals are destroyed in
    // reverse, so the output update ends before the input one; swapping the lines would swap the
    // commits. An optional left empty commits nothing.
    std::optional<ArgumentsUpdate> input;
    std::optional<ArgumentsUpdate> output;
    if (spec.inputCount != 0)
        FillArguments(input, method->InputArguments, spec.inputs, spec.inputCount, L"inputargument");
    if (spec.outputCount != 0)
        FillArguments(output, method->OutputArguments, spec.outputs, spec.outputCount, L"outputargument");
}

}  // namespace

// Only a null pointer selects the standard form; an empty string in the row counts as the row's
// own text and gives an empty description.
std::wstring DescriptionOf(const MemberSpec& spec) {
    if (spec.description != nullptr)
        return spec.description;
    return std::wstring(L"A description for the ") + spec.browseName + L" " + KindWord(spec) + L".";
}

// The row's reference type is used for variables alone. Objects and methods are placed under
// HasComponent whatever their row says. A requestedId other than 0 is a number in namespace 0.
std::unique_ptr<CAddNode> Record(const MemberSpec& spec, const CNodeId& parent, uint32_t requestedId) {
    switch (spec.nodeClass) {
        case NodeClassVariable: {
            std::unique_ptr<CAddVariable> record =
                VariableRecord(parent, spec.referenceType, requestedId, spec.browseName, spec.dataType, spec.valueRank);
            // Lowers the access level from the builder's 3 to 1. WritableRecord leaves out this
            // step, which is why it does not call Record.
            record->Attributes().AccessLevel = ReadOnly;
            record->Attributes().SpecifiedAttributes |= AccessLevelBit;
            return record;
        }
        case NodeClassObject:
            return std::make_unique<CAddObject>(parent, Ns0(HasComponent), 0, requestedId, 0, spec.browseName, L"", L"",
                                                L"", L"", 0, 0);
        case NodeClassMethod:
            return std::make_unique<CAddMethod>(parent, Ns0(HasComponent), 0, requestedId, 0, spec.browseName, L"", L"",
                                                L"", L"", 0, true);
        default:
            ThrowStatusCode(OpcUa_BadInternalError, "a member row of an unknown node class");
    }
}

// Passes 0 even if the row has a requestedId, as that column serves instance children only.
std::unique_ptr<CAddNode> DeclarationRecord(const MemberSpec& spec, const INode& typeNode) {
    return Record(spec, typeNode.get_NodeId(), 0);
}

// The search needs both name and kind to match: a record of the right name but of another node
// class is passed over and the default is built. A null item simply finds nothing. A record that
// is found is shared with the item, not copied, so a change to it shows in the item as well.
std::shared_ptr<CAddNode> ChildRecord(const MemberSpec& spec, INodeMgt& ns, const INode* instance,
                                      const CAddNodesItem* item) {
    std::shared_ptr<CAddNode> found;
    switch (spec.nodeClass) {
        case NodeClassVariable:
            found = CAddNode::FindChildVariable(item, spec.browseName);
            break;
        case NodeClassObject:
            found = CAddNode::FindChildObject(item, spec.browseName);
            break;
        case NodeClassMethod:
            found = CAddNode::FindChildMethod(item, spec.browseName);
            break;
        default:
            break;
    }
    if (found)
        return found;
    // A row with requestedId 3000 thus asks for 3000 with no position open and for 0, no
    // particular id, while one is open.
    const uint32_t requestedId = IsPositionOpen(ns) ? 0 : spec.requestedId;
    return Record(spec, instance != nullptr ? instance->get_NodeId() : CNodeId(), requestedId);
}

// The class is checked before anything is built, because VariableRecord would make a variable out
// of any row. The row's requestedId is ignored.
std::unique_ptr<CAddNode> WritableRecord(const MemberSpec& spec, const INode* parent) {
    if (spec.nodeClass != NodeClassVariable)
        ThrowStatusCode(OpcUa_BadInternalError, "a writable record for a member that is no variable");
    return VariableRecord(parent != nullptr ? parent->get_NodeId() : CNodeId(), spec.referenceType, 0, spec.browseName,
                          spec.dataType, spec.valueRank);
}

// The node is dereferenced without a test, so callers check it first, as Declared does.
void FinishDeclaration(const MemberSpec& spec, const std::shared_ptr<INode>& node) {
    FinishChild(spec, *node);
    SetModellingRule(node, spec.rule);
}

// The text is set on the finished node and not through the record, so a child made from a caller's
// own record gets the row's description too. The locale is empty.
void FinishChild(const MemberSpec& spec, INode& node) {
    node.set_Description(CLocalizedText(L"", DescriptionOf(spec)));
}

void TraceNoNode(const MemberSpec& spec, bool declaration) {
    utils::TraceError(L"The creation function of %s %s made no node; the child is skipped",
                      declaration ? L"the declaration" : L"the child", spec.browseName);
}

// An empty result is returned before any finishing step and without a trace line. The arguments
// come last and need the created method, whose NodeId and path element they register under.
std::shared_ptr<CMethod> DeclareMethod(const MemberSpec& spec, const CAddMethod& record,
                                       const std::shared_ptr<INodeMgt>& ns) {
    std::shared_ptr<CMethod> method = CreateMethodInstance(record, ns);
    if (!method)
        return method;
    FinishChild(spec, *method);
    SetModellingRule(method, spec.rule);
    MakeArguments(spec, method, ns);
    return method;
}

// Must stay in step with DeclareMethod except for the modelling rule, so that an instance's method
// carries the same description and arguments as its declaration.
std::shared_ptr<CMethod> MakeMethod(const MemberSpec& spec, const CAddMethod& record,
                                    const std::shared_ptr<INodeMgt>& ns) {
    std::shared_ptr<CMethod> method = CreateMethodInstance(record, ns);
    if (!method)
        return method;
    FinishChild(spec, *method);
    MakeArguments(spec, method, ns);
    return method;
}

}  // namespace Opc::Ua::Members
