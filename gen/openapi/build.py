"""Assembles the OpenAPI 3.0.3 document of the management API: one operation per catalog row
and per operation of extra_ops, with their parameters, bodies, answers and reason codes, and
the component schemas of the schema modules."""
from __future__ import annotations

import catalog_rows
import schemas_common  # noqa: F401  (importing a schema module defines its schemas)
import schemas_console  # noqa: F401
import schemas_security  # noqa: F401
import schemas_server  # noqa: F401
import schemas_site  # noqa: F401
import schemas_users  # noqa: F401
from components import (COMPONENT_PARAMETERS, ERROR_MEDIA, HEADERS, INFO_DESCRIPTION, RESPONSES,
                        SECURITY_SCHEMES, TAGS, tag_of)
from dsl import SCHEMAS, ref
from extra_ops import EXTRA_OPS
from op_codes import OP_CODES, not_found_codes, status_of, validation_codes
from op_notes import NOTES
from parameters import path_parameters, query_parameter
from shapes import parse_answer, shape

VERSION = "8.10.0"
METHODS = ("get", "post", "put", "patch", "delete")


def _answer_sentence(od: dict) -> str:
    answer = od["answer"]
    if answer in ("raw", "file", "stream"):
        return {"raw": "Answers the document as JSON.",
                "file": f"Answers the file as {od['media']}.",
                "stream": "Answers a stream that stays open until the client closes it."}[answer]
    status, schema, is_list = parse_answer(answer)
    if status in (302, 303):
        return "Answers with a redirect."
    if status == 204:
        return "Answers 204 without a body."
    if status == 201:
        return (f"Answers the new {schema} with status 201, its URL in Location and its ID in "
                "X-ObjectID.")
    if status == 202:
        tail = f" the {schema} as the work begins." if schema else " no body."
        return "The work goes on after the answer, which is 202 with" + tail
    if is_list:
        if "limit" in od["query"]:
            return (f"Answers a page of {schema} objects; X-Total-Count gives the size of the "
                    "whole collection.")
        return f"Answers a list of {schema} objects."
    if od["method"] == "GET":
        return f"Answers the {schema} with its entity tag in ETag."
    if od["method"] in ("PUT", "PATCH"):
        return f"Answers the {schema} as stored, with its new entity tag in ETag."
    return f"Answers the {schema}."


def _schema_for(name: str | None, is_list: bool) -> dict:
    item = ref(name)
    return {"type": "array", "items": item} if is_list else item




def _error_response(description: str) -> dict:
    return {"description": description, "content": ERROR_MEDIA}


