#!/usr/bin/env python3
"""Checks the generated data of the repository: the pinned API description
(src/spec/pinned/openapi.json), the reason-code page (src/tools/resources/reason-codes.md)
and the log event catalog (sandbox/data/event_catalog.json).

1. Regenerates all three into a temporary directory and fails when a committed file differs
   (the committed files are what the build embeds; the generator must stay their source).
2. Verifies the committed description: its figures, its agreement with every catalog row of
   gen/catalog_rows.py, the shapes that the program relies on, and that every reason code it
   names is on the reason-code page.

Usage: gen/check_openapi.py [--root DIR]     exit status 0 when everything holds
"""
from __future__ import annotations

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

# The checks run from the source tree under CTest; keep it free of bytecode caches.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "openapi")]

import catalog_rows  # noqa: E402

OUTPUTS = ("src/spec/pinned/openapi.json", "src/tools/resources/reason-codes.md",
           "sandbox/data/event_catalog.json")
METHODS = ("get", "post", "put", "patch", "delete")
CODE_RE = re.compile(r"\b(?:model|notification|webrest|wrk)(?:\.[A-Za-z0-9]+)+")
SECTION_SIZES = {"model": 96, "notification": 2, "webrest": 214, "wrk": 71}

FAILURES: list[str] = []
CHECKS = []


def check(fn):
    CHECKS.append(fn)
    return fn


def fail(msg: str) -> None:
    FAILURES.append(msg)


def expect(cond: bool, msg: str) -> None:
    if not cond:
        fail(msg)


def expect_eq(got, want, what: str) -> None:
    if got != want:
        fail(f"{what}: got {got!r}, want {want!r}")


# --- loading ---------------------------------------------------------------------------------

def _no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    dup = {k for k in keys if keys.count(k) > 1}
    if dup:
        raise ValueError(f"duplicate keys {sorted(dup)}")
    return dict(pairs)


class Doc:
    def __init__(self, raw: bytes):
        self.size = len(raw)
        self.d = json.loads(raw, object_pairs_hook=_no_duplicates)
        self.schemas = self.d["components"]["schemas"]
        self.ops: dict[tuple[str, str], dict] = {}
        for path, item in self.d["paths"].items():
            for m in METHODS:
                if m in item:
                    self.ops[(m.upper(), path)] = item[m]

    def resolve(self, node: dict) -> dict:
        while isinstance(node, dict) and "$ref" in node:
            kind, name = re.fullmatch(r"#/components/(\w+)/(.+)", node["$ref"]).groups()
            node = self.d["components"][kind][name]
        return node

    def params(self, method: str, path: str) -> list[dict]:
        """Path-item parameters, then the operation's, merged by name and location."""
        out = [self.resolve(p) for p in self.d["paths"][path].get("parameters", [])]
        for p in (self.resolve(p) for p in self.ops[(method, path)].get("parameters", [])):
            same = [i for i, q in enumerate(out) if (q["name"], q["in"]) == (p["name"], p["in"])]
            if same:
                out[same[0]] = p
            else:
                out.append(p)
        return out


# --- 1. committed outputs equal a fresh generation ------------------------------------------------

def check_regeneration(root: str) -> None:
    with tempfile.TemporaryDirectory() as tmp:
        proc = subprocess.run([sys.executable, os.path.join(HERE, "openapi", "generate.py"),
                               "--out", tmp], capture_output=True, text=True)
        if proc.returncode != 0:
            fail(f"generator failed: {proc.stderr.strip()}")
            return
        for rel in OUTPUTS:
            fresh = open(os.path.join(tmp, rel), "rb").read()
            try:
                committed = open(os.path.join(root, rel), "rb").read()
            except OSError as e:
                fail(f"{rel}: {e}")
                continue
            if fresh != committed:
                at = next((i for i, (a, b) in enumerate(zip(fresh, committed)) if a != b),
                          min(len(fresh), len(committed)))
                fail(f"{rel} differs from the generator's output at byte {at} "
                     f"(run gen/openapi/generate.py and commit the result)")


# --- 2. the document ---------------------------------------------------------------------------

