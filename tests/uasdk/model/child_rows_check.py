#!/usr/bin/env python3
"""The children "SecondsTillShutdown" to "ZAxisDefinition" of the base-model
types, row by row, against the model's data table (tools/gen_model): for each
owner class, the member file that declares the child for it (its own, or a
base class's for an owner that inherits the creator) must give the child
with these values. A child whose flag is 0 is Optional and made by a
conditional creator; every other is Mandatory.

    child_rows_check.py [--root DIR]   exit 1 with one line per difference
    child_rows_check.py --self-test    also make sure altered rows are caught
"""

import argparse
import copy
import json
import os
import sys

# Variables: browse name, owner type classes, reference, type definition,
# creation, value class (the Windows spelling of the value type), DataType,
# ValueRank, requested NodeId (None: none), flag, description.
VARIABLES = [
    ("SecondsTillShutdown", ["CServerStatusType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<unsigned long>", 7, -1, 2992, 1,
     "A description for the SecondsTillShutdown Variable."),
    ("SecurityMode", ["CSessionSecurityDiagnosticsType"], "HasComponent", 63, "dataVariable", "CEnumVariable", 302, -1, None, 1,
     "A description for the SecurityMode Variable."),
    ("SecurityPolicyUri", ["CSessionSecurityDiagnosticsType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<wstring>", 12, -1, None, 1,
     "A description for the SecurityPolicyUri Variable."),
    ("SecurityRejectedRequestsCount", ["CServerDiagnosticsSummaryType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<unsigned long>", 7, -1, 2287, 1,
     "A description for the SecurityRejectedRequestsCount Variable."),
    ("SecurityRejectedSessionCount", ["CServerDiagnosticsSummaryType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<unsigned long>", 7, -1, 2279, 1,
     "A description for the SecurityRejectedSessionCount Variable."),
    ("ServerArray", ["CServerType"], "HasProperty", 68, "property", "CArrayVariable<wstring>", 12, 1, 2254, 1,
     "The list of server URIs used by the server."),
    ("ServerDiagnosticsSummary", ["CServerDiagnosticsType"], "HasComponent", 2150, "typed:ServerDiagnosticsSummaryType", None, 859, -1, 2275, 1,
     "A summary of server level diagnostics."),
    ("ServerNetworkGroups", ["CNonTransparentNetworkRedundancyType"], "HasProperty", 68, "property", "CEncodeableArrayVariable<CNetworkGroupDataType>", 11944, 1, None, 1,
     "A description for the ServerNetworkGroups Property."),
    ("ServerProfileArray", ["CServerCapabilitiesType"], "HasProperty", 68, "property", "CArrayVariable<wstring>", 12, 1, 2269, 1,
     "A list of profiles supported by the server."),
    ("ServerStatus", ["CServerType"], "HasComponent", 2138, "typed:ServerStatusType", None, 862, -1, 2256, 1,
     "The current status of the server."),
    ("ServerUri", ["CSessionDiagnosticsVariableType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<wstring>", 12, -1, None, 1,
     "A description for the ServerUri Variable."),
    ("ServerUriArray", ["CNonTransparentRedundancyType", "CNonTransparentNetworkRedundancyType"], "HasProperty", 68, "property", "CArrayVariable<wstring>", 12, 1, None, 1,
     "A list of servers in the same redundant set."),
    ("ServerViewCount", ["CServerDiagnosticsSummaryType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<unsigned long>", 7, -1, 2276, 1,
     "A description for the ServerViewCount Variable."),
    ("ServiceLevel", ["CServerType"], "HasProperty", 68, "property", "CSimpleVariable<unsigned char>", 3, -1, 2267, 1,
     "A value indicating the level of service the server can provide. 255 indicates the best."),
    ("SessionAbortCount", ["CServerDiagnosticsSummaryType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<unsigned long>", 7, -1, 2282, 1,
     "A description for the SessionAbortCount Variable."),
    ("SessionDiagnostics", ["CSessionDiagnosticsObjectType"], "HasComponent", 2197, "typed:SessionDiagnosticsVariableType", None, 865, -1, None, 1,
     "Diagnostics information for an active session."),
    ("SessionDiagnosticsArray", ["CSessionsDiagnosticsSummaryType"], "HasComponent", 2196, "typed:SessionDiagnosticsArrayType", None, 865, 1, 3707, 1,
     "A list of diagnostics for each active session."),
    ("SessionId", ["CSessionDiagnosticsVariableType", "CSessionSecurityDiagnosticsType", "CSubscriptionDiagnosticsType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<CNodeId>", 17, -1, None, 1,
     "A description for the SessionId Variable."),
    ("SessionName", ["CSessionDiagnosticsVariableType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<wstring>", 12, -1, None, 1,
     "A description for the SessionName Variable."),
    ("SessionSecurityDiagnostics", ["CSessionDiagnosticsObjectType"], "HasComponent", 2244, "typed:SessionSecurityDiagnosticsType", None, 868, -1, None, 1,
     "Security related diagnostics information for an active session."),
    ("SessionSecurityDiagnosticsArray", ["CSessionsDiagnosticsSummaryType"], "HasComponent", 2243, "typed:SessionSecurityDiagnosticsArrayType", None, 868, 1, 3708, 1,
     "A list of security related diagnostics for each active session."),
    ("SessionTimeoutCount", ["CServerDiagnosticsSummaryType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<unsigned long>", 7, -1, 2281, 1,
     "A description for the SessionTimeoutCount Variable."),
    ("SetMonitoringModeCount", ["CSessionDiagnosticsVariableType"], "HasComponent", 63, "dataVariable", "CEncodeableVariable<CServiceCounterDataType>", 871, -1, None, 1,
     "A description for the SetMonitoringModeCount Variable."),
    ("SetPublishingModeCount", ["CSessionDiagnosticsVariableType"], "HasComponent", 63, "dataVariable", "CEncodeableVariable<CServiceCounterDataType>", 871, -1, None, 1,
     "A description for the SetPublishingModeCount Variable."),
    ("SetTriggeringCount", ["CSessionDiagnosticsVariableType"], "HasComponent", 63, "dataVariable", "CEncodeableVariable<CServiceCounterDataType>", 871, -1, None, 1,
     "A description for the SetTriggeringCount Variable."),
    ("ShutdownReason", ["CServerStatusType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<CLocalizedText>", 21, -1, 2993, 1,
     "A description for the ShutdownReason Variable."),
    ("Size", ["CFileType", "CAddressSpaceFileType"], "HasProperty", 68, "property", "CSimpleVariable<unsigned __int64>", 9, -1, 11717, 1,
     "The size of the file in bytes."),
    ("SoftwareCertificates", ["CServerCapabilitiesType"], "HasProperty", 68, "property", "CEncodeableArrayVariable<CSignedSoftwareCertificate>", 344, 1, 3704, 1,
     "The software certificates owned by the server."),
    ("SoftwareVersion", ["CBuildInfoVarType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<wstring>", 12, -1, 2264, 1,
     "A description for the SoftwareVersion Variable."),
    ("StartOfArchive", ["CHistoricalDataConfigurationType"], "HasProperty", 68, "property", "CSimpleVariable<DateTime>", 294, -1, None, 0,
     "A description for the StartOfArchive Property."),
    ("StartOfOnlineArchive", ["CHistoricalDataConfigurationType"], "HasProperty", 68, "property", "CSimpleVariable<DateTime>", 294, -1, None, 0,
     "A description for the StartOfOnlineArchive Property."),
    ("StartTime", ["CServerStatusType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<DateTime>", 294, -1, 2257, 1,
     "A description for the StartTime Variable."),
    ("State", ["CServerStatusType"], "HasComponent", 63, "dataVariable", "CEnumVariable", 852, -1, 2259, 1,
     "A description for the State Variable."),
    ("StateNumber", ["CStateType", "CInitialStateType"], "HasProperty", 68, "property", "CSimpleVariable<unsigned long>", 7, -1, None, 1,
     "A description for the StateNumber Property."),
    # Held as an Int32 array, as its DataType and rank say (not a one-value enumeration).
    ("StaticNodeIdIdentifierTypes", ["CNamespaceMetadataType"], "HasProperty", 68, "property", "CArrayVariable<long>", 256, 1, None, 1,
     "A list of IdTypes for nodes which are the same in every server that exposes them."),
    ("StaticNumericNodeIdRange", ["CNamespaceMetadataType"], "HasProperty", 68, "property", "CArrayVariable<wstring>", 291, 1, None, 1,
     "A list of ranges for numeric node ids which are the same in every server that exposes them."),
    ("StaticStringNodeIdPattern", ["CNamespaceMetadataType"], "HasProperty", 68, "property", "CArrayVariable<wstring>", 12, 1, None, 1,
     "A regular expression which matches string node ids are the same in every server that exposes them."),
    ("Stepped", ["CHistoricalDataConfigurationType"], "HasProperty", 68, "property", "CSimpleVariable<bool>", 1, -1, None, 1,
     "A description for the Stepped Property."),
    ("SubscriptionDiagnosticsArray", ["CServerDiagnosticsType"], "HasComponent", 2171, "typed:SubscriptionDiagnosticsArrayType", None, 874, 1, 2290, 1,
     "A list of diagnostics for each active subscription."),
    ("SubscriptionDiagnosticsArray", ["CSessionDiagnosticsObjectType"], "HasComponent", 2171, "typed:SubscriptionDiagnosticsArrayType", None, 874, 1, None, 1,
     "A list of diagnostics for each subscription owned by the session."),
    ("SubscriptionId", ["CSubscriptionDiagnosticsType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<unsigned long>", 7, -1, None, 1,
     "A description for the SubscriptionId Variable."),
    ("Title", ["CArrayItemType", "CYArrayItemType", "CXYArrayItemType", "CImageItemType", "CCubeItemType", "CNDimensionArrayItemType"], "HasProperty", 68, "property", "CSimpleVariable<CLocalizedText>", 21, -1, None, 1,
     "A description for the Title Property."),
    ("TotalRequestCount", ["CSessionDiagnosticsVariableType"], "HasComponent", 63, "dataVariable", "CEncodeableVariable<CServiceCounterDataType>", 871, -1, None, 1,
     "A description for the TotalRequestCount Variable."),
    ("TransferRequestCount", ["CSubscriptionDiagnosticsType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<unsigned long>", 7, -1, None, 1,
     "A description for the TransferRequestCount Variable."),
    ("TransferSubscriptionsCount", ["CSessionDiagnosticsVariableType"], "HasComponent", 63, "dataVariable", "CEncodeableVariable<CServiceCounterDataType>", 871, -1, None, 1,
     "A description for the TransferSubscriptionsCount Variable."),
    ("TransferredToAltClientCount", ["CSubscriptionDiagnosticsType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<unsigned long>", 7, -1, None, 1,
     "A description for the TransferredToAltClientCount Variable."),
    ("TransferredToSameClientCount", ["CSubscriptionDiagnosticsType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<unsigned long>", 7, -1, None, 1,
     "A description for the TransferredToSameClientCount Variable."),
    ("TransitionNumber", ["CTransitionType"], "HasProperty", 68, "property", "CSimpleVariable<unsigned long>", 7, -1, None, 1,
     "A description for the TransitionNumber Property."),
    ("TransitionTime", ["CTransitionVariableType", "CFiniteTransitionVariableType"], "HasProperty", 68, "property", "CSimpleVariable<DateTime>", 294, -1, None, 0,
     "A description for the TransitionTime Property."),
    ("TransitionTime", ["CTwoStateVariableType"], "HasProperty", 68, "property", "CSimpleVariable<DateTime>", 294, -1, None, 0,
     "A description for the TransitionTime Property."),
    ("TranslateBrowsePathsToNodeIdsCount", ["CSessionDiagnosticsVariableType"], "HasComponent", 63, "dataVariable", "CEncodeableVariable<CServiceCounterDataType>", 871, -1, None, 1,
     "A description for the TranslateBrowsePathsToNodeIdsCount Variable."),
    ("TransportProtocol", ["CSessionSecurityDiagnosticsType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<wstring>", 12, -1, None, 1,
     "A description for the TransportProtocol Variable."),
    ("TreatUncertainAsBad", ["CAggregateConfigurationType"], "HasProperty", 68, "property", "CSimpleVariable<bool>", 1, -1, None, 1,
     "A description for the TreatUncertainAsBad Property."),
    ("TrueState", ["CTwoStateDiscreteType"], "HasProperty", 68, "property", "CSimpleVariable<CLocalizedText>", 21, -1, None, 1,
     "A description for the TrueState Property."),
    ("TrueState", ["CTwoStateVariableType"], "HasProperty", 68, "property", "CSimpleVariable<CLocalizedText>", 21, -1, None, 0,
     "A description for the TrueState Property."),
    ("UnacknowledgedMessageCount", ["CSubscriptionDiagnosticsType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<unsigned long>", 7, -1, None, 1,
     "A description for the UnacknowledgedMessageCount Variable."),
    ("UnauthorizedRequestCount", ["CSessionDiagnosticsVariableType"], "HasComponent", 63, "dataVariable", "CSimpleVariable<unsigned long>", 7, -1, None, 1,
     "A description for the UnauthorizedRequestCount Variable."),
    ("UnregisterNodesCount", ["CSessionDiagnosticsVariableType"], "HasComponent", 63, "dataVariable", "CEncodeableVariable<CServiceCounterDataType>", 871, -1, None, 1,
     "A description for the UnregisterNodesCount Variable."),
    ("UnshelveTime", ["CShelvedStateMachineType"], "HasProperty", 68, "property", "CSimpleVariable<double>", 290, -1, None, 1,
     "A description for the UnshelveTime Property."),
    ("UpdateDataCapability", ["CHistoryServerCapabilitiesType"], "HasProperty", 68, "property", "CSimpleVariable<bool>", 1, -1, None, 1,
     "A description for the UpdateDataCapability Property."),
    ("UpdateEventCapability", ["CHistoryServerCapabilitiesType"], "HasProperty", 68, "property", "CSimpleVariable<bool>", 1, -1, None, 1,
     "A description for the UpdateEventCapability Property."),
    ("UseSlopedExtrapolation", ["CAggregateConfigurationType"], "HasProperty", 68, "property", "CSimpleVariable<bool>", 1, -1, None, 1,
     "A description for the UseSlopedExtrapolation Property."),
    ("UserWriteable", ["CFileType", "CAddressSpaceFileType"], "HasProperty", 68, "property", "CSimpleVariable<bool>", 1, -1, 11719, 1,
     "Whether the file is writeable by the current user."),
    ("ValueAsText", ["CMultiStateValueDiscreteType"], "HasProperty", 68, "property", "CSimpleVariable<CLocalizedText>", 21, -1, None, 1,
     "A description for the ValueAsText Property."),
    ("ValuePrecision", ["CDataItemType", "CAnalogItemType", "CDiscreteItemType", "CTwoStateDiscreteType", "CMultiStateDiscreteType", "CMultiStateValueDiscreteType", "CArrayItemType", "CYArrayItemType", "CXYArrayItemType", "CImageItemType", "CCubeItemType", "CNDimensionArrayItemType"], "HasProperty", 68, "property", "CSimpleVariable<double>", 11, -1, None, 0,
     "The maximum precision that the server can maintain for the item based on restrictions in the target environment."),
    ("WriteCount", ["CSessionDiagnosticsVariableType"], "HasComponent", 63, "dataVariable", "CEncodeableVariable<CServiceCounterDataType>", 871, -1, None, 1,
     "A description for the WriteCount Variable."),
    ("Writeable", ["CFileType", "CAddressSpaceFileType"], "HasProperty", 68, "property", "CSimpleVariable<bool>", 1, -1, 11718, 1,
     "Whether the file is writeable."),
    ("XAxisDefinition", ["CYArrayItemType", "CXYArrayItemType", "CImageItemType", "CCubeItemType"], "HasProperty", 68, "property", "CEncodeableVariable<CAxisInformation>", 12079, -1, None, 1,
     "A description for the XAxisDefinition Property."),
    ("YAxisDefinition", ["CImageItemType", "CCubeItemType"], "HasProperty", 68, "property", "CEncodeableVariable<CAxisInformation>", 12079, -1, None, 1,
     "A description for the YAxisDefinition Property."),
    ("ZAxisDefinition", ["CCubeItemType"], "HasProperty", 68, "property", "CEncodeableVariable<CAxisInformation>", 12079, -1, None, 1,
     "A description for the ZAxisDefinition Property."),
]

# Objects: browse name, owner type classes, type definition, creation,
# requested NodeId, flag, description.
OBJECTS = [
    ("ServerCapabilities", ["CServerType"], 2013, "typed:ServerCapabilitiesType", 2268, 1,
     "Describes capabilities supported by the server."),
    ("ServerDiagnostics", ["CServerType"], 2020, "typed:ServerDiagnosticsType", 2274, 1,
     "Reports diagnostics about the server."),
    ("ServerRedundancy", ["CServerType"], 2034, "typed:ServerRedundancyType", 2296, 1,
     "Describes the redundancy capabilities of the server."),
    ("SessionsDiagnosticsSummary", ["CServerDiagnosticsType"], 2026, "typed:SessionsDiagnosticsSummaryType", 3706, 1,
     "A summary of session level diagnostics."),
    ("VendorServerInfo", ["CServerType"], 2033, "typed:VendorServerInfoType", 2295, 1,
     "Server information provided by the vendor."),
]

# Methods: browse name, owner type classes, requested NodeId, flag,
# description; the input arguments of those with a list below.
METHODS = [
    ("SetPosition", ["CFileType", "CAddressSpaceFileType"], 11734, 1,
     "A description for the SetPosition Method."),
    ("Start", ["CProgramStateMachineType"], None, 1,
     "Causes the Program to transition from the Ready state to the Running state."),
    ("Suspend", ["CProgramStateMachineType"], None, 1,
     "Causes the Program to transition from the Running state to the Suspended state."),
    ("TimedShelve", ["CShelvedStateMachineType"], None, 1,
     "A description for the TimedShelve Method."),
    ("Unlock", ["CLockType"], None, 1,
     "A description for the Unlock Method."),
    ("Unshelve", ["CShelvedStateMachineType"], None, 1,
     "A description for the Unshelve Method."),
    ("Write", ["CFileType", "CAddressSpaceFileType"], 11729, 1,
     "A description for the Write Method."),
]

# Method: (name, DataType, description) per input argument; none has outputs.
ARGUMENTS = {
    "SetPosition": [("FileHandle", 7, "A description for the FileHandle inputargument."),
                    ("Position", 9, "A description for the Position inputargument.")],
    "Write": [("FileHandle", 7, "A description for the FileHandle inputargument."),
              ("Data", 15, "A description for the Data inputargument.")],
    "TimedShelve": [("ShelvingTime", 290,
                     "If not 0, this parameter specifies a fixed time for which the Alarm is to be shelved.")],
}

# The data's spelling of value types, in the table's.
SPELLINGS = {"std::wstring": "wstring", "unsigned long long": "unsigned __int64"}


def load(root):
    table = os.path.join(root, "tools", "gen_model")
    with open(os.path.join(table, "registry.json"), encoding="utf-8") as source:
        registry = json.load(source)
    members = {}
    for c in registry["classes"]:
        if c["memberFile"]:
            with open(os.path.join(table, c["memberFile"]), encoding="utf-8") as source:
                members[c["typeClass"]] = json.load(source)
    return registry, members


def declared_child(registry, members, owner, name):
    """The row of the child in the owner's member file or, for an inherited
    creator, in the nearest base class's; None when no class of the chain has it."""
    by_class = {c["typeClass"]: c for c in registry["classes"]}
    by_name = {c["browseName"]: c for c in registry["classes"]}
    c = by_class.get(owner)
    while c is not None and c["typeClass"] in members:
        for x in members[c["typeClass"]]["children"]:
            if x["browseName"] == name:
                return x
        c = by_name.get(c["superType"])
    return None


def description_of(x):
    """The text the creator sets: the data's own, or for none the standard
    form by node class and reference."""
    if x["description"] is not None:
        return x["description"]
    kind = {"Object": "Object", "Method": "Method"}.get(
        x["nodeClass"], "Property" if x["reference"] == "HasProperty" else "Variable")
    return f"A description for the {x['browseName']} {kind}."


def spelled(made):
    for data, table in SPELLINGS.items():
        made = made.replace(data, table)
    return made


def expect(problems, where, field, actual, wanted):
    if actual != wanted:
        problems.append(f"{where}: {field} is {actual!r}, the table gives {wanted!r}")


def common(problems, where, x, node_class, requested, flag, description):
    expect(problems, where, "node class", x["nodeClass"], node_class)
    expect(problems, where, "requested NodeId", x["requestedNodeId"] or None, requested)
    expect(problems, where, "rule", x["rule"], "Mandatory" if flag else "Optional")
    expect(problems, where, "creator", x["creatorKind"], "mandatory" if flag else "optional")
    expect(problems, where, "description", description_of(x), description)


def declared_rows(registry, members, rows, problems):
    """(place, child's data row, table row) for each owner of each table row;
    a child no class of an owner's chain declares is a difference."""
    for row in rows:
        name, owners = row[0], row[1]
        for owner in owners:
            where = f"{owner} {name}"
            x = declared_child(registry, members, owner, name)
            if x is None:
                problems.append(f"{where}: no class of the chain declares it")
            else:
                yield where, x, row


def check(registry, members):
    problems = []
    for where, x, row in declared_rows(registry, members, VARIABLES, problems):
        _, _, reference, type_definition, creation, made, data_type, rank, requested, flag, text = row
        common(problems, where, x, "Variable", requested, flag, text)
        expect(problems, where, "reference", x["reference"], reference)
        expect(problems, where, "type definition", x["typeDefinition"], type_definition)
        expect(problems, where, "creation", x["creation"], creation)
        if made is not None:
            expect(problems, where, "value class", spelled(x["madeClass"]), made)
        expect(problems, where, "DataType", x["dataTypeId"], data_type)
        expect(problems, where, "ValueRank", x["valueRank"], rank)
    for where, x, row in declared_rows(registry, members, OBJECTS, problems):
        _, _, type_definition, creation, requested, flag, text = row
        common(problems, where, x, "Object", requested, flag, text)
        expect(problems, where, "reference", x["reference"], "HasComponent")
        expect(problems, where, "type definition", x["typeDefinition"], type_definition)
        expect(problems, where, "creation", x["creation"], creation)
    for where, x, row in declared_rows(registry, members, METHODS, problems):
        name, _, requested, flag, text = row
        common(problems, where, x, "Method", requested, flag, text)
        expect(problems, where, "reference", x["reference"], "HasComponent")
        expect(problems, where, "creation", x["creation"], "method")
        arguments = x.get("arguments") or {}
        given = [(a["name"], a["dataTypeId"], a["description"]) for a in arguments.get("input") or []]
        expect(problems, where, "input arguments", given, ARGUMENTS.get(name, []))
        ranks = {a["valueRank"] for a in arguments.get("input") or []}
        expect(problems, where, "argument ranks", ranks, {-1} if name in ARGUMENTS else set())
        expect(problems, where, "output arguments", arguments.get("output") or [], [])
    return problems


def self_test(registry, members):
    """Each alteration of one value of the data must give a difference."""
    def child(m, cls, name):
        return next(x for x in m[cls]["children"] if x["browseName"] == name)

    alterations = [
        ("a requested NodeId", lambda m: child(m, "CFileType", "SetPosition").update(requestedNodeId=11733)),
        ("a flag", lambda m: child(m, "CTwoStateVariableType", "TrueState").update(rule="Mandatory")),
        ("a description", lambda m: child(m, "CServerType", "ServerArray").update(description="The server URIs.")),
        ("a standard description", lambda m: child(m, "CLockType", "Unlock").update(reference="HasProperty",
                                                                                 nodeClass="Variable")),
        ("an argument", lambda m: child(m, "CShelvedStateMachineType", "TimedShelve")["arguments"]["input"][0]
         .update(dataTypeId=11)),
        ("a value class", lambda m: child(m, "CFileType", "Size").update(madeClass="CSimpleVariable<unsigned long>")),
    ]
    failures = []
    for what, alter in alterations:
        altered = copy.deepcopy(members)
        alter(altered)
        if not check(registry, altered):
            failures.append(f"self-test: altering {what} went unnoticed")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    registry, members = load(args.root)
    problems = check(registry, members)
    if args.self_test and not problems:
        problems = self_test(registry, members)
    for p in problems:
        print(p)
    rows = sum(len(r[1]) for r in VARIABLES + OBJECTS + METHODS)
    print(f"{rows} owner rows checked, {len(problems)} differences")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
