#!/usr/bin/env python3
"""Writes the pinned API description, the reason-code page and the log event catalog of
Brimvale Server 8.10.0.

Usage: gen/openapi/generate.py [--out DIR]
DIR defaults to the repository root; the files go to src/spec/pinned/openapi.json,
src/tools/resources/reason-codes.md and sandbox/data/event_catalog.json below it.
Output depends on nothing but these sources, so a second run writes the same bytes.
"""
from __future__ import annotations

import argparse
import json
import os
import sys

# The checks run from the source tree under CTest; keep it free of bytecode caches.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.dirname(HERE)]

import build  # noqa: E402
import events  # noqa: E402
import reason_codes  # noqa: E402
import reason_page  # noqa: E402

OUTPUTS = {
    "openapi": "src/spec/pinned/openapi.json",
    "reason_codes": "src/tools/resources/reason-codes.md",
    "event_catalog": "sandbox/data/event_catalog.json",
}


def _scalar(v) -> bool:
    return not isinstance(v, (dict, list))


def _dump(v, indent: int) -> str:
    pad, pad0 = " " * (indent + 2), " " * indent
    if isinstance(v, dict):
        if not v:
            return "{}"
        if len(v) == 1 and _scalar(next(iter(v.values()))):
            return json.dumps(v, ensure_ascii=True)
        inner = ",\n".join(pad + json.dumps(k, ensure_ascii=True) + ": " + _dump(x, indent + 2)
                           for k, x in v.items())
        return "{\n" + inner + "\n" + pad0 + "}"
    if isinstance(v, list):
        if not v:
            return "[]"
        if all(_scalar(x) for x in v):
            one = "[" + ", ".join(json.dumps(x, ensure_ascii=True) for x in v) + "]"
            if indent + len(one) < 100:
                return one
        return "[\n" + ",\n".join(pad + _dump(x, indent + 2) for x in v) + "\n" + pad0 + "]"
    return json.dumps(v, ensure_ascii=True)


def encode_json(value) -> bytes:
    """Two-space indentation, with lists of scalars and one-member objects such as a lone
    $ref kept on one line: a change reads as a small diff, and the description stays near
    0.9 MB instead of a million bytes of mostly white space. Keys keep the generator's
    insertion order, which is fixed, so the bytes are stable."""
    text = _dump(value, 0) + "\n"
    if json.loads(text) != value:
        raise AssertionError("the encoder changed the value")
    return text.encode("ascii")


def render() -> dict[str, bytes]:
    """The bytes of every output, keyed as in OUTPUTS."""
    reason_codes.check()
    catalog = events.catalog(build.VERSION)
    events.check(catalog)
    return {
        "openapi": encode_json(build.document()),
        "reason_codes": reason_page.render(reason_codes.CODES).encode("utf-8"),
        "event_catalog": encode_json(catalog),
    }


def write_all(root: str) -> list[str]:
    written = []
    for key, data in render().items():
        path = os.path.join(root, OUTPUTS[key])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        written.append(path)
    return written


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.dirname(os.path.dirname(HERE)),
                    help="root directory to write below (default: the repository)")
    args = ap.parse_args()
    for path in write_all(args.out):
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
