#!/usr/bin/env python3
"""Refreshes types.json, the generator's data table, from the OPC UA type
dictionary (Opc.Ua.Types.bsd).

The dictionary gives the field lists. What it does not hold, or holds in a
later form, is written down here and wins over it: which types the SDK has
and in what order its tables list them, their identifiers, the three test
structures and the TestStack messages (dropped from later dictionaries), the
enumerations' value lists, how StatusCode fields are written, the non-zero
defaults and the classes that take extra virtual operations.

Usage: refresh_table.py [--bsd PATH] [--out PATH]
The build never runs this; it reads the committed table.
"""

import argparse
import json
import os
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))


def default_bsd():
    """The dictionary in the first shared/opcua-schema folder above the repository."""
    folder = os.path.join(HERE, "..", "..")
    for _ in range(4):
        folder = os.path.dirname(os.path.abspath(folder))
        candidate = os.path.join(folder, "shared", "opcua-schema", "Opc.Ua.Types.bsd")
        if os.path.exists(candidate):
            return candidate
    return None

# Structures in DataTypeTable order: name, type id. XML and binary encoding
# ids are type id + 1 and + 2 unless ENCODING_IDS says otherwise.
DATA_TYPES = [
    ("ReferenceNode", 285), ("Argument", 296), ("TimeZoneDataType", 8912), ("EnumValueType", 7594),
    ("StatusResult", 299), ("UserIdentityToken", 316), ("AnonymousIdentityToken", 319),
    ("UserNameIdentityToken", 322), ("X509IdentityToken", 325), ("IssuedIdentityToken", 938),
    ("EndpointConfiguration", 331), ("SupportedProfile", 335), ("SoftwareCertificate", 341),
    ("SignedSoftwareCertificate", 344), ("NodeAttributes", 349), ("ObjectAttributes", 352),
    ("VariableAttributes", 355), ("MethodAttributes", 358), ("ObjectTypeAttributes", 361),
    ("VariableTypeAttributes", 364), ("ReferenceTypeAttributes", 367), ("DataTypeAttributes", 370),
    ("ViewAttributes", 373), ("AddNodesItem", 376), ("AddReferencesItem", 379), ("DeleteNodesItem", 382),
    ("DeleteReferencesItem", 385), ("ScalarTestType", 399), ("ArrayTestType", 402), ("CompositeTestType", 405),
    ("RegisteredServer", 432), ("AddNodesResult", 483), ("ViewDescription", 511), ("BrowseDescription", 514),
    ("ReferenceDescription", 518), ("BrowseResult", 522), ("RelativePathElement", 537), ("RelativePath", 540),
    ("BrowsePath", 543), ("BrowsePathTarget", 546), ("BrowsePathResult", 549), ("QueryDataDescription", 570),
    ("NodeTypeDescription", 573), ("QueryDataSet", 577), ("NodeReference", 580), ("ContentFilterElement", 583),
    ("ContentFilter", 586), ("FilterOperand", 589), ("ElementOperand", 592), ("LiteralOperand", 595),
    ("AttributeOperand", 598), ("SimpleAttributeOperand", 601), ("ContentFilterElementResult", 604),
    ("ContentFilterResult", 607), ("ParsingResult", 610), ("ReadValueId", 626), ("HistoryReadValueId", 635),
    ("HistoryReadResult", 638), ("HistoryReadDetails", 641), ("MonitoringFilter", 719), ("EventFilter", 725),
    ("ReadEventDetails", 644), ("ReadRawModifiedDetails", 647), ("AggregateConfiguration", 948),
    ("ReadProcessedDetails", 650), ("ReadAtTimeDetails", 653), ("HistoryData", 656), ("ModificationInfo", 11216),
    ("HistoryModifiedData", 11217), ("HistoryEventFieldList", 920), ("HistoryEvent", 659), ("WriteValue", 668),
    ("HistoryUpdateDetails", 677), ("UpdateDataDetails", 680), ("UpdateStructureDataDetails", 11295),
    ("UpdateEventDetails", 683), ("DeleteRawModifiedDetails", 686), ("DeleteAtTimeDetails", 689),
    ("DeleteEventDetails", 692), ("HistoryUpdateResult", 695), ("MonitoringFilterResult", 731),
    ("EventFilterResult", 734), ("HistoryUpdateEventResult", 929), ("CallMethodRequest", 704),
    ("CallMethodResult", 707), ("DataChangeFilter", 722), ("AggregateFilter", 728), ("AggregateFilterResult", 737),
    ("MonitoringParameters", 740), ("MonitoredItemCreateRequest", 743), ("MonitoredItemCreateResult", 746),
    ("MonitoredItemModifyRequest", 755), ("MonitoredItemModifyResult", 758), ("NotificationMessage", 803),
    ("NotificationData", 945), ("MonitoredItemNotification", 806), ("DataChangeNotification", 809),
    ("EventFieldList", 917), ("EventNotificationList", 914), ("StatusChangeNotification", 818),
    ("SubscriptionAcknowledgement", 821), ("TransferResult", 836), ("RedundantServerDataType", 853),
    ("SamplingIntervalDiagnosticsDataType", 856), ("ServerDiagnosticsSummaryDataType", 859),
    ("ServerStatusDataType", 862), ("ServiceCounterDataType", 871), ("SessionDiagnosticsDataType", 865),
    ("SessionSecurityDiagnosticsDataType", 868), ("SubscriptionDiagnosticsDataType", 874),
    ("ModelChangeStructureDataType", 877), ("SemanticChangeStructureDataType", 897), ("Range", 884),
    ("EUInformation", 887), ("Annotation", 891), ("ProgramDiagnosticDataType", 894),
    ("EndpointUrlListDataType", 11943), ("NetworkGroupDataType", 11944), ("ComplexNumberType", 12171),
    ("DoubleComplexNumberType", 12172), ("AxisInformation", 12079), ("XVType", 12080),
]

