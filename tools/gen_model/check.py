#!/usr/bin/env python3
"""Checks the namespace-0 model data: the registry, the member files, the
name maps and their agreement with the standard's own namespace 0
(standard-ns0.json) apart from the listed deviations.

Every failure names the row it is about. Exit status 0 when all data agrees.

Usage: check.py [--root DIR] [--self-test]
  --self-test  also alters single rows of the data in memory and makes sure
               each alteration is caught, naming the altered row.
"""

import argparse
import copy
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# What the model is built from: class counts per kind, the library lists and
# the name-map and member-table totals.
KIND_COUNTS = {"ReferenceType": 27, "DataType": 45, "VariableType": 33, "ObjectType": 35, "EventType": 31}
FRAMEWORK_CLASSES = ["BaseVariableType", "PropertyType"]
LIBRARY_SIZES = {"CreateReferenceTypes": 27, "CreateDataTypes": 45, "CreateVariableTypes": 35,
                 "CreateObjectTypes": 31, "CreateEventTypes": 36}
CLASSES_WITH_NAME_MAPS = 96
CLASSES_WITH_INSTANCE_CLASS = 99
# Totals per group of member files. The base model is every class with member
# data outside the event-type list; the event, condition and alarm classes
# form a group of their own once their member files exist.
GROUP_TOTALS = {
    "base model": {
        "member files": 60, "member tables": 52, "member table rows": 374,
        "adders": 279, "adders with flag 1": 230, "adders with flag 0": 49,
        "symbolic-name maps": 53, "symbolic-name entries": 707,
        "keys at depth 1": 396, "keys at depth 2": 241, "keys at depth 3": 61, "keys at depth 4": 9,
        "smallest value": 111, "largest value": 12164,
        "accessor maps": 52, "accessor entries": 338,
        "keys absent from the identifier list": 13,
    },
    "event model": {
        "member files": 36, "member tables": 18, "member table rows": 63,
        "adders": 62, "adders with flag 1": 49, "adders with flag 0": 13,
        "symbolic-name maps": 32, "symbolic-name entries": 1831,
        "keys at depth 1": 741, "keys at depth 2": 928, "keys at depth 3": 162,
        "smallest value": 2042, "largest value": 11850,
        "accessor maps": 32, "accessor entries": 644,
    },
}
# Entries of all symbolic-name maps of the model; no value repeats among them.
MODEL_SYMBOLIC_ENTRIES = 2538

# The event, condition and alarm classes.
# Symbolic-name map sizes in the order the classes are described.
EVENT_MAP_SIZES = [
    ("BaseEventType", 9), ("ConditionVariableType", 1), ("BaseConditionClassType", 0),
    ("ProcessConditionClassType", 0), ("MaintenanceConditionClassType", 0), ("SystemConditionClassType", 0),
    ("ConditionType", 36), ("AcknowledgeableConditionType", 58), ("AlarmConditionType", 92),
    ("DialogConditionType", 53), ("SystemEventType", 9), ("DeviceFailureEventType", 9),
    ("SystemStatusChangeEventType", 10), ("RefreshStartEventType", 9), ("RefreshEndEventType", 9),
    ("RefreshRequiredEventType", 9), ("BaseModelChangeEventType", 9), ("GeneralModelChangeEventType", 10),
    ("SemanticChangeEventType", 10), ("EventQueueOverflowEventType", 9), ("ProgressEventType", 9),
    ("TransitionEventType", 25), ("ProgramTransitionEventType", 26), ("LimitAlarmType", 96),
    ("ExclusiveLimitAlarmType", 108), ("ExclusiveLevelAlarmType", 108), ("ExclusiveRateOfChangeAlarmType", 108),
    ("ExclusiveDeviationAlarmType", 109), ("NonExclusiveLimitAlarmType", 132), ("NonExclusiveLevelAlarmType", 132),
    ("NonExclusiveRateOfChangeAlarmType", 132), ("NonExclusiveDeviationAlarmType", 133),
    ("DiscreteAlarmType", 92), ("OffNormalAlarmType", 93), ("SystemOffNormalAlarmType", 93), ("TripAlarmType", 93),
]
EVENT_ACCESSOR_SIZES = {
    "ConditionVariableType": 1, "BaseConditionClassType": 0, "ProcessConditionClassType": 0,
    "MaintenanceConditionClassType": 0, "SystemConditionClassType": 0, "SystemEventType": 9,
    "DeviceFailureEventType": 9, "SystemStatusChangeEventType": 10, "RefreshStartEventType": 9,
    "RefreshEndEventType": 9, "RefreshRequiredEventType": 9, "BaseModelChangeEventType": 9,
    "GeneralModelChangeEventType": 10, "SemanticChangeEventType": 10, "EventQueueOverflowEventType": 9,
    "ProgressEventType": 11,
    "BaseEventType": 9, "ConditionType": 19, "AcknowledgeableConditionType": 21, "DialogConditionType": 26,
    "AlarmConditionType": 27, "LimitAlarmType": 31, "ExclusiveLimitAlarmType": 32, "ExclusiveLevelAlarmType": 32,
    "ExclusiveRateOfChangeAlarmType": 32, "ExclusiveDeviationAlarmType": 33, "NonExclusiveLimitAlarmType": 35,
    "NonExclusiveLevelAlarmType": 35, "NonExclusiveRateOfChangeAlarmType": 35,
    "NonExclusiveDeviationAlarmType": 36, "DiscreteAlarmType": 27, "OffNormalAlarmType": 28,
    "SystemOffNormalAlarmType": 28, "TripAlarmType": 28, "TransitionEventType": 12, "ProgramTransitionEventType": 13,
}
EVENT_SPOT_VALUES = {
    "BaseEventType_LocalTime": 3190, "ConditionType_Disable": 9028, "ConditionType_Enable": 9027,
    "AcknowledgeableConditionType_Acknowledge_InputArguments": 9112,
    "AlarmConditionType_ShelvingState_UnshelveTime": 9189, "AlarmConditionType_InputNode": 11120,
    "ExclusiveRateOfChangeAlarmType_HighHighLimit": 9760, "ExclusiveDeviationAlarmType_SetpointNode": 9905,
    "NonExclusiveRateOfChangeAlarmType_LowLowState_FalseState": 10363, "SystemOffNormalAlarmType_Enable": 11785,
    "DialogConditionType_Prompt": 2831,
}
# Direct declarations of the event-model type nodes, inherited ones made again.
EVENT_DECLARATIONS = {"total": 743, "ConditionType": 23, "DialogConditionType": 31}
EVENT_OWN_DECLARATIONS = 63
EVENT_INSTANCE_CHILDREN = 62
# Methods with input arguments and their entries, texts as the model writes them.
EVENT_ARGUMENTS = {
    ("ConditionType", "AddComment"): [("EventId", 15, "The identifier for the event to comment."),
                                      ("Comment", 21, "The comment to add to the condition.")],
    ("ConditionType", "ConditionRefresh"): [("SubscriptionId", 288, "The identifier for the suscription to refresh.")],
    ("AcknowledgeableConditionType", "Acknowledge"): [("EventId", 15, "The identifier for the event to comment."),
                                                      ("Comment", 21, "The comment to add to the condition.")],
    ("AcknowledgeableConditionType", "Confirm"): [("EventId", 15, "The identifier for the event to comment."),
                                                  ("Comment", 21, "The comment to add to the condition.")],
    ("DialogConditionType", "Respond"): [("SelectedResponse", 6, "The response to the dialog condition.")],
}
EVENT_TYPE_METHODS = 7
# The classes whose Optional children have creators that decide.
EVENT_DECIDING_CLASSES = ["AcknowledgeableConditionType", "AlarmConditionType", "LimitAlarmType",
                          "NonExclusiveLimitAlarmType"]