def build_operation(od: dict) -> dict:
    """One operation object from its definition od: method, path, operationId, summary,
    body ("-", "inline", "form" or a schema name), body_required, answer (as in shapes.py),
    dry_run, if_match, idempotency, access, perm, query, row_name, public, media, codes
    and note."""
    method, path = od["method"], od["path"]
    op: dict = {"tags": [tag_of(path)], "summary": od["summary"],
                "operationId": od["operationId"]}

    sentences = [_answer_sentence(od)]
    if od["perm"]:
        verb = "view" if method == "GET" else "edit"
        sentences.append(f"Needs the permission area {od['perm']} ({verb}).")
    if od["access"] == "serviceActions":
        sentences.append("A service action: an automation token needs the serviceActions scope.")
        if method == "GET":
            sentences.append("Although a GET, it changes the state of the server; it stays a "
                             "GET for the consoles of earlier releases.")
    if od["access"] == "forbidden":
        sentences.append("Not open to automation tokens (webrest.token.routeForbidden); it "
                         "belongs to the console.")
    if od["dry_run"]:
        sentences.append("Supports dryRun=true.")
    if od["if_match"]:
        sentences.append("Honours If-Match with the ETag of the last read.")
    if od["idempotency"]:
        sentences.append("Honours Idempotency-Key.")
    if od["row_name"].startswith(("test_", "check_")) or od["operationId"] == "admTestVfs":
        sentences.append("Failures of the system tried come back in the answer, with status "
                         "200 and the codes listed in x-brimvale-reason-codes.")
    desc = " ".join(([od["note"]] if od.get("note") else []) + sentences)
    if desc:
        op["description"] = desc

    params: list[dict] = []
    for q in od["query"]:
        params.append(query_parameter(q, path, od.get("row_name", "")))
    if od["dry_run"]:
        params.append({"$ref": "#/components/parameters/dryRun"})
    if od["if_match"]:
        params.append({"$ref": "#/components/parameters/IfMatch"})
    if od["idempotency"]:
        params.append({"$ref": "#/components/parameters/IdempotencyKey"})
    if params:
        op["parameters"] = params

    body = od["body"]
    if body != "-":
        required = od["body_required"]
        if body == "inline":
            schema = {"type": "object", "required": ["certificatePem"], "properties": {
                "certificatePem": {"type": "string", "description": "The signed certificate, PEM"},
                "chainPem": {"type": "string", "description": "Intermediate certificates, PEM, leaf side first"},
                "name": {"type": "string", "description": "Name of the certificate in the store; "
                                                          "absent to keep the request's name"},
            }}
            content = {"application/json": {"schema": schema}}
        elif body == "form":
            content = {od["media"]: {"schema": {"type": "object", "properties": {
                "SAMLResponse": {"type": "string", "description": "SAML response, base64"},
                "code": {"type": "string", "description": "OpenID Connect authorization code"},
                "state": {"type": "string", "description": "State given when the sign-in started"},
                "RelayState": {"type": "string", "description": "SAML relay state"}}}}}
        else:
            content = {"application/json": {"schema": ref(body)}}
        rb = {"required": required, "content": content}
        if not required:
            rb["description"] = "Optional; without a body the defaults described in the schema apply."
        op["requestBody"] = rb

    op["responses"] = _responses(od)
    if od["public"]:
        op["security"] = []

    codes = list(od["codes"])
    codes += not_found_codes(path)
    if body not in ("-", "inline", "form"):
        codes += validation_codes(body)
    codes = sorted(dict.fromkeys(codes))
    if codes:
        op["x-brimvale-reason-codes"] = codes
    if od["access"]:
        op["x-brimvale-token-access"] = od["access"]
    if od["perm"]:
        op["x-brimvale-permission"] = od["perm"]
    return op


def _headers(*names: str) -> dict:
    return {n: {"$ref": "#/components/headers/" + n} for n in names}