STACK_DATA_TYPES = [
    ("UserTokenPolicy", 304), ("ApplicationDescription", 308), ("BuildInfo", 338), ("SignatureData", 456),
    ("EndpointDescription", 312), ("RequestHeader", 389), ("ResponseHeader", 392),
]

# type id -> (XML encoding id, binary encoding id) where they are not +1/+2.
ENCODING_IDS = {
    "TimeZoneDataType": (8913, 8917), "EnumValueType": (7616, 8251), "ModificationInfo": (11218, 11226),
    "HistoryModifiedData": (11219, 11227), "UpdateStructureDataDetails": (11296, 11300),
    "EndpointUrlListDataType": (11949, 11957), "NetworkGroupDataType": (11950, 11958),
    "ComplexNumberType": (12173, 12181), "DoubleComplexNumberType": (12174, 12182),
    "AxisInformation": (12081, 12089), "XVType": (12082, 12090),
}

BASE_TYPES = {
    "UserIdentityToken": ["AnonymousIdentityToken", "UserNameIdentityToken", "X509IdentityToken",
                          "IssuedIdentityToken"],
    "NodeAttributes": ["ObjectAttributes", "VariableAttributes", "MethodAttributes", "ObjectTypeAttributes",
                       "VariableTypeAttributes", "ReferenceTypeAttributes", "DataTypeAttributes", "ViewAttributes"],
    "FilterOperand": ["ElementOperand", "LiteralOperand", "AttributeOperand", "SimpleAttributeOperand"],
    "MonitoringFilter": ["DataChangeFilter", "EventFilter", "AggregateFilter"],
    "MonitoringFilterResult": ["EventFilterResult", "AggregateFilterResult"],
    "HistoryReadDetails": ["ReadEventDetails", "ReadRawModifiedDetails", "ReadProcessedDetails",
                           "ReadAtTimeDetails"],
    "HistoryUpdateDetails": ["UpdateDataDetails", "UpdateStructureDataDetails", "UpdateEventDetails",
                             "DeleteRawModifiedDetails", "DeleteAtTimeDetails", "DeleteEventDetails"],
    "HistoryData": ["HistoryModifiedData"],
    "NotificationData": ["DataChangeNotification", "EventNotificationList", "StatusChangeNotification"],
}

# Services in ServiceTypeTable order: name, request type id (response: +3).
SERVICES = [
    ("TestStackEx", 414), ("FindServers", 420), ("GetEndpoints", 426), ("RegisterServer", 435),
    ("CreateSession", 459), ("ActivateSession", 465), ("CloseSession", 471), ("Cancel", 477),
    ("AddNodes", 486), ("AddReferences", 492), ("DeleteNodes", 498), ("DeleteReferences", 504),
    ("Browse", 525), ("BrowseNext", 531), ("TranslateBrowsePathsToNodeIds", 552), ("RegisterNodes", 558),
    ("UnregisterNodes", 564), ("QueryFirst", 613), ("QueryNext", 619), ("Read", 629), ("HistoryRead", 662),
    ("Write", 671), ("HistoryUpdate", 698), ("Call", 710), ("CreateMonitoredItems", 749),
    ("ModifyMonitoredItems", 761), ("SetMonitoringMode", 767), ("SetTriggering", 773),
    ("DeleteMonitoredItems", 779), ("CreateSubscription", 785), ("ModifySubscription", 791),
    ("SetPublishingMode", 797), ("Publish", 824), ("Republish", 830), ("TransferSubscriptions", 839),
    ("DeleteSubscriptions", 845),
]