# The forwarders of the classes without method names of their own.
EVENT_FORWARDERS = {
    "ForwardCallMethod": ["BaseEventType", "BaseConditionClassType"],
    "Nested": ["SystemEventType", "BaseModelChangeEventType", "EventQueueOverflowEventType", "ProgressEventType",
               "TransitionEventType", "ProcessConditionClassType", "MaintenanceConditionClassType",
               "SystemConditionClassType"],
    "Deep": ["DeviceFailureEventType", "SystemStatusChangeEventType", "RefreshStartEventType", "RefreshEndEventType",
             "RefreshRequiredEventType", "GeneralModelChangeEventType", "SemanticChangeEventType",
             "ProgramTransitionEventType"],
    "ToAcknowledgeable": ["AlarmConditionType", "LimitAlarmType", "ExclusiveLimitAlarmType", "ExclusiveLevelAlarmType",
                          "ExclusiveDeviationAlarmType", "ExclusiveRateOfChangeAlarmType",
                          "NonExclusiveLimitAlarmType", "NonExclusiveLevelAlarmType",
                          "NonExclusiveDeviationAlarmType", "NonExclusiveRateOfChangeAlarmType",
                          "DiscreteAlarmType", "OffNormalAlarmType", "SystemOffNormalAlarmType", "TripAlarmType"],
    "own": ["ConditionType", "AcknowledgeableConditionType", "DialogConditionType"],
}
# The one map whose Disable has the lower identifier of the pair.
DISABLE_BELOW_ENABLE = ["SystemOffNormalAlarmType"]
SHELVING_METHOD_PATHS = ["ShelvingState_Unshelve", "ShelvingState_OneShotShelve", "ShelvingState_TimedShelve",
                         "ShelvingState_TimedShelve_InputArguments"]
ROOTS = {"References", "BaseDataType", "BaseVariableType", "BaseObjectType"}
# Instance classes that do not follow "C" + browse name without "Type".
INSTANCE_CLASS_EXCEPTIONS = {"BaseObjectType": "CObject", "BaseDataVariableType": "CVariable",
                             "AggregateConfigurationType": "CAggregateConfigurationObject",
                             "BuildInfoType": "CBuildInfoVar"}
RULE_IDS = {"Mandatory": 78, "Optional": 80, "MandatoryShared": 79}
STANDARD_FORM_WORD = {("Variable", "HasProperty"): "Property", ("Variable", "HasComponent"): "Variable",
                      ("Object", "HasComponent"): "Object", ("Method", "HasComponent"): "Method"}
DISPATCH_AFTER = {"ForwardCallMethod": "Nested", "Nested": "Deep", "own": "ToAcknowledgeable",
                  "ToAcknowledgeable": "ToAcknowledgeable"}


# ------------------------------------------------------------------ schema
def validate(value, schema, root, where):
    """Checks value against the subset of JSON Schema that schema.json uses."""
    errors = []
    if "$ref" in schema:
        target = root
        for part in schema["$ref"].lstrip("#/").split("/"):
            target = target[part]
        errors += validate(value, target, root, where)
    kinds = schema.get("type")
    if kinds is not None:
        kinds = kinds if isinstance(kinds, list) else [kinds]
        names = {"string": str, "integer": int, "boolean": bool, "object": dict, "array": list,
                 "null": type(None)}
        fits = any(isinstance(value, names[k]) and not (k == "integer" and isinstance(value, bool)) for k in kinds)
        if not fits:
            return errors + [f"{where}: {value!r} is not {'/'.join(kinds)}"]
    if "enum" in schema and value not in schema["enum"]:
        errors.append(f"{where}: {value!r} is not one of {schema['enum']}")
    if isinstance(value, str):
        if "pattern" in schema and not re.search(schema["pattern"], value):
            errors.append(f"{where}: {value!r} does not match {schema['pattern']}")
        if len(value) < schema.get("minLength", 0):
            errors.append(f"{where}: {value!r} is too short")
    if isinstance(value, int) and not isinstance(value, bool):
        if value < schema.get("minimum", value) or value > schema.get("maximum", value):
            errors.append(f"{where}: {value} is out of range")
    if isinstance(value, dict):
        for key in schema.get("required", []):
            if key not in value:
                errors.append(f"{where}: lacks {key!r}")
        props = schema.get("properties", {})
        for key, item in value.items():
            if key in props:
                errors += validate(item, props[key], root, f"{where}.{key}")
            elif schema.get("additionalProperties") is False:
                errors.append(f"{where}: unknown field {key!r}")
    if isinstance(value, list):
        if len(value) < schema.get("minItems", 0) or len(value) > schema.get("maxItems", len(value)):
            errors.append(f"{where}: {len(value)} items")
        prefix = schema.get("prefixItems", [])
        for i, item in enumerate(value):
            sub = prefix[i] if i < len(prefix) else schema.get("items")
            if sub is not None:
                errors += validate(item, sub, root, f"{where}[{i}]")
    return errors


