"""Schemas shared by both planes: the error body, dry-run answers, secrets, the token scope,
protocols and network types, notifications, the event catalog, log and audit entries."""
from catalog_rows import PERMISSION_AREAS

from dsl import (array, boolean, created_at, datetime, define, enum, int64, integer, mapping,
                 number, obj, ref, ro, string, strings)

# --- refusals and dry runs -------------------------------------------------------------

define("ErrorItem", obj(
    "One error of a refusal. Validation failures carry one item per offending field.",
    {
        "code": string("Stable reason code of this error; see the reason-code page",
                       example="model.user.email.invalid"),
        "data": string("The field the error is about, as a JSON path below the request body "
                       "(such as auth.password or vfs[2].mountPoint); empty when the error "
                       "concerns the request as a whole", example="email"),
        "humanReadable": string("English text of the error, its parameters filled in",
                                example="The email address bob@ is not valid"),
        "params": mapping({}, "Named parameters of the code, as in the code's default text",
                          example={"value": "bob@"}),
    }, required=["code"]))

define("ErrorResponse", obj(
    "The body of every answer with status 400 or above. messageCode is stable across "
    "releases and is what programs should branch on; message is an English fallback.",
    {
        "message": string("English text of the refusal", example="The resource changed since it was read"),
        "messageCode": string("Stable reason code of the refusal",
                              example="webrest.request.preconditionFailed"),
        "messageParams": mapping({}, "Named parameters of messageCode"),
        "errors": array(ref("ErrorItem"), "The individual errors; for validation failures one "
                        "per field, in the order the fields were checked"),
        "requestId": string("ID of the request in the server's log; quote it to support",
                            readOnly=True, example="r-7f3a9c21e4b0"),
    }, required=["message", "messageCode"]))

define("DryRunChange", obj(
    "One change that the write would make, as a JSON Patch style operation on the stored object.",
    {
        "op": enum("Kind of change", ["add", "replace", "remove"]),
        "path": string("JSON Pointer of the changed member inside the object", example="/limits/maxSessions"),
        "from": {"description": "The value before the change; absent for add", "nullable": True},
        "to": {"description": "The value after the change; absent for remove", "nullable": True},
    }, required=["op", "path"]))

define("DryRunWarning", obj(
    "Something the write would do that is allowed but deserves a second look.",
    {
        "code": string("Stable reason code of the warning", example="webrest.cert.inUse"),
        "message": string("English text of the warning"),
        "params": mapping({}, "Named parameters of the code"),
    }, required=["code", "message"]))

define("DryRunResult", obj(
    "The answer to a request sent with dryRun=true: everything is checked as for the real "
    "request, and nothing is stored. A dry run answers 200 even when the write would be "
    "refused; valid tells the two apart, and errors lists what the real request would meet.",
    {
        "valid": boolean("The real request would succeed"),
        "dryRun": boolean("Always true; marks the answer as a dry run", default=True, readOnly=True),
        "action": enum("What the real request would do", ["create", "replace", "update", "delete", "apply"]),
        "objectType": string("Kind of object concerned", example="user"),
        "objectId": string("ID of the object concerned; for a create, the ID it would get",
                           nullable=True),
        "changes": array(ref("DryRunChange"), "The changes the write would make, in document order"),
        "errors": array(ref("ErrorItem"), "Why the real request would be refused; empty when valid"),
        "warnings": array(ref("DryRunWarning"), "Consequences worth a look, such as sessions that would end"),
        "affected": mapping(integer("Number of objects", minimum=0),
                            "Counts of other objects the write would touch, by kind",
                            example={"users": 3, "sessions": 12}),
        "result": {"type": "object", "description": "The object as it would be stored; absent for "
                   "deletes", "additionalProperties": True, "nullable": True},
    }, required=["valid", "dryRun", "action"]))

# --- secrets and small shared types -------------------------------------------------------

