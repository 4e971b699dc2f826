"""The shared parts of the document: component parameters, headers and error answers, the
security schemes, the tags and the introduction."""
from __future__ import annotations

from dsl import ref

ERROR_MEDIA = {"application/json": {"schema": ref("ErrorResponse")}}

COMPONENT_PARAMETERS = {
    "dryRun": {
        "name": "dryRun", "in": "query", "required": False,
        "description": "Check the request as if it were real and store nothing. The answer is "
                       "a DryRunResult with status 200 and the header X-Dry-Run: true, also "
                       "when the real request would be refused (then valid is false).",
        "schema": {"type": "boolean", "default": False},
    },
    "IdempotencyKey": {
        "name": "Idempotency-Key", "in": "header", "required": False,
        "description": "Makes a create safe to retry. A repeat with the same key and the same "
                       "body within 24 hours answers the stored result of the first request "
                       "with Idempotency-Replayed: true; the same key with another body is "
                       "refused with 409 and webrest.request.idempotencyKeyReused.",
        "schema": {"type": "string", "minLength": 1, "maxLength": 255},
    },
    "IfMatch": {
        "name": "If-Match", "in": "header", "required": False,
        "description": "The ETag of the object as last read. The change is made only while the "
                       "object still has that entity tag; otherwise the answer is 412 with "
                       "webrest.request.preconditionFailed.",
        "schema": {"type": "string"},
    },
}

HEADERS = {
    "ETag": {"description": "Entity tag of the object as answered; send it in If-Match to make "
                            "a later change conditional", "schema": {"type": "string"}},
    "Location": {"description": "URL of the created object", "schema": {"type": "string", "format": "uri-reference"}},
    "X-ObjectID": {"description": "ID of the created object", "schema": {"type": "string"}},
    "X-Total-Count": {"description": "Number of items in the whole collection, before offset "
                                     "and limit", "schema": {"type": "integer", "minimum": 0}},
    "X-Dry-Run": {"description": "true when the answer is a dry run and nothing was stored",
                  "schema": {"type": "string", "enum": ["true"]}},
    "Idempotency-Replayed": {"description": "true when the answer is the stored answer of an "
                                            "earlier request with the same Idempotency-Key",
                             "schema": {"type": "string", "enum": ["true", "false"]}},
    "Retry-After": {"description": "Seconds to wait before trying again", "schema": {"type": "integer", "minimum": 1}},
}

RESPONSES = {
    "BadRequest": ("The request is not valid. messageCode says why; for validation failures "
                   "errors lists each offending field with its code (model.* codes, see the "
                   "request body's schema) and webrest.request.validationFailed stands at the "
                   "top. Other codes: webrest.request.bodyInvalid, webrest.request.bodyRequired, "
                   "webrest.request.fieldUnknown, webrest.request.parameterInvalid, "
                   "webrest.request.parameterRequired."),
    "Unauthorized": ("No valid credential: webrest.auth.required, webrest.auth.tokenInvalid, "
                     "webrest.auth.tokenExpired, webrest.auth.tokenRevoked, "
                     "webrest.auth.tokenDisabledByPolicy, webrest.auth.tokenWrongPlane, "
                     "webrest.auth.tokenNetworkDenied, webrest.auth.sessionExpired."),
    "Forbidden": ("The credential is valid but may not do this: webrest.token.scopeDenied (the "
                  "permission area is not in the token's view or edit scope), "
                  "webrest.token.readOnly, webrest.token.serviceActionsDenied, "
                  "webrest.token.routeForbidden, webrest.token.vsiteMismatch, "
                  "webrest.auth.forbidden, webrest.auth.ipBlocked. A token's effective scope "
                  "can shrink at any time; read it again at automation-tokens/self."),
    "PreconditionFailed": ("The object changed since it was read (its ETag no longer matches "
                           "If-Match): webrest.request.preconditionFailed. Read it again and "
                           "repeat the change on the fresh copy."),
    "TooManyRequests": ("Too many requests from this token or session: "
                        "webrest.request.rateLimited. Wait for Retry-After seconds."),
    "InternalError": ("The server failed: webrest.server.internal. messageParams.requestId "
                      "identifies the request in the server's log."),
    "ServiceUnavailable": ("The server cannot take the request now: webrest.server.unavailable, "
                           "webrest.server.maintenance, webrest.server.readOnlyNode, "
                           "webrest.cluster.noQuorum."),
}

SECURITY_SCHEMES = {
    "automationToken": {
        "type": "http", "scheme": "bearer", "bearerFormat": "bvat",
        "description": "An automation token of the plane the route belongs to. Its scope "
                       "(GET /{plane}/automation-tokens/self) decides what it may do: the "
                       "permission areas it may view and edit, read-only, and service actions.",
    },
    "consoleSession": {
        "type": "apiKey", "in": "cookie", "name": "bv_session",
        "description": "The session cookie of a signed-in administrator of the console.",
    },
}

