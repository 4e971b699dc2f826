"""Schemas of the server as a whole: virtual sites and their bindings, nodes and the cluster,
updates and the global configuration."""
from dsl import (array, boolean, created_at, datetime, define, enum, id_field, int64, integer,
                 mapping, modified_at, number, obj, ref, ro, string, strings)

# --- virtual sites ------------------------------------------------------------------------

define("VSiteBinding", obj("One listener of a virtual site", {
    "protocol": ref("Protocol"),
    "address": string("IP address on the node; 0.0.0.0 or :: for every address", default="0.0.0.0"),
    "port": integer("TCP port", minimum=1, maximum=65535),
    "certificateId": string("Certificate for TLS protocols; absent for the site's default", nullable=True),
    "proxyProtocol": boolean("Expect the PROXY protocol header", default=False),
    "enabled": boolean("The listener is opened", default=True),
}, required=["protocol", "port"]))

define("VSiteLimits", obj("Limits of a virtual site", {
    "maxUsers": integer("User accounts; 0 no limit", minimum=0, default=0),
    "maxSessions": integer("Concurrent sessions; 0 no limit", minimum=0, default=0),
    "maxStorageBytes": int64("Storage over all its virtual file systems; 0 no limit", minimum=0, default=0),
    "bandwidthBytesPerSecond": int64("Total bandwidth; 0 no limit", minimum=0, default=0),
}))

define("VSiteState", enum("Running state of a virtual site on a node",
                          ["running", "stopped", "starting", "stopping", "draining", "drained", "failed"]))

define("VSite", obj("A virtual site: one tenant of the server with its own users, storage, listeners and administrators", {
    "id": id_field("virtual site", "ftp-eu"),
    "name": string("Name, unique on the server: lower-case letters, digits and dashes, "
                   "beginning with a letter or digit", maxLength=64, example="ftp-eu"),
    "description": string("Notes for administrators"),
    "enabled": boolean("The site runs when the server starts", default=True),
    "state": ro(ref("VSiteState", "State on the node answering")),
    "hostnames": strings("Host names the site answers to", example=["files.example.com"]),
    "bindings": array(ref("VSiteBinding"), "Listeners on every node unless a node has its own"),
    "limits": ref("VSiteLimits"),
    "adminEmail": string("Contact of the site's administrators", format="email", nullable=True),
    "timezone": string("IANA time zone", default="UTC"),
    "dataDir": ro(string("Directory of the site's data on each node")),
    "tags": strings("Free labels"),
    "createdAt": created_at(),
    "modifiedAt": modified_at(),
}, required=["name"], x_brimvale_object="vsite"))

define("VSiteNodeBindings", obj("The listeners of a virtual site on one node, replacing the site's own there", {
    "vsiteId": ro(string("ID of the virtual site")),
    "nodeId": ro(string("ID of the node")),
    "bindings": array(ref("VSiteBinding"), "Listeners on the node"),
    "enabled": boolean("The site runs on the node", default=True),
}, required=["bindings"]))

define("VSiteBindings", obj("Where a virtual site listens, by node", {
    "vsiteId": string("ID of the virtual site"),
    "default": array(ref("VSiteBinding"), "Listeners of nodes without their own"),
    "nodes": array(ref("VSiteNodeBindings"), "Nodes with their own listeners"),
}))

define("AvailableBinding", obj("An address of a node and the ports still free on it", {
    "nodeId": string("ID of the node"),
    "address": string("IP address"),
    "family": enum("Address family", ["ipv4", "ipv6"]),
    "interface": string("Network interface"),
    "freePorts": array(ref("PortRange"), "Free port ranges below 10000"),
    "used": array(obj(None, {
        "port": integer("Port", minimum=1, maximum=65535),
        "vsiteId": string("Virtual site that holds it", nullable=True),
        "service": string("Service that holds it"),
    }), "Ports in use"),
}))

