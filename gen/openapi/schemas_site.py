"""Schemas of the Admin API of one virtual site beyond its users and storage: LDAP, single
sign-on, the site configuration, client sessions, statistics, reports and Quorvel."""
from dsl import (array, boolean, created_at, datetime, define, enum, id_field, int64, integer,
                 mapping, modified_at, number, obj, ref, ro, string, strings)

# --- LDAP --------------------------------------------------------------------------------

define("LDAPServer", obj("One directory server; servers are tried in order of priority", {
    "host": string("Host name or address", example="dc1.corp.example"),
    "port": integer("TCP port", minimum=1, maximum=65535, default=389),
    "security": enum("Transport security", ["none", "starttls", "ldaps"], default="starttls"),
    "priority": integer("Lower numbers are tried first", minimum=0, maximum=100, default=10),
}, required=["host"]))

define("LDAPAttributeMapping", obj("Which directory attributes fill which user fields", {
    "username": string("Attribute of the sign-in name", default="sAMAccountName"),
    "displayName": string("Attribute of the display name", default="displayName"),
    "email": string("Attribute of the email address", default="mail"),
    "memberOf": string("Attribute listing the groups", default="memberOf"),
    "publicKeys": string("Attribute holding SSH public keys", nullable=True),
    "homeFolder": string("Attribute holding the home folder path", nullable=True),
}, required=["username"]))

define("LDAPGroupMapping", obj("Settings given to members of one directory group", {
    "groupDN": string("Distinguished name of the group", example="CN=Partners,OU=Groups,DC=corp,DC=example"),
    "mounts": array(ref("UserMount"), "Mounts members get"),
    "permissions": ref("UserPermissions", "Permissions members get"),
    "priority": integer("When a user is in several groups, the lowest number wins", minimum=0, default=100),
}, required=["groupDN"]))

define("LDAPConfig", obj("A directory that users of the site authenticate against", {
    "id": id_field("LDAP configuration", "ldap-corp"),
    "name": string("Name, unique in the site", maxLength=128),
    "enabled": boolean("Users may sign in through it", default=True),
    "servers": array(ref("LDAPServer"), "Directory servers", minItems=1),
    "url": string("The one server of releases before 8.2, as an ldap:// or ldaps:// URL; "
                  "servers replaces it", format="uri", nullable=True, deprecated=True),
    "bindDN": string("Account the server binds as to search", example="CN=svc-bv,OU=Service,DC=corp,DC=example"),
    "bindPassword": ref("Secret", "Password of the bind account"),
    "baseDN": string("Where searches start", example="DC=corp,DC=example"),
    "userFilter": string("Filter that finds a user; {username} stands for the sign-in name",
                         default="(&(objectClass=user)(sAMAccountName={username}))"),
    "scope": enum("Search depth below baseDN", ["base", "one", "sub"], default="sub"),
    "tls": ref("TLSSettings"),
    "timeoutSeconds": integer("Time limit of one directory request", minimum=1, maximum=120, default=10),
    "attributes": ref("LDAPAttributeMapping"),
    "groupMappings": array(ref("LDAPGroupMapping"), "Settings by directory group"),
    "autoCreateUsers": boolean("Create a user at the first successful sign-in", default=True),
    "syncIntervalMinutes": integer("How often accounts are synchronised; 0 never", minimum=0,
                                   maximum=10080, default=60),
    "pageSize": integer("Entries per page of a search", minimum=10, maximum=5000, default=500),
    "followReferrals": boolean("Follow referrals to other servers", default=False),
    "lastSync": ro(ref("LDAPSyncStatus")),
    "createdAt": created_at(),
    "modifiedAt": modified_at(),
}, required=["name", "servers", "baseDN"], x_brimvale_object="ldap"))