@check
def figures(doc: Doc, page: dict, catalog: dict) -> None:
    d = doc.d
    expect_eq(d.get("openapi"), "3.0.3", "openapi")
    expect_eq(d["info"].get("version"), "8.10.0", "info.version")
    expect_eq(len(d["paths"]), 228, "paths")
    expect_eq(len(doc.ops), 327, "operations")
    prefixes = {"sa": 0, "adm": 0, "": 0}
    for _, path in doc.ops:
        prefixes["sa" if path.startswith("/sa/") else "adm" if path.startswith("/adm/") else ""] += 1
    expect_eq(prefixes, {"sa": 163, "adm": 149, "": 15}, "operations by prefix")
    expect_eq(len(doc.schemas), 271, "component schemas")
    expect(800_000 <= doc.size <= 1_000_000, f"document size {doc.size} is not near 0.9 MB")
    params = d["components"]["parameters"]
    expect_eq(sorted((p["name"], p["in"]) for p in params.values()),
              [("Idempotency-Key", "header"), ("If-Match", "header"), ("dryRun", "query")],
              "component parameters")
    ids = [op.get("operationId") for op in doc.ops.values()]
    expect(all(ids), "every operation has an operationId")
    expect_eq(len(set(ids)), len(ids), "distinct operationIds")
    for key, op in doc.ops.items():
        expect(bool(op.get("summary")) and not op["summary"].endswith("."),
               f"{key}: summary must be one sentence without a full stop")
        expect(bool(op.get("tags")), f"{key}: no tags")
        expect(any(s.startswith("2") or s.startswith("3") for s in op["responses"]),
               f"{key}: no success answer")
        expect("500" in op["responses"], f"{key}: no 500 answer")


@check
def references_resolve(doc: Doc, page: dict, catalog: dict) -> None:
    missing = set()

    def walk(n):
        if isinstance(n, dict):
            r = n.get("$ref")
            if isinstance(r, str):
                m = re.fullmatch(r"#/components/(\w+)/(.+)", r)
                if not m or m.group(2) not in doc.d["components"].get(m.group(1), {}):
                    missing.add(r)
            for v in n.values():
                walk(v)
        elif isinstance(n, list):
            for v in n:
                walk(v)
    walk(doc.d)
    expect(not missing, f"unresolved references: {sorted(missing)}")
    aliases = [n for n, s in doc.schemas.items() if set(s) == {"$ref"}]
    expect(not aliases, f"component schemas that are only a reference: {aliases}")


@check
def openapi_route(doc: Doc, page: dict, catalog: dict) -> None:
    op = doc.ops.get(("GET", "/openapi.json"))
    if op is None:
        fail("GET /openapi.json is missing")
        return
    expect_eq(op.get("operationId"), "getOpenAPISpec", "operationId of GET /openapi.json")
    expect_eq(op.get("security"), [], "GET /openapi.json is public")
    nf = doc.resolve(op["responses"].get("404", {}))
    expect("webrest.openapi.disabled" in nf.get("description", ""),
           "GET /openapi.json: 404 must name webrest.openapi.disabled")
    text = json.dumps(op)
    expect("automationTokens.serveOpenApi" in text, "GET /openapi.json must name its setting")
    policy = doc.schemas.get("AutomationTokensPolicy", {}).get("properties", {})
    expect("serveOpenApi" in policy and policy["serveOpenApi"].get("default") is False,
           "AutomationTokensPolicy.serveOpenApi, off by default")


def _row_ops(doc: Doc, catalog: dict):
    for r in catalog_rows.ROWS:
        op = doc.ops.get((r.method, r.path))
        if op is None:
            fail(f"{r.plane} {r.name}: no operation {r.method} {r.path}")
            continue
        yield r, op