# ------------------------------------------------------------------ loading
def load(root):
    folder = os.path.join(root, "tools", "gen_model")

    def read(*parts):
        with open(os.path.join(folder, *parts), encoding="utf-8") as f:
            return json.load(f)

    types = {}
    for name in sorted(os.listdir(os.path.join(folder, "types"))):
        if name.endswith(".json"):
            types[name[:-5]] = read("types", name)
    with open(os.path.join(root, "tools", "gen_types", "types.json"), encoding="utf-8") as f:
        encoder = json.load(f)
    return {"schema": read("schema.json"), "registry": read("registry.json"), "types": types,
            "standard": read("standard-ns0.json"), "deviations": read("deviations.json"), "encoder": encoder}


# ------------------------------------------------------------------ model views
class _Counter:
    """A dict view whose missing counters read 0."""

    def __init__(self, counts):
        self.counts = counts

    def __getitem__(self, key):
        return self.counts.get(key, 0)

    def __setitem__(self, key, value):
        self.counts[key] = value

    def get(self, key):
        return self.counts.get(key)


def check_totals(m, fail):
    for group, expected in GROUP_TOTALS.items():
        got = m.tallies.get(group, {})
        for what, count in expected.items():
            if got.get(what, 0) != count:
                fail(f"{group}: {got.get(what, 0)} {what}, expected {count}")
        for what in got:
            if what not in expected:
                fail(f"{group}: {got[what]} {what}, none expected")


class Model:
    def __init__(self, data):
        self.registry = data["registry"]
        self.classes = self.registry["classes"]
        self.by_name = {c["browseName"]: c for c in self.classes}
        self.by_id = {c["nodeId"]: c for c in self.classes}
        self.types = data["types"]
        self.tallies = {}

    def tally(self, name):
        """The counters of the group that name's member file belongs to."""
        group = self.tallies.setdefault(self.group(name), {})
        return _Counter(group)

    def group(self, name):
        return "event model" if name in self.registry["libraries"]["CreateEventTypes"] else "base model"

    def has_members(self, name):
        return name in self.types

    def chain(self, name):
        """The classes of name's member chain, root first."""
        out = []
        while name is not None and self.has_members(name):
            out.insert(0, name)
            name = self.by_name[name]["superType"]
        return out

    def _overridden(self, chain, child):
        for name in reversed(chain):
            for o in self.types[name]["creatorOverrides"]:
                if o["browseName"] == child["browseName"]:
                    return dict(child, typeDefinition=o["typeDefinition"], madeClass=o["madeClass"],
                                creation=o["creation"])
        return child

    def declarations(self, name):
        """Every declaration a type node makes of its own: inherited ones again, then its own."""
        chain = self.chain(name)
        return [dict(self._overridden(chain, c), declaredBy=t) for t in chain for c in self.types[t]["children"]]

    def set_up_children(self, name):
        """Children that a declaration of the type receives from its set-up (flag 1)."""
        chain = self.chain(name)
        return [self._overridden(chain, c) for t in chain for c in self.types[t]["children"]
                if c["onInstances"] == "created"]

    def nested_paths(self, child, depth=0):
        """Paths below a declaration: its set-up children, argument properties, recursively."""
        out = []
        args = child.get("arguments")
        if args:
            out += [p for p, a in (("InputArguments", args["input"]), ("OutputArguments", args["output"])) if a]
        if child["creation"].startswith("typed:") and depth < 8:
            for sub in self.set_up_children(child["creation"][6:]):
                out.append(sub["browseName"])
                out += [f"{sub['browseName']}_{p}" for p in self.nested_paths(sub, depth + 1)]
        return out

    def declaration_paths(self, name):
        out = []
        for child in self.declarations(name):
            out.append(child["browseName"])
            out += [f"{child['browseName']}_{p}" for p in self.nested_paths(child)]
        return out


def standard_form(child):
    return f"A description for the {child['browseName']} {STANDARD_FORM_WORD[(child['nodeClass'], child['reference'])]}."