define("LDAPSyncStatus", obj("The last synchronisation with the directory", {
    "at": datetime("When it ran"),
    "ok": boolean("It finished without error"),
    "entries": integer("Entries read", minimum=0),
    "created": integer("Users created", minimum=0),
    "updated": integer("Users changed", minimum=0),
    "disabled": integer("Users disabled because they left the directory", minimum=0),
    "error": ref("ErrorItem", "Why it failed"),
}))

define("LDAPTestRequest", obj("LDAP settings to try, and optionally a user to look up and bind as", {
    "settings": ref("LDAPConfig", "The settings to try; nothing is saved"),
    "testUser": string("Sign-in name to look up", nullable=True),
    "testPassword": ref("Secret", "Password to bind as testUser with"),
}, required=["settings"]))

define("LDAPUserPreview", obj("A user as the directory describes them", {
    "dn": string("Distinguished name"),
    "username": string("Sign-in name"),
    "displayName": string("Display name"),
    "email": string("Email address"),
    "groups": strings("Groups, as distinguished names"),
}))

define("LDAPTestResult", obj("The outcome of trying LDAP settings", {
    "ok": boolean("Every step worked"),
    "server": string("The server that answered", nullable=True),
    "bind": ref("HealthCheck", "Bind with bindDN"),
    "search": ref("HealthCheck", "Search for testUser"),
    "userBind": ref("HealthCheck", "Bind as testUser"),
    "user": ref("LDAPUserPreview", "The user found"),
    "durationMs": integer("Time taken", minimum=0),
    "errors": array(ref("ErrorItem"), "What went wrong"),
}, required=["ok"]))

# --- single sign-on -----------------------------------------------------------------------

define("OIDCSettings", obj("OpenID Connect settings", {
    "issuer": string("Issuer URL; the discovery document is read below it", format="uri",
                     example="https://login.example.com/realms/corp"),
    "clientId": string("Client ID registered with the provider"),
    "clientSecret": ref("Secret", "Client secret"),
    "scopes": strings("Scopes requested", default=["openid", "profile", "email"]),
    "usePKCE": boolean("Use PKCE", default=True),
    "allowedAudiences": strings("Further accepted audiences of ID tokens"),
}, required=["issuer", "clientId"]))

define("SAMLSettings", obj("SAML 2.0 settings", {
    "metadataUrl": string("URL of the identity provider's metadata", format="uri", nullable=True),
    "metadataXml": string("The metadata document, when it has no URL", nullable=True),
    "entityId": string("Entity ID of this service provider"),
    "acsUrl": ro(string("Assertion consumer URL to register with the provider", format="uri")),
    "signRequests": boolean("Sign authentication requests", default=True),
    "signingCertificateId": string("Certificate that signs requests", nullable=True),
    "nameIdFormat": enum("Requested NameID format",
                         ["unspecified", "emailAddress", "persistent", "transient"],
                         default="unspecified"),
}))

define("SSOClaimMapping", obj("Which claims or attributes fill which user fields", {
    "username": string("Claim of the sign-in name", default="preferred_username"),
    "email": string("Claim of the email address", default="email"),
    "displayName": string("Claim of the display name", default="name"),
    "groups": string("Claim listing the groups", default="groups"),
}))

define("SSOProvider", obj("An identity provider users of the site may sign in through", {
    "id": id_field("SSO provider", "sso-entra"),
    "name": string("Name, unique in the site", maxLength=128),
    "kind": enum("Protocol", ["oidc", "saml"]),
    "enabled": boolean("Offered on the sign-in page", default=True),
    "buttonLabel": string("Text of the sign-in button", example="Sign in with Contoso"),
    "oidc": ref("OIDCSettings", "Settings for kind oidc"),
    "saml": ref("SAMLSettings", "Settings for kind saml"),
    "claims": ref("SSOClaimMapping"),
    "autoCreateUsers": boolean("Create a user at the first sign-in", default=False),
    "templateUserId": string("User whose settings new users get", nullable=True),
    "allowedDomains": strings("Email domains allowed to sign in; empty for any"),
    "createdAt": created_at(),
    "modifiedAt": modified_at(),
}, required=["name", "kind"], x_brimvale_object="sso"))