define("ServiceStatus", obj("One file transfer service of a virtual site on a node", {
    "protocol": ref("Protocol"),
    "running": boolean("The service listens"),
    "bindings": array(ref("Binding"), "Where it listens"),
    "sessions": integer("Open sessions", minimum=0),
}))

define("VSiteNodeState", obj("A virtual site on one node", {
    "nodeId": string("ID of the node"),
    "state": ref("VSiteState"),
    "since": datetime("When it entered the state"),
    "sessions": integer("Open sessions", minimum=0),
    "services": array(ref("ServiceStatus"), "Its services on the node"),
    "error": ref("ErrorItem", "Why it failed"),
}))

define("VSiteStatus", obj("The state of a virtual site on every node", {
    "vsiteId": string("ID of the virtual site"),
    "name": string("Name"),
    "nodes": array(ref("VSiteNodeState"), "One entry per node"),
}))

define("VSiteActionResult", obj("The outcome of starting, stopping or draining a virtual site", {
    "vsiteId": string("ID of the virtual site"),
    "action": enum("What was asked", ["start", "stop", "drain", "undrain"]),
    "accepted": boolean("The action was started on every node concerned"),
    "nodes": array(ref("VSiteNodeState"), "State per node after the action began"),
}))

define("VSiteCloneRequest", obj("A new virtual site made from an existing one", {
    "name": string("Name of the new site"),
    "hostnames": strings("Host names of the new site"),
    "bindings": array(ref("VSiteBinding"), "Listeners of the new site; they must not clash"),
    "copyUsers": boolean("Copy the user accounts", default=False),
    "copyVfs": boolean("Copy the virtual file systems (settings only, not data)", default=True),
    "copyCertificates": boolean("Copy the certificates", default=True),
}, required=["name", "bindings"]))

define("VSiteExport", obj("An export of a virtual site, for import on another server", {
    "vsiteId": string("ID of the virtual site"),
    "createdAt": created_at(),
    "serverVersion": string("Version that made it"),
    "archive": string("The archive, base64; secrets are encrypted with the passphrase", format="byte"),
}))

define("VSiteImportRequest", obj("A virtual site export to import", {
    "archive": string("The export archive, base64", format="byte"),
    "passphrase": ref("Secret", "Passphrase the export was encrypted with"),
    "name": string("Name to give the site; absent to keep the exported name"),
}, required=["archive"]))

define("VSiteStats", obj("Activity of a virtual site", {
    "vsiteId": string("ID of the virtual site"),
    "since": datetime("Start of counting"),
    "totals": ref("TransferCounters"),
    "users": integer("User accounts", minimum=0),
    "storage": ref("UsageRatio"),
}))

# --- nodes and the cluster -------------------------------------------------------------------

define("ClusterNode", obj("A node of the cluster", {
    "id": ro(string("ID of the node", example="node-b")),
    "name": string("Display name"),
    "address": string("Address other nodes reach it at", example="10.0.4.12"),
    "port": integer("Cluster port", minimum=1, maximum=65535, default=7443),
    "role": ro(enum("Role in the cluster", ["leader", "follower", "joining", "leaving"])),
    "state": ro(enum("Health", ["healthy", "degraded", "unreachable", "draining", "drained"])),
    "version": ro(string("Server version it runs")),
    "identityFingerprint": ro(string("SHA-256 fingerprint of its identity key")),
    "trusted": ro(boolean("Its identity key is trusted")),
    "zone": string("Failure zone, for spreading sites", nullable=True),
    "lastSeenAt": ro(datetime("Last heartbeat")),
    "drainedAt": ro(datetime("When the drain finished", nullable=True)),
    "sessions": ro(integer("Open client sessions")),
    "replication": ro(ref("ReplicationState")),
    "resources": ro(ref("NodeResources")),
}))

