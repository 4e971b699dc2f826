"""The log event registry of release 8.10.0: numeric event IDs grouped in blocks, each with
its level, the components that emit it, its message template and its fields.

The server answers this catalog at /{plane}/events/catalog; webhooks and scripts subscribe
to events by these IDs, so an ID never changes its meaning once released.
"""
from __future__ import annotations

import re

LEVELS = ("debug", "info", "notice", "warning", "error", "critical")

# Blocks: id, name, first ID, last ID, scope ("server": SuperAdmin only; "site": also
# visible to the Admin API of the virtual site the event belongs to), description.
BLOCKS = (
    ("CORE", "Server core", 1000, 1099, "server", "Start, stop, configuration and licence of the server process."),
    ("CLUSTER", "Cluster", 1100, 1199, "server", "Membership, quorum, replication and drains of cluster nodes."),
    ("UPDATE", "Updates", 1200, 1299, "server", "Release channel checks, downloads and the application of updates."),
    ("ADMIN", "Administration", 1300, 1399, "server", "Console sign-ins, automation tokens and changes made through the management API."),
    ("VSITE", "Virtual sites", 1400, 1499, "server", "Life cycle of virtual sites and their bindings on the nodes."),
    ("AUTH", "Authentication", 2000, 2099, "site", "Sign-ins of end users over every protocol."),
    ("SFTP", "SFTP and SCP", 2100, 2199, "site", "Sessions and commands of the SSH file transfer service."),
    ("FTP", "FTP and FTPS", 2200, 2299, "site", "Sessions and commands of the FTP service."),
    ("HTTP", "Web client and WebDAV", 2300, 2399, "site", "Sessions of the web client and WebDAV."),
    ("TRANSFER", "Transfers", 2400, 2499, "site", "Uploads, downloads and file operations, whatever the protocol."),
    ("SHARE", "Shares", 2500, 2599, "site", "Links that users share with others."),
    ("VFS", "Storage", 3000, 3099, "site", "Virtual file systems and the storage behind them."),
    ("SHIELD", "Shield", 3100, 3199, "site", "Strikes and bans of addresses that misbehave."),
    ("CERT", "Certificates", 3200, 3299, "site", "Certificates, signing requests and automatic certificates (ACME)."),
    ("LDAP", "LDAP", 3300, 3399, "site", "Directory binds, searches and synchronisation."),
    ("SSO", "Single sign-on", 3400, 3499, "site", "OpenID Connect and SAML sign-ins."),
    ("SCRIPT", "Scripts", 3500, 3599, "site", "Runs of event and schedule scripts."),
    ("WEBHOOK", "Webhooks", 3600, 3699, "site", "Deliveries of log events to webhook receivers."),
    ("QUORVEL", "Quorvel", 3700, 3799, "site", "Content inspection of uploaded files by the Quorvel service."),
    ("NOTIFY", "Notifications", 3800, 3899, "site", "Notifications raised for administrators and their delivery."),
)