define("SSOTestResult", obj("The outcome of fetching an SSO provider's metadata", {
    "ok": boolean("Discovery and keys were fetched"),
    "discovery": ref("HealthCheck", "Fetching the discovery document or metadata"),
    "keys": ref("HealthCheck", "Fetching the signing keys"),
    "keyCount": integer("Signing keys found", minimum=0),
    "endpoints": mapping({"type": "string", "format": "uri"}, "Endpoints the provider announces"),
    "errors": array(ref("ErrorItem"), "What went wrong"),
}, required=["ok"]))

# --- site configuration -------------------------------------------------------------------

define("SMTPConfig", {
    "type": "object",
    "description": "host and port are required",
    "required": ["host", "port"],
    "properties": {
        "host": string("Host name of the mail server", example="smtp.example.com"),
        "port": integer("TCP port", minimum=1, maximum=65535, default=587),
        "user": string("Account name; empty to send without authentication"),
        "pass": ref("Secret"),
        "sender": string("From address of the server's mail", format="email",
                         example="Brimvale <noreply@example.com>"),
        "tlsCliMode": enum("Transport security: none, STARTTLS, or TLS from the start",
                           ["none", "starttls", "tls"], default="starttls"),
        "customHelo": string("Name sent in HELO/EHLO; empty for the node's host name"),
    },
})

define("SMTPTestResult", obj("The outcome of a test email", {
    "delivered": boolean("The mail server accepted the message"),
    "durationMs": integer("Time taken", minimum=0),
    "tls": string("TLS version and cipher negotiated, when TLS was used", nullable=True),
    "transcript": strings("The SMTP dialogue, passwords removed"),
    "error": ref("ErrorItem", "Why it failed"),
}, required=["delivered"]))

define("Binding", obj("An address and port a service listens on", {
    "address": string("IP address; 0.0.0.0 or :: for every address", default="0.0.0.0"),
    "port": integer("TCP port", minimum=1, maximum=65535),
    "proxyProtocol": boolean("Expect the PROXY protocol header from a load balancer", default=False),
}, required=["port"]))

define("SSHAlgorithms", obj("Algorithms the SSH service negotiates; empty lists mean the secure defaults", {
    "ciphers": strings("Ciphers", example=["chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com"]),
    "macs": strings("Message authentication codes"),
    "kex": strings("Key exchange algorithms"),
    "hostKeyAlgorithms": strings("Host key signature algorithms"),
}))

define("SFTPConfig", obj("The SSH file transfer service of the site", {
    "enabled": boolean("Service on", default=True),
    "bindings": array(ref("Binding"), "Where it listens"),
    "hostKeyIds": strings("Host keys offered, by ID, in order of preference"),
    "algorithms": ref("SSHAlgorithms"),
    "banner": string("Text shown before authentication", maxLength=4096),
    "maxAuthTries": integer("Authentication attempts per connection", minimum=1, maximum=20, default=6),
    "idleTimeoutSeconds": integer("Idle sessions are closed after this long", minimum=0, default=900),
    "scp": boolean("Allow SCP as well as SFTP", default=False),
}))

define("FTPConfig", obj("The FTP and FTPS service of the site", {
    "enabled": boolean("Service on", default=False),
    "bindings": array(ref("Binding"), "Where plain or explicit-TLS FTP listens"),
    "implicitTlsBindings": array(ref("Binding"), "Where implicit FTPS listens"),
    "tlsRequired": enum("When TLS is required", ["never", "login", "always"], default="always"),
    "tls": ref("TLSSettings"),
    "passivePorts": ref("PortRange", "Ports for passive data connections"),
    "masqueradeAddress": string("Address announced in passive replies, behind NAT", nullable=True),
    "activeMode": boolean("Allow active data connections", default=False),
}))

