#!/usr/bin/env python3
"""Refreshes standard-ns0.json, the standard's own namespace-0 data that the
model table is checked against, from the published node set
(Opc.Ua.NodeSet2.xml) and identifier list (NodeIds.csv).

It keeps what the checks compare: for every type the model has a class for
(registry.json), its node class, browse name, super type and attributes; for
every instance declaration below those types, by symbolic name, its node
class, reference from its parent, type definition, data type, value rank and
modelling rule; and the identifier list's symbolic names of the same types.

Usage: refresh_standard.py [--schema DIR] [--out PATH]
The build never runs this; check.py reads the committed extract.
"""

import argparse
import csv
import json
import os
import sys
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # keeps the tools folder free of caches
import model_json  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
NS = {"u": "http://opcfoundation.org/UA/2011/03/UANodeSet.xsd"}
NODE_TAGS = ("UAObject", "UAVariable", "UAMethod", "UAObjectType", "UAVariableType", "UADataType",
             "UAReferenceType", "UAView")
# Reference types whose targets are part of a type's declaration tree.
CHILD_REFERENCES = ("HasComponent", "HasProperty", "HasOrderedComponent")


def default_schema_dir():
    """The first shared/opcua-schema folder above the repository."""
    folder = HERE
    for _ in range(6):
        folder = os.path.dirname(folder)
        candidate = os.path.join(folder, "shared", "opcua-schema")
        if os.path.exists(os.path.join(candidate, "Opc.Ua.NodeSet2.xml")):
            return candidate
    return None


def numeric(node_id):
    """'i=2004' -> 2004; None for other identifier forms."""
    if node_id and node_id.startswith("i="):
        return int(node_id[2:])
    return None


def read_node_set(path):
    root = ET.parse(path).getroot()
    aliases = {a.get("Alias"): a.text for a in root.find("u:Aliases", NS)}
    nodes = {}
    for tag in NODE_TAGS:
        for element in root.findall(f"u:{tag}", NS):
            node_id = numeric(element.get("NodeId"))
            if node_id is None:
                continue
            references = []
            refs = element.find("u:References", NS)
            for ref in (refs if refs is not None else []):
                target = numeric(ref.text.strip())
                ref_type = ref.get("ReferenceType")
                ref_type = aliases.get(ref_type, ref_type)
                references.append((ref_type, ref.get("IsForward", "true") != "false", target))
            inverse = element.find("u:InverseName", NS)
            # A variable without a DataType attribute holds BaseDataType.
            data_type = element.get("DataType", "i=24")
            data_type = numeric(aliases.get(data_type, data_type))
            nodes[node_id] = {
                "class": tag[2:],
                "browseName": element.get("BrowseName").split(":")[-1],
                "isAbstract": element.get("IsAbstract", "false") == "true",
                "symmetric": element.get("Symmetric", "false") == "true",
                "inverseName": inverse.text if inverse is not None and inverse.text else "",
                "dataType": data_type,
                "valueRank": int(element.get("ValueRank", "-1")),
                "references": references,
            }
    return nodes, aliases


def resolve(ref_type, nodes):
    """A reference type given as an alias or as 'i=N' -> its browse name."""
    node_id = numeric(ref_type)
    if node_id is not None and node_id in nodes:
        return nodes[node_id]["browseName"]
    return ref_type


def super_type(node, nodes):
    for ref_type, forward, target in node["references"]:
        if resolve(ref_type, nodes) == "HasSubtype" and not forward:
            return target
    return None


def first_target(node, name, nodes):
    for ref_type, forward, target in node["references"]:
        if forward and resolve(ref_type, nodes) == name:
            return target
    return None


def children(node_id, nodes):
    """Forward child references of a node: (reference name, child id)."""
    out = []
    for ref_type, forward, target in nodes[node_id]["references"]:
        name = resolve(ref_type, nodes)
        if forward and name in CHILD_REFERENCES and target in nodes:
            out.append((name, target))
    # Children that name the node only by their own inverse reference.
    for child_id, child in nodes.items():
        for ref_type, forward, target in child["references"]:
            name = resolve(ref_type, nodes)
            if not forward and target == node_id and name in CHILD_REFERENCES:
                if (name, child_id) not in out:
                    out.append((name, child_id))
    return out


