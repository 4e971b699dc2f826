"""Small builders for OpenAPI 3.0 schema objects, so that the schema modules read like the
objects they describe. Every builder returns a fresh dict; keys are inserted in a fixed
order so that the generated document is byte-for-byte stable."""
from __future__ import annotations

REF_PREFIX = "#/components/schemas/"

# name -> schema; filled by define() as the schema modules are imported.
SCHEMAS: dict[str, dict] = {}


def define(name: str, schema: dict) -> str:
    if name in SCHEMAS:
        raise ValueError(f"schema {name} defined twice")
    SCHEMAS[name] = schema
    return name


def _with(base: dict, kw: dict) -> dict:
    for k, v in kw.items():
        if v is None:
            continue
        base[k.replace("_", "-") if k.startswith("x_") else k] = v
    return base


def ref(name: str, description: str | None = None) -> dict:
    """A reference; a description beside it replaces the target's in the resolved form."""
    out = {"$ref": REF_PREFIX + name}
    if description:
        out["description"] = description
    return out


def obj(description: str | None, props: dict, required: tuple | list = (), **kw) -> dict:
    out: dict = {"type": "object"}
    if description:
        out["description"] = description
    if required:
        missing = [r for r in required if r not in props]
        if missing:
            raise ValueError(f"required names unknown properties: {missing}")
        out["required"] = list(required)
    out["properties"] = props
    return _with(out, kw)


def string(description: str, **kw) -> dict:
    return _with({"type": "string", "description": description}, kw)


def enum(description: str, values: list | tuple, default=None, **kw) -> dict:
    out = {"type": "string", "description": description, "enum": list(values)}
    if default is not None:
        if default not in values:
            raise ValueError(f"default {default!r} not among {values}")
        out["default"] = default
    return _with(out, kw)


def integer(description: str, minimum=None, maximum=None, default=None, fmt="int32", **kw) -> dict:
    out = {"type": "integer", "format": fmt, "description": description}
    if minimum is not None:
        out["minimum"] = minimum
    if maximum is not None:
        out["maximum"] = maximum
    if default is not None:
        out["default"] = default
    return _with(out, kw)


def int64(description: str, minimum=None, maximum=None, default=None, **kw) -> dict:
    return integer(description, minimum, maximum, default, fmt="int64", **kw)


def number(description: str, minimum=None, maximum=None, default=None, **kw) -> dict:
    out = {"type": "number", "format": "double", "description": description}
    if minimum is not None:
        out["minimum"] = minimum
    if maximum is not None:
        out["maximum"] = maximum
    if default is not None:
        out["default"] = default
    return _with(out, kw)


def boolean(description: str, default=None, **kw) -> dict:
    out = {"type": "boolean", "description": description}
    if default is not None:
        out["default"] = default
    return _with(out, kw)


def datetime(description: str, **kw) -> dict:
    return _with({"type": "string", "format": "date-time", "description": description}, kw)


def array(items: dict, description: str | None = None, **kw) -> dict:
    out: dict = {"type": "array"}
    if description:
        out["description"] = description
    out["items"] = items
    return _with(out, kw)


def strings(description: str, item_description: str | None = None, **kw) -> dict:
    item = {"type": "string"}
    if item_description:
        item["description"] = item_description
    return array(item, description, **kw)


def mapping(values: dict, description: str, **kw) -> dict:
    """An object with free keys: additionalProperties holds the schema of every value."""
    out = {"type": "object", "description": description, "additionalProperties": values}
    return _with(out, kw)


def ro(schema: dict) -> dict:
    schema["readOnly"] = True
    return schema


def id_field(what: str, example: str) -> dict:
    return string(f"ID of the {what}, assigned by the server", readOnly=True, example=example)


def created_at() -> dict:
    return datetime("When the object was created", readOnly=True)


def modified_at() -> dict:
    return datetime("When the object was last changed", readOnly=True)