# ------------------------------------------------------------------ checks
def check_registry(m, fail):
    classes = m.classes
    names = [c["browseName"] for c in classes]
    for n in {x for x in names if names.count(x) > 1}:
        fail(f"registry {n}: browse name listed twice")
    ids = [c["nodeId"] for c in classes]
    for i in {x for x in ids if ids.count(x) > 1}:
        fail(f"registry i={i}: NodeId listed twice")

    model = [c for c in classes if c["owner"] == "model"]
    for kind, count in KIND_COUNTS.items():
        got = sum(1 for c in model if c["kind"] == kind)
        if got != count:
            fail(f"registry: {got} {kind} rows, expected {count}")
    framework = [c["browseName"] for c in classes if c["owner"] == "framework"]
    if framework != FRAMEWORK_CLASSES:
        fail(f"registry: framework rows {framework}, expected {FRAMEWORK_CLASSES}")
    with_maps = [c for c in classes if c["nameMaps"]["symbolic"] != "none"]
    if len(with_maps) != CLASSES_WITH_NAME_MAPS:
        fail(f"registry: {len(with_maps)} classes with name maps, expected {CLASSES_WITH_NAME_MAPS}")
    with_instances = [c for c in classes if c["instanceClass"]]
    if len(with_instances) != CLASSES_WITH_INSTANCE_CLASS:
        fail(f"registry: {len(with_instances)} classes with instance classes, expected {CLASSES_WITH_INSTANCE_CLASS}")

    for c in classes:
        n = c["browseName"]
        if (c["nameMaps"]["symbolic"] == "none") != (c["nameMaps"]["accessor"] == "none"):
            fail(f"registry {n}: one name-map filler called without the other")
        sup = c["superType"]
        if sup is None and n not in ROOTS:
            fail(f"registry {n}: no super type")
        if sup is not None and sup not in m.by_name:
            fail(f"registry {n}: super type {sup} has no row")
        expected_first = None if n == "FolderType" else sup
        if c["baseMadeFirst"] != expected_first:
            fail(f"registry {n}: base made first {c['baseMadeFirst']}, expected {expected_first}")
        if c["kind"] in ("VariableType", "ObjectType", "EventType") and c["owner"] == "model":
            stem = n[:-4] if n.endswith("Type") else n
            expected = INSTANCE_CLASS_EXCEPTIONS.get(n, "C" + stem)
            if c["instanceClass"] != expected:
                fail(f"registry {n}: instance class {c['instanceClass']}, expected {expected}")
            if c["declarations"] is None or c["children"] is None:
                fail(f"registry {n}: declaration and child counts missing")
            parent = m.by_name.get(sup) if sup else None
            parent_instance = parent["instanceClass"] if parent else None
            if parent_instance not in (None, "CObject", "CVariable") and c["instanceBase"] != parent_instance:
                fail(f"registry {n}: instance base {c['instanceBase']}, expected {parent_instance}")
        elif c["instanceClass"] is not None:
            fail(f"registry {n}: a {c['kind']} has no instance class")
        if c["kind"] != "ReferenceType" and (c["symmetric"] is not None or c["inverseName"] is not None):
            fail(f"registry {n}: Symmetric and InverseName belong to reference types")
        # Method dispatch: own with type methods, else the forwarder one level below the parent's.
        if c["kind"] in ("ObjectType", "EventType") and n not in ("BaseObjectType", "FolderType"):
            if c["typeMethods"]:
                expected = "own"
            elif sup == "BaseObjectType":
                expected = "ForwardCallMethod"
            else:
                expected = DISPATCH_AFTER.get(m.by_name[sup]["dispatch"]) if sup in m.by_name else None
            if c["dispatch"] != expected:
                fail(f"registry {n}: dispatch {c['dispatch']}, expected {expected}")
        elif c["dispatch"] is not None or (c["typeMethods"] and c["kind"] != "ObjectType"):
            fail(f"registry {n}: a {c['kind']} has no method dispatch")
        if c["memberFile"] and c["memberFile"] != f"types/{n}.json":
            fail(f"registry {n}: member file {c['memberFile']}")
        if (c["memberFile"] is not None) != m.has_members(n):
            fail(f"registry {n}: member file {c['memberFile']} and types/ disagree")

    libs = m.registry["libraries"]
    for lib, size in LIBRARY_SIZES.items():
        entries = libs[lib]
        if len(entries) != size:
            fail(f"library {lib}: {len(entries)} classes, expected {size}")
        for e in entries:
            if e not in m.by_name:
                fail(f"library {lib}: {e} has no registry row")

    def rows(kind, owners=("model", "framework")):
        return [c["browseName"] for c in classes if c["kind"] == kind and c["owner"] in owners]

    condition_classes = [c["browseName"] for c in classes
                         if c["kind"] == "ObjectType" and c["browseName"] in libs["CreateEventTypes"]]
    expect = {
        "CreateReferenceTypes": rows("ReferenceType"),
        "CreateDataTypes": rows("DataType"),
        "CreateVariableTypes": rows("VariableType"),
        "CreateObjectTypes": [n for n in rows("ObjectType") if n not in condition_classes],
        "CreateEventTypes": [n for n in libs["CreateEventTypes"] if m.by_name.get(n, {}).get("kind") == "EventType"],
    }
    for lib, names_in_order in expect.items():
        listed = libs[lib] if lib != "CreateEventTypes" else rows("EventType")
        if listed != names_in_order:
            fail(f"library {lib}: order differs from the registry rows")
    extra_events = [n for n in libs["CreateEventTypes"] if m.by_name.get(n, {}).get("kind") != "EventType"]
    if sorted(extra_events) != sorted(condition_classes + ["ConditionVariableType"]) or len(condition_classes) != 4:
        fail(f"library CreateEventTypes: non-event entries {extra_events}")

    builtins = m.registry["builtInDataTypes"]
    if len(builtins) != 42:
        fail(f"built-in DataTypes: {len(builtins)}, expected 42")
    for b in builtins:
        c = m.by_name.get(b["browseName"])
        if c is None or c["kind"] != "DataType" or c["nodeId"] != b["nodeId"]:
            fail(f"built-in DataType {b['browseName']}: disagrees with its registry row")
        elif not c["typeClass"].startswith(f"tBuiltInType<") or not c["typeClass"].endswith(f", {b['nodeId']}, 0>"):
            fail(f"built-in DataType {b['browseName']}: class {c['typeClass']}")
    rules = m.registry["modellingRules"]
    if [r["browseName"] for r in rules] != ["Mandatory", "Optional", "ExposesItsArray", "MandatoryShared",
                                            "MandatoryPlaceholder", "OptionalPlaceholder"]:
        fail("modelling rules: not the six rules in creation order")
    for r in rules:
        if r["browseName"] in RULE_IDS and RULE_IDS[r["browseName"]] != r["nodeId"]:
            fail(f"modelling rule {r['browseName']}: NodeId {r['nodeId']}")