define("ReplicationState", obj("How far a node has applied the replicated configuration", {
    "generation": int64("Generation applied", minimum=0),
    "lagMs": integer("Delay behind the leader", minimum=0),
    "lastAppliedAt": datetime("When the last change was applied", nullable=True),
}))

define("NodeResources", obj("Load of a node", {
    "cpuPercent": number("Processor use over the last minute", minimum=0, maximum=100),
    "memoryBytes": int64("Resident memory of the server", minimum=0),
    "diskFreeBytes": int64("Free space in the data directory", minimum=0),
    "load1": number("One-minute load average", minimum=0),
}))

define("ClusterNodeAdd", obj("A node to add to the cluster", {
    "address": string("Address of the new node"),
    "port": integer("Its cluster port", minimum=1, maximum=65535, default=7443),
    "name": string("Display name"),
    "expectedFingerprint": string("SHA-256 fingerprint its identity key must have; "
                                  "absent to trust it in a separate step", nullable=True),
    "joinToken": ref("Secret", "Join token shown on the new node"),
}, required=["address", "joinToken"]))

define("ClusterIssue", obj("A problem of the cluster", {
    "code": string("Reason code"),
    "severity": enum("Weight", ["warning", "error", "critical"]),
    "nodeId": string("Node concerned", nullable=True),
    "message": string("Details"),
}))

define("ClusterStatus", obj("State of the cluster", {
    "clustered": boolean("The server is part of a cluster"),
    "clusterId": string("ID of the cluster", nullable=True),
    "quorum": boolean("A majority of nodes answer"),
    "leaderId": string("ID of the leading node", nullable=True),
    "configGeneration": int64("Generation of the replicated configuration", minimum=0),
    "split": boolean("Nodes disagree on the configuration; heal to resolve"),
    "legacyRemains": boolean("Remains of a legacy cluster setup were found; clean them up"),
    "nodes": array(ref("ClusterNode"), "Every node"),
    "issues": array(ref("ClusterIssue"), "Problems found"),
}))

define("NodeIdentity", obj("The identity key of a node", {
    "nodeId": string("ID of the node"),
    "algorithm": string("Key algorithm", example="ssh-ed25519"),
    "publicKey": string("Public key, base64"),
    "fingerprintSha256": string("SHA-256 fingerprint; compare it with the one the node shows"),
    "trusted": boolean("The key is trusted"),
    "firstSeenAt": datetime("When the key was first presented"),
}))

define("ClusterNodeTrust", obj("Trust of a node's identity key", {
    "fingerprintSha256": string("The fingerprint read on the node itself; must match"),
}, required=["fingerprintSha256"]))

define("ClusterDrainRequest", obj("How a node is drained", {
    "timeoutSeconds": integer("Wait for sessions to end", minimum=0, maximum=86400, default=900),
    "terminateAfterTimeout": boolean("End remaining sessions after the wait", default=False),
    "reason": string("Why, for the log"),
}))

define("ClusterUndrainRequest", obj("How a drained node takes sessions again", {
    "reason": string("Why, for the log"),
    "restartVsites": boolean("Start the sites that were stopped by the drain", default=True),
}))

define("ClusterRepairRequest", obj("How the replicated configuration is repaired", {
    "sourceNodeId": string("Node whose configuration wins; absent for the leader", nullable=True),
    "scope": enum("What is repaired", ["config", "secrets", "certificates", "all"], default="all"),
}))

define("ClusterActionResult", obj("The outcome of a cluster operation", {
    "action": string("What was asked"),
    "accepted": boolean("The operation started"),
    "jobId": string("ID of the job, to follow in the log", nullable=True),
    "status": ref("ClusterStatus", "State after the operation began"),
}))

define("ClusterVSiteStatus", obj("Every virtual site on every node", {
    "vsites": array(ref("VSiteStatus"), "One entry per virtual site"),
}))