@check
def rows_agree(doc: Doc, page: dict, catalog: dict) -> None:
    rows_routes = set()
    for r, op in _row_ops(doc, catalog):
        where = f"{r.plane} {r.name} ({r.method} {r.path})"
        rows_routes.add((r.method, r.path))
        expect_eq(op.get("operationId"), r.operation_id, f"{where} operationId")
        expect_eq(op.get("summary"), r.summary, f"{where} summary")
        params = doc.params(r.method, r.path)
        names = lambda loc: [p["name"] for p in params if p["in"] == loc]  # noqa: E731
        expect_eq(names("path"), list(r.path_params), f"{where} path parameters")
        query = [n for n in names("query") if n != "dryRun"]
        expect_eq(query, list(r.query_params), f"{where} query parameters")
        expect_eq("dryRun" in names("query"), r.dry_run, f"{where} dryRun declared")
        expect_eq("If-Match" in names("header"), r.if_match, f"{where} If-Match declared")
        expect_eq("Idempotency-Key" in names("header"), r.idempotency,
                  f"{where} Idempotency-Key declared")
        access = op.get("x-brimvale-token-access")
        expect_eq(access == "serviceActions", r.kind == "service", f"{where} serviceActions")
        expect(access != "forbidden", f"{where}: a catalog row cannot be forbidden to tokens")
        expect_eq(op.get("x-brimvale-permission", ""), r.perm, f"{where} permission area")
        body = op.get("requestBody")
        json_body = body and body.get("content", {}).get("application/json", {}).get("schema")
        expect_eq(bool(json_body), r.has_body, f"{where} request body present")
        if json_body:
            expect_eq(body.get("required", False), not r.body_optional, f"{where} body required")
            named = "$ref" in json_body
            inline = r.name in ("complete_csr", "complete_node_csr")
            expect_eq(named, not inline, f"{where} body is a named schema")
        for p in params:
            if p["in"] == "path":
                expect(p.get("required") is True, f"{where}: path parameter {p['name']} required")
        if r.dry_run:
            text = json.dumps(op["responses"])
            expect("DryRunResult" in text and "X-Dry-Run" in text,
                   f"{where}: dry run answer with DryRunResult and X-Dry-Run")
        if r.if_match:
            expect("412" in op["responses"], f"{where}: If-Match without a 412 answer")
        if r.idempotency:
            created = op["responses"].get("201", {})
            expect("Idempotency-Replayed" in created.get("headers", {}),
                   f"{where}: Idempotency-Replayed on the 201 answer")
        if "limit" in r.query_params:
            ok = [s for s in op["responses"] if s.startswith("2")]
            expect(any("X-Total-Count" in op["responses"][s].get("headers", {}) for s in ok),
                   f"{where}: paged read without X-Total-Count")
        if r.get_path:
            get = doc.ops.get(("GET", r.get_path))
            expect(get is not None, f"{where}: no GET {r.get_path} to read the entity tag from")
            if get is not None and r.if_match:
                expect("ETag" in get["responses"].get("200", {}).get("headers", {}),
                       f"{where}: GET {r.get_path} answers no ETag")
    others = [k for k in doc.ops if k not in rows_routes]
    expect_eq(len(others), 122, "operations outside the catalog")
    service = [k for k, op in doc.ops.items() if op.get("x-brimvale-token-access") == "serviceActions"]
    expect_eq(len(service), 23, "operations marked serviceActions")
    values = {op.get("x-brimvale-token-access") for op in doc.ops.values()}
    expect(values <= {None, "serviceActions", "forbidden"}, f"token-access values {values}")
    forbidden = [k for k in others if doc.ops[k].get("x-brimvale-token-access") == "forbidden"]
    expect(len(forbidden) >= 40, f"only {len(forbidden)} operations are forbidden to tokens")
    for key in [("GET", "/adm/automation-tokens"), ("POST", "/sa/automation-tokens"),
                ("POST", "/signin"), ("POST", "/sa/admins")]:
        expect(doc.ops.get(key, {}).get("x-brimvale-token-access") == "forbidden",
               f"{key} must be forbidden to tokens")


@check
def safe_write_parameters(doc: Doc, page: dict, catalog: dict) -> None:
    declared = {"dryRun": 0, "If-Match": 0, "Idempotency-Key": 0}
    for (method, path) in doc.ops:
        for p in doc.params(method, path):
            if p["name"] in declared:
                declared[p["name"]] += 1
    expect_eq(declared, {"dryRun": 43, "If-Match": 31, "Idempotency-Key": 12},
              "operations declaring the safe-write parameters")