define("HSTSConfig", obj("HTTP Strict Transport Security", {
    "enabled": boolean("Send the header", default=True),
    "maxAgeSeconds": integer("max-age of the header", minimum=0, default=31536000),
    "includeSubdomains": boolean("Add includeSubDomains", default=False),
}))

define("SecurityHeaders", obj("Response headers that harden the web client", {
    "contentSecurityPolicy": string("Content-Security-Policy value; empty for the built-in policy"),
    "frameOptions": enum("X-Frame-Options", ["DENY", "SAMEORIGIN"], default="DENY"),
    "referrerPolicy": string("Referrer-Policy value", default="same-origin"),
}))

define("HTTPSConfig", obj("The HTTPS service of the site: web client, WebDAV and share links", {
    "enabled": boolean("Service on", default=True),
    "bindings": array(ref("Binding"), "Where it listens"),
    "tls": ref("TLSSettings"),
    "hsts": ref("HSTSConfig"),
    "securityHeaders": ref("SecurityHeaders"),
    "redirectHttp": ref("Binding", "A plain HTTP listener that redirects to HTTPS"),
    "publicUrl": string("Address users reach the site at, for links in mail", format="uri",
                        nullable=True),
}))

define("WebDAVConfig", obj("WebDAV access over the HTTPS service", {
    "enabled": boolean("WebDAV on", default=False),
    "path": string("URL path of the WebDAV root", default="/dav"),
    "lockTimeoutSeconds": integer("Lifetime of WebDAV locks", minimum=60, maximum=86400, default=3600),
    "appPasswordsOnly": boolean("Accept only app passwords, not account passwords", default=True),
}))

define("ProtocolsConfig", obj("The file transfer services of the site", {
    "sftp": ref("SFTPConfig"),
    "ftp": ref("FTPConfig"),
    "https": ref("HTTPSConfig"),
    "webdav": ref("WebDAVConfig"),
}))

define("PasswordPolicy", obj("Rules for the passwords of users", {
    "minLength": integer("Minimum length", minimum=8, maximum=128, default=12),
    "requireUpper": boolean("Require an upper-case letter", default=False),
    "requireLower": boolean("Require a lower-case letter", default=False),
    "requireDigit": boolean("Require a digit", default=False),
    "requireSymbol": boolean("Require a symbol", default=False),
    "history": integer("Earlier passwords that cannot be reused", minimum=0, maximum=24, default=5),
    "maxAgeDays": integer("Days before a password must change; 0 never", minimum=0, default=0),
    "checkBreached": boolean("Refuse passwords found in known breaches (checked offline)", default=True),
    "lockout": ref("LockoutPolicy"),
}))

define("LockoutPolicy", obj("Locking of accounts after failed sign-ins", {
    "attempts": integer("Failed attempts before the lock; 0 never locks", minimum=0, maximum=100, default=10),
    "windowSeconds": integer("Attempts are counted over this window", minimum=60, default=900),
    "lockSeconds": integer("Length of the lock", minimum=60, default=1800),
}))

define("SessionPolicy", obj("Limits on client sessions", {
    "idleTimeoutSeconds": integer("Idle sessions end after this long", minimum=60, maximum=86400, default=1800),
    "maxSessionSeconds": integer("Sessions end after this long; 0 never", minimum=0, default=0),
    "maxSessionsPerUser": integer("Default concurrent sessions per user", minimum=1, maximum=1000, default=10),
    "maxSessionsPerAddress": integer("Concurrent sessions per client address; 0 no limit", minimum=0, default=0),
}))

define("MFAPolicy", obj("Second factors in the web client", {
    "mode": enum("optional: users may enrol; required: users must", ["off", "optional", "required"],
                 default="optional"),
    "methods": array(enum("Second factor", ["totp", "passkey"]), "Factors offered"),
    "rememberDeviceDays": integer("Days a device is trusted after a second factor; 0 never",
                                  minimum=0, maximum=90, default=0),
}))