def _responses(od: dict) -> dict:
    method, answer = od["method"], od["answer"]
    out: dict = {}
    paged = "limit" in od["query"]
    if answer == "raw":
        out["200"] = {"description": "The OpenAPI 3.0.3 document of the management API, this "
                                     "document", "content": {"application/json": {"schema": {
                                         "type": "object", "additionalProperties": True}}}}
    elif answer == "file":
        out["200"] = {"description": "The file", "content": {od["media"]: {"schema": {
            "type": "string", "format": "binary"}}}}
    elif answer == "stream":
        out["200"] = {"description": "A stream of server-sent events; the data of each is an "
                                     "EventStreamMessage in JSON",
                      "content": {"text/event-stream": {"schema": {"type": "string"},
                                                        "x-brimvale-event-schema": ref("EventStreamMessage")}}}
    else:
        status, schema, is_list = parse_answer(answer)
        if status in (302, 303):
            out[str(status)] = {"description": "Redirect to the identity provider or back to "
                                               "the console", "headers": _headers("Location")}
        elif schema is None:
            out[str(status)] = {"description": {204: "Done; no content", 202: "Accepted; the "
                                                "work goes on in the background"}.get(status, "Done")}
        else:
            resp: dict = {"description": _success_text(method, status, is_list)}
            headers = []
            if status == 201:
                headers = ["Location", "X-ObjectID", "ETag"]
                if od["idempotency"]:
                    headers.append("Idempotency-Replayed")
            elif method == "GET" and not is_list:
                headers = ["ETag"]
            elif method in ("PUT", "PATCH") and status == 200:
                headers = ["ETag"]
            if paged:
                headers.append("X-Total-Count")
            target = _schema_for(schema, is_list)
            if od["dry_run"] and status == 200:
                target = {"oneOf": [target, ref("DryRunResult")]}
                resp["description"] += "; with dryRun=true, the DryRunResult instead"
                headers.append("X-Dry-Run")
            if headers:
                resp["headers"] = _headers(*headers)
            resp["content"] = {"application/json": {"schema": target}}
            out[str(status)] = resp
        if od["dry_run"] and "200" not in out:
            out["200"] = {"description": "Dry run (dryRun=true): what the request would do; "
                                         "nothing was stored",
                          "headers": _headers("X-Dry-Run"),
                          "content": {"application/json": {"schema": ref("DryRunResult")}}}

    if od["body"] != "-" or od["query"] or od["dry_run"]:
        out["400"] = {"$ref": "#/components/responses/BadRequest"}
    if not od["public"] or od["operationId"] in ("signOut",):
        out["401"] = {"$ref": "#/components/responses/Unauthorized"}
        out["403"] = {"$ref": "#/components/responses/Forbidden"}
    by_status = _codes_by_status(od)
    nf = list(dict.fromkeys(not_found_codes(od["path"]) + by_status.get(404, [])))
    if od["operationId"] == "getOpenAPISpec":
        out["404"] = _error_response("The description is not served: the global setting "
                                     "automationTokens.serveOpenApi is off "
                                     "(webrest.openapi.disabled)")
    elif nf:
        out["404"] = _error_response("Not found: " + ", ".join(nf))
    if 400 in by_status:
        out["400"] = _error_response(RESPONSES["BadRequest"] + " Particular to this operation: "
                                     + ", ".join(by_status[400]) + ".")
    if 401 in by_status:
        out["401"] = _error_response("Sign-in refused: " + ", ".join(by_status[401]))
    if 409 in by_status:
        out["409"] = _error_response("The request conflicts with the state of the server: "
                                     + ", ".join(by_status[409]))
    if 429 in by_status:
        out["429"] = _error_response(RESPONSES["TooManyRequests"] + " Also: "
                                     + ", ".join(by_status[429]) + ".")
    if 502 in by_status:
        out["502"] = _error_response("A system the server talked to failed: "
                                     + ", ".join(by_status[502]))
    if 503 in by_status:
        out["503"] = _error_response(RESPONSES["ServiceUnavailable"] + " Also: "
                                     + ", ".join(by_status[503]) + ".")
    if od["if_match"]:
        out["412"] = {"$ref": "#/components/responses/PreconditionFailed"}
    if not od["public"] and "429" not in out:
        out["429"] = {"$ref": "#/components/responses/TooManyRequests"}
    out["500"] = {"$ref": "#/components/responses/InternalError"}
    if (od["access"] == "serviceActions" or od["path"].startswith("/sa/ha/")) and "503" not in out:
        out["503"] = {"$ref": "#/components/responses/ServiceUnavailable"}
    return dict(sorted(out.items()))


def _codes_by_status(od: dict) -> dict[int, list[str]]:
    by_status: dict[int, list[str]] = {}
    # Test routes report the failures of the system they try in their 200 answer.
    reports_failures = od["row_name"].startswith(("test_", "check_")) or \
        od["operationId"] == "admTestVfs"
    for c in od["codes"]:
        st = status_of(c)
        if st == 502 and reports_failures:
            continue
        if st:
            by_status.setdefault(st, []).append(c)
    if od["idempotency"]:
        by_status.setdefault(409, []).extend(["webrest.request.idempotencyKeyReused",
                                              "webrest.request.idempotencyInProgress"])
    return by_status