STACK_MESSAGES = [("ServiceFault", 395), ("TestStackRequest", 408), ("TestStackResponse", 411)]

# Enumerations: table, name, type id, property id, values.
ENUMS = [
    ("EnumTypeTable", "IdType", 256, 7591, "Numeric 0, String 1, Guid 2, Opaque 3"),
    ("EnumTypeTable", "NodeClass", 257, 12650,
     "Unspecified 0, Object 1, Variable 2, Method 4, ObjectType 8, VariableType 16, ReferenceType 32, "
     "DataType 64, View 128"),
    ("EnumTypeTable", "SecurityTokenRequestType", 315, 7598, "Issue 0, Renew 1"),
    ("EnumTypeTable", "ComplianceLevel", 334, 7599, "Untested 0, Partial 1, SelfTested 2, Certified 3"),
    ("EnumTypeTable", "AttributeWriteMask", 347, 12652,
     "None 0, AccessLevel 1, ArrayDimensions 2, BrowseName 4, ContainsNoLoops 8, DataType 16, Description 32, "
     "DisplayName 64, EventNotifier 128, Executable 256, Historizing 512, InverseName 1024, IsAbstract 2048, "
     "MinimumSamplingInterval 4096, NodeClass 8192, NodeId 16384, Symmetric 32768, UserAccessLevel 65536, "
     "UserExecutable 131072, UserWriteMask 262144, ValueRank 524288, WriteMask 1048576, "
     "ValueForVariableType 2097152"),
    ("EnumTypeTable", "NodeAttributesMask", 348, 12651,
     "None 0, AccessLevel 1, ArrayDimensions 2, ContainsNoLoops 8, DataType 16, Description 32, DisplayName 64, "
     "EventNotifier 128, Executable 256, Historizing 512, InverseName 1024, IsAbstract 2048, "
     "MinimumSamplingInterval 4096, Symmetric 32768, UserAccessLevel 65536, UserExecutable 131072, "
     "UserWriteMask 262144, ValueRank 524288, WriteMask 1048576, Value 2097152, All 4194303, "
     "BaseNode 1335396, Object 1335524, ObjectTypeOrDataType 1337444, Variable 4026999, "
     "VariableType 3958902, Method 1466724, ReferenceType 1371236, View 1335532"),
    ("EnumTypeTable", "EnumeratedTestType", 398, 12655, "Red 1, Yellow 4, Green 5"),
    ("EnumTypeTable", "BrowseDirection", 510, 7603, "Forward 0, Inverse 1, Both 2"),
    ("EnumTypeTable", "BrowseResultMask", 517, 12656,
     "None 0, ReferenceTypeId 1, IsForward 2, NodeClass 4, BrowseName 8, DisplayName 16, TypeDefinition 32, "
     "All 63, ReferenceTypeInfo 3, TargetInfo 60"),
    ("EnumTypeTable", "FilterOperator", 576, 7605,
     "Equals 0, IsNull 1, GreaterThan 2, LessThan 3, GreaterThanOrEqual 4, LessThanOrEqual 5, Like 6, Not 7, "
     "Between 8, InList 9, And 10, Or 11, Cast 12, InView 13, OfType 14, RelatedTo 15, BitwiseAnd 16, "
     "BitwiseOr 17"),
    ("EnumTypeTable", "TimestampsToReturn", 625, 7606, "Source 0, Server 1, Both 2, Neither 3"),
    ("EnumTypeTable", "HistoryUpdateType", 11234, 12653, "Insert 1, Replace 2, Update 3, Delete 4"),
    ("EnumTypeTable", "PerformUpdateType", 11293, 12654, "Insert 1, Replace 2, Update 3, Remove 4"),
    ("EnumTypeTable", "MonitoringMode", 716, 7608, "Disabled 0, Sampling 1, Reporting 2"),
    ("EnumTypeTable", "DataChangeTrigger", 717, 7609, "Status 0, StatusValue 1, StatusValueTimestamp 2"),
    ("EnumTypeTable", "DeadbandType", 718, 7610, "None 0, Absolute 1, Percent 2"),
    ("EnumTypeTable", "RedundancySupport", 851, 7611, "None 0, Cold 1, Warm 2, Hot 3, Transparent 4"),
    ("EnumTypeTable", "ServerState", 852, 7612,
     "Running 0, Failed 1, NoConfiguration 2, Suspended 3, Shutdown 4, Test 5, CommunicationFault 6, Unknown 7"),
    ("EnumTypeTable", "ModelChangeStructureVerbMask", 11941, 12657,
     "NodeAdded 1, NodeDeleted 2, ReferenceAdded 4, ReferenceDeleted 8, DataTypeChanged 16"),
    ("EnumTypeTable", "ExceptionDeviationFormat", 890, 7614,
     "AbsoluteValue 0, PercentOfRange 1, PercentOfValue 2, PercentOfEURange 3, Unknown 4"),
    ("EnumTypeTable", "NamingRuleType", 120, 12190, "Mandatory 1, Optional 2, Constraint 3"),
    ("EnumTypeTable", "OpenFileMode", 11939, 12333, "Read 1, Write 2, EraseExisiting 4, Append 8"),
    ("EnumTypeTable", "AxisScaleEnumeration", 12077, 12078, "Linear 0, Log 1, Ln 2"),
    ("StackEnumTypeTable", "MessageSecurityMode", 302, 7595, "Invalid 0, None 1, Sign 2, SignAndEncrypt 3"),
    ("StackEnumTypeTable", "UserTokenType", 303, 7596, "Anonymous 0, UserName 1, Certificate 2, IssuedToken 3"),
    ("StackEnumTypeTable", "ApplicationType", 307, 7597, "Server 0, Client 1, ClientAndServer 2, DiscoveryServer 3"),
]