define("ClusterConfig", obj("Network settings of the cluster", {
    "bindAddress": string("Address nodes listen on for each other", default="0.0.0.0"),
    "port": integer("Cluster port", minimum=1, maximum=65535, default=7443),
    "heartbeatSeconds": integer("Heartbeat interval", minimum=1, maximum=60, default=2),
    "failureTimeoutSeconds": integer("A node without heartbeat for this long is unreachable", minimum=3, maximum=600, default=10),
    "tls": ref("TLSSettings"),
}))

define("ClusterInitRequest", obj("Turn this server into the first node of a cluster", {
    "name": string("Display name of this node"),
    "advertiseAddress": string("Address other nodes reach this one at"),
    "config": ref("ClusterConfig"),
}, required=["advertiseAddress"]))

define("ClusterJoinToken", obj("A join token for a new node", {
    "token": string("The token, shown once", format="password"),
    "expiresAt": datetime("When it expires"),
}))

define("Node", obj("Settings of the node answering", {
    "id": ro(string("ID of the node")),
    "name": string("Display name"),
    "zone": string("Failure zone", nullable=True),
    "console": array(ref("Binding"), "Listeners of the management console"),
    "consoleCertificateId": string("Certificate of the console", nullable=True),
    "tempDir": string("Directory for temporary files", default="/var/tmp/brimvale"),
    "workerThreads": integer("Threads for client sessions; 0 for one per processor", minimum=0, maximum=1024, default=0),
    "labels": mapping({"type": "string"}, "Free labels"),
    "dataDir": ro(string("Data directory")),
}, x_brimvale_object="node"))

define("NodeDiagnostics", obj("A health report of the node", {
    "nodeId": string("ID of the node"),
    "checks": array(ref("HealthCheck"), "Checks run"),
    "disks": array(ref("DiskUsage"), "File systems"),
    "openFiles": integer("Open file descriptors", minimum=0),
    "threads": integer("Threads", minimum=0),
    "memoryBytes": int64("Resident memory of the server", minimum=0),
    "loadAverage": array(number("Load"), "1, 5 and 15 minute load averages", minItems=3, maxItems=3),
}))

# --- updates ---------------------------------------------------------------------------------

define("UpdateRelease", obj("A release offered by the channel", {
    "version": string("Version", example="8.10.1"),
    "releasedAt": datetime("Release date"),
    "severity": enum("Urgency", ["feature", "bugfix", "security"]),
    "notesUrl": string("Release notes", format="uri"),
    "sizeBytes": int64("Download size", minimum=0),
    "minimumFrom": string("Oldest version that can update to it directly"),
    "signature": ref("UpdateSignature"),
}))

define("UpdateSignature", obj("The signature of a release", {
    "valid": boolean("It verified"),
    "keyFingerprint": string("Fingerprint of the signing key"),
    "algorithm": string("Signature algorithm", example="ed25519"),
    "verifiedAt": datetime("When it was verified"),
}))

define("NodeUpdateState", obj("Progress of one node in a rolling update", {
    "nodeId": string("ID of the node"),
    "state": enum("State", ["waiting", "draining", "updating", "restarting", "done", "failed", "skipped"]),
    "version": string("Version it runs"),
    "startedAt": datetime("Start", nullable=True),
    "finishedAt": datetime("End", nullable=True),
    "error": ref("ErrorItem", "Why it failed"),
}))

define("ClusterUpdateProgress", obj("Progress of a rolling update", {
    "targetVersion": string("Version being installed"),
    "state": enum("State", ["running", "paused", "cancelling", "done", "failed"]),
    "nodes": array(ref("NodeUpdateState"), "One entry per node, in update order"),
}))

define("UpdateOutcome", obj("The outcome of the last update, until acknowledged", {
    "from": string("Version before"),
    "to": string("Version after"),
    "result": enum("Outcome", ["succeeded", "failed", "rolledBack"]),
    "finishedAt": datetime("When it ended"),
    "acknowledged": boolean("An administrator has acknowledged it"),
    "log": string("Last 64 KiB of the update log"),
}))