define("CORSConfig", obj(
    "Cross-origin access to the site's web API, for portals that embed the web client. "
    "Origins are matched exactly; a wildcard is not accepted.",
    {
        "enabled": boolean("Answer cross-origin requests", default=False),
        "allowedOrigins": strings("Origins allowed, scheme, host and port",
                                  example=["https://portal.example.com"]),
        "allowedMethods": strings("Methods allowed", default=["GET", "POST", "PUT", "DELETE"]),
        "allowedHeaders": strings("Request headers allowed"),
        "exposedHeaders": strings("Response headers visible to scripts"),
        "allowCredentials": boolean("Allow cookies and credentials", default=False),
        "maxAgeSeconds": integer("How long browsers may cache a preflight", minimum=0, maximum=86400, default=600),
    }))

define("WebClientConfig", obj("The web client of the site", {
    "enabled": boolean("Web client on", default=True),
    "title": string("Title of the browser tab", default="Brimvale"),
    "defaultLanguage": string("Language when the browser asks for none", default="en"),
    "uploadChunkBytes": int64("Size of upload chunks", minimum=1048576, maximum=104857600, default=8388608),
    "preview": boolean("Show previews of images and documents", default=True),
    "allowZipDownload": boolean("Allow downloading folders as archives", default=True),
    "sessionTimeoutMinutes": integer("Idle web sessions end after this long", minimum=5, maximum=1440, default=30),
}))

define("SharePolicy", obj("Rules for the shares users make", {
    "enabled": boolean("Users may share", default=True),
    "maxExpiryDays": integer("Longest a share may last; 0 no limit", minimum=0, default=30),
    "defaultExpiryDays": integer("Expiry proposed to users", minimum=1, default=7),
    "requirePassword": boolean("Every share needs a password", default=False),
    "allowUpload": boolean("Allow upload and exchange shares", default=True),
    "allowedRecipientDomains": strings("Email domains shares may be sent to; empty for any"),
}))

define("AuditConfig", obj("The site's audit trail", {
    "enabled": boolean("Record changes", default=True),
    "retentionDays": integer("Days entries are kept", minimum=7, maximum=3650, default=365),
    "includeReads": boolean("Record reads of the management API too", default=False),
}))

define("SiteNotificationConfig", obj("Who hears about the site's notifications", {
    "recipients": strings("Email addresses", "email address"),
    "minLevel": ref("NotificationLevel", "Least urgent level that is mailed"),
    "digest": enum("Mail each notification, or one summary a day", ["immediate", "daily"], default="immediate"),
}))

define("RetentionConfig", obj("How long the site keeps its records", {
    "logDays": integer("Log entries", minimum=1, maximum=3650, default=90),
    "statsDays": integer("Statistics samples", minimum=1, maximum=3650, default=400),
    "sessionHistoryDays": integer("Ended sessions", minimum=1, maximum=365, default=30),
    "notificationDays": integer("Acknowledged notifications", minimum=1, maximum=365, default=30),
}))

define("UserDefaults", obj("What new users get unless told otherwise", {
    "permissions": ref("UserPermissions"),
    "limits": ref("UserLimits"),
    "homeVfsId": string("Virtual file system of new home folders", nullable=True),
    "homeTemplate": string("Path of new home folders; {username} stands for the name",
                           default="/home/{username}"),
    "authMethods": array(ref("AuthMethod"), "Sign-in methods of new users"),
}))

define("GeoRestriction", obj("Access by the country of the client address", {
    "mode": enum("off, or allow or deny the listed countries", ["off", "allow", "deny"], default="off"),
    "countries": strings("ISO 3166-1 alpha-2 country codes", example=["DE", "FR"]),
    "unknown": enum("What happens to addresses without a known country", ["allow", "deny"], default="allow"),
}))