def inline(doc: Doc, node: dict, limit: int, prefix: str, depth: int = 0, chain=()) -> dict:
    """The schema walk that the program applies to request bodies: references resolved,
    objects deeper than limit summarized in one line."""
    name = ""
    if isinstance(node.get("$ref"), str):
        name = node["$ref"].removeprefix("#/components/schemas/")
        if name not in doc.schemas:
            return {"type": "object", "description": "unknown schema " + name}
        if name in chain:
            return {"type": "object", "description": name + " (recursive, see the schema resource)"}
        chain = chain + (name,)
        target = dict(doc.schemas[name])
        if isinstance(node.get("description"), str) and node["description"]:
            target["description"] = node["description"]
        node = target
    props = node.get("properties")
    if isinstance(props, dict) and limit >= 0 and depth > limit:
        text = ""
        d = node.get("description")
        if isinstance(d, str) and d.strip():
            text = d.strip() + ("" if d.strip().endswith(".") else ".") + " "
        elif name:
            text = name + " object. "
        if props:
            text += "Fields: " + ", ".join(sorted(props)) + "."
        if name and prefix:
            text += " Full schema: " + prefix + name + "."
        return {"type": "object", "description": text}
    out = {}
    for k, v in node.items():
        if k == "$ref" or k in DROPPED or k.startswith("x-"):
            continue
        if k == "properties":
            if isinstance(v, dict):
                out[k] = {pk: inline(doc, pv, limit, prefix, depth + 1, chain)
                          for pk, pv in v.items() if isinstance(pv, dict)}
        elif k in ("items", "additionalProperties") and isinstance(v, dict):
            out[k] = inline(doc, v, limit, prefix, depth, chain)
        elif k in ("allOf", "oneOf", "anyOf"):
            out[k] = [inline(doc, x, limit, prefix, depth, chain) for x in v
                      if isinstance(x, dict)] if isinstance(v, list) else []
        else:
            out[k] = v
    return out


DROPPED = {"example", "examples", "nullable", "xml", "discriminator", "externalDocs"}

# Keywords that request bodies may use: what the tool input schemas are made of, and what
# the schema walk leaves out (example, nullable, discriminator, x- extensions, ...).
BODY_KEYWORDS = {"type", "description", "properties", "required", "items", "enum", "default",
                 "minimum", "maximum", "minItems", "maxLength", "format", "readOnly",
                 "deprecated", "additionalProperties", "allOf", "oneOf", "$ref"} | DROPPED


@check
def body_keywords(doc: Doc, page: dict, catalog: dict) -> None:
    used, bad, seen = set(), {}, set()

    def visit(s, where):
        for k, v in s.items():
            if k.startswith("x-"):
                continue
            used.add(k)
            if k not in BODY_KEYWORDS:
                bad.setdefault(k, []).append(where)
            if k == "properties":
                for pk, pv in v.items():
                    visit(pv, f"{where}.{pk}")
            elif k in ("items", "additionalProperties") and isinstance(v, dict):
                visit(v, where + "[]")
            elif k in ("allOf", "oneOf", "anyOf"):
                for x in v:
                    visit(x, where)
            elif k == "$ref":
                name = v.removeprefix("#/components/schemas/")
                if name not in seen:
                    seen.add(name)
                    visit(doc.schemas[name], name)

    for r, op in _row_ops(doc, catalog):
        schema = op.get("requestBody", {}).get("content", {}).get("application/json", {}).get("schema")
        if schema:
            visit(schema, f"{r.plane} {r.name}")
    expect(not bad, f"request bodies use keywords outside the tool schema set: "
                    f"{ {k: sorted(set(v))[:3] for k, v in bad.items()} }")
    unused = BODY_KEYWORDS - DROPPED - used
    expect(not unused, f"request bodies never use {sorted(unused)}")


@check
def summary_examples(doc: Doc, page: dict, catalog: dict) -> None:
    body = doc.ops[("PUT", "/adm/srvconfig")]["requestBody"]["content"]["application/json"]["schema"]
    texts = set()
    for limit in (0, 1):
        texts |= set(re.findall(r'"description": "([^"]*Full schema: [^"]*)"',
                                json.dumps(inline(doc, body, limit, "brimvale://schema/"))))
    for want in ("Secret object. Fields: payload, status. Full schema: brimvale://schema/Secret.",
                 "host and port are required. Fields: customHelo, host, pass, port, sender, "
                 "tlsCliMode, user. Full schema: brimvale://schema/SMTPConfig."):
        expect(want in texts, f"the site configuration body never summarizes as {want!r}")
    whole = json.dumps(inline(doc, {"$ref": "#/components/schemas/EventFilter"}, -1, ""))
    expect("EventFilter (recursive, see the schema resource)" in whole,
           "EventFilter must refer back to itself")