# Enumeration fields as the SDK lists them (structure.field -> enumeration);
# the dictionary must agree.
ENUM_FIELDS = {
    "SupportedProfile.ComplianceLevel": "ComplianceLevel", "AddNodesItem.NodeClass": "NodeClass",
    "AddReferencesItem.TargetNodeClass": "NodeClass", "ReferenceDescription.NodeClass": "NodeClass",
    "ScalarTestType.EnumeratedValue": "EnumeratedTestType", "RegisteredServer.ServerType": "ApplicationType",
    "ApplicationDescription.ApplicationType": "ApplicationType",
    "BrowseDescription.BrowseDirection": "BrowseDirection", "ContentFilterElement.FilterOperator": "FilterOperator",
    "ModificationInfo.UpdateType": "HistoryUpdateType",
    "UpdateDataDetails.PerformInsertReplace": "PerformUpdateType",
    "UpdateStructureDataDetails.PerformInsertReplace": "PerformUpdateType",
    "UpdateEventDetails.PerformInsertReplace": "PerformUpdateType",
    "DataChangeFilter.Trigger": "DataChangeTrigger", "MonitoredItemCreateRequest.MonitoringMode": "MonitoringMode",
    "RedundantServerDataType.ServerState": "ServerState", "ServerStatusDataType.State": "ServerState",
    "SessionSecurityDiagnosticsDataType.SecurityMode": "MessageSecurityMode",
    "EndpointDescription.SecurityMode": "MessageSecurityMode",
    "AxisInformation.AxisScaleType": "AxisScaleEnumeration", "UserTokenPolicy.TokenType": "UserTokenType",
    "ArrayTestType.EnumeratedValues": "EnumeratedTestType",
    "ReadRequest.TimestampsToReturn": "TimestampsToReturn",
    "HistoryReadRequest.TimestampsToReturn": "TimestampsToReturn",
    "CreateMonitoredItemsRequest.TimestampsToReturn": "TimestampsToReturn",
    "ModifyMonitoredItemsRequest.TimestampsToReturn": "TimestampsToReturn",
    "SetMonitoringModeRequest.MonitoringMode": "MonitoringMode",
}