def check_members(m, data, fail):
    encoder_types = {s["typeId"]: s["name"] for s in data["encoder"]["structures"]}
    encoder_types.update({e["typeId"]: e["name"] for e in data["encoder"]["enumerations"]})
    requested = set()
    for name, t in m.types.items():
        tally = m.tally(name)
        tally["member files"] += 1
        c = m.by_name.get(name)
        if c is None:
            fail(f"types/{name}.json: no registry row")
            continue
        if (t["browseName"], t["typeClass"], t["instanceClass"]) != (name, c["typeClass"], c["instanceClass"]):
            fail(f"types/{name}.json: names differ from the registry row")
        sup = c["superType"]
        expected_base = sup if sup in m.types and m.chain(sup) else None
        if t["setUpBase"] != expected_base:
            fail(f"{name}: set-up base {t['setUpBase']}, expected {expected_base}")
        own = t["children"]
        with_adder = [x for x in own if x["onInstances"] != "noAdder"]
        created = sum(1 for x in own if x["onInstances"] == "created")
        not_created = sum(1 for x in own if x["onInstances"] == "notCreated")
        if (created, not_created) != (t["adders"]["flag1"], t["adders"]["flag0"]):
            fail(f"{name}: adders {created}/{not_created} by flag 1/0, the set-up table says "
                 f"{t['adders']['flag1']}/{t['adders']['flag0']}")
        tally["adders"] += len(with_adder)
        tally["adders with flag 1"] += created
        tally["adders with flag 0"] += not_created
        if c["declarations"] != len(own):
            fail(f"{name}: {len(own)} own declarations, the registry says {c['declarations']}")
        pointers = len(with_adder) + t.get("extraInstancePointers", 0)
        if c["children"] != pointers:
            fail(f"{name}: {pointers} instance children, the registry says {c['children']}")
        if t["removalOrder"] != [x["browseName"] for x in with_adder]:
            fail(f"{name}: removal order is not the own children with adders")

        table = t["memberTable"]
        if table is not None:
            inherited = len(m.declarations(sup)) if table["repeatsInherited"] and sup in m.types else 0
            if table["rows"] != inherited + len(own):
                fail(f"{name}: member table of {table['rows']} rows, data gives {inherited + len(own)}")
            shared = table["sharedWith"]
            if shared is None or shared > name:
                tally["member tables"] += 1
                tally["member table rows"] += table["rows"]
        elif own:
            fail(f"{name}: children without a member table")

        for x in own:
            row = f"{name}_{x['browseName']}"
            flag_one = x["onInstances"] == "created"
            if x["onInstances"] != "noAdder" and flag_one != (x["rule"] in ("Mandatory", "MandatoryShared")):
                fail(f"{row}: flag {int(flag_one)} with rule {x['rule']}")
            kind = {"created": "mandatory", "notCreated": "optional", "noAdder": None}[x["onInstances"]]
            if x["creatorKind"] != kind:
                fail(f"{row}: creator kind {x['creatorKind']}, expected {kind}")
            if x["description"] is not None and x["description"] == standard_form(x):
                fail(f"{row}: description written out although it is the standard form")
            creation = x["creation"]
            expect_td = {"property": 68, "dataVariable": 63, "folder": 61, "baseObject": 58, "method": None}
            if creation.startswith("typed:"):
                target = m.by_name.get(creation[6:])
                if target is None or target["nodeId"] != x["typeDefinition"] or target["instanceClass"] != x["madeClass"]:
                    fail(f"{row}: {creation} does not match type definition {x['typeDefinition']} / {x['madeClass']}")
            elif expect_td.get(creation, -1) != x["typeDefinition"]:
                fail(f"{row}: {creation} with type definition {x['typeDefinition']}")
            is_var = x["nodeClass"] == "Variable"
            if (x["nodeClass"] == "Method") != (creation == "method") or (creation == "method") != (x["madeClass"] == "CMethod"):
                fail(f"{row}: method node class, creation and class disagree")
            if (creation == "property") != (x["reference"] == "HasProperty"):
                fail(f"{row}: {creation} under {x['reference']}")
            # A short adder keeps the access level 3 its default record is built with.
            access = (3 if x.get("adderIgnoresRecord") else 1) if is_var else None
            if is_var != (x["dataTypeId"] is not None) or is_var != (x["valueRank"] is not None) \
                    or x["accessLevel"] != access:
                fail(f"{row}: variable attributes do not fit a {x['nodeClass']}")
            if x["dataTypeId"] is not None:
                known = m.by_id.get(x["dataTypeId"])
                known_name = known["browseName"] if known and known["kind"] == "DataType" else \
                    encoder_types.get(x["dataTypeId"])
                if known_name != x["dataType"]:
                    fail(f"{row}: data type {x['dataType']} i={x['dataTypeId']} is not a known DataType")
            if "arguments" in x and x["nodeClass"] != "Method":
                fail(f"{row}: arguments on a {x['nodeClass']}")
            if ("fromState" in x) != ("transitionNumber" in x):
                fail(f"{row}: a transition needs its number and both states")
            for end in ("fromState", "toState"):
                if end in x and not any(s["browseName"] == x[end] and "stateNumber" in s for s in own):
                    fail(f"{row}: {end} {x[end]} is not a state of {name}")
            if x["requestedNodeId"] is not None:
                requested.add(x["requestedNodeId"])
                if x["onInstances"] == "noAdder":
                    fail(f"{row}: requested NodeId without an adder")

        base_acc = m.types[sup]["accessors"] if sup in m.types else []
        own_acc = [x["browseName"] for x in with_adder if x["nodeClass"] != "Method"]
        if t["accessors"] != base_acc + own_acc:
            fail(f"{name}: accessor map is not its base's entries plus its own variable and object children")
        if (c["nameMaps"]["accessor"] == "own") != bool(t["accessors"]):
            fail(f"{name}: accessor filler {c['nameMaps']['accessor']} with {len(t['accessors'])} entries")
        if t["accessors"]:
            tally["accessor maps"] += 1
            tally["accessor entries"] += len(t["accessors"])
    return requested


def check_symbolic_maps(m, standard, requested, fail):
    seen = {}
    type_ids = {c["nodeId"] for c in m.classes}
    absent, left_out = [], []
    for name, t in m.types.items():
        tally = m.tally(name)
        c = m.by_name[name]
        pairs = t["symbolicNames"]
        if (c["nameMaps"]["symbolic"] == "own") != bool(pairs):
            fail(f"{name}: symbolic-name filler {c['nameMaps']['symbolic']} with {len(pairs)} entries")
        if not pairs:
            continue
        tally["symbolic-name maps"] += 1
        keys = [k for k, _ in pairs]
        for k in {k for k in keys if keys.count(k) > 1}:
            fail(f"{k}: key twice in {name}'s map")
        for key, value in pairs:
            tally["symbolic-name entries"] += 1
            if not key.startswith(name + "_"):
                fail(f"{key}: key of {name}'s map does not start with the type's browse name")
            tally[f"keys at depth {key.count('_')}"] += 1
            tally["smallest value"] = min(tally.get("smallest value") or value, value)
            tally["largest value"] = max(tally["largest value"], value)
            if value in seen:
                fail(f"{key}: value {value} also given to {seen[value]}")
            seen[value] = key
            if value in type_ids:
                fail(f"{key}: value {value} is a type's NodeId")
            if value in requested:
                fail(f"{key}: value {value} is a NodeId an adder requests for the Server object")
            listed = standard["symbolicNames"].get(key)
            if listed is None:
                absent.append(key)
                tally["keys absent from the identifier list"] += 1
            elif listed != value:
                fail(f"{key}: {value} in the map, {listed} in the identifier list")
        unmapped = set(t.get("unmapped", []))
        paths = m.declaration_paths(name)
        for path in paths:
            key = f"{name}_{path}"
            if key not in keys and path not in unmapped:
                fail(f"{key}: declaration without a key in {name}'s map")
            if key in keys and path in unmapped:
                fail(f"{key}: marked unmapped but the map has it")
        for path in sorted(unmapped):
            key = f"{name}_{path}"
            if path not in paths:
                fail(f"{key}: marked unmapped but no declaration has that path")
            elif key in standard["symbolicNames"]:
                # The identifier list numbers a declaration the map leaves out.
                left_out.append((key, "symbolicName", None, standard["symbolicNames"][key]))
    # A key the identifier list lacks: the map has it (true), the list not (null).
    return [(key, "symbolicName", True, None) for key in absent] + left_out


