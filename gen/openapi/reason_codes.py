"""The server's message inventory: every stable reason code that an answer of the REST
APIs can carry, with its English default text and the names of its parameters.

The reason-code page is written from this table, and the API description may only name
codes that stand here (the check fails otherwise). Codes are grouped by their first
segment; the order inside a group is the order of the page.

Line format: code | default text | parameters separated by ", " (empty when none).
"""
from __future__ import annotations

from dataclasses import dataclass

SECTIONS = (
    ("model", "Validation of configuration objects",
     "Field-level checks of the objects that the management API accepts: users, virtual "
     "file systems, scripts, LDAP and SSO settings, webhooks, certificates, the site and "
     "global configuration. They arrive with status 400 in `errors[].code`, one item per "
     "offending field, with the field's JSON path in `errors[].data`; `messageCode` is then "
     "`webrest.request.validationFailed`. A dry run reports the same codes in the `errors` "
     "of its answer, with status 200 and `valid` false."),
    ("notification", "Notifications",
     "Problems the server reports about its own notification channels. They appear in "
     "notifications and in the log, not in refusals of requests."),
    ("webrest", "Management API",
     "Refusals of the SuperAdmin API (`/sa/`) and the Admin API (`/adm/`): authentication "
     "(401), token scope (403), objects that do not exist (404), conflicts with the state of "
     "the server (409), safe-write preconditions (412), rate limits (429), failures of systems "
     "the server talks to, such as mail, directory and ACME servers (502), and a server that "
     "cannot take the request now (503). The API description lists the codes particular to "
     "each operation in `x-brimvale-reason-codes`."),
    ("wrk", "Web client API",
     "Refusals of the API behind the end users' web client: signing in, files and folders, "
     "uploads and downloads, shares, and the user's own credentials. Administrators meet "
     "them in the log and in support requests; the web client shows their texts to users."),
)