define("UpdateStatus", obj("The update state of the server", {
    "currentVersion": string("Version running", example="8.10.0"),
    "channel": string("Release channel", example="stable"),
    "state": enum("State", ["idle", "checking", "available", "downloading", "ready", "applying",
                            "rolling", "failed"]),
    "available": ref("UpdateRelease", "Newest release offered; absent when up to date"),
    "lastCheckAt": datetime("Last read of the channel", nullable=True),
    "lastCheckError": ref("ErrorItem", "Why the last read failed"),
    "cluster": ref("ClusterUpdateProgress", "Progress of a rolling update"),
    "outcome": ref("UpdateOutcome", "Outcome waiting to be acknowledged"),
}))

define("UpdateApplyRequest", obj("Which release to install on this node", {
    "version": string("Version to install; must be the one offered", example="8.10.1"),
    "scheduleAt": datetime("Start then rather than now", nullable=True),
    "restartTimeoutSeconds": integer("Wait for sessions to end before the restart", minimum=0, maximum=3600, default=300),
}, required=["version"]))

define("ClusterUpdateRequest", obj("How the cluster is updated, one node after the other", {
    "version": string("Version to install"),
    "order": strings("Node IDs in update order; absent for followers first, leader last"),
    "drainTimeoutSeconds": integer("Wait for each node to drain", minimum=0, maximum=86400, default=900),
    "pauseOnFailure": boolean("Pause when a node fails rather than skip it", default=True),
}, required=["version"]))

define("UpdateCancelRequest", obj("Why an update is cancelled", {
    "reason": string("Why, for the log", maxLength=512),
}))

define("UpdateCheckRequest", obj("Options of a check of the release channel", {
    "channel": string("Read this channel once instead of the configured one", nullable=True),
}))

define("UpdateAcknowledgement", obj("Acknowledgement of an update outcome", {
    "note": string("Note for the log", maxLength=512),
}))

define("UpdateChannel", obj("Where updates come from", {
    "channel": enum("Release channel", ["stable", "lts", "preview"], default="stable"),
    "url": string("Channel URL; absent for the vendor's", format="uri", nullable=True),
    "trustedKeys": strings("Fingerprints of the keys releases must be signed with"),
}))

define("UpdateHistoryEntry", obj("One past update", {
    "from": string("Version before"),
    "to": string("Version after"),
    "result": enum("Outcome", ["succeeded", "failed", "rolledBack", "cancelled"]),
    "startedAt": datetime("Start"),
    "finishedAt": datetime("End"),
    "by": string("Who started it"),
}))

# --- global configuration ---------------------------------------------------------------------

define("AutomationTokensPolicy", obj("The rules for automation tokens on the whole server", {
    "enabled": boolean("Automation tokens are accepted", default=True),
    "serveOpenApi": boolean("Serve the API description at /api/v1/openapi.json without "
                            "authentication; while off that route answers 404", default=False),
    "maxLifetimeDays": integer("Longest lifetime of a token", minimum=1, maximum=3650, default=365),
    "requireExpiry": boolean("Every token must expire", default=True),
    "allowServiceActions": boolean("Tokens may be granted service actions", default=False),
    "allowedNetworks": strings("Networks tokens may be used from; empty for any", "CIDR network"),
    "maxTokensPerOwner": integer("Tokens one administrator may hold", minimum=1, maximum=100, default=10),
}))

define("ConsoleConfig", obj("The management console", {
    "publicUrl": string("Address administrators reach the console at", format="uri", nullable=True),
    "sessionTimeoutMinutes": integer("Idle console sessions end after this long", minimum=5, maximum=1440, default=30),
    "requireMfa": boolean("Administrators need a second factor", default=True),
    "networks": ref("NetworkList", "Addresses that may reach the console"),
    "cors": ref("CORSConfig"),
}))