def check_event_model(m, fail):
    """The event, condition and alarm classes: map sizes and values, accessor maps,
    declarations, arguments, creators, dispatch and the marks of their exceptions."""
    events = m.registry["libraries"]["CreateEventTypes"]
    if sorted(n for n, _ in EVENT_MAP_SIZES) != sorted(events):
        fail("event model: the classes with map sizes are not the event-type list")
    for name, size in EVENT_MAP_SIZES:
        got = len(m.types[name]["symbolicNames"]) if name in m.types else None
        if got != size:
            fail(f"{name}: {got} symbolic-name entries, expected {size}")
    total = sum(len(t["symbolicNames"]) for t in m.types.values())
    if total != MODEL_SYMBOLIC_ENTRIES:
        fail(f"model: {total} symbolic-name entries, expected {MODEL_SYMBOLIC_ENTRIES}")
    values = {k: v for n in events if n in m.types for k, v in m.types[n]["symbolicNames"]}
    for key, value in EVENT_SPOT_VALUES.items():
        if values.get(key) != value:
            fail(f"{key}: {values.get(key)} in the map, expected {value}")

    for name in events:
        t = m.types.get(name)
        if t is None:
            continue
        acc = t["accessors"]
        expected = EVENT_ACCESSOR_SIZES.get(name)
        if len(acc) != expected:
            fail(f"{name}: {len(acc)} accessor entries, expected {expected}")
        methods = {x["browseName"] for x in m.declarations(name) if x["nodeClass"] == "Method"}
        for a in acc:
            if a in methods:
                fail(f"{name}: method {a} entered in the accessor map")
        keys = [k for k, _ in t["symbolicNames"]]
        pair = [f"{name}_Disable", f"{name}_Enable"]
        if all(k in keys for k in pair):
            if keys.index(pair[0]) > keys.index(pair[1]):
                fail(f"{pair[0]}: entered after {pair[1]}")
            lower = values[pair[0]] < values[pair[1]]
            if lower != (name in DISABLE_BELOW_ENABLE):
                fail(f"{pair[0]}: {values[pair[0]]} against Enable {values[pair[1]]}")
        # A subtype's map repeats its parent's keys, in the parent's order, before its own.
        sup = m.by_name[name]["superType"]
        if sup in events and sup in m.types:
            inherited = [k[len(sup):] for k, _ in m.types[sup]["symbolicNames"]]
            if [k[len(name):] for k in keys[:len(inherited)]] != inherited:
                fail(f"{name}: map does not begin with {sup}'s keys in their order")
        shelving = any(x["browseName"] == "ShelvingState" for x in m.declarations(name))
        marked = sorted(t.get("unmapped", []))
        expected = sorted(SHELVING_METHOD_PATHS) if shelving else \
            ["Context", "Progress"] if name == "ProgressEventType" else []
        if marked != expected:
            fail(f"{name}: declarations without map keys {marked}, expected {expected}")

    own = [(n, x) for n in events if n in m.types for x in m.types[n]["children"]]
    if len(own) != EVENT_OWN_DECLARATIONS:
        fail(f"event model: {len(own)} own declarations, expected {EVENT_OWN_DECLARATIONS}")
    on_instances = [(n, x) for n, x in own if x["onInstances"] != "noAdder"]
    if len(on_instances) != EVENT_INSTANCE_CHILDREN:
        fail(f"event model: {len(on_instances)} own declarations on instances, expected {EVENT_INSTANCE_CHILDREN}")
    counts = {n: len(m.declarations(n)) for n in events if n in m.types}
    for name, count in EVENT_DECLARATIONS.items():
        got = sum(counts.values()) if name == "total" else counts.get(name)
        if got != count:
            fail(f"{name}: {got} direct declarations on the type node{'s' if name == 'total' else ''}, expected {count}")

    found = {}
    for n, x in own:
        row = f"{n}_{x['browseName']}"
        if "arguments" in x:
            found[(n, x["browseName"])] = [(a["name"], a["dataTypeId"], a["description"]) for a in x["arguments"]["input"]]
            if x["arguments"]["output"] or any(a["valueRank"] != -1 for a in x["arguments"]["input"]):
                fail(f"{row}: output arguments or array arguments")
        if x["creatorKind"] == "optional" and n not in EVENT_DECIDING_CLASSES:
            fail(f"{row}: a deciding creator outside {EVENT_DECIDING_CLASSES}")
        if x["creation"].startswith("typed:") and not m.by_name[x["creation"][6:]]["typedCreate"]:
            fail(f"{row}: made by {x['creation'][6:]}, which has no typed creation function")
        if bool(x.get("adderIgnoresRecord")) != (n == "ProgressEventType"):
            fail(f"{row}: short adder mark {x.get('adderIgnoresRecord')}")
    for key in sorted(set(found) | set(EVENT_ARGUMENTS)):
        if found.get(key) != EVENT_ARGUMENTS.get(key):
            fail(f"{key[0]}_{key[1]}: input arguments {found.get(key)}, expected {EVENT_ARGUMENTS.get(key)}")
    for n in EVENT_DECIDING_CLASSES:
        if not any(x["creatorKind"] == "optional" for x in m.types[n]["children"]):
            fail(f"{n}: no deciding creator")
    for n in events:
        if n in m.types and ("declarationChildren" in m.types[n]) != (n == "ProgressEventType"):
            fail(f"{n}: declaration-children mark {m.types[n].get('declarationChildren')}")

    virtuals = sum(len(m.by_name[n]["typeMethods"]) for n in events)
    if virtuals != EVENT_TYPE_METHODS:
        fail(f"event model: {virtuals} type-method virtuals, expected {EVENT_TYPE_METHODS}")
    forms = {n: form for form, names in EVENT_FORWARDERS.items() for n in names}
    for n in events:
        expected = forms.get(n)
        if m.by_name[n]["dispatch"] != expected:
            fail(f"registry {n}: dispatch {m.by_name[n]['dispatch']}, the forwarder table says {expected}")


def transition_end_differences(m, name, x, s):
    """A transition's states, by the NodeIds its type's map gives them, against
    the standard's FromState and ToState targets."""
    ids = dict(m.types[name]["symbolicNames"])
    out = []
    for end in ("fromState", "toState"):
        model = [ids.get(f"{name}_{x[end]}")] if x.get(end) else None
        if model != s.get(end):
            out.append((f"{name}_{x['browseName']}", end, model, s.get(end)))
    return out