define("CertificateExpiryWarnings", obj("Notifications before certificates expire", {
    "daysBefore": array(integer("Days before expiry", minimum=1, maximum=365),
                        "When to warn", default=[30, 14, 3]),
    "notifyUsers": boolean("Also warn users whose public keys expire", default=False),
}))

define("EmailTemplate", obj("A mail text; {placeholders} are filled when it is sent", {
    "subject": string("Subject line", maxLength=256),
    "body": string("Body, plain text or HTML", maxLength=65536),
    "html": boolean("The body is HTML", default=False),
    "language": string("Language of the text", default="en"),
}, required=["subject", "body"]))

define("SiteConfigMode", enum(
    "A predefined security stance: hipaa and fips restrict protocols and ciphers to what "
    "those rules allow, ucm applies the vendor's recommended baseline, compat widens them "
    "for old clients, hisec is the strictest setting",
    ["hipaa", "fips", "ucm", "compat", "hisec"]))

define("SiteConfig", obj("The configuration of one virtual site. Without smtp the site sends "
                          "mail through the server's SMTP settings.", {
    "name": ro(string("Name of the virtual site")),
    "description": string("Notes for administrators"),
    "timezone": string("IANA time zone of the site's schedules and reports", default="UTC"),
    "mode": ro(ref("SiteConfigMode", "The mode last applied; absent when none was")),
    "protocols": ref("ProtocolsConfig"),
    "smtp": ref("SMTPConfig"),
    "passwordPolicy": ref("PasswordPolicy"),
    "sessionPolicy": ref("SessionPolicy"),
    "mfa": ref("MFAPolicy"),
    "networks": ref("NetworkList", "Addresses that may connect at all"),
    "geo": ref("GeoRestriction"),
    "certificateWarnings": ref("CertificateExpiryWarnings"),
    "mailTemplates": mapping(ref("EmailTemplate"), "Mail texts by purpose: welcome, "
                             "passwordReset, shareInvitation, quotaWarning"),
    "cors": ref("CORSConfig"),
    "webClient": ref("WebClientConfig"),
    "shares": ref("SharePolicy"),
    "audit": ref("AuditConfig"),
    "notifications": ref("SiteNotificationConfig"),
    "retention": ref("RetentionConfig"),
    "userDefaults": ref("UserDefaults"),
    "quorvel": ref("QuorvelConfig"),
    "modifiedAt": modified_at(),
}, x_brimvale_object="srvconfig"))

define("CORSSuggestion", obj("A CORS configuration derived from the site's own addresses and recent refusals", {
    "config": ref("CORSConfig", "The suggested settings"),
    "observedOrigins": array(obj(None, {
        "origin": string("Origin of refused requests"),
        "requests": integer("Refused requests in the last 7 days", minimum=0),
        "lastSeenAt": datetime("Last refusal"),
    }), "Origins whose requests were refused recently"),
    "notes": strings("Why each origin is or is not suggested"),
}))

define("SecurityFinding", obj("One weakness found in the configuration", {
    "id": string("Stable ID of the check", example="tls.minVersion"),
    "severity": enum("How serious", ["info", "low", "medium", "high"]),
    "title": string("One-line title"),
    "detail": string("What was found and why it matters"),
    "path": string("JSON Pointer of the setting in the configuration", example="/protocols/ftp/tlsRequired"),
    "current": {"description": "The setting's value now", "nullable": True},
    "suggested": {"description": "The suggested value", "nullable": True},
}, required=["id", "severity", "title"]))

define("SecuritySuggestion", obj("Hardening suggestions for the configuration", {
    "score": integer("Overall score, 100 for no findings", minimum=0, maximum=100),
    "findings": array(ref("SecurityFinding"), "Findings, most serious first"),
    "matchingMode": ref("SiteConfigMode", "The predefined mode that would resolve most findings"),
    "patch": {"type": "object", "additionalProperties": True,
              "description": "A partial configuration that applies every suggestion; send it to "
                             "the update route of the configuration"},
}))

