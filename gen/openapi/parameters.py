"""Path and query parameters of the operations: their descriptions, types, bounds and
defaults."""
from __future__ import annotations

import re

# The description of a path parameter, by the segment before it; None leaves it without one.
_PATH_PARAM_DESCRIPTIONS = {
    ("users", "id"): "ID of the user",
    ("pubkeys", "keyID"): "ID of the public key",
    ("app-passwords", "appPasswordID"): "ID of the app password",
    ("passkeys", "passkeyID"): "ID of the passkey",
    ("certs", "id"): "ID of the certificate",
    ("csr", "id"): "ID of the certificate signing request",
    ("nodecerts", "id"): "ID of the node certificate",
    ("nodecsr", "id"): "ID of the node certificate signing request",
    ("ldapconfig", "id"): "ID of the LDAP configuration",
    ("script", "id"): "ID of the script",
    ("secrets", "name"): "Name of the secret",
    ("shares", "id"): "ID of the share",
    ("sshhostkeys", "id"): "ID of the SSH host key",
    ("user", "providerID"): "ID of the SSO provider",
    ("admin", "providerID"): "ID of the identity provider",
    ("sso", "providerID"): "ID of the identity provider",
    ("vfs", "id"): "ID of the virtual file system",
    ("sessions", "id"): "ID of the client session",
    ("bans", "id"): "ID of the ban",
    ("notifications", "id"): "ID of the notification",
    ("webhooks", "id"): None,
    ("deliveries", "deliveryID"): "ID of the delivery",
    ("vsites", "id"): "ID of the virtual site",
    ("bindings", "nodeid"): "ID of the cluster node",
    ("n", "nodeid"): "ID of the cluster node",
    ("nodes", "id"): "ID of the cluster node",
    ("automation-tokens", "tokenID"): "ID of the automation token",
    ("admins", "adminID"): "ID of the administrator",
    ("sessions", "sessionID"): "ID of the console session",
    ("files", "name"): "Name of the log file",
    ("audit", "entryID"): "ID of the audit entry",
    ("backups", "backupID"): "ID of the backup",
    ("bundle", "bundleID"): "ID of the support bundle",
}

MODES = ["hipaa", "fips", "ucm", "compat", "hisec"]


def path_parameters(path: str) -> list[dict]:
    out = []
    segments = path.strip("/").split("/")
    for i, seg in enumerate(segments):
        m = re.fullmatch(r"\{(.+)\}", seg)
        if not m:
            continue
        name = m.group(1)
        param = {"name": name, "in": "path", "required": True}
        if name == "mode":
            param["description"] = ("Configuration mode to apply: hipaa, fips, ucm, compat or "
                                    "hisec")
            param["schema"] = {"type": "string", "enum": list(MODES)}
        else:
            key = (segments[i - 1], name)
            if key not in _PATH_PARAM_DESCRIPTIONS:
                raise KeyError(f"no description rule for {name} in {path}")
            desc = _PATH_PARAM_DESCRIPTIONS[key]
            # The webhooks of one site are listed under the site's ID, which the route
            # documents only through the operation's summary.
            if path == "/sa/vsites/{id}/webhooks":
                desc = None
            if desc:
                param["description"] = desc
            param["schema"] = {"type": "string", "maxLength": 128}
        out.append(param)
    return out


def _order_param(noun: str) -> dict:
    return {"name": "order", "in": "query", "required": False,
            "description": f"Sort direction of the answer, by {noun}",
            "schema": {"type": "string", "enum": ["asc", "desc"], "default": "asc"}}


# Rows with the same arguments get the same tool input schema, so collections ordered by
# the same key describe their order in the same words.
_LIST_NOUNS = {
    "users": "name", "vfs": "name", "script": "name", "ldapconfig": "name",
    "sessions": "creation time", "shares": "creation time", "vsites": "name",
    "reports": "the report's first column", "runs": "start time",
}