@check
def argument_signatures(doc: Doc, page: dict, catalog: dict) -> None:
    """The tool input schemas are built from each row's arguments as the document describes
    them; 205 rows share 103 distinct argument lists, 47 of them having no argument at all."""
    signatures = {}
    for r, op in _row_ops(doc, catalog):
        args = []
        for p in doc.params(r.method, r.path):
            if p["in"] == "path":
                args.append(("path", p["name"], p.get("description", ""),
                             json.dumps(p.get("schema", {}).get("enum"))))
        for p in doc.params(r.method, r.path):
            if p["in"] == "query" and p["name"] != "dryRun":
                args.append(("query", json.dumps(p, sort_keys=True)))
        body = op.get("requestBody")
        if body and "application/json" in body.get("content", {}):
            schema = body["content"]["application/json"]["schema"]
            args.append(("body", json.dumps(schema, sort_keys=True), r.method == "PATCH",
                         body.get("required", False)))
        if r.confirm:
            args.append(("confirm",))
        signatures[(r.plane, r.name)] = tuple(args)
    expect_eq(len(set(signatures.values())), 103, "distinct argument lists of the rows")
    expect_eq(sum(1 for s in signatures.values() if not s), 47, "rows without arguments")


@check
def created_and_read_headers(doc: Doc, page: dict, catalog: dict) -> None:
    for key, op in doc.ops.items():
        created = op["responses"].get("201")
        if created:
            hs = created.get("headers", {})
            expect("Location" in hs and "X-ObjectID" in hs, f"{key}: 201 without Location and X-ObjectID")
    for r, op in _row_ops(doc, catalog):
        ok = op["responses"].get("200", {})
        schema = ok.get("content", {}).get("application/json", {}).get("schema", {})
        if r.method == "GET" and "$ref" in schema:
            expect("ETag" in ok.get("headers", {}), f"{r.plane} {r.name}: object read without ETag")


@check
def query_parameters(doc: Doc, page: dict, catalog: dict) -> None:
    for r, op in _row_ops(doc, catalog):
        for p in doc.params(r.method, r.path):
            if p["in"] != "query" or p["name"] == "dryRun":
                continue
            where = f"{r.plane} {r.name} query {p['name']}"
            s = p.get("schema", {})
            expect(bool(p.get("description")), f"{where}: no description")
            expect("type" in s, f"{where}: no type")
            expect_eq(p.get("required", False), p["name"] == "to" and r.name == "test_smtp_settings",
                      f"{where} required")
            if p["name"] in ("limit", "offset"):
                expect(s.get("type") == "integer" and "minimum" in s and "default" in s,
                       f"{where}: integer with minimum and default")
            if p["name"] == "limit":
                expect("maximum" in s, f"{where}: limit without maximum")
            if p["name"] in ("order", "sort"):
                expect(bool(s.get("enum")) and "default" in s, f"{where}: enum with default")
            if p["name"] in ("includePermanent", "only_last"):
                expect(s.get("type") == "boolean" and s.get("default") is False, f"{where}: boolean, off")
            if p["name"] == "what":
                expect(s.get("type") == "array" and "enum" in s.get("items", {}), f"{where}: array of enum")
            if p["name"] in ("from", "to") and r.name != "test_smtp_settings":
                expect(s.get("format") == "date-time", f"{where}: date-time")
            if p["name"] == "to" and r.name == "test_smtp_settings":
                expect(s.get("format") == "email", f"{where}: email address")