_TEXT = """
# --- model.: validation of configuration objects
model.acme.email.invalid | The account email is not a valid address; the certificate authority sends expiry warnings there |
model.acme.email.required | An account email is required to register with the ACME directory |
model.acme.directoryUrl.invalid | The ACME directory URL {value} is not an https URL | value
model.acme.domains.empty | List at least one domain to request a certificate for; the first becomes the common name |
model.acme.domain.invalid | The domain {domain} is not a valid DNS name for a certificate | domain
model.acme.challenge.unsupported | The challenge type {challenge} is not supported; use http-01, tls-alpn-01 or dns-01 | challenge
model.acme.dns.provider.unknown | The DNS provider {provider} is not known; see the list of supported providers | provider
model.acme.renewBeforeDays.outOfRange | Renew before must be between {min} and {max} days | min, max
model.acme.eab.incomplete | External account binding needs both a key ID and an HMAC key from the certificate authority |
model.user.name.required | A user name is required; it is the name the user signs in with |
model.user.name.invalid | The user name {name} contains characters that are not allowed, such as a slash or a space | name
model.user.name.tooLong | A user name may have at most {max} characters | max
model.user.email.invalid | The email address {value} is not valid; notifications and invitations go there | value
model.user.password.tooShort | The password must have at least {min} characters under the site's password policy | min
model.user.password.weak | The password does not meet the policy: {rules} | rules
model.user.password.reused | The password was used before; the last {history} passwords cannot be reused | history
model.user.expiresAt.past | The expiry date of the account lies in the past; leave it empty for an account that never expires |
model.user.quota.negative | A quota cannot be negative; 0 means no limit |
model.user.limits.maxSessions.outOfRange | Maximum sessions must be between {min} and {max} | min, max
model.user.vfs.unknown | The virtual file system {vfsId} does not exist in this virtual site | vfsId
model.user.mountPoint.duplicate | The mount point {mountPoint} is used twice in the user's folder tree | mountPoint
model.user.auth.methods.empty | Enable at least one authentication method, or the user cannot sign in at all |
model.user.networks.invalid | {value} is not an IP address or a CIDR network | value
model.publicKey.format.invalid | The public key is not in OpenSSH authorized_keys or RFC 4716 format |
model.publicKey.algorithm.weak | {algorithm} keys of {bits} bits are not accepted | algorithm, bits
model.publicKey.duplicate | The user already has a public key with the fingerprint {fingerprint} | fingerprint
model.vfs.name.required | A name is required for the virtual file system |
model.vfs.kind.unknown | The storage kind {kind} is not known to this server version | kind
model.vfs.kind.immutable | The storage kind of an existing virtual file system cannot change; create a new one instead |
model.vfs.local.rootPath.required | A root path is required for local storage, as an absolute directory on the node |
model.vfs.local.rootPath.notAbsolute | The root path {path} must be an absolute path on the node | path
model.vfs.s3.bucket.required | A bucket is required for S3 storage; it must exist already |
model.vfs.s3.bucket.invalid | The bucket name {bucket} is not a valid S3 bucket name | bucket
model.vfs.s3.region.required | A region is required when no custom endpoint is given |
model.vfs.azure.container.required | A container is required for Azure Blob storage |
model.vfs.gcs.credentials.invalid | The service account credentials are not a valid JSON key file |
model.vfs.sftp.host.required | A host name or address is required for SFTP storage |
model.vfs.sftp.hostKey.required | Pin at least one host key fingerprint of the SFTP server, so that it cannot be impersonated |
model.vfs.encrypted.baseVfs.unknown | The base virtual file system {vfsId} of the encrypted layer does not exist | vfsId
model.script.name.required | A script name is required; it must be unique in the virtual site |
model.script.source.tooLarge | The script source exceeds the limit of {max} bytes | max
model.script.language.unsupported | The script language {language} is not supported; use javascript or lua | language
model.script.timeout.outOfRange | The time limit must be between {min} and {max} seconds | min, max
model.script.trigger.cron.invalid | The schedule {cron} is not a valid cron expression | cron
model.script.trigger.event.unknown | The event ID {eventId} of a trigger is not in the event catalog | eventId
model.script.secret.unknown | The script reads the secret {name}, which does not exist | name
model.ldap.servers.empty | List at least one LDAP server to connect to |
model.ldap.server.host.required | Every LDAP server needs a host name or address |
model.ldap.baseDN.invalid | The base DN {value} is not a valid distinguished name | value
model.ldap.bindDN.invalid | The bind DN {value} is not a valid distinguished name | value
model.ldap.userFilter.invalid | The user filter {filter} is not a valid LDAP filter | filter
model.ldap.attribute.username.required | Map the user name to an LDAP attribute, such as sAMAccountName or uid |
model.ldap.syncInterval.outOfRange | The synchronisation interval must be between {min} and {max} minutes | min, max
model.webhook.name.required | A webhook name is required; it must be unique on its plane |
model.webhook.url.invalid | The receiver URL {value} is not a valid absolute URL | value
model.webhook.url.insecure | The receiver URL must use https, since deliveries carry log data |
model.webhook.events.empty | Subscribe the webhook to at least one event ID of the event catalog |
model.webhook.event.unknown | The event ID {eventId} is not in the event catalog or cannot be delivered | eventId
model.webhook.filter.invalid | The event filter is not valid: {reason}; a leaf needs field, op and value | reason
model.webhook.retry.outOfRange | Retry attempts must be between {min} and {max} | min, max
model.shield.ban.address.invalid | {value} is not an IP address or a CIDR network that can be banned | value
model.shield.ban.expiresAt.past | The end of the ban lies in the past; leave it empty for the configured duration |
model.shield.ban.allowlisted | The address {address} is on the allow list and cannot be banned | address
model.shield.strikesToBan.outOfRange | Strikes to ban must be between {min} and {max} | min, max
model.shield.banDuration.outOfRange | The ban duration must be between {min} and {max} seconds | min, max
model.shield.allowlist.entry.invalid | The allow list entry {value} is not an IP address or a CIDR network | value
model.cert.pem.invalid | The certificate is not valid PEM or holds no certificate block |
model.cert.key.mismatch | The private key does not belong to the certificate's public key |
model.cert.key.encrypted | The private key is encrypted; give its passphrase as well |
model.cert.expired | The certificate expired on {notAfter} and cannot be used | notAfter
model.cert.subject.commonName.required | A common name is required in the certificate subject |
model.cert.keyType.unsupported | The key type {keyType} is not supported; use rsa, ecdsa or ed25519 | keyType
model.cert.keySize.tooSmall | RSA keys need at least {min} bits; choose a larger size or an ECDSA key | min
model.cert.validityDays.outOfRange | The validity must be between {min} and {max} days | min, max
model.sshHostKey.algorithm.unsupported | The host key algorithm {algorithm} is not supported by the SFTP service | algorithm
model.sshHostKey.pem.invalid | The private key is not a valid PEM or OpenSSH private key |
model.secret.name.invalid | The secret name {name} may hold only letters, digits, dots, dashes and underscores | name
model.secret.payload.required | A secret needs a payload; status set stores it |
model.secret.payload.tooLarge | A secret may hold at most {max} bytes; store larger material in a virtual file system | max
model.smtp.host.required | An SMTP host is required to send mail; the port must be given too |
model.smtp.port.outOfRange | The SMTP port must be between {min} and {max} | min, max
model.smtp.sender.invalid | The sender address {value} is not a valid email address | value
model.sso.oidc.issuer.invalid | The issuer {value} is not an https URL; it must serve /.well-known/openid-configuration | value
model.sso.oidc.clientId.required | A client ID is required for OpenID Connect; register the server with the provider to get one |
model.sso.saml.metadata.required | Give the identity provider's metadata URL or its metadata document |
model.srvconfig.passwordPolicy.minLength.outOfRange | The minimum password length must be between {min} and {max} | min, max
model.srvconfig.ftp.passiveRange.invalid | The passive port range {from}-{to} is not valid: from must not exceed to | from, to
model.srvconfig.cors.origin.invalid | The origin {value} is not a valid scheme, host and optional port; wildcards are not accepted | value
model.srvconfig.certificate.unknown | The certificate {certificateId} does not exist in the site's store | certificateId
model.vsite.name.required | A name is required for the virtual site; it becomes part of its data directory |
model.vsite.hostname.invalid | The host name {value} is not a valid DNS name | value
model.vsite.binding.port.outOfRange | The port {port} of a binding must be between 1 and 65535 | port
model.vsite.binding.address.invalid | {value} is not an IP address of the node; list the free ones with the binding helper | value
model.globalconfig.automationTokens.maxLifetime.outOfRange | The token lifetime must be between {min} and {max} days | min, max
model.globalconfig.console.publicUrl.invalid | The public URL {value} of the console is not a valid https URL | value
model.node.tempDir.notAbsolute | The temporary directory {path} must be an absolute path on the node | path

# --- notification.: notification channels
notification.delivery.failed | A notification could not be sent through {channel}: {reason} | channel, reason
notification.smtp.notConfigured | Notifications by email need the SMTP settings of the server or the site |

# --- webrest.: management API
webrest.auth.required | This route needs an automation token or the session of a signed-in administrator |
webrest.auth.tokenInvalid | The automation token is not valid: it is malformed or unknown to this server |
webrest.auth.tokenExpired | The automation token expired at {expiresAt}; ask its owner for a new one | expiresAt
webrest.auth.tokenRevoked | The automation token has been revoked by its owner or an administrator |
webrest.auth.tokenDisabledByPolicy | Automation tokens are switched off by the server's policy |
webrest.auth.tokenWrongPlane | The token belongs to the {plane} API and cannot be used on this one | plane
webrest.auth.tokenNetworkDenied | The token may not be used from the address {address} | address
webrest.auth.sessionExpired | The console session has expired; sign in again |
webrest.auth.sessionInvalid | The console session is not valid or has been ended |
webrest.auth.credentialsInvalid | The user name or password is wrong |
webrest.auth.mfaRequired | A second factor is required to complete the sign-in |
webrest.auth.mfaInvalid | The second factor code is wrong or has expired |
webrest.auth.accountLocked | The account is locked after failed sign-ins until {until} | until
webrest.auth.accountDisabled | The administrator account is disabled; another administrator can enable it |
webrest.auth.ssoFailed | Single sign-on failed: {reason}; sign in with a password or try again | reason
webrest.auth.passwordResetSent | If the account exists, a password reset link has been sent to its email address |
webrest.auth.passwordResetInvalid | The password reset link is invalid or has expired; ask for a new one |
webrest.auth.forbidden | The signed-in administrator may not do this |
webrest.auth.ipBlocked | The address {address} is banned by the shield until {until} | address, until
webrest.token.scopeDenied | The token may not {access} the permission area {area} | access, area
webrest.token.readOnly | The token is read-only and may not change anything |
webrest.token.serviceActionsDenied | The token may not run service actions such as starting sites or updates |
webrest.token.routeForbidden | This route is not available to automation tokens; use the console |
webrest.token.vsiteMismatch | The token belongs to the virtual site {vsite} and cannot reach another | vsite
webrest.token.notFound | Automation token {tokenId} not found; it may have been revoked and removed | tokenId
webrest.token.limitReached | An owner may hold at most {max} automation tokens | max
webrest.token.lifetimeTooLong | A token may live at most {max} days under the token policy | max
webrest.token.expiryRequired | The token policy requires an expiry date on every automation token |
webrest.token.nameTaken | A token named {name} already exists for this owner | name
webrest.request.preconditionFailed | The resource changed since it was read |
webrest.request.preconditionRequired | This change needs an If-Match header with the entity tag of the last read |
webrest.request.etagInvalid | The If-Match header {value} is not an entity tag in quotes | value
webrest.request.bodyInvalid | The request body is not valid JSON: {reason} | reason
webrest.request.bodyRequired | This route needs a JSON request body |
webrest.request.bodyTooLarge | The request body exceeds the limit of {max} bytes | max
webrest.request.fieldUnknown | The field {field} is not known to this object | field
webrest.request.unsupportedMediaType | The content type {contentType} is not accepted; send application/json | contentType
webrest.request.notAcceptable | The answer can only be given as application/json |
webrest.request.parameterInvalid | The parameter {name} has an invalid value {value} | name, value
webrest.request.parameterRequired | The query parameter {name} is required | name
webrest.request.rangeInvalid | The time range from {from} to {to} is not valid: from must come before to | from, to
webrest.request.rateLimited | Too many requests from this token or session; retry after {retryAfter} seconds | retryAfter
webrest.request.methodNotAllowed | The method {method} is not allowed on this route | method
webrest.request.routeNotFound | There is no route {path} in this API; check the plane prefix and the API description | path
webrest.request.idempotencyKeyInvalid | The Idempotency-Key must hold 1 to 255 printable characters |
webrest.request.idempotencyKeyReused | The Idempotency-Key was used before with a different request body |
webrest.request.idempotencyInProgress | A request with this Idempotency-Key is still running; retry later |
webrest.request.dryRunUnsupported | This route does not offer a dry run; leave out dryRun |
webrest.request.validationFailed | The request has {count} invalid fields; see errors for each | count
webrest.request.timeout | The request took longer than {seconds} seconds and was stopped | seconds
webrest.server.internal | Internal error; quote request {requestId} to support | requestId
webrest.server.unavailable | The server is starting or shutting down; retry in a moment |
webrest.server.maintenance | The server is in maintenance until {until}; retry after that time | until
webrest.server.readOnlyNode | This node holds a read-only copy of the configuration; send changes to {leader} | leader
webrest.openapi.disabled | The API description is not served; an administrator can switch on automationTokens.serveOpenApi |
webrest.setup.alreadyDone | The server has already been set up; sign in to the console instead |
webrest.setup.keyInvalid | The setup key is wrong; it is printed in the installation log |
webrest.setup.required | The server has not been set up yet; complete the setup first |
webrest.admin.notFound | Administrator {adminId} not found | adminId
webrest.admin.nameTaken | An administrator named {name} already exists | name
webrest.admin.lastSuperAdmin | The last superadmin cannot be removed, disabled or demoted |
webrest.admin.passwordWrong | The current password is wrong |
webrest.consoleSession.notFound | Console session {sessionId} not found | sessionId
webrest.consoleSession.current | The session making this request cannot end itself here; sign out instead |
webrest.user.notFound | User {id} not found in this virtual site | id
webrest.user.nameTaken | A user named {name} already exists in this virtual site | name
webrest.user.limitReached | The virtual site may hold at most {max} users under its limits | max
webrest.user.ldapManaged | User {name} is managed by LDAP; change the account in the directory | name
webrest.user.ssoManaged | User {name} signs in through {provider}; their password cannot be set here | name, provider
webrest.user.cloneSourceNotFound | The user {id} to copy does not exist in this virtual site | id
webrest.user.publicKey.notFound | Public key {keyID} of user {id} not found | id, keyID
webrest.user.publicKey.limitReached | A user may hold at most {max} SSH public keys | max
webrest.user.appPassword.notFound | App password {appPasswordID} not found; it may have been revoked already | appPasswordID
webrest.user.passkey.notFound | Passkey {passkeyID} not found; it may have been revoked already | passkeyID
webrest.user.passkey.last | The last passkey of a user who signs in without a password cannot be revoked |
webrest.user.notLocked | User {name} is not locked; there is nothing to unlock | name
webrest.user.importInvalid | Line {line} of the import is not valid: {reason} | line, reason
webrest.vfs.notFound | Virtual file system {id} not found in this virtual site | id
webrest.vfs.nameTaken | A virtual file system named {name} already exists in this virtual site | name
webrest.vfs.inUse | The virtual file system is mounted by {count} users; remove the mounts first | count
webrest.vfs.unreachable | The storage behind the virtual file system cannot be reached: {reason} | reason
webrest.vfs.accessDenied | The storage refused access with the given credentials: {reason} | reason
webrest.vfs.baseInUse | The virtual file system is the base of the encrypted virtual file system {name} | name
webrest.share.notFound | Share {id} not found; it may have expired and been removed | id
webrest.share.expired | The share expired at {expiresAt} and can no longer be changed | expiresAt
webrest.share.ownerMissing | The owner {user} of the share no longer exists | user
webrest.script.notFound | Script {id} not found in this virtual site | id
webrest.script.nameTaken | A script named {name} already exists in this virtual site | name
webrest.script.compileFailed | The script does not compile: line {line}: {message} | line, message
webrest.script.running | The script is running; wait for the run to end |
webrest.script.disabled | The script is disabled; enable it before running it |
webrest.script.run.notFound | Run {runId} not found; runs are kept for 30 days | runId
webrest.ldap.notFound | LDAP configuration {id} not found in this virtual site | id
webrest.ldap.nameTaken | An LDAP configuration named {name} already exists | name
webrest.ldap.inUse | {count} users sign in through this LDAP configuration | count
webrest.ldap.unreachable | No LDAP server of the configuration answered: {reason} | reason
webrest.ldap.bindFailed | The bind as {bindDN} failed: {reason} | bindDN, reason
webrest.ldap.searchFailed | The user search failed: {reason} | reason
webrest.ldap.tlsFailed | The TLS handshake with {server} failed: {reason} | server, reason
webrest.smtp.connectFailed | The SMTP server {host}:{port} cannot be reached | host, port
webrest.smtp.tlsFailed | The TLS handshake with the SMTP server failed: {reason} | reason
webrest.smtp.authFailed | The SMTP server refused the user name and password |
webrest.smtp.rejected | The SMTP server refused the message: {reply}; check the sender address and relay rights | reply
webrest.webhook.notFound | Webhook {id} not found on this plane | id
webrest.webhook.nameTaken | A webhook named {name} already exists | name
webrest.webhook.limitReached | At most {max} webhooks are allowed on this plane | max
webrest.webhook.disabled | The webhook is disabled; enable it to deliver events |
webrest.webhook.deliveryFailed | The receiver answered with status {status} | status
webrest.webhook.receiverUnreachable | The webhook receiver cannot be reached: {reason} | reason
webrest.webhook.delivery.notFound | Delivery {deliveryID} not found; deliveries are kept for 7 days | deliveryID
webrest.shield.disabled | The shield is switched off; switch it on to ban addresses |
webrest.shield.ban.notFound | Ban {id} not found; it may have expired or been lifted | id
webrest.shield.ban.exists | The address {address} is already banned | address
webrest.shield.ban.self | The address {address} is the one this request comes from and cannot be banned | address
webrest.shield.allowlist.tooLarge | The allow list may hold at most {max} entries | max
webrest.acme.disabled | Automatic certificates are switched off in the ACME settings |
webrest.acme.accountMissing | No ACME account is registered yet; save the ACME settings first |
webrest.acme.directoryUnreachable | The ACME directory {url} cannot be reached from the server; check the outbound proxy | url
webrest.acme.challengeFailed | The {type} challenge for {domain} failed; the authority could not verify the domain | domain, type
webrest.acme.renewInProgress | A renewal is already running; follow it in the ACME status |
webrest.acme.rateLimited | The certificate authority is rate limiting this account; retry after {retryAfter} | retryAfter
webrest.acme.portsBusy | The challenge port {port} is used by {user}; free it or choose another challenge | port, user
webrest.acme.accountDeactivated | The ACME account has been deactivated by the certificate authority |
webrest.cert.notFound | Certificate {id} not found in the store | id
webrest.cert.nameTaken | A certificate named {name} already exists in the store | name
webrest.cert.inUse | The certificate is used by {usages}; assign another certificate first | usages
webrest.cert.acmeManaged | The certificate is managed by ACME and renews itself; change the ACME settings instead |
webrest.csr.notFound | Certificate signing request {id} not found in the store | id
webrest.csr.alreadyCompleted | The certificate signing request has already been completed |
webrest.csr.certificateMismatch | The certificate does not match the key of the signing request |
webrest.sshHostKey.notFound | SSH host key {id} not found in the store | id
webrest.sshHostKey.inUse | The host key is offered by {count} bindings of the SFTP service | count
webrest.sshHostKey.last | The last host key of a running SFTP service cannot be deleted |
webrest.secret.notFound | Secret {name} not found; names are case sensitive | name
webrest.secret.nameTaken | A secret named {name} already exists | name
webrest.secret.inUse | The secret is used by {usedBy}; change those objects first | usedBy
webrest.sso.notFound | SSO provider {providerID} not found | providerID
webrest.sso.nameTaken | An SSO provider named {name} already exists | name
webrest.sso.inUse | {count} users sign in through this identity provider | count
webrest.sso.discoveryFailed | The discovery document of {issuer} cannot be fetched: {reason} | issuer, reason
webrest.sso.keysUnavailable | The signing keys of {issuer} cannot be fetched | issuer
webrest.sso.metadataInvalid | The SAML metadata cannot be read: {reason}; give the metadata document of the identity provider | reason
webrest.session.notFound | Session {id} not found; it may have ended already | id
webrest.session.alreadyClosed | The session has already ended |
webrest.notification.notFound | Notification {id} not found; acknowledged notifications are removed after their retention | id
webrest.srvconfig.modeUnknown | The configuration mode {mode} is not known; use hipaa, fips, ucm, compat or hisec | mode
webrest.srvconfig.modeConflict | The mode {mode} conflicts with the setting {setting} | mode, setting
webrest.srvconfig.certificateMissing | The protocol {protocol} is enabled without a certificate | protocol
webrest.quorvel.notConfigured | The Quorvel integration is not configured for this virtual site |
webrest.quorvel.unreachable | The Quorvel service at {endpoint} cannot be reached | endpoint
webrest.report.tooLarge | The report holds more than {max} rows; narrow it with limit and offset | max
webrest.events.streamLimit | At most {max} event streams may be open at once | max
webrest.events.catalogUnavailable | The event catalog is not loaded yet; retry in a moment |
webrest.log.file.notFound | Log file {name} not found on this node; rotated files are removed after their retention | name
webrest.log.queryTooBroad | The log query would read more than {max} entries; narrow the time range | max
webrest.audit.entry.notFound | Audit entry {id} not found | id
webrest.license.invalid | The licence key is not valid for this server |
webrest.license.expired | The licence expired on {expiresAt}; install a renewed licence key | expiresAt
webrest.license.seatsExceeded | The licence allows {max} {kind}; remove some or extend the licence | max, kind
webrest.license.featureMissing | The licence does not include the feature {feature} | feature
webrest.backup.notFound | Backup {backupId} not found; old backups are removed by the schedule | backupId
webrest.backup.inProgress | A backup or a restore is already running |
webrest.backup.passphraseWrong | The passphrase of the backup is wrong |
webrest.backup.versionMismatch | The backup was made by version {version} and cannot be restored on this one | version
webrest.branding.logoInvalid | The logo must be a PNG or SVG image of at most {max} bytes | max
webrest.support.bundle.notFound | Support bundle {bundleId} not found | bundleId
webrest.support.bundle.notReady | The support bundle is still being built; retry in a moment |
webrest.vsite.notFound | Virtual site {id} not found on this server | id
webrest.vsite.nameTaken | A virtual site named {name} already exists on this server | name
webrest.vsite.running | Stop the virtual site on every node before deleting it |
webrest.vsite.alreadyRunning | The virtual site is already running |
webrest.vsite.alreadyStopped | The virtual site is already stopped |
webrest.vsite.startFailed | The virtual site failed to start: {reason} | reason
webrest.vsite.bindingConflict | {address}:{port} is already bound by {owner} | address, port, owner
webrest.vsite.notOnNode | The virtual site has no bindings on node {nodeid} | nodeid
webrest.vsite.notDraining | The virtual site is not draining on node {nodeid} | nodeid
webrest.vsite.draining | The virtual site is draining on node {nodeid}; wait or undrain it | nodeid
webrest.vsite.limitReached | The licence allows at most {max} virtual sites | max
webrest.vsite.importInvalid | The export file cannot be imported: {reason}; it may be damaged or of another product | reason
webrest.node.notFound | Node {nodeid} not found in the cluster | nodeid
webrest.node.restartPending | A restart of the node is already scheduled |
webrest.node.configLocked | The settings of this node are managed by the cluster leader {leader} | leader
webrest.cluster.notClustered | This server is not part of a cluster |
webrest.cluster.alreadyClustered | This server is already part of a cluster |
webrest.cluster.noQuorum | The cluster has no quorum: {present} of {total} nodes answer | present, total
webrest.cluster.nodeNotFound | Cluster node {id} not found | id
webrest.cluster.nodeUnreachable | Cluster node {id} cannot be reached over the cluster network | id
webrest.cluster.nodeNotTrusted | The identity key of node {id} is not trusted yet | id
webrest.cluster.fingerprintMismatch | The identity key of node {id} has the fingerprint {actual}, not {expected} | id, actual, expected
webrest.cluster.alreadyMember | The node at {address} is already a member of this cluster | address
webrest.cluster.lastNode | The last node of a cluster cannot leave it or be removed |
webrest.cluster.selfRemove | A node cannot remove itself; let it leave the cluster instead |
webrest.cluster.drainInProgress | Node {id} is already draining; wait for the drain to finish | id
webrest.cluster.notDrained | Node {id} is not drained; there is nothing to undo | id
webrest.cluster.notSplit | The cluster is not split; there is nothing to heal |
webrest.cluster.noLegacyRemains | No remains of a legacy cluster setup were found |
webrest.cluster.repairFailed | The repair stopped on node {id}: {reason}; the node keeps its previous configuration | id, reason
webrest.cluster.joinTokenInvalid | The join token is wrong or has expired; create a new one on the cluster |
webrest.cluster.versionMismatch | Node {id} runs version {version}; every node must run {expected} | id, version, expected
webrest.update.noneAvailable | No update is available on the release channel |
webrest.update.inProgress | An update is already in progress; follow it in the update status |
webrest.update.notInProgress | No update is in progress; there is nothing to cancel |
webrest.update.signatureInvalid | The release signature does not verify against the trusted keys |
webrest.update.channelUnreachable | The release channel cannot be reached: {reason} | reason
webrest.update.versionUnknown | The version {version} is not offered by the release channel | version
webrest.update.downgradeRefused | Version {version} is older than the running version; downgrades are refused | version
webrest.update.nothingToAcknowledge | There is no update outcome to acknowledge |
webrest.update.clusterRequired | Use the cluster update on a clustered server, so that nodes update one by one |
webrest.update.notClustered | The cluster update needs a cluster; update the node itself instead |
webrest.update.diskSpace | The update needs {required} bytes of free disk space; {free} are free | required, free
webrest.update.cancelTooLate | The update has passed the point where it can be cancelled |
webrest.update.channelLocked | The release channel is set by the licence and cannot be changed |
webrest.update.rollbackFailed | The update failed and the rollback to {version} failed too; see the update log | version
webrest.systemprops.unavailable | The system properties of node {nodeid} are not available | nodeid
# --- wrk.: the end users' web client API
wrk.auth.credentialsInvalid | The user name or password is wrong; check both and try again |
wrk.auth.mfaRequired | Enter the code of your authenticator app to finish signing in |
wrk.auth.mfaInvalid | The code is wrong or has expired; enter the current code |
wrk.auth.accountLocked | Your account is locked after failed sign-ins until {until} | until
wrk.auth.accountExpired | Your account expired on {expiresAt}; ask your administrator to extend it | expiresAt
wrk.auth.sessionExpired | Your session has expired; sign in again to continue |
wrk.auth.passwordChangeRequired | Choose a new password before you continue; your administrator asked for a change |
wrk.auth.protocolNotAllowed | Your account may not use the web client; ask your administrator |
wrk.auth.addressNotAllowed | Your account may not sign in from the address {address} | address
wrk.auth.ssoFailed | Signing in through {provider} failed; try again or sign in with your password | provider
wrk.password.wrong | The current password is wrong; your password was not changed |
wrk.password.policy | The new password does not meet the site's policy: {rules} | rules
wrk.password.reused | Choose a password that you have not used recently |
wrk.password.managedExternally | Your password is managed by your organisation's directory; change it there |
wrk.file.notFound | {path} was not found; it may have been moved or deleted | path
wrk.file.exists | {path} already exists; choose another name or allow overwriting | path
wrk.file.locked | {path} is locked by {owner} and cannot be changed now | path, owner
wrk.file.tooLarge | Files may be at most {max} bytes in this folder | max
wrk.file.nameInvalid | The name {name} is not allowed; names may not hold slashes, colons, asterisks, question marks or quotes | name
wrk.file.nameTooLong | Names may have at most {max} characters | max
wrk.file.typeBlocked | Files of type {extension} may not be uploaded to this site | extension
wrk.file.readFailed | {path} could not be read from its storage; try again later | path
wrk.file.writeFailed | {path} could not be written to its storage; try again later | path
wrk.folder.notFound | The folder {path} was not found; it may have been moved or deleted | path
wrk.folder.notEmpty | The folder {path} is not empty; delete its contents first | path
wrk.folder.depthExceeded | Folders may be nested at most {max} levels deep | max
wrk.path.invalid | The path {path} is not valid; it may not contain empty names or dot-dot segments | path
wrk.path.outsideHome | The path {path} lies outside the folders you can reach | path
wrk.permission.denied | You may not {operation} in this folder | operation
wrk.permission.readOnly | This folder is read-only for your account; ask its owner for write access |
wrk.move.intoItself | A folder cannot be moved into itself or one of its subfolders |
wrk.move.acrossStorage | Items cannot be moved between {from} and {to}; copy them and delete the originals | from, to
wrk.copy.tooMany | At most {max} items can be copied at once | max
wrk.delete.tooMany | At most {max} items can be deleted at once | max
wrk.trash.notFound | The item is no longer in the trash; it may have been purged |
wrk.trash.disabled | The trash is switched off for this folder; deleted items cannot be restored |
wrk.version.notFound | Version {version} of {path} was not found; it may have expired | version, path
wrk.upload.quotaExceeded | The upload exceeds your storage quota of {quota} bytes | quota
wrk.upload.expired | The upload {uploadId} expired before it was finished; start it again | uploadId
wrk.upload.chunkMissing | Part {part} of the upload is missing; send it again | part
wrk.upload.chunkTooLarge | Upload parts may be at most {max} bytes | max
wrk.upload.checksumMismatch | The uploaded file does not match its checksum; upload it again |
wrk.upload.blockedByScan | The file was blocked by {engine}: {verdict}; it was not stored | engine, verdict
wrk.upload.scanUnavailable | The file could not be scanned for malware; try again later |
wrk.upload.tooManyParallel | At most {max} uploads may run at once; wait for one to finish | max
wrk.download.denied | You may not download {path} | path
wrk.download.zipTooLarge | A download archive may hold at most {max} bytes; download fewer items | max
wrk.download.rangeInvalid | The requested byte range is not valid for this file |
wrk.share.notFound | The share was not found; the link may be wrong or deleted |
wrk.share.expired | The share expired on {expiresAt}; ask its owner for a new link | expiresAt
wrk.share.disabled | Shares are switched off for your account or this site |
wrk.share.passwordRequired | The share is protected by a password; enter it to continue |
wrk.share.passwordInvalid | The share password is wrong; ask the person who shared it |
wrk.share.downloadLimitReached | The share has reached its download limit of {max} | max
wrk.share.uploadOnly | The share only accepts uploads; its files cannot be listed or downloaded |
wrk.share.expiryTooLong | Shares may last at most {max} days on this site | max
wrk.share.recipientInvalid | {value} is not a valid email address for an invitation | value
wrk.share.passwordPolicy | Share passwords need at least {min} characters | min
wrk.search.queryTooShort | Search for at least {min} characters | min
wrk.search.unavailable | Search is not available for this folder's storage |
wrk.preview.unsupported | Files of type {type} cannot be previewed; download them instead | type
wrk.preview.tooLarge | Files larger than {max} bytes cannot be previewed; download them instead | max
wrk.pubkey.invalid | The key is not a valid SSH public key in OpenSSH format |
wrk.pubkey.exists | You already have a key with this fingerprint; each key can be added once |
wrk.pubkey.notAllowed | Your account may not manage its own SSH keys; ask an administrator |
wrk.appPassword.limitReached | You may hold at most {max} app passwords; revoke one you no longer use | max
wrk.appPassword.notFound | The app password was not found; it may have been revoked |
wrk.passkey.registrationFailed | The passkey could not be registered: {reason} | reason
wrk.passkey.notFound | The passkey was not found; it may have been revoked |
wrk.profile.emailInvalid | {value} is not a valid email address | value
wrk.profile.languageUnknown | The language {language} is not available in the web client | language
"""