define("Secret", {
    "type": "object",
    "properties": {
        "payload": string("The secret value. Written only: reads return an empty string, "
                          "never the stored value", format="password",
                          maxLength=8192, x_brimvale_sensitive=True),
        "status": enum("On reads: whether a value is stored. On writes: keep leaves the stored "
                       "value alone (payload is ignored), set stores payload, clear removes "
                       "the value", ["keep", "set", "clear", "stored", "empty"], default="keep"),
    },
})

define("PermissionArea", enum(
    "A permission area of the Admin API. A token or site administrator may view or edit "
    "each area separately; edit implies view.", PERMISSION_AREAS))

define("Protocol", enum("A file transfer protocol of a virtual site",
                        ["sftp", "scp", "ftp", "ftps", "https", "webdav"]))

define("PortRange", obj("A closed range of TCP ports", {
    "from": integer("First port", minimum=1, maximum=65535),
    "to": integer("Last port, not below from", minimum=1, maximum=65535),
}, required=["from", "to"]))

define("NetworkList", obj(
    "Addresses allowed or denied; entries are IP addresses or CIDR networks, IPv4 or IPv6.",
    {
        "allow": strings("Allowed networks; empty allows every address not denied",
                         "IP address or CIDR network", example=["10.0.0.0/8", "2001:db8::/32"]),
        "deny": strings("Denied networks; deny wins over allow", "IP address or CIDR network"),
    }))

define("TLSSettings", obj("TLS parameters of a listening service or an outgoing connection", {
    "minVersion": enum("Oldest protocol version accepted", ["1.2", "1.3"], default="1.2"),
    "cipherSuites": strings("TLS 1.2 cipher suites in order of preference; empty for the "
                            "server's defaults (TLS 1.3 suites are not configurable)"),
    "certificateId": string("ID of the certificate presented, for listening services",
                            nullable=True),
    "verifyPeer": boolean("Verify the peer's certificate chain and name, for outgoing "
                          "connections", default=True),
    "caCertificateIds": strings("Extra trusted roots for outgoing connections, by certificate ID"),
}))

define("ObjectRef", obj("A reference to another object, with its name for display", {
    "id": string("ID of the object"),
    "name": string("Name of the object at the time of reading", readOnly=True),
    "type": string("Kind of object, such as user, vfs or webhook", readOnly=True),
}, required=["id"]))

# --- token scope -----------------------------------------------------------------------

define("TokenScope", obj(
    "What the calling automation token is and may do, as the server enforces it right now. "
    "Effective scopes are the token's own scopes intersected with its owner's current rights "
    "and the global token policy, so they may shrink without the token changing.",
    {
        "tokenId": string("ID of the token", example="at_01HZX4K7QW2M"),
        "name": string("Display name of the token", example="mcp-agent"),
        "plane": enum("The API the token belongs to", ["sa", "admin"]),
        "vsite": string("Virtual site of an Admin token; empty for SuperAdmin tokens", example="ftp-eu"),
        "owner": string("The administrator account the token acts for", example="alice"),
        "readOnly": boolean("The token may not change anything"),
        "view": array(ref("PermissionArea"), "Areas the token may read now (Admin tokens)"),
        "edit": array(ref("PermissionArea"), "Areas the token may change now (Admin tokens; "
                      "empty when read-only)"),
        "serviceActions": boolean("The token may run service actions: start and stop sites, "
                                  "updates, cluster operations, closing client sessions"),
        "expiresAt": datetime("When the token expires", nullable=True),
        "allowedNetworks": strings("Networks the token may be used from; empty for any",
                                   "CIDR network"),
        "lastUsedAt": datetime("When the token was last used before this request", readOnly=True,
                               nullable=True),
    }, required=["tokenId", "plane", "owner", "readOnly", "view", "edit", "serviceActions"]))

# --- notifications -----------------------------------------------------------------------

define("NotificationLevel", enum("Urgency of a notification", ["info", "warning", "error", "critical"]))