# Every field an event can carry: name -> (type, description).
FIELDS = {
    "version": ("string", "Server version, such as 8.10.0"),
    "previousVersion": ("string", "Version that ran before"),
    "pid": ("integer", "Process ID of the server"),
    "reason": ("string", "Why it happened, in English"),
    "durationMs": ("integer", "How long it took, in milliseconds"),
    "section": ("string", "Configuration section concerned"),
    "licensee": ("string", "Name the licence is issued to"),
    "expiresAt": ("datetime", "When it expires"),
    "daysLeft": ("integer", "Days until expiry"),
    "nodeId": ("string", "ID of the cluster node concerned"),
    "nodeName": ("string", "Display name of the cluster node"),
    "address": ("string", "Network address, host or IP with port"),
    "fingerprint": ("string", "SHA-256 fingerprint, hexadecimal with colons"),
    "present": ("integer", "Nodes that answer"),
    "total": ("integer", "Nodes in the cluster"),
    "leaderId": ("string", "ID of the node that leads the cluster"),
    "generation": ("integer", "Generation of the replicated configuration"),
    "channel": ("string", "Release channel or notification channel"),
    "targetVersion": ("string", "Version being installed"),
    "bytes": ("integer", "Size in bytes"),
    "result": ("string", "Outcome: succeeded, failed or rolledBack"),
    "admin": ("string", "Administrator account name"),
    "plane": ("string", "API plane: sa or admin"),
    "tokenId": ("string", "ID of the automation token"),
    "tokenName": ("string", "Display name of the automation token"),
    "method": ("string", "HTTP method"),
    "route": ("string", "Route template of the management API"),
    "status": ("integer", "HTTP status code"),
    "objectType": ("string", "Kind of object changed, such as user or vfs"),
    "objectId": ("string", "ID of the object changed"),
    "dryRun": ("boolean", "The request was a dry run"),
    "reasonCode": ("string", "Reason code of the refusal"),
    "vsiteId": ("string", "ID of the virtual site"),
    "vsiteName": ("string", "Name of the virtual site"),
    "protocol": ("string", "Protocol: sftp, scp, ftp, ftps, https or webdav"),
    "port": ("integer", "TCP port"),
    "user": ("string", "User name"),
    "remoteAddress": ("ip", "Client IP address"),
    "method2fa": ("string", "Second factor used: totp or passkey"),
    "authMethod": ("string", "Authentication method: password, publickey, keyboard-interactive, passkey, sso or ldap"),
    "sessionId": ("string", "ID of the client session"),
    "clientVersion": ("string", "Software version the client announced"),
    "cipher": ("string", "Negotiated cipher"),
    "command": ("string", "Protocol command"),
    "path": ("string", "Path inside the user's file system"),
    "newPath": ("string", "Path after a rename or move"),
    "size": ("integer", "File size in bytes"),
    "bytesUp": ("integer", "Bytes received from the client"),
    "bytesDown": ("integer", "Bytes sent to the client"),
    "throughputBps": ("integer", "Average throughput in bytes per second"),
    "sha256": ("string", "SHA-256 digest of the file content, hexadecimal"),
    "shareId": ("string", "ID of the share"),
    "recipient": ("string", "Email address of a recipient"),
    "vfsId": ("string", "ID of the virtual file system"),
    "vfsName": ("string", "Name of the virtual file system"),
    "kind": ("string", "Kind of object, such as the storage kind"),
    "usedBytes": ("integer", "Bytes in use"),
    "quotaBytes": ("integer", "Quota in bytes"),
    "strikes": ("integer", "Strikes counted for the address"),
    "banId": ("string", "ID of the ban"),
    "until": ("datetime", "End of the ban; empty for a permanent ban"),
    "certificateId": ("string", "ID of the certificate"),
    "commonName": ("string", "Common name of the certificate subject"),
    "domains": ("string[]", "DNS names concerned"),
    "notAfter": ("datetime", "End of the certificate's validity"),
    "challenge": ("string", "ACME challenge type"),
    "ldapConfigId": ("string", "ID of the LDAP configuration"),
    "server": ("string", "Server host and port"),
    "entries": ("integer", "Directory entries read"),
    "created": ("integer", "Objects created"),
    "updated": ("integer", "Objects changed"),
    "disabled": ("integer", "Objects disabled"),
    "providerId": ("string", "ID of the SSO provider"),
    "issuer": ("string", "Issuer or entity ID of the identity provider"),
    "scriptId": ("string", "ID of the script"),
    "scriptName": ("string", "Name of the script"),
    "runId": ("string", "ID of the script run"),
    "trigger": ("string", "What started it: event, schedule or manual"),
    "exitCode": ("integer", "Exit code of the script"),
    "webhookId": ("string", "ID of the webhook"),
    "deliveryId": ("string", "ID of the delivery"),
    "eventId": ("integer", "ID of the log event delivered"),
    "attempt": ("integer", "Delivery attempt, from 1"),
    "verdict": ("string", "Verdict of the content inspection: clean, infected, suspicious or unscannable"),
    "engine": ("string", "Inspection engine and its signature version"),
    "threat": ("string", "Name of the threat found"),
    "notificationId": ("string", "ID of the notification"),
    "category": ("string", "Category of the notification"),
    "level": ("string", "Level of the notification"),
    "backupId": ("string", "ID of the backup"),
}