# Scalar StatusCode fields: written with the StatusCode operation, except
# these two, written as UInt32. Every one is read as UInt32.
STATUS_AS_UINT32 = {"ScalarTestType.StatusCode", "StatusChangeNotification.Status"}
STATUS_AS_STATUS = {
    "StatusResult.StatusCode", "AddNodesResult.StatusCode", "BrowseResult.StatusCode",
    "BrowsePathResult.StatusCode", "ContentFilterElementResult.StatusCode", "ParsingResult.StatusCode",
    "HistoryReadResult.StatusCode", "HistoryUpdateResult.StatusCode", "HistoryUpdateEventResult.StatusCode",
    "CallMethodResult.StatusCode", "MonitoredItemCreateResult.StatusCode", "MonitoredItemModifyResult.StatusCode",
    "TransferResult.StatusCode", "ResponseHeader.ServiceResult",
}

# Fields whose body is an extension object, as the SDK lists them.
EXTENSION_OBJECT_FIELDS = {
    "AddNodesItem.NodeAttributes", "ScalarTestType.ExtensionObject", "ArrayTestType.ExtensionObjects",
    "ContentFilterElement.FilterOperands", "HistoryReadResult.HistoryData", "MonitoringParameters.Filter",
    "MonitoredItemCreateResult.FilterResult", "MonitoredItemModifyResult.FilterResult",
    "NotificationMessage.NotificationData", "RequestHeader.AdditionalHeader", "ResponseHeader.AdditionalHeader",
    "ActivateSessionRequest.UserIdentityToken", "HistoryReadRequest.HistoryReadDetails",
    "HistoryUpdateRequest.HistoryUpdateDetails",
}

# Defaults other than zero or empty.
DEFAULTS = {
    "ScalarTestType.EnumeratedValue": 1, "ModificationInfo.UpdateType": 1,
    "UpdateDataDetails.PerformInsertReplace": 1, "UpdateStructureDataDetails.PerformInsertReplace": 1,
    "UpdateEventDetails.PerformInsertReplace": 1,
}

# Classes whose default constructor takes the process's local time zone.
LOCAL_TIME_ZONE = {"TimeZoneDataType"}

# Classes that carry virtual operations beyond the four of IEncodeable. The
# operations belong to the subsystems that evaluate filters and build nodes;
# each entry lists the header lines (includes, declarations) to add to the
# class after the encodeable operations. Empty until those subsystems fill
# them in.
EXTENSIONS = {name: {"includes": [], "declarations": []} for name in [
    "ContentFilterElement", "FilterOperand", "ElementOperand", "LiteralOperand", "AttributeOperand",
    "SimpleAttributeOperand", "MonitoringFilter", "DataChangeFilter", "EventFilter", "AggregateFilter",
    "AddNodesItem",
]}

# The content-filter evaluation (uasdk/filter). Its operations are
# plain member functions whose bodies live in the filter library: the
# classes' vtables stay in the encoding library, which never links it.
# CFilterOperand::Evaluate dispatches to the operand's own class, so every
# operand answers alike through a pointer to the base.
def filter_operation(result, name):
    """The declaration lines of one operation with the evaluation arguments."""
    head = f"{result} {name}(const FilterElements& elements, uint32_t elementIndex,"
    return [head, " " * (len(result) + len(name) + 2) + "const FilterContext& context, const FilterEvent& event) const;"]


FILTER_INCLUDES = ["uasdk/encoding/FilterEvaluationTypes.h"]
EXTENSIONS["ContentFilterElement"] = {"includes": FILTER_INCLUDES, "declarations": [
    "// The element's result as a value: what an element operand that refers",
    "// to it gives.",
    *filter_operation("CVariant", "EvaluateAsValue"),
    "// One operation per FilterOperator 0 to 11; a wrong number of operands",
    "// gives false (Not: the Boolean false) without evaluating any.",
] + [line for op in ["Equals", "IsNull", "GreaterThan", "LessThan", "GreaterThanOrEqual", "LessThanOrEqual", "Like"]
        for line in filter_operation("bool", "Evaluate" + op)] + [
    *filter_operation("CVariant", "EvaluateNot"),
] + [line for op in ["Between", "InList", "And", "Or"] for line in filter_operation("bool", "Evaluate" + op)] + [
    "// BadFilterOperatorUnsupported; the dispatches never call them.",
] + [line for op in ["Cast", "BitwiseAnd", "BitwiseOr"] for line in filter_operation("bool", "Evaluate" + op)] + [
    "// BadFilterOperatorUnsupported.",
    *filter_operation("bool", "EvaluateInView"),
    *filter_operation("bool", "EvaluateOfType"),
    "// True; evaluates nothing.",
    *filter_operation("bool", "EvaluateRelatedTo"),
    "// The decoded filter operand of FilterOperands[index]; null when the slot",
    "// does not exist, is empty or holds another structure; \"Invalid type\"",
    "// when its body is not decoded. The element keeps owning it.",
    "CFilterOperand* GetOperand(uint32_t index) const;",
    "// The element's truth, as the root of a where clause.",
    *filter_operation("bool", "Evaluate"),
]}
EXTENSIONS["FilterOperand"] = {"includes": FILTER_INCLUDES, "declarations": [
    "// The operand's value, computed by the operand's own class (the base",
    "// itself gives the empty value).",
    *filter_operation("CVariant", "Evaluate"),
]}
for _name, _comment in [
        ("ElementOperand", "The value of elements[Index]; empty when Index is past the end."),
        ("LiteralOperand", "A copy of Value."),
        ("SimpleAttributeOperand", "The event's field that this operand names; empty when it has none."),
        ("AttributeOperand", "The empty value: events have no attributes to read."),
]:
    EXTENSIONS[_name] = {"includes": FILTER_INCLUDES, "declarations": [
        f"// {_comment}",
        *filter_operation("CVariant", "Evaluate"),
    ]}