def transition_ends(node, nodes):
    """A transition's FromState and ToState targets; nothing for other nodes."""
    ends = {}
    for field, name in (("fromState", "FromState"), ("toState", "ToState")):
        targets = [t for r, forward, t in node["references"] if forward and resolve(r, nodes) == name]
        if targets:
            ends[field] = targets
    return ends


def declarations_of(type_id, nodes):
    """Symbolic name -> declaration data for the whole tree below a type."""
    result = {}
    type_name = nodes[type_id]["browseName"]

    def walk(node_id, prefix, depth):
        for reference, child_id in children(node_id, nodes):
            child = nodes[child_id]
            if child["class"] not in ("Object", "Variable", "Method"):
                continue
            key = f"{prefix}_{child['browseName']}"
            rule = first_target(child, "HasModellingRule", nodes)
            result[key] = {
                "id": child_id,
                "nodeClass": child["class"],
                "reference": reference,
                "typeDefinition": first_target(child, "HasTypeDefinition", nodes),
                "dataType": child["dataType"] if child["class"] == "Variable" else None,
                "valueRank": child["valueRank"] if child["class"] == "Variable" else None,
                "rule": rule,
            }
            result[key].update(transition_ends(child, nodes))
            if depth < 6:
                walk(child_id, key, depth + 1)

    walk(type_id, type_name, 0)
    return result


def build(schema_dir, registry):
    nodes, _ = read_node_set(os.path.join(schema_dir, "Opc.Ua.NodeSet2.xml"))
    with open(os.path.join(schema_dir, "NodeIds.csv"), encoding="utf-8-sig") as f:
        symbols = [(row[0], int(row[1]), row[2]) for row in csv.reader(f) if len(row) >= 3]

    type_ids = [c["nodeId"] for c in registry["classes"]]
    types, declarations = {}, {}
    for type_id in type_ids:
        node = nodes.get(type_id)
        if node is None:
            # Kept as an entry of its own, so that the checks can tell a type
            # the standard lacks from one this extract forgot.
            types[str(type_id)] = None
            continue
        parent = super_type(node, nodes)
        types[str(type_id)] = {
            "browseName": node["browseName"],
            "nodeClass": node["class"],
            "superType": parent,
            "isAbstract": node["isAbstract"],
            "symmetric": node["symmetric"],
            "inverseName": node["inverseName"],
        }
        if node["class"] in ("ObjectType", "VariableType"):
            declarations.update(declarations_of(type_id, nodes))

    prefixes = tuple(nodes[t]["browseName"] + "_" for t in type_ids if t in nodes)
    symbolic = {name: value for name, value, _ in symbols if name.startswith(prefixes)}
    # Names of the Server object's tree: the ids that instance children ask for.
    server = {name: value for name, value, _ in symbols if name == "Server" or name.startswith("Server_")}
    rules = {str(r["nodeId"]): first_target(nodes[r["nodeId"]], "HasTypeDefinition", nodes) if r["nodeId"] in nodes
             else None for r in registry["modellingRules"]}
    return {"types": types, "modellingRules": rules, "declarations": dict(sorted(declarations.items())),
            "symbolicNames": dict(sorted(symbolic.items())), "serverObject": dict(sorted(server.items()))}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--schema", default=default_schema_dir())
    parser.add_argument("--out", default=os.path.join(HERE, "standard-ns0.json"))
    args = parser.parse_args()
    if not args.schema:
        sys.exit("refresh_standard: no opcua-schema folder found; pass --schema DIR")
    with open(os.path.join(HERE, "registry.json"), encoding="utf-8") as f:
        registry = json.load(f)
    table = build(args.schema, registry)
    model_json.write(args.out, table)
    print(f"{args.out}: {len(table['types'])} types, {len(table['declarations'])} declarations, "
          f"{len(table['symbolicNames'])} symbolic names")


if __name__ == "__main__":
    main()