@dataclass(frozen=True)
class ReasonCode:
    code: str
    text: str
    params: tuple[str, ...]

    @property
    def section(self) -> str:
        return self.code.split(".", 1)[0]


def _parse(text: str) -> list[ReasonCode]:
    out = []
    for line in text.strip().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        cells = [c.strip() for c in line.split("|")]
        if len(cells) != 3:
            raise ValueError(f"malformed reason-code line: {line!r}")
        code, text, params = cells
        out.append(ReasonCode(code, text, tuple(p.strip() for p in params.split(",") if p.strip())))
    return out


CODES: list[ReasonCode] = _parse(_TEXT)


SECTION_SIZES = {"model": 96, "notification": 2, "webrest": 214, "wrk": 71}


def check(codes: list[ReasonCode] = CODES) -> None:
    """The inventory's own rules: unique codes, known sections with their sizes, and every
    placeholder of a text named among the parameters (and the other way round)."""
    import re
    seen = set()
    sizes: dict[str, int] = {}
    for c in codes:
        assert c.code not in seen, f"duplicate code {c.code}"
        seen.add(c.code)
        assert re.fullmatch(r"[a-z]+(\.[a-zA-Z0-9]+)+", c.code), c.code
        sizes[c.section] = sizes.get(c.section, 0) + 1
        holes = set(re.findall(r"\{([A-Za-z]+)\}", c.text))
        assert holes == set(c.params), f"{c.code}: placeholders {sorted(holes)} vs {c.params}"
        assert "|" not in c.text and c.text == c.text.strip(), c.code
    assert sizes == SECTION_SIZES, sizes
    order = [c.section for c in codes]
    assert order == sorted(order, key=[s[0] for s in SECTIONS].index), "sections out of order"