EXTENSIONS["ContentFilter"] = {"includes": FILTER_INCLUDES, "declarations": [
    "// True for no elements, else the truth of element 0. Failures of the",
    "// elements leave as exceptions.",
    "bool Evaluate(const FilterContext& context, const FilterEvent& event) const;",
]}
EXTENSIONS["EventFilter"] = {"includes": FILTER_INCLUDES, "declarations": [
    "// Evaluate of the where clause; false on any status-code exception.",
    "bool EvaluateWhereClause(const FilterContext& context, const FilterEvent& event) const;",
    "// True when the event passes (always, with skipWhereClause); then",
    "// fields.EventFields holds one value per select clause, in order.",
    "bool Evaluate(const FilterContext& context, const FilterEvent& event, CEventFieldList& fields,",
    "              bool skipWhereClause) const;",
]}

# The checks a server runs on a filter before it accepts it: per element and
# per operand, the findings as status codes in the result structures. Plain
# members as well, defined in the filter library beside the evaluation.
def validate_operation(result, leading=""):
    """The declaration lines of one check: its own leading arguments, then the
    node management, the result structure and the diagnostics flag."""
    indent = " " * len("bool Validate(")
    lines = [f"bool Validate({leading}"] if leading else []
    tail = f"const std::shared_ptr<INodeMgt>& nodeMgt, {result}& result, bool withDiagnostics) const;"
    if lines:
        lines.append(indent + tail)
    else:
        lines = ["bool Validate(" + tail]
    return lines


OPERAND_VALIDATE = validate_operation("CContentFilterElementResult",
                                      "const FilterElements& elements, uint32_t elementIndex, uint32_t operandIndex,")
for _name, _comment in [
        ("FilterOperand", ["The check of the operand's own class; BadFilterOperatorUnsupported as an",
                           "exception for an operand of no known kind."]),
        ("ElementOperand", ["Accepted only under And and Or, with an Index inside the elements."]),
        ("LiteralOperand", ["Accepted by the comparison operators, IsNull, Not and OfType (a type",
                            "node's NodeId) with their number of operands."]),
        ("SimpleAttributeOperand", ["Accepted by the comparisons, IsNull, And and Or when it resolves from",
                                    "its type definition."]),
        ("AttributeOperand", ["Never accepted; the status stays as it is."]),
]:
    EXTENSIONS[_name]["declarations"] += [
        "// True when the operand is acceptable at operandIndex of",
        "// elements[elementIndex]; a finding goes into result. At operand index 0",
        "// the operand decides which of the element's further operands are checked.",
        *[f"// {line}" for line in _comment],
        *OPERAND_VALIDATE,
    ]
EXTENSIONS["ContentFilterElement"]["declarations"] += [
    "// The operator and the number of operands, then operand 0's check; the",
    "// findings go into result.",
    *validate_operation("CContentFilterElementResult", "const FilterElements& elements, uint32_t elementIndex,"),
    "// The NodeId literal of an OfType element with one literal operand;",
    "// BadFilterOperandInvalid for any other element, \"Invalid type\" when the",
    "// literal holds no scalar NodeId.",
    "CNodeId GetOfTypeNodeId() const;",
]
EXTENSIONS["ContentFilter"]["declarations"] += [
    "// Each element in order until the first that fails; no elements are valid",
    "// and leave result untouched.",
    *validate_operation("CContentFilterResult"),
    "// The event type of the filter's one OfType element; null for none or",
    "// more than one.",
    "CNodeId GetEventType() const;",
]
EXTENSIONS["EventFilter"]["declarations"] += [
    "// Every select clause, then the where clause; invalid without a select",
    "// clause that resolves.",
    *validate_operation("CEventFilterResult"),
]