TAGS = [
    ("Server", "Version, health and information about the server"),
    ("Setup and sign-in", "The first setup and the console's sign-in; not for automation tokens"),
    ("Automation tokens", "The token's own scope, and token management in the console"),
    ("Administrators", "Administrator accounts and console sessions"),
    ("Users", "User accounts of a virtual site and their credentials"),
    ("Virtual file systems", "Storage that users reach"),
    ("Shares", "Links that users share"),
    ("Scripts", "Scripts run on events and schedules"),
    ("LDAP", "Directories users authenticate against"),
    ("Single sign-on", "OpenID Connect and SAML identity providers"),
    ("Site configuration", "The configuration of a virtual site"),
    ("Global configuration", "The configuration of the whole server"),
    ("Certificates", "Certificates and signing requests"),
    ("SSH host keys", "Host keys of the SFTP service"),
    ("Secrets", "Named secrets that scripts and storage read"),
    ("ACME", "Automatic certificates"),
    ("Shield", "Strikes and bans of misbehaving addresses"),
    ("Webhooks", "Delivery of log events to receivers"),
    ("Notifications", "Notices for administrators"),
    ("Events and logs", "The event catalog, the log, the live event stream and the audit trail"),
    ("Statistics", "Activity figures and system properties"),
    ("Reports", "Reports over users, storage and shares"),
    ("Sessions", "Client sessions of a virtual site"),
    ("Quorvel", "Content inspection of uploads"),
    ("Virtual sites", "Tenants of the server and where they listen"),
    ("Cluster", "Nodes, quorum and replication"),
    ("Node", "Settings of the node answering"),
    ("Updates", "Release channel and updates"),
    ("Backups", "Backups of the server"),
    ("Licence", "The licence and its use"),
    ("Support", "Support bundles for the vendor"),
]

_TAG_BY_SEGMENT = {
    "users": "Users", "vfs": "Virtual file systems", "shares": "Shares", "script": "Scripts",
    "ldapconfig": "LDAP", "sso": "Single sign-on", "srvconfig": "Site configuration",
    "branding": "Site configuration", "globalconfig": "Global configuration",
    "certs": "Certificates", "csr": "Certificates", "nodecerts": "Certificates",
    "nodecsr": "Certificates", "sshhostkeys": "SSH host keys", "secrets": "Secrets",
    "acme": "ACME", "shield": "Shield", "webhooks": "Webhooks",
    "notifications": "Notifications", "notificationrules": "Notifications",
    "events": "Events and logs", "logs": "Events and logs", "audit": "Events and logs",
    "dashstats": "Statistics", "stats": "Statistics", "systemprops": "Statistics",
    "reports": "Reports", "sessions": "Sessions", "quorvel": "Quorvel", "vsites": "Virtual sites",
    "bindinghelper": "Virtual sites", "ha": "Cluster", "node": "Node", "update": "Updates",
    "info": "Server", "automation-tokens": "Automation tokens", "admins": "Administrators",
    "console": "Administrators", "backups": "Backups", "license": "Licence",
    "support": "Support", "openapi.json": "Server", "status": "Server", "version": "Server",
    "setup": "Setup and sign-in", "signin": "Setup and sign-in", "signout": "Setup and sign-in",
    "session": "Setup and sign-in", "password": "Setup and sign-in",
}


def tag_of(path: str) -> str:
    parts = path.strip("/").split("/")
    if parts[0] in ("adm", "sa"):
        parts = parts[1:]
    if parts[0] == "tests":
        return "LDAP" if parts[1] == "ldap" else (
            "Site configuration" if path.startswith("/adm/") else "Global configuration")
    if parts[0] in ("corshelper", "securityhelper"):
        return "Site configuration" if path.startswith("/adm/") else "Global configuration"
    if parts[0] == "vsites" and len(parts) > 2 and parts[2] == "webhooks":
        return "Webhooks"
    return _TAG_BY_SEGMENT[parts[0]]


INFO_DESCRIPTION = """The management API of Brimvale Server, a managed file-transfer server.

It has two planes. The SuperAdmin API under `/sa/` administers the whole server: virtual sites and their bindings, nodes and the cluster, updates, the global configuration. The Admin API under `/adm/` administers one virtual site: users, storage, scripts, LDAP, certificates and the site configuration. Every path is relative to `/api/v1` on the management console.

**Authentication.** Send an automation token as a bearer credential, or use the session cookie of a signed-in administrator. A token belongs to one plane; on the Admin API it also belongs to one virtual site. Its scope names the permission areas it may view and edit, whether it is read-only, and whether it may run service actions (operations marked `x-brimvale-token-access: serviceActions`). Operations marked `x-brimvale-token-access: forbidden` are never open to tokens. `x-brimvale-permission` names the permission area an Admin operation needs.

**Safe writes.** Operations that take the `dryRun` query flag check the request and answer a `DryRunResult` without storing anything. Operations that take `If-Match` change the object only while it still carries the entity tag given, and answer 412 otherwise. Creates that take `Idempotency-Key` are safe to retry.

**Refusals.** Every answer with status 400 or above carries an `ErrorResponse` whose `messageCode` is a stable reason code; `x-brimvale-reason-codes` lists the codes particular to an operation. The reason-code page of the manual lists them all.

**Paging.** Lists that take `limit` and `offset` answer the total size of the collection in `X-Total-Count`."""
