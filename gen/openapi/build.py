"""Assembles the OpenAPI 3.0.3 document of the management API from the catalog rows, the
extra operations, the operation shapes and the schema modules."""
from __future__ import annotations

import re

import catalog_rows
import schemas_common  # noqa: F401  (importing a schema module defines its schemas)
import schemas_security  # noqa: F401
import schemas_server  # noqa: F401
import schemas_site  # noqa: F401
from dsl import REF_PREFIX, SCHEMAS, ref
from extra_ops import EXTRA_OPS
from reason_codes import CODES
from shapes import parse_answer, shape

VERSION = "8.10.0"
METHODS = ("get", "post", "put", "patch", "delete")
ERROR_MEDIA = {"application/json": {"schema": ref("ErrorResponse")}}

# --- shared parameters, headers and error answers ------------------------------------------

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


# --- path and query parameters -------------------------------------------------------------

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


_LIST_NOUNS = {
    "users": "user name", "vfs": "name", "script": "name", "ldapconfig": "name",
    "sessions": "start time", "shares": "creation time", "vsites": "name",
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


# --- reason codes of each operation -----------------------------------------------------------

# model.* codes that validating a body schema can yield, by code prefix.
SCHEMA_CODE_PREFIXES = {
    "User": ["model.user."], "UserCloneRequest": ["model.user.name.", "model.user.email.",
                                                  "model.user.password."],
    "UserPasswordChange": ["model.user.password."], "PublicKey": ["model.publicKey."],
    "VFS": ["model.vfs."], "Script": ["model.script."], "LDAPConfig": ["model.ldap."],
    "LDAPTestRequest": ["model.ldap."], "Webhook": ["model.webhook."],
    "ShieldBan": ["model.shield.ban."],
    "ShieldConfig": ["model.shield.strikesToBan.", "model.shield.banDuration.",
                     "model.shield.allowlist."],
    "ShieldAllowlist": ["model.shield.allowlist."], "ACMEConfig": ["model.acme."],
    "CertificateImport": ["model.cert.pem.", "model.cert.key.", "model.cert.expired"],
    "CSRCreateRequest": ["model.cert.subject.", "model.cert.keyType.", "model.cert.keySize."],
    "SelfSignedCertRequest": ["model.cert.subject.", "model.cert.keyType.",
                              "model.cert.keySize.", "model.cert.validityDays."],
    "SSHHostKeyImport": ["model.sshHostKey.pem.", "model.sshHostKey.algorithm."],
    "SSHHostKeyGenerate": ["model.sshHostKey.algorithm."], "SecretEntry": ["model.secret."],
    "SMTPConfig": ["model.smtp."], "SSOProvider": ["model.sso."],
    "SiteConfig": ["model.srvconfig.", "model.smtp."], "VSite": ["model.vsite."],
    "VSiteNodeBindings": ["model.vsite.binding."], "GlobalConfig": ["model.globalconfig.",
                                                                    "model.smtp."],
    "Node": ["model.node."],
}

_NOT_FOUND = {
    ("users", "id"): "webrest.user.notFound", ("pubkeys", "keyID"): "webrest.user.publicKey.notFound",
    ("app-passwords", "appPasswordID"): "webrest.user.appPassword.notFound",
    ("passkeys", "passkeyID"): "webrest.user.passkey.notFound",
    ("certs", "id"): "webrest.cert.notFound", ("nodecerts", "id"): "webrest.cert.notFound",
    ("csr", "id"): "webrest.csr.notFound", ("nodecsr", "id"): "webrest.csr.notFound",
    ("ldapconfig", "id"): "webrest.ldap.notFound", ("script", "id"): "webrest.script.notFound",
    ("secrets", "name"): "webrest.secret.notFound", ("shares", "id"): "webrest.share.notFound",
    ("sshhostkeys", "id"): "webrest.sshHostKey.notFound", ("user", "providerID"): "webrest.sso.notFound",
    ("admin", "providerID"): "webrest.sso.notFound", ("sso", "providerID"): "webrest.sso.notFound",
    ("vfs", "id"): "webrest.vfs.notFound", ("sessions", "id"): "webrest.session.notFound",
    ("bans", "id"): "webrest.shield.ban.notFound", ("notifications", "id"): "webrest.notification.notFound",
    ("webhooks", "id"): "webrest.webhook.notFound", ("deliveries", "deliveryID"): "webrest.webhook.delivery.notFound",
    ("vsites", "id"): "webrest.vsite.notFound", ("bindings", "nodeid"): "webrest.vsite.notOnNode",
    ("n", "nodeid"): "webrest.node.notFound", ("nodes", "id"): "webrest.cluster.nodeNotFound",
    ("automation-tokens", "tokenID"): "webrest.token.notFound", ("admins", "adminID"): "webrest.admin.notFound",
    ("sessions", "sessionID"): "webrest.consoleSession.notFound", ("files", "name"): "webrest.log.file.notFound",
    ("audit", "entryID"): "webrest.audit.entry.notFound", ("backups", "backupID"): "webrest.backup.notFound",
    ("bundle", "bundleID"): "webrest.support.bundle.notFound", ("srvconfig", "mode"): "webrest.srvconfig.modeUnknown",
}

# Codes by operation beyond not-found and validation; keys are catalog names (both planes)
# or operationIds of the other operations.
_OP_CODES = {
    "acknowledge_notification": [],
    "add_shield_ban": ["webrest.shield.ban.exists", "webrest.shield.ban.self", "webrest.shield.disabled"],
    "check_acme_readiness": ["webrest.acme.directoryUnreachable"],
    "create_webhook": ["webrest.webhook.nameTaken", "webrest.webhook.limitReached"],
    "get_event_catalog": ["webrest.events.catalogUnavailable"],
    "renew_acme_certificates": ["webrest.acme.disabled", "webrest.acme.accountMissing",
                                "webrest.acme.renewInProgress", "webrest.acme.rateLimited",
                                "webrest.acme.accountDeactivated"],
    "replace_acme_config": ["webrest.acme.portsBusy"],
    "replace_webhook": ["webrest.webhook.nameTaken"],
    "test_acme": ["webrest.acme.disabled", "webrest.acme.directoryUnreachable",
                  "webrest.acme.challengeFailed", "webrest.acme.accountDeactivated"],
    "test_smtp_settings": ["webrest.smtp.connectFailed", "webrest.smtp.tlsFailed",
                           "webrest.smtp.authFailed", "webrest.smtp.rejected"],
    "test_webhook": ["webrest.webhook.disabled", "webrest.webhook.deliveryFailed",
                     "webrest.webhook.receiverUnreachable"],
    "update_shield_config": [], "replace_shield_config": [],
    "add_certificate": ["webrest.cert.nameTaken"],
    "add_ssh_host_key": [],
    "add_user_public_key": ["webrest.user.publicKey.limitReached"],
    "apply_site_config_mode": ["webrest.srvconfig.modeConflict", "webrest.srvconfig.certificateMissing"],
    "clone_user": ["webrest.user.nameTaken", "webrest.user.limitReached", "webrest.user.cloneSourceNotFound"],
    "complete_csr": ["webrest.csr.alreadyCompleted", "webrest.csr.certificateMismatch"],
    "create_csr": ["webrest.cert.nameTaken"],
    "create_ldap_config": ["webrest.ldap.nameTaken"],
    "create_script": ["webrest.script.nameTaken", "webrest.script.compileFailed"],
    "create_user": ["webrest.user.nameTaken", "webrest.user.limitReached"],
    "create_user_sso_provider": ["webrest.sso.nameTaken"],
    "create_vfs": ["webrest.vfs.nameTaken"],
    "delete_certificate": ["webrest.cert.inUse"],
    "delete_ldap_config": ["webrest.ldap.inUse"],
    "delete_script": ["webrest.script.running"],
    "delete_secret": ["webrest.secret.inUse"],
    "delete_ssh_host_key": ["webrest.sshHostKey.inUse", "webrest.sshHostKey.last"],
    "delete_user_sso_provider": ["webrest.sso.inUse"],
    "delete_vfs": ["webrest.vfs.inUse", "webrest.vfs.baseInUse"],
    "generate_self_signed_certificate": ["webrest.cert.nameTaken"],
    "get_quorvel_status": ["webrest.quorvel.notConfigured"],
    "replace_ldap_config": ["webrest.ldap.nameTaken"],
    "replace_script": ["webrest.script.nameTaken", "webrest.script.compileFailed"],
    "replace_site_config": ["webrest.srvconfig.certificateMissing"],
    "replace_user": ["webrest.user.nameTaken", "webrest.user.ldapManaged"],
    "replace_user_sso_provider": ["webrest.sso.nameTaken"],
    "replace_vfs": ["webrest.vfs.nameTaken"],
    "report_app_passwords": ["webrest.report.tooLarge"], "report_shares": ["webrest.report.tooLarge"],
    "report_user_stats": ["webrest.report.tooLarge"], "report_user_vfs": ["webrest.report.tooLarge"],
    "report_vfs_users": ["webrest.report.tooLarge"],
    "revoke_user_passkey": ["webrest.user.passkey.last"],
    "store_secret": [],
    "terminate_session": ["webrest.session.alreadyClosed"],
    "test_ldap_settings": ["webrest.ldap.unreachable", "webrest.ldap.bindFailed",
                           "webrest.ldap.searchFailed", "webrest.ldap.tlsFailed"],
    "test_user_sso_provider": ["webrest.sso.discoveryFailed", "webrest.sso.keysUnavailable",
                               "webrest.sso.metadataInvalid"],
    "update_script": ["webrest.script.compileFailed"],
    "update_site_config": ["webrest.srvconfig.certificateMissing"],
    "update_user": ["webrest.user.nameTaken", "webrest.user.ldapManaged"],
    "update_vfs": ["webrest.vfs.nameTaken"],
    "acknowledge_update_outcome": ["webrest.update.nothingToAcknowledge"],
    "add_cluster_node": ["webrest.cluster.alreadyMember", "webrest.cluster.joinTokenInvalid",
                         "webrest.cluster.fingerprintMismatch", "webrest.cluster.versionMismatch",
                         "webrest.cluster.notClustered", "webrest.license.seatsExceeded"],
    "add_node_certificate": ["webrest.cert.nameTaken"],
    "apply_cluster_update": ["webrest.update.inProgress", "webrest.update.versionUnknown",
                             "webrest.update.notClustered", "webrest.update.signatureInvalid",
                             "webrest.update.downgradeRefused"],
    "apply_update": ["webrest.update.inProgress", "webrest.update.versionUnknown",
                     "webrest.update.clusterRequired", "webrest.update.signatureInvalid",
                     "webrest.update.downgradeRefused", "webrest.update.diskSpace"],
    "cancel_cluster_update": ["webrest.update.notInProgress", "webrest.update.cancelTooLate"],
    "cancel_update": ["webrest.update.notInProgress", "webrest.update.cancelTooLate"],
    "check_for_update": ["webrest.update.channelUnreachable", "webrest.update.signatureInvalid"],
    "cleanup_legacy_cluster": ["webrest.cluster.noLegacyRemains"],
    "complete_node_csr": ["webrest.csr.alreadyCompleted", "webrest.csr.certificateMismatch"],
    "create_node_csr": ["webrest.cert.nameTaken"],
    "create_vsite": ["webrest.vsite.nameTaken", "webrest.vsite.bindingConflict", "webrest.vsite.limitReached"],
    "delete_node_certificate": ["webrest.cert.inUse"],
    "delete_vsite": ["webrest.vsite.running"],
    "drain_cluster_node": ["webrest.cluster.drainInProgress", "webrest.cluster.nodeUnreachable"],
    "drain_vsite_on_node": ["webrest.vsite.alreadyStopped", "webrest.vsite.draining"],
    "generate_node_self_signed_certificate": ["webrest.cert.nameTaken"],
    "get_cluster_status": ["webrest.cluster.notClustered"],
    "get_vsite_system_properties": ["webrest.systemprops.unavailable"],
    "heal_cluster": ["webrest.cluster.notSplit", "webrest.cluster.notClustered"],
    "leave_cluster": ["webrest.cluster.lastNode", "webrest.cluster.notClustered"],
    "remove_cluster_node": ["webrest.cluster.selfRemove", "webrest.cluster.lastNode"],
    "repair_cluster": ["webrest.cluster.repairFailed", "webrest.cluster.notClustered"],
    "replace_node": ["webrest.node.configLocked"], "update_node": ["webrest.node.configLocked"],
    "replace_vsite": ["webrest.vsite.nameTaken", "webrest.vsite.bindingConflict"],
    "set_vsite_node_bindings": ["webrest.vsite.bindingConflict", "webrest.node.notFound"],
    "start_vsite": ["webrest.vsite.alreadyRunning", "webrest.vsite.startFailed"],
    "start_vsite_on_node": ["webrest.vsite.alreadyRunning", "webrest.vsite.startFailed"],
    "stop_vsite": ["webrest.vsite.alreadyStopped"],
    "stop_vsite_on_node": ["webrest.vsite.alreadyStopped"],
    "trust_cluster_node_key": ["webrest.cluster.fingerprintMismatch"],
    "undrain_cluster_node": ["webrest.cluster.notDrained"],
    "undrain_vsite_on_node": ["webrest.vsite.notDraining"],
    "update_vsite": ["webrest.vsite.nameTaken", "webrest.vsite.bindingConflict"],
    "getOpenAPISpec": ["webrest.openapi.disabled"],
    "completeSetup": ["webrest.setup.alreadyDone", "webrest.setup.keyInvalid", "webrest.license.invalid"],
    "signIn": ["webrest.auth.credentialsInvalid", "webrest.auth.accountLocked",
               "webrest.auth.accountDisabled", "webrest.setup.required"],
    "signInSecondFactor": ["webrest.auth.mfaInvalid"],
    "completeSSOSignIn": ["webrest.auth.ssoFailed"],
    "requestPasswordReset": ["webrest.auth.passwordResetSent"],
    "refreshConsoleSession": ["webrest.auth.sessionInvalid"],
    "admCreateAutomationToken": ["webrest.token.limitReached", "webrest.token.lifetimeTooLong",
                                 "webrest.token.expiryRequired", "webrest.token.nameTaken"],
    "saCreateAutomationToken": ["webrest.token.limitReached", "webrest.token.lifetimeTooLong",
                                "webrest.token.expiryRequired", "webrest.token.nameTaken"],
    "admChangeOwnPassword": ["webrest.admin.passwordWrong"],
    "saDeleteAdmin": ["webrest.admin.lastSuperAdmin"], "saReplaceAdmin": ["webrest.admin.lastSuperAdmin"],
    "saCreateAdmin": ["webrest.admin.nameTaken"], "saCreateVsiteAdmin": ["webrest.admin.nameTaken"],
    "admEndConsoleSession": ["webrest.consoleSession.current"],
    "saEndConsoleSession": ["webrest.consoleSession.current"],
    "admSearchLog": ["webrest.log.queryTooBroad", "webrest.request.rangeInvalid"],
    "saSearchLog": ["webrest.log.queryTooBroad", "webrest.request.rangeInvalid"],
    "admStreamEvents": ["webrest.events.streamLimit"], "saStreamEvents": ["webrest.events.streamLimit"],
    "admSetUserPassword": ["webrest.user.ssoManaged", "webrest.user.ldapManaged"],
    "admUnlockUser": ["webrest.user.notLocked"], "admImportUsers": ["webrest.user.importInvalid",
                                                                     "webrest.user.limitReached"],
    "admUpdateShare": ["webrest.share.expired", "webrest.share.ownerMissing"],
    "admRunScript": ["webrest.script.running", "webrest.script.disabled"],
    "admTestVfs": ["webrest.vfs.unreachable", "webrest.vfs.accessDenied"],
    "admReplaceBranding": ["webrest.branding.logoInvalid"],
    "admReplaceQuorvelConfig": ["webrest.quorvel.unreachable"],
    "saActivateLicense": ["webrest.license.invalid", "webrest.license.expired"],
    "saCreateBackup": ["webrest.backup.inProgress"],
    "saRestoreBackup": ["webrest.backup.inProgress", "webrest.backup.passphraseWrong",
                        "webrest.backup.versionMismatch"],
    "saReplaceUpdateChannel": ["webrest.update.channelLocked"],
    "saInitCluster": ["webrest.cluster.alreadyClustered", "webrest.license.featureMissing"],
    "saCloneVsite": ["webrest.vsite.nameTaken", "webrest.vsite.bindingConflict"],
    "saImportVsite": ["webrest.vsite.importInvalid", "webrest.vsite.nameTaken"],
    "saRestartNode": ["webrest.node.restartPending"],
    "saGetSupportBundle": ["webrest.support.bundle.notReady"],
    "saReplaceShieldAllowlist": ["webrest.shield.allowlist.tooLarge"],
}


def validation_codes(schema_name: str) -> list[str]:
    prefixes = SCHEMA_CODE_PREFIXES.get(schema_name, [])
    return [c.code for c in CODES if any(c.code.startswith(p) for p in prefixes)]


# --- operation descriptions --------------------------------------------------------------------

# Notes that say what the route does beyond its summary, by catalog name or operationId.
_NOTES = {
    "get_token_scope": "Answers what the calling token is and may do right now. Programs "
                       "should read it at start and again after any 403, since the effective "
                       "scope follows the owner's rights and the token policy.",
    "get_server_info": "Cheap enough to poll; answers for any valid credential of the plane.",
    "get_event_catalog": "The Admin API answers only the blocks of scope site.",
    "list_notifications": "Newest first; from and to bound the time of raising.",
    "acknowledge_all_notifications": "Acknowledges every notification visible to the caller; "
                                     "acknowledging twice is harmless.",
    "acknowledge_notification": "Acknowledging twice is harmless.",
    "add_shield_ban": "A ban without expiresAt and without permanent lasts the configured ban "
                      "duration. The caller's own address cannot be banned.",
    "clear_shield_bans": "Permanent bans stay unless includePermanent is true.",
    "check_acme_readiness": "Runs every readiness check (directory, account, DNS, challenge "
                            "ports, CAA records) on the given draft; nothing is saved.",
    "renew_acme_certificates": "Renewal runs in the background; follow it in the ACME status. "
                               "Without a body every certificate that is due is renewed.",
    "test_acme": "Uses the authority's staging directory where it has one, so no rate limit "
                 "of the production directory is spent.",
    "test_smtp_settings": "The settings in the body are used for this one email and not saved.",
    "test_webhook": "The delivery carries a test event and is not retried.",
    "create_webhook": "The signing secret is generated when the body leaves it empty and is "
                      "never shown again; rotate it in the console to see a new one.",
    "get_webhook_deliveries": "The last 100 deliveries, newest first.",
    "suggest_cors_config": "Reads the site's own addresses and the origins refused in the last "
                           "seven days; changes nothing.",
    "suggest_security_config": "Compares the configuration with the vendor's hardening guide; "
                               "changes nothing. The patch member can be sent to the update "
                               "route of the configuration.",
    "apply_site_config_mode": "Rewrites protocols, ciphers, password and session policies in "
                              "one change. Settings that the mode does not govern stay as they are.",
    "clone_user": "Credentials are not copied unless asked; the new user signs in with the "
                  "password given in the body.",
    "complete_csr": "The body holds the signed certificate in PEM, with any intermediates; the "
                    "request's key becomes its private key.",
    "create_user": "A user of an LDAP or SSO source is created by its first sign-in, not here.",
    "delete_user": "The user's home folder and files stay in their virtual file system.",
    "delete_vfs": "Refused while users mount it; the stored files are not deleted.",
    "delete_secret": "Refused while a script or a virtual file system reads the secret.",
    "get_dashboard_stats": "Samples cover the last 24 hours unless only_last is set.",
    "get_ssh_host_public_key": "The form to hand to clients for their known_hosts files.",
    "list_secret_names": "Values never leave the server through the API.",
    "list_sessions": "Sessions of every protocol on every node serving the site.",
    "replace_user": "Fields left out are reset to their defaults; use the update route to "
                    "change some fields only.",
    "replace_site_config": "Fields left out are reset to their defaults; use the update route "
                           "to change some fields only.",
    "store_secret": "Storing an existing name replaces its value; the value is never answered.",
    "terminate_all_sessions": "Clients are disconnected at once; running transfers fail.",
    "terminate_session": "The client is disconnected at once; a running transfer fails.",
    "test_ldap_settings": "Binds with bindDN, searches for testUser and, when a password is "
                          "given, binds as that user; nothing is saved.",
    "test_user_sso_provider": "Fetches the discovery document or metadata and the signing keys "
                              "of the stored provider.",
    "update_user": "Only the fields in the body change; required fields of the user object "
                   "may be left out.",
    "acknowledge_update_outcome": "Clears the outcome shown in the update status and in the "
                                  "server information.",
    "add_cluster_node": "The new node must run the same version and show the join token. "
                        "When expectedFingerprint is left out the node joins untrusted and "
                        "must be trusted before it takes sessions.",
    "apply_cluster_update": "Drains, updates and restarts one node after the other; sites keep "
                            "running on the other nodes.",
    "apply_update": "The node restarts during the update; its client sessions end.",
    "check_for_update": "Reads and verifies the signed release channel and records what it "
                        "offers in the update status.",
    "cleanup_legacy_cluster": "Removes configuration left behind by the cluster setup of "
                              "releases before 8.0.",
    "delete_vsite": "Refused while the site runs; its data directories are kept.",
    "drain_cluster_node": "The node takes no new sessions; running sessions may end on their "
                          "own until the timeout.",
    "drain_vsite_on_node": "The site takes no new sessions on that node.",
    "heal_cluster": "Makes the side with the newest configuration generation win and brings "
                    "the other nodes in line.",
    "leave_cluster": "This node becomes a standalone server with a copy of the configuration.",
    "remove_cluster_node": "Use it for a node that is gone for good; a node that can still be "
                           "reached should leave on its own.",
    "repair_cluster": "Copies the replicated configuration from the source node to every other "
                      "node.",
    "start_vsite": "Starts the site on every node that has bindings for it.",
    "stop_vsite": "Stops the site on every node; its client sessions end.",
    "trust_cluster_node_key": "Compare the fingerprint with the one the node shows on its own "
                              "console before trusting it.",
    "undrain_cluster_node": "The body may say why, for the log.",
    "get_acme_config": "The HMAC key of an external account binding and DNS credentials come "
                       "back with status stored, never with their values.",
    "replace_acme_config": "Changing the directory or the email registers a new ACME account at "
                           "the next renewal.",
    "get_acme_status": "Shows the account, every certificate handled with its expiry, and the "
                       "last error of each.",
    "get_shield_strikes": "Addresses with strikes inside the current window, most strikes first.",
    "get_shield_status": "Counts of bans and strikes and the addresses with the most strikes.",
    "list_shield_bans": "sort and order arrange the page; filter matches address and reason.",
    "update_shield_ban": "Change the end, the reason or the note of a ban; the address cannot change.",
    "delete_shield_ban": "The address may connect again at once; its strikes start from zero.",
    "replace_shield_config": "Bans already made keep their end; new settings apply to the next strike.",
    "list_webhooks": "Secrets come back with status stored, never with their values.",
    "delete_webhook": "Pending retries of the webhook are dropped.",
    "add_certificate": "PEM text or a PKCS #12 file; the private key is stored encrypted and never answered.",
    "delete_certificate": "Refused while a protocol, the console or an SSO provider uses the certificate.",
    "create_csr": "The key is generated on the server and never leaves it; hand the answered PEM "
                  "to the certificate authority.",
    "generate_self_signed_certificate": "Useful for tests and internal services; clients will not "
                                        "trust it without importing it.",
    "add_ssh_host_key": "The private key is stored encrypted and never answered.",
    "generate_ssh_host_key": "The new key is not offered until it is added to the SFTP service's "
                             "host keys in the site configuration.",
    "delete_ssh_host_key": "Clients that pinned the key will refuse the server afterwards.",
    "add_user_public_key": "The key is checked for format and strength; its fingerprint must be "
                           "new for the user.",
    "get_user_stats": "Counters since the statistics were last reset, with the last sign-ins.",
    "list_user_app_passwords": "The passwords themselves are shown only once, to the user who makes them.",
    "revoke_user_app_password": "Applications that use it fail to sign in from then on.",
    "revoke_user_passkey": "The user can no longer sign in with that authenticator.",
    "create_vfs": "The storage is not contacted; test it afterwards.",
    "replace_vfs": "The storage kind cannot change.",
    "create_script": "The source is compiled on save, so syntax errors are refused at once.",
    "delete_script": "Refused while the script runs; its run history is removed too.",
    "create_ldap_config": "Users are not synchronised until the first scheduled run or sign-in.",
    "delete_ldap_config": "Refused while users sign in through it.",
    "create_user_sso_provider": "For OpenID Connect the discovery document is not fetched on save; "
                                "test the provider afterwards.",
    "get_site_config": "Secrets in the configuration come back with status stored, never with "
                       "their values.",
    "update_site_config": "Only the fields in the body change; nested objects are merged field "
                          "by field.",
    "get_global_stats": "Totals of the site now, and the activity since midnight in the site's "
                        "time zone.",
    "get_system_properties": "Facts about the node answering; other nodes of a cluster may differ.",
    "list_shares": "Shares of every user of the site, newest first by default.",
    "delete_share": "The link stops working at once; the shared files stay.",
    "report_user_vfs": "One row per user with every virtual file system they reach, through "
                       "their home, a mount or a group mapping.",
    "get_quorvel_status": "Shows whether the service answers, its queue and the last blocked files.",
    "list_vsites": "Every virtual site with its state on the node answering.",
    "create_vsite": "The site is created stopped; start it when its users and storage are ready.",
    "replace_vsite": "Changing bindings restarts the site's listeners on every node.",
    "get_vsite_bindings": "The site's own listeners and those of nodes that have their own.",
    "set_vsite_node_bindings": "Replaces the site's listeners on that node only.",
    "delete_vsite_node_bindings": "The node falls back to the site's own listeners.",
    "list_available_bindings": "Addresses of every node and the ports still free on them.",
    "get_cluster_status": "Quorum, leader, configuration generation and the health of every node.",
    "get_cluster_node_identity": "Compare the fingerprint with the one the node shows before "
                                 "trusting it.",
    "get_update_status": "What runs, what the channel offers, the progress of an update and an "
                         "outcome that waits to be acknowledged.",
    "cancel_update": "Possible until the new version is being installed.",
    "get_global_config": "Secrets in the configuration come back with status stored, never with "
                         "their values.",
    "update_global_config": "Only the fields in the body change; nested objects are merged field "
                            "by field.",
    "replace_node": "Settings of the node answering; in a cluster the leader's copy wins.",
    "add_node_certificate": "For the console and the cluster network of this node.",
    "getOpenAPISpec": "Public while the global setting automationTokens.serveOpenApi is on; "
                      "while it is off the route answers 404 with webrest.openapi.disabled.",
    "admStreamEvents": "Server-sent events; each data line is an EventStreamMessage. Send "
                       "Last-Event-ID to resume after a disconnect.",
    "saStreamEvents": "Server-sent events; each data line is an EventStreamMessage. Send "
                      "Last-Event-ID to resume after a disconnect.",
    "admCreateAutomationToken": "The token's secret is answered once and never again.",
    "saCreateAutomationToken": "The token's secret is answered once and never again.",
    "completeSSOSignIn": "The identity provider posts its answer here; the browser is then "
                         "sent on to the console.",
}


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
    return f"Answers a {schema}."


def describe(kind_sentences: list[str], note: str) -> str:
    parts = [note] if note else []
    parts += kind_sentences
    return " ".join(parts)


# --- operations --------------------------------------------------------------------------------

def _schema_for(name: str | None, is_list: bool) -> dict:
    item = ref(name)
    return {"type": "array", "items": item} if is_list else item


def _not_found(path: str) -> list[str]:
    segments = path.strip("/").split("/")
    out = []
    for i, seg in enumerate(segments):
        m = re.fullmatch(r"\{(.+)\}", seg)
        if m:
            code = _NOT_FOUND.get((segments[i - 1], m.group(1)))
            if code and code not in out:
                out.append(code)
    return out


def _error_response(description: str) -> dict:
    return {"description": description, "content": ERROR_MEDIA}


def build_operation(od: dict) -> dict:
    """od, the operation's definition: method, path, operationId, summary, body ("-", "inline", "form" or a schema
    name), body_required, answer, dry_run, if_match, idempotency, access, perm, query,
    row_name, public, media, codes, note, kind."""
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
    desc = describe(sentences, od.get("note", ""))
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
    codes += _not_found(path)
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
    nf = list(dict.fromkeys(_not_found(od["path"]) + by_status.get(404, [])))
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


# The status each operation-specific code comes with; codes not listed here are conflicts
# with the state of the server (409), and not-found codes are answered with 404.
_STATUS_OF = {
    400: {"webrest.csr.certificateMismatch", "webrest.cluster.fingerprintMismatch",
          "webrest.cluster.joinTokenInvalid", "webrest.cluster.versionMismatch",
          "webrest.update.versionUnknown", "webrest.update.downgradeRefused",
          "webrest.sso.metadataInvalid", "webrest.script.compileFailed",
          "webrest.user.importInvalid", "webrest.vsite.importInvalid", "webrest.license.invalid",
          "webrest.setup.keyInvalid", "webrest.backup.passphraseWrong",
          "webrest.backup.versionMismatch", "webrest.branding.logoInvalid",
          "webrest.request.rangeInvalid", "webrest.log.queryTooBroad", "webrest.report.tooLarge",
          "webrest.token.lifetimeTooLong", "webrest.token.expiryRequired",
          "webrest.shield.ban.self", "webrest.admin.passwordWrong"},
    401: {"webrest.auth.credentialsInvalid", "webrest.auth.mfaInvalid",
          "webrest.auth.sessionInvalid", "webrest.auth.ssoFailed", "webrest.auth.accountLocked",
          "webrest.auth.accountDisabled"},
    404: {"webrest.openapi.disabled"},
    429: {"webrest.events.streamLimit"},
    502: {"webrest.acme.directoryUnreachable", "webrest.acme.challengeFailed",
          "webrest.acme.rateLimited", "webrest.acme.accountDeactivated",
          "webrest.smtp.connectFailed", "webrest.smtp.tlsFailed", "webrest.smtp.authFailed",
          "webrest.smtp.rejected", "webrest.webhook.deliveryFailed",
          "webrest.webhook.receiverUnreachable", "webrest.ldap.unreachable",
          "webrest.ldap.bindFailed", "webrest.ldap.searchFailed", "webrest.ldap.tlsFailed",
          "webrest.sso.discoveryFailed", "webrest.sso.keysUnavailable", "webrest.vfs.unreachable",
          "webrest.vfs.accessDenied", "webrest.update.channelUnreachable",
          "webrest.update.signatureInvalid", "webrest.quorvel.unreachable",
          "webrest.cluster.nodeUnreachable", "webrest.cluster.repairFailed",
          "webrest.vsite.startFailed", "webrest.systemprops.unavailable"},
    503: {"webrest.events.catalogUnavailable", "webrest.setup.required"},
}
# Codes that accompany a success rather than a refusal.
_INFORMATIONAL = {"webrest.auth.passwordResetSent"}


def status_of(code: str) -> int | None:
    if code in _INFORMATIONAL:
        return None
    for status, codes in _STATUS_OF.items():
        if code in codes:
            return status
    if code.endswith((".notFound", "NotFound")):
        return 404
    return 409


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
        codes = list(_OP_CODES.get(r.name, []))
        defs.append({
            "method": r.method, "path": r.path, "operationId": r.operation_id,
            "summary": r.summary, "body": body, "body_required": not r.body_optional,
            "answer": answer, "dry_run": r.dry_run, "if_match": r.if_match,
            "idempotency": r.idempotency,
            "access": "serviceActions" if r.kind == "service" else "",
            "perm": r.perm, "query": r.query_params, "row_name": r.name, "public": False,
            "media": "", "codes": codes, "note": _NOTES.get(r.name, ""),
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
            "codes": list(_OP_CODES.get(o["operationId"], [])),
            "note": _NOTES.get(o["operationId"], ""),
        })
    return defs


INFO_DESCRIPTION = """The management API of Brimvale Server, a managed file-transfer server.

It has two planes. The SuperAdmin API under `/sa/` administers the whole server: virtual sites and their bindings, nodes and the cluster, updates, the global configuration. The Admin API under `/adm/` administers one virtual site: users, storage, scripts, LDAP, certificates and the site configuration. Every path is relative to `/api/v1` on the management console.

**Authentication.** Send an automation token as a bearer credential, or use the session cookie of a signed-in administrator. A token belongs to one plane; on the Admin API it also belongs to one virtual site. Its scope names the permission areas it may view and edit, whether it is read-only, and whether it may run service actions (operations marked `x-brimvale-token-access: serviceActions`). Operations marked `x-brimvale-token-access: forbidden` are never open to tokens. `x-brimvale-permission` names the permission area an Admin operation needs.

**Safe writes.** Operations that take the `dryRun` query flag check the request and answer a `DryRunResult` without storing anything. Operations that take `If-Match` change the object only while it still carries the entity tag given, and answer 412 otherwise. Creates that take `Idempotency-Key` are safe to retry.

**Refusals.** Every answer with status 400 or above carries an `ErrorResponse` whose `messageCode` is a stable reason code; `x-brimvale-reason-codes` lists the codes particular to an operation. The reason-code page of the manual lists them all.

**Paging.** Lists that take `limit` and `offset` answer the total size of the collection in `X-Total-Count`."""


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


REF_RE = re.compile(r"^#/components/(schemas|parameters|headers|responses)/(.+)$")
__all__ = ["document", "VERSION", "REF_PREFIX", "REF_RE"]