@check
def path_parameters(doc: Doc, page: dict, catalog: dict) -> None:
    for r, op in _row_ops(doc, catalog):
        for p in doc.params(r.method, r.path):
            if p["in"] != "path":
                continue
            where = f"{r.plane} {r.name} path {p['name']}"
            undescribed = (p["name"] == "id" and ("/webhooks/" in r.path
                                                  or (r.plane, r.name) == ("sa", "list_vsite_webhooks")))
            expect_eq(bool(p.get("description")), not undescribed, f"{where} described")
            expect_eq(p.get("schema", {}).get("type"), "string", f"{where} type")
            if p["name"] == "mode":
                expect_eq(p["schema"].get("enum"), ["hipaa", "fips", "ucm", "compat", "hisec"],
                          f"{where} values")
                for v in ("hipaa", "fips", "ucm", "compat", "hisec"):
                    expect(v in p.get("description", ""), f"{where}: description lacks {v}")
    users = [p for p in doc.params("GET", "/adm/users/{id}") if p["in"] == "path"]
    expect_eq([p.get("description") for p in users], ["ID of the user"], "the user's id")


@check
def bodies(doc: Doc, page: dict, catalog: dict) -> None:
    def body_schema(method, path):
        return doc.ops[(method, path)]["requestBody"]["content"]["application/json"]["schema"]

    for plane, path in [("adm", "/adm/csr"), ("adm", "/adm/certs/generator"),
                        ("sa", "/sa/nodecsr"), ("sa", "/sa/nodecerts/generator")]:
        s = doc.resolve(body_schema("POST", path))
        parts = [doc.resolve(x) for x in s.get("allOf", [])]
        expect(len(parts) == 2 and all(p.get("type") == "object" and p.get("properties") for p in parts),
               f"POST {path}: body must be an allOf of two object schemas")
    for path in ("/adm/csr/{id}", "/sa/nodecsr/{id}"):
        s = body_schema("POST", path)
        expect("$ref" not in s and s.get("type") == "object", f"POST {path}: inline object body")


@check
def schemas(doc: Doc, page: dict, catalog: dict) -> None:
    s = doc.schemas
    secret = s.get("Secret", {})
    expect_eq(sorted(secret.get("properties", {})), ["payload", "status"], "Secret fields")
    expect("description" not in secret, "Secret has no description")
    smtp = s.get("SMTPConfig", {})
    expect_eq(smtp.get("description"), "host and port are required", "SMTPConfig description")
    expect_eq(sorted(smtp.get("properties", {})),
              ["customHelo", "host", "pass", "port", "sender", "tlsCliMode", "user"], "SMTPConfig fields")
    expect_eq(s.get("PermissionArea", {}).get("enum"), list(catalog_rows.PERMISSION_AREAS),
              "PermissionArea values")
    scope = s.get("TokenScope", {}).get("properties", {})
    for f in ("tokenId", "name", "plane", "vsite", "owner", "readOnly", "view", "edit",
              "serviceActions", "expiresAt"):
        expect(f in scope, f"TokenScope lacks {f}")
    expect_eq(scope.get("plane", {}).get("enum"), ["sa", "admin"], "TokenScope plane values")
    expect_eq(scope.get("view", {}).get("items"), {"$ref": "#/components/schemas/PermissionArea"},
              "TokenScope view items")
    err = s.get("ErrorResponse", {}).get("properties", {})
    for f in ("message", "messageCode", "messageParams", "errors"):
        expect(f in err, f"ErrorResponse lacks {f}")
    item = doc.resolve(err.get("errors", {}).get("items", {}))
    expect_eq(sorted(set(item.get("properties", {})) & {"code", "data", "humanReadable", "params"}),
              ["code", "data", "humanReadable", "params"], "ErrorItem fields")
    dry = s.get("DryRunResult", {}).get("properties", {})
    expect_eq(dry.get("valid", {}).get("type"), "boolean", "DryRunResult.valid")
    token = doc.ops.get(("GET", "/adm/automation-tokens/self"), {})
    expect("TokenScope" in json.dumps(token.get("responses", {}).get("200", {})),
           "the token's own scope answers TokenScope")

    # Keywords the schema walk must meet in real data.
    text = json.dumps(s)
    for kw in ('"allOf"', '"oneOf"', '"additionalProperties"', '"nullable"', '"example"',
               '"discriminator"', '"readOnly"', '"x-brimvale-', '"enum"', '"default"',
               '"minimum"', '"maximum"', '"format"'):
        expect(kw in text, f"no schema uses {kw}")
    expect("<" in text and ">" in text, "no schema text holds < or >")

    # At least one schema must refer back to one of its ancestors.
    graph = {n: set(re.findall(r'"#/components/schemas/([^"]+)"', json.dumps(v))) for n, v in s.items()}
    cyclic = [n for n in graph if _reaches(graph, n, n)]
    expect(bool(cyclic), "no schema refers back to an ancestor")