# The test structures, the TestStack messages and HistoryUpdateEventResult,
# which later dictionaries dropped: (field name, type, is array).
SCALAR_KINDS = ["Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Float",
                "Double", "String", "DateTime", "Guid", "ByteString", "XmlElement", "NodeId", "ExpandedNodeId",
                "StatusCode", "DiagnosticInfo", "QualifiedName", "LocalizedText", "ExtensionObject", "DataValue"]
ARRAY_KINDS = ["Boolean", "SByte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Float", "Double",
               "String", "DateTime", "Guid", "ByteString", "XmlElement", "NodeId", "ExpandedNodeId", "StatusCode",
               "DiagnosticInfo", "QualifiedName", "LocalizedText", "ExtensionObject", "DataValue", "Variant"]
SUPPLEMENT = {
    "ScalarTestType": [(k, k, False) for k in SCALAR_KINDS] + [("EnumeratedValue", "EnumeratedTestType", False)],
    "ArrayTestType": [(k + "s", k, True) for k in ARRAY_KINDS] + [("EnumeratedValues", "EnumeratedTestType", True)],
    "CompositeTestType": [("Field1", "ScalarTestType", False), ("Field2", "ArrayTestType", False)],
    "TestStackRequest": [("RequestHeader", "RequestHeader", False), ("TestId", "UInt32", False),
                         ("Iteration", "Int32", False), ("Input", "Variant", False)],
    "TestStackResponse": [("ResponseHeader", "ResponseHeader", False), ("Output", "Variant", False)],
    "TestStackExRequest": [("RequestHeader", "RequestHeader", False), ("TestId", "UInt32", False),
                           ("Iteration", "Int32", False), ("Input", "CompositeTestType", False)],
    "TestStackExResponse": [("ResponseHeader", "ResponseHeader", False), ("Output", "CompositeTestType", False)],
    # The 1.02 result of an event history update, dropped later.
    "HistoryUpdateEventResult": [("StatusCode", "StatusCode", False),
                                 ("EventFilterResult", "EventFilterResult", False)],
}

BUILT_INS = {"Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Float",
             "Double", "String", "DateTime", "Guid", "ByteString", "XmlElement", "NodeId", "ExpandedNodeId",
             "StatusCode", "QualifiedName", "LocalizedText", "ExtensionObject", "DataValue", "Variant",
             "DiagnosticInfo"}
# Dictionary spellings of built-in types.
ALIASES = {"CharArray": "String"}

NS = {"opc": "http://opcfoundation.org/BinarySchema/"}


def read_dictionary(path):
    root = ET.parse(path).getroot()
    structures = {}
    for node in root.findall("opc:StructuredType", NS):
        fields = []
        lengths = {f.get("LengthField") for f in node.findall("opc:Field", NS) if f.get("LengthField")}
        for f in node.findall("opc:Field", NS):
            if f.get("Name") in lengths:
                continue
            type_name = f.get("TypeName").split(":", 1)[1]
            fields.append((f.get("Name"), ALIASES.get(type_name, type_name), f.get("LengthField") is not None))
        structures[node.get("Name")] = fields
    enums = {node.get("Name") for node in root.findall("opc:EnumeratedType", NS)}
    return structures, enums


def parse_values(text):
    values = []
    for item in text.split(","):
        name, value = item.split()
        values.append([name, int(value)])
    return values