# id | name | level | sources | message
_EVENTS = """
1000 | core.started | notice | core | Brimvale Server {version} started with process ID {pid}
1001 | core.stopping | notice | core | Brimvale Server is stopping: {reason}
1002 | core.stopped | notice | core | Brimvale Server stopped after {durationMs} ms
1003 | core.config.reloaded | info | core | Configuration section {section} reloaded
1004 | core.config.reloadFailed | error | core | Configuration section {section} could not be reloaded: {reason}
1005 | core.license.expiring | warning | core | The licence of {licensee} expires in {daysLeft} days
1006 | core.license.expired | critical | core | The licence of {licensee} expired at {expiresAt}
1007 | core.disk.low | warning | core | Free disk space is low on {path}: {bytes} bytes left
1008 | core.backup.created | info | core | Backup {backupId} created, {bytes} bytes
1009 | core.backup.restored | notice | core | Backup {backupId} restored
1010 | core.backup.failed | error | core | Backup failed: {reason}
1100 | cluster.node.joined | notice | cluster | Node {nodeName} ({nodeId}) joined the cluster from {address}
1101 | cluster.node.left | notice | cluster | Node {nodeName} ({nodeId}) left the cluster
1102 | cluster.node.removed | notice | cluster, sa-api | Node {nodeId} was removed from the cluster
1103 | cluster.node.unreachable | error | cluster | Node {nodeId} at {address} does not answer
1104 | cluster.node.reachable | info | cluster | Node {nodeId} answers again
1105 | cluster.node.keyTrusted | notice | cluster, sa-api | The identity key {fingerprint} of node {nodeId} is trusted
1106 | cluster.node.keyUnknown | warning | cluster | Node {nodeId} presented the untrusted identity key {fingerprint}
1107 | cluster.quorum.lost | critical | cluster | The cluster lost its quorum: {present} of {total} nodes answer
1108 | cluster.quorum.regained | notice | cluster | The cluster has its quorum again: {present} of {total} nodes answer
1109 | cluster.leader.changed | notice | cluster | Node {leaderId} leads the cluster
1110 | cluster.split.detected | critical | cluster | The cluster is split; {present} of {total} nodes are on this side
1111 | cluster.healed | notice | cluster, sa-api | The cluster was healed at configuration generation {generation}
1112 | cluster.repaired | notice | cluster, sa-api | The replicated configuration was repaired at generation {generation}
1113 | cluster.node.draining | notice | cluster, sa-api | Node {nodeId} is draining: {reason}
1114 | cluster.node.drained | notice | cluster | Node {nodeId} is drained
1115 | cluster.node.undrained | notice | cluster, sa-api | Node {nodeId} takes sessions again
1116 | cluster.legacy.cleaned | info | cluster, sa-api | The remains of the legacy cluster setup were removed
1200 | update.check.succeeded | info | updater | The release channel {channel} offers version {targetVersion}
1201 | update.check.failed | warning | updater | The release channel {channel} could not be read: {reason}
1202 | update.signature.invalid | critical | updater | The release {targetVersion} has an invalid signature
1203 | update.download.completed | info | updater | Version {targetVersion} downloaded, {bytes} bytes
1204 | update.apply.started | notice | updater, sa-api | Update from {version} to {targetVersion} started
1205 | update.apply.finished | notice | updater | Update to {targetVersion} finished: {result}
1206 | update.apply.cancelled | notice | updater, sa-api | Update to {targetVersion} cancelled: {reason}
1207 | update.cluster.started | notice | updater, sa-api | Rolling update of the cluster to {targetVersion} started
1208 | update.cluster.nodeDone | info | updater | Node {nodeId} updated to {targetVersion}: {result}
1209 | update.cluster.finished | notice | updater | Rolling update of the cluster to {targetVersion} finished: {result}
1210 | update.outcome.acknowledged | info | sa-api | The outcome of the update to {targetVersion} was acknowledged by {admin}
1300 | admin.signin.succeeded | info | console | Administrator {admin} signed in to the {plane} console from {remoteAddress}
1301 | admin.signin.failed | warning | console | Sign-in to the {plane} console as {admin} from {remoteAddress} failed: {reasonCode}
1302 | admin.signout | info | console | Administrator {admin} signed out
1303 | admin.token.created | notice | console | Automation token {tokenName} ({tokenId}) created for {admin} on the {plane} API
1304 | admin.token.revoked | notice | console | Automation token {tokenName} ({tokenId}) revoked
1305 | admin.token.used | debug | admin-api, sa-api | Automation token {tokenId} called {method} {route}: {status}
1306 | admin.token.refused | warning | admin-api, sa-api | Automation token {tokenId} was refused on {method} {route}: {reasonCode}
1307 | admin.object.created | info | admin-api, sa-api, console | {objectType} {objectId} created by {admin}
1308 | admin.object.changed | info | admin-api, sa-api, console | {objectType} {objectId} changed by {admin}
1309 | admin.object.deleted | notice | admin-api, sa-api, console | {objectType} {objectId} deleted by {admin}
1310 | admin.dryRun | debug | admin-api, sa-api | Dry run of {method} {route} by {admin}: {status}
1311 | admin.preconditionFailed | info | admin-api, sa-api | {method} {route} refused: {objectType} {objectId} changed since it was read
1312 | admin.openapi.served | debug | sa-api | The API description was served to {remoteAddress}
1400 | vsite.created | notice | sa-api, console | Virtual site {vsiteName} ({vsiteId}) created
1401 | vsite.deleted | notice | sa-api, console | Virtual site {vsiteName} ({vsiteId}) deleted
1402 | vsite.started | notice | core | Virtual site {vsiteName} started on node {nodeId}
1403 | vsite.stopped | notice | core | Virtual site {vsiteName} stopped on node {nodeId}
1404 | vsite.startFailed | error | core | Virtual site {vsiteName} failed to start on node {nodeId}: {reason}
1405 | vsite.draining | notice | core | Virtual site {vsiteName} is draining on node {nodeId}
1406 | vsite.undrained | notice | core | Virtual site {vsiteName} takes sessions again on node {nodeId}
1407 | vsite.binding.failed | error | core | Virtual site {vsiteName} cannot bind {address}: {reason}
2000 | auth.succeeded | info | sftp, ftp, https, webdav | {user} signed in over {protocol} from {remoteAddress} with {authMethod}
2001 | auth.failed | warning | sftp, ftp, https, webdav | Sign-in as {user} over {protocol} from {remoteAddress} failed: {reason}
2002 | auth.mfa.succeeded | info | https | {user} passed the second factor with {method2fa}
2003 | auth.mfa.failed | warning | https | {user} failed the second factor from {remoteAddress}
2004 | auth.account.locked | warning | sftp, ftp, https, webdav | Account {user} locked after repeated failures
2005 | auth.account.unlocked | info | admin-api, console | Account {user} unlocked
2006 | auth.account.expired | notice | sftp, ftp, https, webdav | {user} tried to sign in after the account expired
2007 | auth.password.changed | info | https, admin-api | The password of {user} was changed
2008 | auth.password.expired | notice | sftp, ftp, https, webdav | The password of {user} has expired
2009 | auth.addressDenied | warning | sftp, ftp, https, webdav | {user} may not sign in from {remoteAddress}
2010 | auth.publickey.added | info | https, admin-api | A public key {fingerprint} was added to {user}
2011 | auth.passkey.registered | info | https | {user} registered a passkey
2012 | auth.appPassword.created | info | https | {user} created an app password
2013 | auth.appPassword.revoked | info | https, admin-api | An app password of {user} was revoked
2100 | sftp.session.started | info | sftp | SFTP session {sessionId} of {user} from {remoteAddress} started ({clientVersion})
2101 | sftp.session.ended | info | sftp | SFTP session {sessionId} of {user} ended after {durationMs} ms
2102 | sftp.session.terminated | notice | admin-api, console | SFTP session {sessionId} of {user} was terminated by {admin}
2103 | sftp.kex.failed | warning | sftp | Key exchange with {remoteAddress} failed: {reason}
2104 | sftp.command | debug | sftp | {user} ran {command} on {path}
2105 | sftp.scp.started | info | sftp | SCP transfer of {user} on {path} started
2106 | sftp.idleTimeout | info | sftp | SFTP session {sessionId} of {user} closed after being idle
2200 | ftp.session.started | info | ftp | FTP session {sessionId} of {user} from {remoteAddress} started
2201 | ftp.session.ended | info | ftp | FTP session {sessionId} of {user} ended after {durationMs} ms
2202 | ftp.tls.established | debug | ftp | TLS established for FTP session {sessionId} with {cipher}
2203 | ftp.tls.refused | warning | ftp | FTP session {sessionId} from {remoteAddress} refused: TLS is required
2204 | ftp.command | debug | ftp | {user} ran {command} on {path}
2205 | ftp.passive.exhausted | error | ftp | No passive port is free for FTP session {sessionId}
2300 | http.session.started | info | https, webdav | Web session {sessionId} of {user} from {remoteAddress} started
2301 | http.session.ended | info | https, webdav | Web session {sessionId} of {user} ended
2302 | http.webdav.lockConflict | info | webdav | {user} could not lock {path}: it is locked by another session
2303 | http.request.rejected | warning | https | A request from {remoteAddress} was rejected: {reason}
2304 | http.cors.rejected | info | https | A request from an origin not allowed by CORS was rejected: {reason}
2400 | transfer.upload.started | debug | sftp, ftp, https, webdav | {user} started uploading {path}
2401 | transfer.upload.completed | info | sftp, ftp, https, webdav | {user} uploaded {path} ({size} bytes)
2402 | transfer.upload.failed | warning | sftp, ftp, https, webdav | The upload of {path} by {user} failed: {reason}
2403 | transfer.download.completed | info | sftp, ftp, https, webdav | {user} downloaded {path} ({size} bytes)
2404 | transfer.download.failed | warning | sftp, ftp, https, webdav | The download of {path} by {user} failed: {reason}
2405 | transfer.deleted | info | sftp, ftp, https, webdav | {user} deleted {path}
2406 | transfer.renamed | info | sftp, ftp, https, webdav | {user} renamed {path} to {newPath}
2407 | transfer.folder.created | info | sftp, ftp, https, webdav | {user} created the folder {path}
2408 | transfer.quota.exceeded | warning | sftp, ftp, https, webdav | {user} exceeded the quota: {usedBytes} of {quotaBytes} bytes
2409 | transfer.permission.denied | notice | sftp, ftp, https, webdav | {user} was denied {command} on {path}
2500 | share.created | info | https, admin-api | {user} shared {path} as {shareId}
2501 | share.accessed | info | https | Share {shareId} was opened from {remoteAddress}
2502 | share.downloaded | info | https | {path} was downloaded through share {shareId}
2503 | share.uploaded | info | https | {path} was uploaded through share {shareId}
2504 | share.expired | info | scheduler | Share {shareId} expired
2505 | share.deleted | info | https, admin-api | Share {shareId} was deleted
2506 | share.passwordFailed | warning | https | A wrong password was given for share {shareId} from {remoteAddress}
2507 | share.notified | debug | smtp | The recipient {recipient} was told of share {shareId}
3000 | vfs.created | info | admin-api, console | Virtual file system {vfsName} ({kind}) created
3001 | vfs.deleted | notice | admin-api, console | Virtual file system {vfsName} deleted
3002 | vfs.unreachable | error | vfs | The storage of {vfsName} cannot be reached: {reason}
3003 | vfs.reachable | info | vfs | The storage of {vfsName} can be reached again
3004 | vfs.quota.warning | warning | vfs | {vfsName} uses {usedBytes} of {quotaBytes} bytes
3005 | vfs.quota.exceeded | error | vfs | {vfsName} is full: {usedBytes} of {quotaBytes} bytes
3006 | vfs.trash.purged | info | scheduler | The trash of {vfsName} was purged of {bytes} bytes
3100 | shield.strike | info | shield | Strike {strikes} for {remoteAddress} over {protocol}: {reason}
3101 | shield.banned | notice | shield | {remoteAddress} banned until {until} after {strikes} strikes
3102 | shield.banned.manual | notice | admin-api, sa-api, console | {remoteAddress} banned by {admin} until {until}
3103 | shield.unbanned | info | shield, admin-api, sa-api, console | The ban {banId} of {remoteAddress} was lifted
3104 | shield.ban.expired | info | shield | The ban {banId} of {remoteAddress} expired
3105 | shield.bans.cleared | notice | admin-api, sa-api, console | All bans were lifted by {admin}
3106 | shield.refused | debug | shield | A connection from banned {remoteAddress} was refused on port {port}
3200 | cert.expiring | warning | scheduler | Certificate {commonName} ({certificateId}) expires in {daysLeft} days
3201 | cert.expired | error | scheduler | Certificate {commonName} ({certificateId}) expired at {notAfter}
3202 | cert.added | info | admin-api, sa-api, console | Certificate {commonName} ({certificateId}) added
3203 | cert.deleted | notice | admin-api, sa-api, console | Certificate {certificateId} deleted
3204 | cert.csr.completed | info | admin-api, sa-api, console | The signing request for {commonName} became certificate {certificateId}
3205 | cert.acme.issued | notice | acme | A certificate for {domains} was issued, valid until {notAfter}
3206 | cert.acme.failed | error | acme | No certificate could be obtained for {domains}: {reason}
3207 | cert.acme.challenge.failed | warning | acme | The {challenge} challenge for {domains} failed: {reason}
3208 | cert.acme.renewalScheduled | debug | acme | The certificate for {domains} renews after {expiresAt}
3209 | cert.sshHostKey.generated | info | admin-api, console | An SSH host key {fingerprint} was generated
3300 | ldap.bind.failed | error | ldap | The bind to {server} failed: {reason}
3301 | ldap.server.unreachable | error | ldap | The LDAP server {server} does not answer
3302 | ldap.sync.completed | info | ldap | LDAP synchronisation of {ldapConfigId} read {entries} entries: {created} created, {updated} changed, {disabled} disabled
3303 | ldap.sync.failed | error | ldap | LDAP synchronisation of {ldapConfigId} failed: {reason}
3304 | ldap.user.created | info | ldap | {user} was created from the directory
3305 | ldap.auth.failed | warning | ldap | Directory sign-in of {user} failed: {reason}
3400 | sso.signin.succeeded | info | sso | {user} signed in through {issuer}
3401 | sso.signin.failed | warning | sso | Sign-in through {issuer} failed: {reason}
3402 | sso.discovery.failed | error | sso | The discovery document of {issuer} cannot be fetched: {reason}
3403 | sso.keys.rotated | info | sso | The signing keys of {issuer} changed
3404 | sso.user.created | info | sso | {user} was created on first sign-in through {issuer}
3500 | script.run.started | debug | scripts | Script {scriptName} started by {trigger} as run {runId}
3501 | script.run.succeeded | info | scripts | Script {scriptName} run {runId} finished in {durationMs} ms
3502 | script.run.failed | error | scripts | Script {scriptName} run {runId} failed with exit code {exitCode}: {reason}
3503 | script.run.timeout | error | scripts | Script {scriptName} run {runId} was stopped after {durationMs} ms
3504 | script.disabled | warning | scripts | Script {scriptName} was disabled after repeated failures
3600 | webhook.delivered | debug | webhooks | Event {eventId} delivered to webhook {webhookId}: {status}
3601 | webhook.delivery.failed | warning | webhooks | Delivery {deliveryId} to webhook {webhookId} failed on attempt {attempt}: {reason}
3602 | webhook.delivery.abandoned | error | webhooks | Delivery {deliveryId} to webhook {webhookId} was abandoned after {attempt} attempts
3603 | webhook.disabled | warning | webhooks | Webhook {webhookId} was disabled after repeated failures
3604 | webhook.tested | info | admin-api, sa-api, console | A test delivery to webhook {webhookId} answered {status}
3700 | quorvel.scan.clean | debug | quorvel | {path} of {user} is clean ({engine})
3701 | quorvel.scan.blocked | warning | quorvel | {path} of {user} was blocked: {verdict}, {threat}
3702 | quorvel.unreachable | error | quorvel | The Quorvel service does not answer: {reason}
3703 | quorvel.reachable | info | quorvel | The Quorvel service answers again
3800 | notify.raised | info | core | Notification {notificationId} raised: {category}, {level}
3801 | notify.acknowledged | debug | admin-api, sa-api, console | Notification {notificationId} acknowledged by {admin}
3802 | notify.delivery.failed | warning | smtp | A notification to {recipient} could not be sent over {channel}: {reason}
"""