def _reaches(graph, start, target) -> bool:
    seen, todo = set(), list(graph.get(start, ()))
    while todo:
        n = todo.pop()
        if n == target:
            return True
        if n not in seen:
            seen.add(n)
            todo.extend(graph.get(n, ()))
    return False


@check
def event_catalog(doc: Doc, page: dict, catalog: dict) -> None:
    for plane in ("adm", "sa"):
        op = doc.ops.get(("GET", f"/{plane}/events/catalog"))
        expect(op is not None and "EventCatalog" in json.dumps(op["responses"]["200"]),
               f"GET /{plane}/events/catalog must answer EventCatalog")
    errors = validate(doc, {"$ref": "#/components/schemas/EventCatalog"}, catalog, "catalog")
    for e in errors[:20]:
        fail(f"event catalog: {e}")
    expect_eq(catalog.get("version"), "8.10.0", "event catalog version")
    ids = [e["id"] for e in catalog.get("events", [])]
    expect(len(ids) >= 100 and len(set(ids)) == len(ids), "event IDs unique, at least 100")
    blocks = {b["id"]: b for b in catalog.get("blocks", [])}
    for e in catalog.get("events", []):
        b = blocks.get(e["block"])
        expect(b is not None and b["firstId"] <= e["id"] <= b["lastId"],
               f"event {e['id']} outside its block {e['block']}")
        holes = set(re.findall(r"\{([A-Za-z0-9]+)\}", e["message"]))
        expect(holes <= {f["name"] for f in e["fields"]}, f"event {e['id']}: message names unknown fields")


def validate(doc: Doc, schema: dict, value, where: str) -> list[str]:
    """A small JSON Schema check (type, enum, required, properties, items, allOf, oneOf,
    additionalProperties, minimum) enough for data the document describes."""
    schema = doc.resolve(schema)
    errs: list[str] = []
    if value is None and schema.get("nullable"):
        return errs
    if "allOf" in schema:
        for part in schema["allOf"]:
            errs += validate(doc, part, value, where)
    if "oneOf" in schema:
        ok = [p for p in schema["oneOf"] if not validate(doc, p, value, where)]
        if len(ok) != 1:
            errs.append(f"{where}: matches {len(ok)} of the oneOf forms")
    t = schema.get("type")
    types = {"object": dict, "array": list, "string": str, "boolean": bool}
    if t in types and not isinstance(value, types[t]):
        return errs + [f"{where}: not {t}"]
    if t in ("integer", "number") and (isinstance(value, bool) or not isinstance(value, (int, float))):
        return errs + [f"{where}: not {t}"]
    if t == "integer" and not isinstance(value, int):
        errs.append(f"{where}: not an integer")
    if "enum" in schema and value not in schema["enum"]:
        errs.append(f"{where}: {value!r} not in {schema['enum']}")
    if "minimum" in schema and isinstance(value, (int, float)) and value < schema["minimum"]:
        errs.append(f"{where}: below {schema['minimum']}")
    if isinstance(value, dict):
        for r in schema.get("required", []):
            if r not in value:
                errs.append(f"{where}: lacks {r}")
        props = schema.get("properties", {})
        for k, v in value.items():
            if k in props:
                errs += validate(doc, props[k], v, f"{where}.{k}")
            elif isinstance(schema.get("additionalProperties"), dict):
                errs += validate(doc, schema["additionalProperties"], v, f"{where}.{k}")
            elif props and schema.get("additionalProperties") is not True and t == "object":
                errs.append(f"{where}: unknown member {k}")
    if isinstance(value, list) and "items" in schema:
        for i, v in enumerate(value):
            errs += validate(doc, schema["items"], v, f"{where}[{i}]")
    return errs


# --- 3. the reason-code page ----------------------------------------------------------------------