def query_parameter(name: str, path: str, row_name: str = "") -> dict:
    """The parameter object of a query argument; the same name can mean different things on
    different routes (to is a recipient address on the SMTP test, a time elsewhere)."""
    seg = path.strip("/").split("/")[1] if path.count("/") > 1 else ""
    if name == "offset":
        return {"name": "offset", "in": "query", "required": False,
                "description": "Number of items to skip from the start of the collection",
                "schema": {"type": "integer", "format": "int32", "minimum": 0, "default": 0}}
    if name == "limit":
        if seg == "notifications":
            return {"name": "limit", "in": "query", "required": False,
                    "description": "Maximum number of notifications to return, newest first",
                    "schema": {"type": "integer", "format": "int32", "minimum": 1,
                               "maximum": 500, "default": 50}}
        if seg in ("events", "logs", "audit"):
            return {"name": "limit", "in": "query", "required": False,
                    "description": "Maximum number of entries to return, newest first",
                    "schema": {"type": "integer", "format": "int32", "minimum": 1,
                               "maximum": 5000, "default": 200}}
        return {"name": "limit", "in": "query", "required": False,
                "description": "Maximum number of items to return",
                "schema": {"type": "integer", "format": "int32", "minimum": 1, "maximum": 1000,
                           "default": 100}}
    if name == "order":
        noun = _LIST_NOUNS.get("runs" if path.endswith("/runs") else seg, "name")
        if seg == "shield":
            noun = "the field named in sort"
        return _order_param(noun)
    if name == "sort":
        return {"name": "sort", "in": "query", "required": False,
                "description": "Field to sort the bans by",
                "schema": {"type": "string", "enum": ["address", "createdAt", "expiresAt", "strikes"],
                           "default": "createdAt"}}
    if name == "filter":
        return {"name": "filter", "in": "query", "required": False,
                "description": "Only bans whose address or reason contains this text, ignoring case",
                "schema": {"type": "string", "maxLength": 256}}
    if name == "from":
        what = {"notifications": "notifications raised", "audit": "changes made"}.get(seg, "entries logged")
        return {"name": "from", "in": "query", "required": False,
                "description": f"Only {what} at or after this instant",
                "schema": {"type": "string", "format": "date-time"}}
    if name == "to":
        if row_name == "test_smtp_settings":
            return {"name": "to", "in": "query", "required": True,
                    "description": "Recipient of the test email",
                    "schema": {"type": "string", "format": "email", "maxLength": 320}}
        what = {"notifications": "notifications raised", "audit": "changes made"}.get(seg, "entries logged")
        return {"name": "to", "in": "query", "required": False,
                "description": f"Only {what} before this instant",
                "schema": {"type": "string", "format": "date-time"}}
    if name == "only_last":
        return {"name": "only_last", "in": "query", "required": False,
                "description": "Return only the latest sample of each series",
                "schema": {"type": "boolean", "default": False}}
    if name == "what":
        return {"name": "what", "in": "query", "required": False, "style": "form",
                "explode": False,
                "description": "Series to return, comma separated; all when absent",
                "schema": {"type": "array", "items": {"type": "string", "enum": [
                    "sessions", "logins", "failedLogins", "uploads", "downloads", "bytesUp",
                    "bytesDown", "bans"]}, "minItems": 1}}
    if name == "includePermanent":
        return {"name": "includePermanent", "in": "query", "required": False,
                "description": "Lift permanent bans too; without it they stay",
                "schema": {"type": "boolean", "default": False}}
    if name == "level":
        return {"name": "level", "in": "query", "required": False,
                "description": "Least severe level returned",
                "schema": {"type": "string", "enum": ["debug", "info", "notice", "warning",
                                                      "error", "critical"], "default": "info"}}
    if name in ("eventId", "events"):
        return {"name": name, "in": "query", "required": False, "style": "form", "explode": False,
                "description": "Only these event IDs, comma separated",
                "schema": {"type": "array", "items": {"type": "integer", "minimum": 1000}}}
    if name == "user":
        return {"name": "user", "in": "query", "required": False,
                "description": "Only entries about this user name",
                "schema": {"type": "string", "maxLength": 128}}
    if name == "vsite":
        return {"name": "vsite", "in": "query", "required": False,
                "description": "Only entries of this virtual site",
                "schema": {"type": "string", "maxLength": 64}}
    if name == "text":
        return {"name": "text", "in": "query", "required": False,
                "description": "Only entries whose message contains this text",
                "schema": {"type": "string", "maxLength": 256}}
    if name == "actor":
        return {"name": "actor", "in": "query", "required": False,
                "description": "Only changes by this administrator or token ID",
                "schema": {"type": "string", "maxLength": 128}}
    raise KeyError(f"no query parameter {name} for {path}")