# Fields an event carries beyond those its message names.
_EXTRA_FIELDS = {
    1205: ("previousVersion", "durationMs"),
    1305: ("durationMs", "remoteAddress"),
    1307: ("plane", "tokenId", "dryRun"),
    1308: ("plane", "tokenId", "dryRun"),
    1309: ("plane", "tokenId", "dryRun"),
    2101: ("bytesUp", "bytesDown", "protocol"),
    2201: ("bytesUp", "bytesDown", "protocol"),
    2301: ("bytesUp", "bytesDown", "durationMs"),
    2401: ("sha256", "throughputBps", "durationMs", "sessionId", "protocol", "vfsId"),
    2403: ("sha256", "throughputBps", "durationMs", "sessionId", "protocol", "vfsId"),
    2405: ("sessionId", "protocol", "vfsId"),
    3000: ("vfsId",),
    3001: ("vfsId",),
    3002: ("vfsId", "kind"),
    3400: ("providerId", "remoteAddress"),
    3401: ("providerId", "remoteAddress"),
    3501: ("scriptId",),
    3502: ("scriptId", "durationMs"),
    3503: ("scriptId",),
    3504: ("scriptId",),
    3701: ("sha256", "engine", "remoteAddress"),
}

# Fields of every event, whatever its block.
COMMON_FIELDS = (
    ("time", "datetime", "When the event happened, RFC 3339 with milliseconds"),
    ("id", "integer", "The event ID"),
    ("level", "string", "One of the levels of the catalog"),
    ("node", "string", "ID of the cluster node that logged it"),
    ("vsite", "string", "ID of the virtual site; empty for server events"),
    ("message", "string", "The message, its placeholders filled"),
)