def standard_differences(m, standard):
    """(subject, field, model value, standard value) for every difference."""
    out = []
    types = standard["types"]
    for c in m.classes:
        n = c["browseName"]
        s = types.get(str(c["nodeId"]), "missing")
        if s == "missing" or s is None:
            out.append((n, "type", c["nodeId"], None))
            continue
        if s["browseName"] != n:
            out.append((n, "type", n, s["browseName"]))
        kind = "ObjectType" if c["kind"] == "EventType" else c["kind"]
        if s["nodeClass"] != kind:
            out.append((n, "nodeClass", kind, s["nodeClass"]))
        sup_id = m.by_name[c["superType"]]["nodeId"] if c["superType"] else None
        if s["superType"] != sup_id:
            std_sup = m.by_id[s["superType"]]["browseName"] if s["superType"] in m.by_id else s["superType"]
            out.append((n, "superType", c["superType"], std_sup))
        fields = ["isAbstract", "symmetric", "inverseName"] if c["kind"] == "ReferenceType" else \
            ["isAbstract"] if c["kind"] == "VariableType" else []
        for f in fields:
            if c[f] != s[f]:
                out.append((n, f, c[f], s[f]))
    decls = standard["declarations"]
    for name in m.types:
        for x in m.declarations(name):
            key = f"{name}_{x['browseName']}"
            # The standard's node set leaves an inherited declaration with the
            # nearest base type that declares it.
            s = next((decls[f"{t}_{x['browseName']}"] for t in reversed(m.chain(name))
                      if f"{t}_{x['browseName']}" in decls), None)
            if s is None:
                out.append((key, "declaration", x["nodeClass"], None))
                continue
            model = {"nodeClass": x["nodeClass"], "reference": x["reference"], "typeDefinition": x["typeDefinition"],
                     "dataType": x["dataTypeId"], "valueRank": x["valueRank"], "rule": RULE_IDS[x["rule"]]}
            for f, v in model.items():
                if s[f] != v:
                    out.append((key, f, v, s[f]))
            out += transition_end_differences(m, name, x, s)
            # The children below a declaration are made as instances of their
            # own types, which give them no modelling rule.
            for path in m.nested_paths(x):
                nested = decls.get(f"{key}_{path}")
                if nested is not None and nested["rule"] is not None:
                    out.append((f"{key}_{path}", "rule", None, nested["rule"]))
    for rule in m.registry["modellingRules"]:
        std = standard["modellingRules"].get(str(rule["nodeId"]))
        if std != rule["typeDefinition"]:
            out.append((rule["browseName"], "ruleObjectType", rule["typeDefinition"], std))
    return out


def check_deviations(found, listed_groups, fail):
    listed_rows = []
    for d in listed_groups:
        subjects = d["subject"] if isinstance(d["subject"], list) else [d["subject"]]
        # A list of standard values gives each subject its own.
        per_subject = isinstance(d["standard"], list) and len(d["standard"]) == len(subjects)
        for i, s in enumerate(subjects):
            listed_rows.append(dict(d, subject=s, standard=d["standard"][i] if per_subject else d["standard"]))
    listed = {(d["subject"], d["field"]): d for d in listed_rows}
    for subject, field in {(d["subject"], d["field"]) for d in listed_rows if
                           sum(1 for e in listed_rows if (e["subject"], e["field"]) == (d["subject"], d["field"])) > 1}:
        fail(f"deviation {subject} {field}: listed twice")
    seen = set()
    for subject, field, model, std in found:
        d = listed.get((subject, field))
        seen.add((subject, field))
        if d is None:
            fail(f"{subject}: {field} is {model!r} in the model and {std!r} in the standard, not listed in deviations.json")
        elif (d["model"], d["standard"]) != (model, std):
            fail(f"{subject}: listed {field} deviation {d['model']!r}/{d['standard']!r} no longer matches "
                 f"{model!r}/{std!r}")
    for key in listed:
        if key not in seen:
            fail(f"{key[0]}: listed {key[1]} deviation no longer occurs")


def check_shared_adders(m, fail):
    # An adder body serves another class only where both classes' children
    # of that name are the same node: the record it builds is the source's.
    same = ("nodeClass", "reference", "madeClass", "creation", "dataTypeId", "valueRank")
    for name, t in m.types.items():
        shared = t.get("sharedAdders")
        if not shared:
            continue
        source = m.types.get(shared["from"])
        if source is None:
            fail(f"{name}: adders from {shared['from']}, which has no member file")
            continue
        for n in shared["children"]:
            mine = next((x for x in t["children"] if x["browseName"] == n), None)
            theirs = next((x for x in source["children"] if x["browseName"] == n), None)
            if mine is None or theirs is None or mine["onInstances"] == "noAdder" or \
                    theirs["onInstances"] == "noAdder":
                fail(f"{name}_{n}: the shared adder needs an adder of {n} in both classes")
            elif any(mine[k] != theirs[k] for k in same):
                fail(f"{name}_{n}: the shared adder of {shared['from']} makes another node")


def run_checks(data):
    failures = []
    fail = failures.append
    schema = data["schema"]
    for where, value, part in [("registry.json", data["registry"], "registry"),
                               ("deviations.json", data["deviations"], "deviations")] + \
            [(f"types/{n}.json", t, "typeFile") for n, t in data["types"].items()]:
        failures += validate(value, schema["$defs"][part], schema, where)
    if failures:
        return failures
    m = Model(data)
    check_registry(m, fail)
    requested = check_members(m, data, fail)
    found = check_symbolic_maps(m, data["standard"], requested, fail)
    check_totals(m, fail)
    check_event_model(m, fail)
    check_shared_adders(m, fail)
    found += standard_differences(m, data["standard"])
    check_deviations(found, data["deviations"]["deviations"], fail)
    return failures


# ------------------------------------------------------------------ self-test
def child(data, type_name, browse_name):
    return next(c for c in data["types"][type_name]["children"] if c["browseName"] == browse_name)


def registry_row(data, name):
    return next(c for c in data["registry"]["classes"] if c["browseName"] == name)


def map_entry(data, type_name, path):
    return next(e for e in data["types"][type_name]["symbolicNames"] if e[0] == f"{type_name}_{path}")