define("Notification", obj(
    "A notice for administrators: something happened that may need attention, such as an "
    "expiring certificate or a failed update. Notifications stay until acknowledged.",
    {
        "id": ro(string("ID of the notification", example="n-20260301-0042")),
        "level": ref("NotificationLevel"),
        "category": enum("What the notification is about",
                         ["certificates", "license", "updates", "cluster", "storage", "security",
                          "ldap", "webhooks", "scripts", "system"]),
        "title": string("One-line title"),
        "message": string("The full text"),
        "code": string("Reason code behind the notification, when it has one", nullable=True),
        "params": mapping({}, "Parameters of the code"),
        "eventId": integer("ID of the log event that raised it, when one did", nullable=True),
        "vsite": string("Virtual site concerned; empty for server notifications"),
        "createdAt": created_at(),
        "acknowledged": ro(boolean("An administrator has acknowledged it")),
        "acknowledgedBy": ro(string("Who acknowledged it", nullable=True)),
        "acknowledgedAt": ro(datetime("When it was acknowledged", nullable=True)),
        "link": string("Console page that deals with it", format="uri-reference", nullable=True),
    }, required=["id", "level", "category", "title", "createdAt", "acknowledged"]))

define("NotificationAckResult", obj("The outcome of acknowledging notifications", {
    "acknowledged": integer("Notifications newly acknowledged", minimum=0),
    "alreadyAcknowledged": integer("Notifications that were acknowledged before", minimum=0),
}))

# --- event catalog ----------------------------------------------------------------------

define("EventLevel", enum("Severity of a log event",
                          ["debug", "info", "notice", "warning", "error", "critical"]))

define("EventField", obj("One field that an event carries", {
    "name": string("Field name, lower camel case", example="remoteAddress"),
    "type": enum("Type of the value", ["string", "integer", "boolean", "datetime", "ip", "string[]"]),
    "description": string("What the field holds"),
}, required=["name", "type"]))

define("EventBlock", obj("A range of event IDs that belongs to one subsystem", {
    "id": string("Block ID", example="SFTP"),
    "name": string("Display name"),
    "firstId": integer("First event ID of the block", minimum=1000),
    "lastId": integer("Last event ID of the block", minimum=1000),
    "scope": enum("server: visible to the SuperAdmin API only; site: also to the Admin API of "
                  "the virtual site the event belongs to", ["server", "site"]),
    "description": string("What the block covers"),
}, required=["id", "firstId", "lastId", "scope"]))

define("EventDefinition", obj("One registered log event", {
    "id": integer("The event ID; never reused for another meaning", minimum=1000, example=2401),
    "name": string("Dotted name of the event", example="transfer.upload.completed"),
    "block": string("ID of the block the event belongs to"),
    "level": ref("EventLevel"),
    "message": string("Message template; placeholders in braces name fields",
                      example="{user} uploaded {path} ({size} bytes)"),
    "sources": strings("Components that log the event", example=["sftp", "https"]),
    "fields": array(ref("EventField"), "Fields of the event beyond the common ones"),
    "webhook": boolean("Webhooks and scripts can subscribe to the event"),
    "since": string("Release that introduced the event", example="8.0.0"),
    "deprecated": boolean("The event is still logged but will be withdrawn", default=False),
    "note": string("Why the event is deprecated and what replaces it"),
}, required=["id", "name", "block", "level", "message", "fields"]))

define("EventCatalog", obj(
    "The registry of log event IDs with their blocks, levels, fields and sources. The Admin "
    "API answers the blocks of scope site only.",
    {
        "version": string("Server release the catalog belongs to", example="8.10.0"),
        "levels": array(ref("EventLevel"), "Levels in increasing severity"),
        "commonFields": array(ref("EventField"), "Fields that every event carries"),
        "blocks": array(ref("EventBlock"), "Blocks in ascending order of IDs"),
        "events": array(ref("EventDefinition"), "Events in ascending order of IDs"),
    }, required=["version", "blocks", "events"]))