# Events that a webhook cannot subscribe to: they fire for every request and would
# flood a receiver (debug traces of the API, command traces of the protocols).
_NOT_DELIVERABLE = {1305, 1310, 1312, 2104, 2204, 3600}
# Releases that introduced blocks or events after 8.0; every other event dates from 8.0.0.
_SINCE = {"QUORVEL": "8.6.0", "SSO": "8.4.0"}
_SINCE_EVENTS = {1116: "8.9.0", 1210: "8.8.0", 1311: "8.10.0", 1312: "8.10.0",
                 1310: "8.10.0", 2011: "8.3.0", 3604: "8.7.0"}
_DEPRECATED = {2105: "SCP is counted under sftp.command from 8.9.0 on; this event is kept for old receivers"}


def catalog(version: str) -> dict:
    blocks = {b[0]: b for b in BLOCKS}
    events = []
    for line in _EVENTS.strip().splitlines():
        eid, name, level, sources, message = [c.strip() for c in line.split("|")]
        eid = int(eid)
        block = next(b for b in BLOCKS if b[2] <= eid <= b[3])
        fields = []
        named = re.findall(r"\{([A-Za-z0-9]+)\}", message)
        for f in dict.fromkeys(named + list(_EXTRA_FIELDS.get(eid, ()))):
            ftype, desc = FIELDS[f]
            fields.append({"name": f, "type": ftype, "description": desc})
        ev = {
            "id": eid,
            "name": name,
            "block": block[0],
            "level": level,
            "message": message,
            "sources": [s.strip() for s in sources.split(",")],
            "fields": fields,
            "webhook": eid not in _NOT_DELIVERABLE,
            "since": _SINCE_EVENTS.get(eid, _SINCE.get(block[0], "8.0.0")),
        }
        if eid in _DEPRECATED:
            ev["deprecated"] = True
            ev["note"] = _DEPRECATED[eid]
        events.append(ev)
    return {
        "version": version,
        "levels": list(LEVELS),
        "commonFields": [{"name": n, "type": t, "description": d} for n, t, d in COMMON_FIELDS],
        "blocks": [{"id": b[0], "name": b[1], "firstId": b[2], "lastId": b[3], "scope": b[4],
                    "description": b[5]} for b in BLOCKS],
        "events": events,
    }


def check(cat: dict) -> None:
    ids = [e["id"] for e in cat["events"]]
    assert ids == sorted(ids) and len(set(ids)) == len(ids), "event IDs must be unique and ascending"
    names = [e["name"] for e in cat["events"]]
    assert len(set(names)) == len(names), "event names repeat"
    for e in cat["events"]:
        assert e["level"] in LEVELS, e
        assert e["name"].split(".")[0] in {
            "core", "cluster", "update", "admin", "vsite", "auth", "sftp", "ftp", "http",
            "transfer", "share", "vfs", "shield", "cert", "ldap", "sso", "script",
            "webhook", "quorvel", "notify"}, e["name"]
    used = {f["name"] for e in cat["events"] for f in e["fields"]}
    assert used == set(FIELDS), f"fields never used: {sorted(set(FIELDS) - used)}"
    first = [b["firstId"] for b in cat["blocks"]]
    assert all(e["block"] in {b["id"] for b in cat["blocks"]} for e in cat["events"])
    assert len(set(first)) == len(first)