def parse_page(text: str) -> dict:
    out = {"text": text, "sections": [], "codes": {}}
    current = None
    for line in text.splitlines():
        m = re.match(r"^## .*\(`([a-z]+)\.`\)$", line)
        if m:
            current = m.group(1)
            out["sections"].append(current)
            continue
        m = re.match(r"^\| `([^`]+)` \| (.*) \| (.*) \|$", line)
        if m and current:
            code, text_, params = m.groups()
            if code in out["codes"]:
                out.setdefault("duplicates", []).append(code)
            out["codes"][code] = (current, text_, re.findall(r"`([^`]+)`", params))
    return out


@check
def reason_page(doc: Doc, page: dict, catalog: dict) -> None:
    text = page["text"]
    lines = text.splitlines()
    expect(lines[:1] == ["---"] and "---" in lines[1:8], "front matter between --- lines")
    front = "\n".join(lines[1:lines.index("---", 1)]) if "---" in lines[1:] else ""
    for key, want in (("title", "Reason codes"), ("order", "4"), ("chapter", "false")):
        expect(re.search(rf"^{key}: {re.escape(want)}$", front, re.M) is not None, f"front matter {key}")
    tags = re.search(r"^tags: \[(.*)\]$", front, re.M)
    expect(tags is not None and len(tags.group(1).split(",")) == 3, "front matter tags: three words")
    expect(re.search(r"<!--.*generated.*message inventory.*-->", text, re.I | re.S) is not None
           or re.search(r"<!--.*message inventory.*not edit.*-->", text, re.I | re.S) is not None,
           "generated-page comment")
    expect("\n# Reason codes\n" in text, "heading")
    for phrase in ("messageCode", "errors[].code", "messageParams", "errors[].params"):
        expect(phrase in text, f"introduction lacks {phrase}")
    expect("> [!NOTE]" in text, "contract callout")
    expect_eq(page["sections"], ["model", "notification", "webrest", "wrk"], "sections")
    counts = {s: 0 for s in SECTION_SIZES}
    for code, (section, _, params) in page["codes"].items():
        expect(code.startswith(section + "."), f"{code} in section {section}")
        counts[section] = counts.get(section, 0) + 1
    expect_eq(counts, SECTION_SIZES, "codes per section")
    expect(not page.get("duplicates"), f"codes listed twice: {page.get('duplicates')}")
    expect(38_000 <= len(text.encode()) <= 52_000, f"page size {len(text.encode())}, want about 44 KB")
    for code in ("webrest.request.preconditionFailed", "webrest.openapi.disabled",
                 "model.acme.email.invalid", "webrest.auth.tokenInvalid", "webrest.auth.tokenExpired",
                 "webrest.auth.tokenRevoked", "webrest.token.scopeDenied", "webrest.token.readOnly",
                 "webrest.token.serviceActionsDenied"):
        expect(code in page["codes"], f"page lacks {code}")
    used = set(CODE_RE.findall(json.dumps(doc.d)))
    missing = sorted(used - set(page["codes"]))
    expect(not missing, f"codes the document names but the page lacks: {missing}")
    for code, (_, text_, params) in page["codes"].items():
        holes = set(re.findall(r"\{([A-Za-z]+)\}", text_))
        expect(holes == set(params), f"{code}: placeholders {sorted(holes)} against parameters {params}")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=os.path.dirname(HERE), help="repository root")
    args = ap.parse_args()

    try:
        catalog_rows.check()
    except AssertionError as e:
        fail(f"catalog rows: {e}")
    check_regeneration(args.root)
    try:
        doc = Doc(open(os.path.join(args.root, OUTPUTS[0]), "rb").read())
        page = parse_page(open(os.path.join(args.root, OUTPUTS[1]), encoding="utf-8").read())
        catalog = json.load(open(os.path.join(args.root, OUTPUTS[2]), encoding="utf-8"))
    except (OSError, ValueError) as e:
        fail(f"reading the outputs: {e}")
    else:
        for fn in CHECKS:
            try:
                fn(doc, page, catalog)
            except (KeyError, TypeError, AttributeError, ValueError) as e:
                fail(f"{fn.__name__}: {type(e).__name__}: {e}")
    for f in FAILURES:
        print("FAIL", f)
    if FAILURES:
        print(f"{len(FAILURES)} failures")
        return 1
    print(f"ok: {len(CHECKS) + 2} groups of checks over {', '.join(OUTPUTS)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