def swap_entries(data, type_name, first, second):
    pairs = data["types"][type_name]["symbolicNames"]
    i, j = pairs.index(map_entry(data, type_name, first)), pairs.index(map_entry(data, type_name, second))
    pairs[i], pairs[j] = pairs[j], pairs[i]


# Single-row alterations and the row name the failure must carry.
ALTERATIONS = [
    ("a transition's states swapped", "ProgramStateMachineType_RunningToHalted",
     lambda d: child(d, "ProgramStateMachineType", "RunningToHalted").update(fromState="Halted", toState="Running")),
    ("a declaration's data type", "ServerStatusType_StartTime",
     lambda d: child(d, "ServerStatusType", "StartTime").update(dataTypeId=13, dataType="DateTime")),
    ("a declaration's value rank", "ServerType_NamespaceArray",
     lambda d: child(d, "ServerType", "NamespaceArray").update(valueRank=-1)),
    ("an adder's flag", "FileType",
     lambda d: child(d, "FileType", "Size").update(onInstances="notCreated", creatorKind="optional")),
    ("a map entry dropped", "AnalogItemType_EngineeringUnits",
     lambda d: d["types"]["AnalogItemType"]["symbolicNames"].pop()),
    ("a map value changed", "DataItemType_Definition",
     lambda d: d["types"]["DataItemType"]["symbolicNames"][0].__setitem__(1, 2367)),
    ("a super type changed", "Counter",
     lambda d: registry_row(d, "Counter").update(superType="Integer", baseMadeFirst="Integer")),
    ("a listed deviation dropped", "UInteger",
     lambda d: d["deviations"]["deviations"].remove(
         next(x for x in d["deviations"]["deviations"] if x["subject"] == "UInteger"))),
    ("a declaration's modelling rule", "NonTransparentRedundancyType_ServerUriArray",
     lambda d: child(d, "NonTransparentRedundancyType", "ServerUriArray").update(rule="Optional")),
    ("a deviation that no longer occurs", "HasChild",
     lambda d: d["deviations"]["deviations"].append(
         {"subject": "HasChild", "field": "symmetric", "model": True, "standard": False, "reason": "an invented one"})),
    ("a library out of order", "CreateObjectTypes",
     lambda d: d["registry"]["libraries"]["CreateObjectTypes"].reverse()),
    ("an accessor map entry dropped", "CubeItemType",
     lambda d: d["types"]["CubeItemType"]["accessors"].pop()),
    # The event, condition and alarm classes.
    ("an id off its offset rule", "ExclusiveRateOfChangeAlarmType_HighHighLimit",
     lambda d: map_entry(d, "ExclusiveRateOfChangeAlarmType", "HighHighLimit").__setitem__(1, 9619)),
    ("Enable entered before Disable", "ConditionType_Disable",
     lambda d: swap_entries(d, "ConditionType", "Disable", "Enable")),
    ("Disable given the lower id outside SystemOffNormalAlarmType", "TripAlarmType_Disable",
     lambda d: (map_entry(d, "TripAlarmType", "Disable").__setitem__(1, 10780),
                map_entry(d, "TripAlarmType", "Enable").__setitem__(1, 10781))),
    ("a map value equal to a type id", "NonExclusiveDeviationAlarmType_SetpointNode",
     lambda d: map_entry(d, "NonExclusiveDeviationAlarmType", "SetpointNode").__setitem__(1, 10523)),
    ("a map value repeated in another map", "TripAlarmType_NormalState",
     lambda d: map_entry(d, "TripAlarmType", "NormalState").__setitem__(1, 11158)),
    ("a ShelvingState method given a map key", "TripAlarmType_ShelvingState_Unshelve",
     lambda d: d["types"]["TripAlarmType"]["symbolicNames"].append(["TripAlarmType_ShelvingState_Unshelve", 10859])),
    ("an argument text corrected", "ConditionType_ConditionRefresh",
     lambda d: child(d, "ConditionType", "ConditionRefresh")["arguments"]["input"][0].update(
         description="The identifier for the subscription to refresh.")),
    ("a short adder's access level overwritten", "ProgressEventType_Progress",
     lambda d: child(d, "ProgressEventType", "Progress").update(accessLevel=1)),
    ("the type-only method made on instances", "ConditionType",
     lambda d: child(d, "ConditionType", "ConditionRefresh").update(onInstances="created", creatorKind="mandatory")),
    ("a method entered in an accessor map", "AcknowledgeableConditionType",
     lambda d: d["types"]["AcknowledgeableConditionType"]["accessors"].append("Acknowledge")),
    ("a declaration dropped", "DialogConditionType",
     lambda d: d["types"]["DialogConditionType"]["children"].pop(6)),
    ("an inherited key left out", "OffNormalAlarmType",
     lambda d: d["types"]["OffNormalAlarmType"]["symbolicNames"].remove(
         map_entry(d, "OffNormalAlarmType", "ShelvingState_LastTransition_Name"))),
    ("a shared adder of a child that differs", "ArrayItemType_EURange",
     lambda d: child(d, "ArrayItemType", "EURange").update(madeClass="CSimpleVariable<double>")),
    ("a shared adder the source class lacks", "ArrayItemType_Title",
     lambda d: d["types"]["ArrayItemType"]["sharedAdders"]["children"].append("Title")),
    ("a forwarder one level off", "ProgramTransitionEventType",
     lambda d: registry_row(d, "ProgramTransitionEventType").update(dispatch="Nested")),
    ("a left-out key's deviation dropped", "ProgressEventType_Context",
     lambda d: d["deviations"]["deviations"].remove(
         next(x for x in d["deviations"]["deviations"] if "ProgressEventType_Context" in x["subject"]))),
]


def self_test(data):
    problems = []
    for what, row, alter in ALTERATIONS:
        altered = copy.deepcopy(data)
        alter(altered)
        failures = run_checks(altered)
        if not any(row in f for f in failures):
            problems.append(f"self-test: {what} ({row}) was not caught: {failures[:3]}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(HERE, "..", ".."))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    data = load(os.path.abspath(args.root))
    failures = run_checks(data)
    if not failures and args.self_test:
        failures = self_test(data)
    for f in failures:
        print(f"FAIL {f}")
    if failures:
        print(f"{len(failures)} problem(s)")
        return 1
    print("model data agrees")
    return 0


if __name__ == "__main__":
    sys.exit(main())