def build(bsd_path):
    dictionary, dictionary_enums = read_dictionary(bsd_path)
    enum_names = {e[1] for e in ENUMS}
    struct_names = {n for n, _ in DATA_TYPES + STACK_DATA_TYPES}
    base_of = {d: b for b, ds in BASE_TYPES.items() for d in ds}
    problems = []
    seen_enum_fields, seen_status, seen_ext = set(), set(), set()

    def fields_of(name, own_only):
        raw = SUPPLEMENT.get(name) or dictionary.get(name)
        if raw is None:
            problems.append(f"{name}: not in the dictionary")
            return []
        if own_only and name in base_of:
            base_fields = [f[0] for f in (SUPPLEMENT.get(base_of[name]) or dictionary[base_of[name]])]
            if [f[0] for f in raw[:len(base_fields)]] != base_fields:
                problems.append(f"{name}: does not start with the fields of {base_of[name]}")
            raw = raw[len(base_fields):]
        out = []
        for field_name, type_name, is_array in raw:
            key = f"{name}.{field_name}"
            field = {"name": field_name, "type": type_name, "array": is_array}
            if type_name in BUILT_INS:
                field["kind"] = "builtin"
            elif type_name in enum_names:
                field["kind"] = "enum"
            elif type_name in struct_names:
                field["kind"] = "structure"
            elif type_name in dictionary_enums:
                problems.append(f"{key}: enumeration {type_name} has no record")
                continue
            else:
                problems.append(f"{key}: type {type_name} has no class")
                continue
            if field["kind"] == "enum":
                seen_enum_fields.add(key)
                if ENUM_FIELDS.get(key) != type_name:
                    problems.append(f"{key}: enumeration {type_name} not listed")
            elif key in ENUM_FIELDS:
                problems.append(f"{key}: listed as enumeration but is {type_name}")
            if type_name == "StatusCode" and not is_array:
                seen_status.add(key)
                if key in STATUS_AS_STATUS:
                    field["write"] = "StatusCode"
                elif key in STATUS_AS_UINT32:
                    field["write"] = "UInt32"
                else:
                    problems.append(f"{key}: StatusCode field without a write rule")
            if type_name == "ExtensionObject":
                seen_ext.add(key)
                if key not in EXTENSION_OBJECT_FIELDS:
                    problems.append(f"{key}: extension object not listed")
            if key in DEFAULTS:
                field["default"] = DEFAULTS[key]
            out.append(field)
        return out

    def record(name, type_id, table, ids=None):
        xml_id, binary_id = ids or ENCODING_IDS.get(name, (type_id + 1, type_id + 2))
        entry = {"name": name, "table": table, "typeId": type_id, "xmlEncodingId": xml_id,
                 "binaryEncodingId": binary_id, "base": base_of.get(name), "fields": fields_of(name, True)}
        if name in LOCAL_TIME_ZONE:
            entry["localTimeZone"] = True
        if name in EXTENSIONS:
            entry["extension"] = EXTENSIONS[name]
        return entry

    structures = [record(n, i, "DataTypeTable") for n, i in DATA_TYPES]
    structures += [record(n, i, "StackDataTypeTable") for n, i in STACK_DATA_TYPES]
    messages = []
    for service, request_id in SERVICES:
        messages.append(record(service + "Request", request_id, "ServiceTypeTable"))
        messages.append(record(service + "Response", request_id + 3, "ServiceTypeTable"))
    messages += [record(n, i, "StackMessageTypeTable") for n, i in STACK_MESSAGES]
    for m in messages:
        header = "RequestHeader" if m["name"].endswith("Request") else "ResponseHeader"
        if not m["fields"] or m["fields"][0]["type"] != header:
            problems.append(f"{m['name']}: does not start with {header}")

    for key in set(ENUM_FIELDS) - seen_enum_fields:
        problems.append(f"{key}: listed enumeration field not found")
    for key in (STATUS_AS_STATUS | STATUS_AS_UINT32) - seen_status:
        problems.append(f"{key}: listed StatusCode field not found")
    for key in EXTENSION_OBJECT_FIELDS - seen_ext:
        problems.append(f"{key}: listed extension object field not found")
    for key in DEFAULTS:
        if key not in seen_enum_fields:
            problems.append(f"{key}: default for an unknown field")

    enums = [{"name": n, "table": t, "typeId": i, "propertyId": p, "values": parse_values(v)}
             for t, n, i, p, v in ENUMS]
    for e in enums:
        if e["name"] not in dictionary_enums and e["name"] != "EnumeratedTestType":
            problems.append(f"enumeration {e['name']}: not in the dictionary")

    if problems:
        sys.exit("refresh_table: " + "\n  ".join(["the dictionary and the lists disagree:"] + problems))
    return {"enumerations": enums, "structures": structures, "messages": messages}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bsd", default=default_bsd())
    parser.add_argument("--out", default=os.path.join(HERE, "types.json"))
    args = parser.parse_args()
    table = build(args.bsd)
    with open(args.out, "w", encoding="utf-8") as out:
        json.dump(table, out, indent=1)
        out.write("\n")
    print(f"{args.out}: {len(table['structures'])} structures, {len(table['messages'])} messages, "
          f"{len(table['enumerations'])} enumerations")


if __name__ == "__main__":
    main()