def _success_text(method: str, status: int, is_list: bool) -> str:
    if status == 201:
        return "Created; the answer is the new object"
    if status == 202:
        return "Accepted; the answer shows the state as the work begins"
    if method == "GET":
        return "The list" if is_list else "The object"
    if method in ("PUT", "PATCH"):
        return "The object as stored"
    return "The outcome"


def catalog_op_defs() -> list[dict]:
    defs = []
    for r in catalog_rows.ROWS:
        body, answer = shape(r.plane, r.name)
        if (body != "-") != r.has_body:
            raise ValueError(f"{r.plane} {r.name}: body shape {body!r} disagrees with the row")
        codes = list(OP_CODES.get(r.name, []))
        defs.append({
            "method": r.method, "path": r.path, "operationId": r.operation_id,
            "summary": r.summary, "body": body, "body_required": not r.body_optional,
            "answer": answer, "dry_run": r.dry_run, "if_match": r.if_match,
            "idempotency": r.idempotency,
            "access": "serviceActions" if r.kind == "service" else "",
            "perm": r.perm, "query": r.query_params, "row_name": r.name, "public": False,
            "media": "", "codes": codes, "note": NOTES.get(r.name, ""),
        })
    return defs


def extra_op_defs() -> list[dict]:
    defs = []
    for o in EXTRA_OPS:
        defs.append({
            "method": o["method"], "path": o["path"], "operationId": o["operationId"],
            "summary": o["summary"], "body": o["body"], "body_required": True,
            "answer": o["answer"], "dry_run": False, "if_match": False, "idempotency": False,
            "access": "forbidden" if o["forbidden"] else "", "perm": o["perm"],
            "query": o["query"], "row_name": "", "public": o["public"], "media": o["media"],
            "codes": list(OP_CODES.get(o["operationId"], [])),
            "note": NOTES.get(o["operationId"], ""),
        })
    return defs


def document() -> dict:
    defs = catalog_op_defs() + extra_op_defs()
    paths: dict[str, dict] = {}
    for od in defs:
        item = paths.setdefault(od["path"], {})
        key = od["method"].lower()
        if key in item:
            raise ValueError(f"route {od['method']} {od['path']} defined twice")
        item[key] = build_operation(od)
    ordered_paths = {}
    for path in sorted(paths, key=lambda p: p.encode()):
        item = {}
        pp = path_parameters(path)
        if pp:
            item["parameters"] = pp
        for m in METHODS:
            if m in paths[path]:
                item[m] = paths[path][m]
        ordered_paths[path] = item

    schemas = {}
    for name in sorted(SCHEMAS, key=lambda n: n.encode()):
        schema = dict(SCHEMAS[name])
        vc = validation_codes(name)
        if vc:
            schema["x-brimvale-validation-codes"] = vc
        schemas[name] = schema

    return {
        "openapi": "3.0.3",
        "info": {
            "title": "Brimvale Server management API",
            "version": VERSION,
            "description": INFO_DESCRIPTION,
            "contact": {"name": "Brimvale support", "url": "https://support.brimvale.example/"},
            "x-brimvale-api-version": "v1",
        },
        "servers": [{"url": "https://{host}:{port}/api/v1", "description": "The management console",
                     "variables": {"host": {"default": "localhost"},
                                   "port": {"default": "6443"}}}],
        "security": [{"automationToken": []}, {"consoleSession": []}],
        "tags": [{"name": n, "description": d} for n, d in TAGS],
        "paths": ordered_paths,
        "components": {
            "schemas": schemas,
            "parameters": COMPONENT_PARAMETERS,
            "headers": HEADERS,
            "responses": {name: {"description": text, "content": ERROR_MEDIA}
                          | ({"headers": _headers("Retry-After")} if name == "TooManyRequests" else {})
                          for name, text in RESPONSES.items()},
            "securitySchemes": SECURITY_SCHEMES,
        },
    }