define("LogEntry", obj("One entry of the server's log", {
    "time": datetime("When the event happened"),
    "id": integer("Event ID; see the event catalog"),
    "name": string("Dotted event name"),
    "level": ref("EventLevel"),
    "block": string("Block of the event"),
    "source": string("Component that logged it"),
    "node": string("Cluster node that logged it"),
    "vsite": string("Virtual site; empty for server events"),
    "message": string("The message, placeholders filled"),
    "fields": mapping({}, "The event's fields by name", example={"user": "bob", "size": 1048576}),
}, required=["time", "id", "level", "message"]))

define("EventFilter", obj(
    "A condition on log events. A leaf compares one field; all, any and not combine "
    "conditions, and may nest to any depth.",
    {
        "field": string("Field the leaf compares: a common field or one of the event's fields",
                        example="user"),
        "op": enum("Comparison of a leaf", ["eq", "ne", "in", "prefix", "suffix", "contains",
                                            "regex", "gt", "lt", "cidr"]),
        "value": {"description": "Value compared with; a list for in, a network for cidr",
                  "oneOf": [{"type": "string"}, {"type": "number"}, {"type": "boolean"},
                            {"type": "array", "items": {"type": "string"}}]},
        "all": array(ref("EventFilter"), "Every condition must hold"),
        "any": array(ref("EventFilter"), "At least one condition must hold"),
        "not": ref("EventFilter", "The condition must not hold"),
    }))

define("EventStreamMessage", obj(
    "The data of one server-sent event of the live stream; the SSE id is the entry's "
    "sequence number, usable in Last-Event-ID to resume.",
    {
        "seq": int64("Sequence number, increasing", minimum=0),
        "entry": ref("LogEntry"),
        "dropped": integer("Entries dropped before this one because the client read too slowly",
                           minimum=0, default=0),
    }, required=["seq", "entry"]))

define("AuditActor", obj("Who made a change", {
    "kind": enum("Kind of actor", ["admin", "token", "system", "ldap", "script"]),
    "id": string("ID of the administrator, token or script"),
    "name": string("Name at the time of the change"),
    "remoteAddress": string("Address the request came from", format="ip"),
}, required=["kind"]))

define("AuditEntry", obj("One change recorded in the audit trail", {
    "id": ro(string("ID of the entry")),
    "time": datetime("When the change was made"),
    "actor": ref("AuditActor"),
    "plane": enum("API plane", ["sa", "admin", "console"]),
    "vsite": string("Virtual site concerned"),
    "method": string("HTTP method"),
    "route": string("Route template", example="/adm/users/{id}"),
    "status": integer("HTTP status of the answer"),
    "objectType": string("Kind of object changed"),
    "objectId": string("ID of the object changed"),
    "changes": array(ref("DryRunChange"), "What changed"),
    "requestId": string("ID of the request in the log"),
    "idempotencyKey": string("Idempotency-Key of the request, when it had one", nullable=True),
}, required=["id", "time", "actor", "method", "route", "status"]))

define("HealthCheck", obj("One check of a health or diagnostics report", {
    "name": string("Name of the check", example="storage"),
    "status": enum("Outcome", ["pass", "warn", "fail"]),
    "message": string("Details, when the check did not pass"),
    "durationMs": integer("Time the check took", minimum=0),
}, required=["name", "status"]))

define("TransferCounters", obj("Counters of client activity", {
    "sessions": int64("Client sessions opened", minimum=0),
    "logins": int64("Successful sign-ins", minimum=0),
    "failedLogins": int64("Failed sign-ins", minimum=0),
    "uploads": int64("Files uploaded", minimum=0),
    "downloads": int64("Files downloaded", minimum=0),
    "bytesUp": int64("Bytes received from clients", minimum=0),
    "bytesDown": int64("Bytes sent to clients", minimum=0),
    "deletes": int64("Files and folders deleted", minimum=0),
}))

define("UsageRatio", obj("A used amount against a limit", {
    "used": int64("Amount in use", minimum=0),
    "limit": int64("The limit; 0 means unlimited", minimum=0),
    "percent": number("used as a percentage of limit; absent when unlimited", minimum=0,
                      nullable=True),
}))