define("MaintenanceWindow", obj("When updates may be applied automatically", {
    "days": array(enum("Day", ["mon", "tue", "wed", "thu", "fri", "sat", "sun"]), "Days of the week"),
    "start": string("Start time, HH:MM on a 24-hour clock", maxLength=5, default="02:00"),
    "durationMinutes": integer("Length", minimum=15, maximum=720, default=120),
    "timezone": string("IANA time zone", default="UTC"),
}))

define("UpdatePolicy", obj("When the server looks for and applies updates", {
    "autoCheck": boolean("Read the release channel daily", default=True),
    "autoApply": enum("Which releases are applied on their own", ["none", "security", "bugfix"], default="none"),
    "window": ref("MaintenanceWindow"),
}))

define("OutboundProxy", obj("Proxy for the server's own outgoing requests (updates, ACME, webhooks)", {
    "url": string("Proxy URL", format="uri", nullable=True),
    "noProxy": strings("Hosts reached directly"),
    "username": string("Proxy account"),
    "password": ref("Secret", "Proxy password"),
}))

define("LogTargetFile", obj("Log to files on the node", {
    "type": enum("Target type", ["file"]),
    "path": string("Directory of the log files", default="/var/log/brimvale"),
    "rotateMB": integer("Rotate at this size", minimum=1, maximum=10240, default=100),
    "keep": integer("Rotated files kept", minimum=1, maximum=1000, default=30),
    "format": enum("Line format", ["text", "json"], default="text"),
    "minLevel": ref("EventLevel"),
}, required=["type"]))

define("LogTargetSyslog", obj("Log to a syslog server", {
    "type": enum("Target type", ["syslog"]),
    "address": string("Host and port", example="syslog.internal:6514"),
    "transport": enum("Transport", ["udp", "tcp", "tls"], default="tls"),
    "facility": enum("Facility", ["local0", "local1", "local2", "local3", "local4", "local5",
                                  "local6", "local7", "daemon"], default="local0"),
    "format": enum("Message format", ["rfc5424", "rfc3164", "cef"], default="rfc5424"),
    "minLevel": ref("EventLevel"),
}, required=["type", "address"]))

define("LogConfig", obj("Where log events go", {
    "minLevel": ref("EventLevel", "Least severe level logged"),
    "targets": array({"oneOf": [ref("LogTargetFile"), ref("LogTargetSyslog")],
                      "discriminator": {"propertyName": "type"}}, "Targets"),
    "retentionDays": integer("Days the searchable log is kept", minimum=1, maximum=3650, default=90),
    "debugBlocks": strings("Blocks logged at debug level whatever minLevel says", example=["LDAP"]),
}))

define("APIRateLimit", obj("Request rate limits of the management API, per token or console session", {
    "requestsPerMinute": integer("Sustained rate", minimum=10, maximum=100000, default=600),
    "burst": integer("Requests allowed above the rate for a moment", minimum=0, maximum=10000, default=100),
    "writesPerMinute": integer("Of those, changes", minimum=1, maximum=100000, default=120),
}))

define("GlobalConfig", obj("The configuration of the whole server", {
    "serverName": string("Name of the server in the console and in mail"),
    "automationTokens": ref("AutomationTokensPolicy"),
    # A bare reference keeps the mail settings' own description ("host and port are
    # required") wherever tool schemas summarize them.
    "smtp": ref("SMTPConfig"),
    "console": ref("ConsoleConfig"),
    "updates": ref("UpdatePolicy"),
    "proxy": ref("OutboundProxy"),
    "logging": ref("LogConfig"),
    "defaultPasswordPolicy": ref("PasswordPolicy", "Policy of new sites"),
    "notifications": ref("SiteNotificationConfig", "Who hears about server notifications"),
    "apiRateLimit": ref("APIRateLimit"),
    "telemetry": boolean("Send anonymous usage figures to the vendor", default=False),
    "modifiedAt": modified_at(),
}, x_brimvale_object="globalconfig"))