# --- sessions, statistics and reports ------------------------------------------------------

define("ClientSession", obj("A session of a client connected to the site", {
    "id": ro(string("ID of the session", example="s-2c91f0")),
    "user": string("Sign-in name"),
    "protocol": ref("Protocol"),
    "remoteAddress": string("Client address", format="ip"),
    "clientVersion": string("Software the client announced"),
    "node": string("Cluster node serving the session"),
    "startedAt": datetime("Start"),
    "lastActivityAt": datetime("Last request"),
    "transfers": ref("TransferCounters", "Activity of this session"),
    "currentOperation": string("What the session is doing now", nullable=True,
                               example="upload /inbound/2026-03.csv"),
}))

define("SessionTerminationResult", obj("The outcome of ending sessions", {
    "terminated": integer("Sessions ended", minimum=0),
    "nodes": strings("Nodes the sessions ran on"),
}))

define("DashStatsPoint", obj("One sample of a series", {
    "t": datetime("Start of the sampling interval"),
    "v": number("Value over the interval"),
}, required=["t", "v"]))

define("DashStatsSeries", obj("A time series of the dashboard", {
    "name": enum("What is counted", ["sessions", "logins", "failedLogins", "uploads", "downloads",
                                     "bytesUp", "bytesDown", "bans"]),
    "unit": enum("Unit of the values", ["count", "bytes"]),
    "points": array(ref("DashStatsPoint"), "Samples, oldest first"),
}))

define("DashStats", obj("Time series statistics of the site's activity", {
    "from": datetime("Start of the first sample"),
    "to": datetime("End of the last sample"),
    "intervalSeconds": integer("Length of one sample", minimum=60),
    "series": array(ref("DashStatsSeries"), "One series per requested kind"),
}))

define("GlobalStats", obj("Totals of the site now", {
    "users": integer("User accounts", minimum=0),
    "enabledUsers": integer("Accounts that may sign in", minimum=0),
    "vfs": integer("Virtual file systems", minimum=0),
    "shares": integer("Active shares", minimum=0),
    "sessions": integer("Open sessions", minimum=0),
    "activeBans": integer("Active shield bans", minimum=0),
    "storage": ref("UsageRatio", "Storage in use against the site's limit"),
    "today": ref("TransferCounters", "Activity since midnight in the site's time zone"),
}))

define("StatsSinceStart", obj("Activity since the site last started", {
    "startedAt": datetime("When the site started"),
    "uptimeSeconds": int64("Seconds since then", minimum=0),
    "totals": ref("TransferCounters"),
    "peakSessions": integer("Most sessions open at once", minimum=0),
    "peakSessionsAt": datetime("When the peak was", nullable=True),
}))

define("SystemProperties", obj("Facts about the node serving the site", {
    "hostname": string("Host name of the node"),
    "os": string("Operating system and version", example="Debian GNU/Linux 12"),
    "arch": string("Processor architecture", example="amd64"),
    "cpus": integer("Logical processors", minimum=1),
    "memoryBytes": int64("Physical memory", minimum=0),
    "uptimeSeconds": int64("Uptime of the node", minimum=0),
    "serverVersion": string("Brimvale Server version"),
    "dataDir": string("Data directory of the node"),
    "disks": array(ref("DiskUsage"), "File systems the server uses"),
    "properties": mapping({"type": "string"}, "Further properties by name, such as "
                          "crypto.fipsMode or net.maxOpenFiles"),
}))

define("DiskUsage", obj("Space on one file system", {
    "path": string("Mount point"),
    "totalBytes": int64("Size", minimum=0),
    "freeBytes": int64("Free space", minimum=0),
}))

define("AppPasswordReportRow", obj("One app password in the report", {
    "userId": string("ID of the user"),
    "userName": string("Sign-in name"),
    "appPassword": ref("AppPassword"),
}))

