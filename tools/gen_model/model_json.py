"""The layout of the model's JSON files: one row per line, so that a review
or a diff shows whole declarations, map entries and registry rows."""

import json

WIDTH = 120


def _compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(", ", ": "))


def _is_row(value):
    """A dict whose own values are scalars or short lists: one line."""
    if not isinstance(value, dict) or len(value) > 30:
        return False
    return all(not isinstance(v, (dict, list)) or len(_compact(v)) <= WIDTH for v in value.values())


def _format(value, indent):
    text = _compact(value)
    if not isinstance(value, (dict, list)) or len(text) <= WIDTH or _is_row(value):
        return text
    pad = " " * (indent + 1)
    if isinstance(value, list):
        items = [pad + _format(v, indent + 1) for v in value]
        return "[\n" + ",\n".join(items) + "\n" + " " * indent + "]"
    items = [pad + json.dumps(k) + ": " + _format(v, indent + 1) for k, v in value.items()]
    return "{\n" + ",\n".join(items) + "\n" + " " * indent + "}"


def dumps(value):
    return _format(value, 0) + "\n"


def write(path, value):
    with open(path, "w", encoding="utf-8") as out:
        out.write(dumps(value))