define("ShareReportRow", obj("One share in the report", {
    "share": ref("Share"),
    "ownerEnabled": boolean("The owner's account may still sign in"),
    "expired": boolean("The share has expired"),
}))

define("UserStatsReportRow", obj("One user in the statistics report", {
    "userId": string("ID of the user"),
    "userName": string("Sign-in name"),
    "totals": ref("TransferCounters"),
    "storage": ref("UsageRatio"),
    "lastLoginAt": datetime("Last sign-in", nullable=True),
}))

define("VFSAccess", obj("One virtual file system a user reaches, and how", {
    "vfsId": string("ID of the virtual file system"),
    "vfsName": string("Its name"),
    "via": enum("How the user reaches it", ["home", "mount", "group"]),
    "mountPoint": string("Where it appears"),
    "readOnly": boolean("Mounted without write permission"),
}))

define("UserVFSReportRow", obj("The virtual file systems one user reaches", {
    "userId": string("ID of the user"),
    "userName": string("Sign-in name"),
    "vfs": array(ref("VFSAccess"), "What the user reaches"),
}))

define("VFSUserReportRow", obj("The users who reach one virtual file system", {
    "vfsId": string("ID of the virtual file system"),
    "vfsName": string("Its name"),
    "users": array(obj(None, {
        "userId": string("ID of the user"),
        "userName": string("Sign-in name"),
        "via": enum("How the user reaches it", ["home", "mount", "group"]),
        "readOnly": boolean("Mounted without write permission"),
    }), "Who reaches it"),
}))

# --- Quorvel and branding --------------------------------------------------------------------

define("QuorvelConfig", obj("Connection to the Quorvel content inspection service", {
    "enabled": boolean("Inspect uploads", default=False),
    "endpoint": string("Address of the service", format="uri", example="https://quorvel.internal:8443"),
    "apiKey": ref("Secret", "Key the server presents"),
    "tls": ref("TLSSettings"),
    "onUnavailable": enum("What happens to uploads while the service does not answer",
                          ["block", "allow", "quarantine"], default="quarantine"),
    "maxScanBytes": int64("Larger files are not inspected", minimum=0, default=1073741824),
}))

define("QuorvelVerdict", obj("The inspection of one file", {
    "at": datetime("When it was inspected"),
    "user": string("Who uploaded it"),
    "path": string("Where it was uploaded"),
    "verdict": enum("Outcome", ["clean", "infected", "suspicious", "unscannable"]),
    "threat": string("Name of the threat found", nullable=True),
    "engine": string("Engine and signature version"),
}))

define("QuorvelStatus", obj("State of the Quorvel integration", {
    "enabled": boolean("Inspection is on"),
    "connected": boolean("The service answers"),
    "serviceVersion": string("Version the service reports", nullable=True),
    "signaturesUpdatedAt": datetime("Age of the service's signatures", nullable=True),
    "queueLength": integer("Uploads waiting for inspection", minimum=0),
    "scannedToday": integer("Files inspected since midnight", minimum=0),
    "blockedToday": integer("Files blocked since midnight", minimum=0),
    "quarantined": integer("Files held in quarantine", minimum=0),
    "lastError": ref("ErrorItem", "The last failure to reach the service"),
    "recentBlocks": array(ref("QuorvelVerdict"), "The last blocked files, newest first", maxItems=20),
}))

define("Branding", obj("How the web client of the site looks", {
    "productName": string("Name shown in the web client", default="Brimvale"),
    "logoUrl": string("Logo, as a data: URL or an https URL", format="uri", nullable=True),
    "primaryColor": string("Main colour", pattern="^#[0-9a-fA-F]{6}$", default="#1d4ed8"),
    "loginMessage": string("Text above the sign-in form; may contain <b> and <i>", maxLength=2048),
    "supportEmail": string("Address shown for help", format="email", nullable=True),
    "customCss": string("Extra CSS", maxLength=65536),
}))
