"""Schemas of the console side of the server: administrator accounts, automation tokens,
setup and sign-in, the server information, logs, backups, the licence and support bundles."""
from dsl import (array, boolean, created_at, datetime, define, enum, id_field, int64, integer,
                 mapping, obj, ref, ro, string, strings)

# --- accounts, tokens and console sessions ------------------------------------------------------

define("AdminAccount", obj("An administrator of the console", {
    "id": id_field("administrator", "adm-alice"),
    "username": string("Sign-in name"),
    "displayName": string("Display name"),
    "email": string("Email address", format="email"),
    "role": enum("superadmin: the whole server; siteadmin: one virtual site", ["superadmin", "siteadmin"]),
    "vsite": string("Virtual site of a site administrator", nullable=True),
    "view": array(ref("PermissionArea"), "Areas a site administrator may read"),
    "edit": array(ref("PermissionArea"), "Areas a site administrator may change"),
    "serviceActions": boolean("May run service actions", default=False),
    "password": ref("Secret", "Password"),
    "ssoProviderId": string("Provider the administrator signs in through", nullable=True),
    "mfaEnrolled": ro(boolean("A second factor is set up")),
    "disabled": boolean("May not sign in", default=False),
    "lastLoginAt": ro(datetime("Last sign-in", nullable=True)),
    "createdAt": created_at(),
}, required=["username", "role"]))

define("PasswordChange", obj("A password change by its owner", {
    "currentPassword": ref("Secret"),
    "newPassword": ref("Secret"),
}, required=["currentPassword", "newPassword"]))

define("AutomationToken", obj("An automation token, without its secret", {
    "id": ro(string("ID of the token")),
    "name": string("Display name"),
    "plane": ro(enum("API the token belongs to", ["sa", "admin"])),
    "vsite": ro(string("Virtual site of an Admin token")),
    "owner": ro(string("Administrator the token acts for")),
    "readOnly": boolean("May not change anything", default=True),
    "view": array(ref("PermissionArea"), "Areas it may read"),
    "edit": array(ref("PermissionArea"), "Areas it may change"),
    "serviceActions": boolean("May run service actions", default=False),
    "allowedNetworks": strings("Networks it may be used from", "CIDR network"),
    "expiresAt": datetime("When it expires", nullable=True),
    "disabled": boolean("Refused until enabled again", default=False),
    "createdAt": created_at(),
    "lastUsedAt": ro(datetime("Last use", nullable=True)),
    "lastUsedFrom": ro(string("Address of the last use", format="ip", nullable=True)),
}, required=["name"]))

define("AutomationTokenSecret", obj("A new token secret, shown this once", {
    "token": string("The bearer token", format="password", example="bvat_9JQ0xQe4...hR"),
    "tokenId": string("ID of the token"),
    "expiresAt": datetime("When it expires", nullable=True),
}))

define("ConsoleSession", obj("A signed-in session of the console", {
    "id": ro(string("ID of the session")),
    "admin": string("Administrator"),
    "plane": enum("Console", ["sa", "admin"]),
    "remoteAddress": string("Address", format="ip"),
    "userAgent": string("Browser"),
    "createdAt": created_at(),
    "lastActivityAt": datetime("Last request"),
    "current": boolean("The session making this request"),
}))

define("SignInRequest", obj("Credentials of an administrator", {
    "username": string("Sign-in name"),
    "password": string("Password", format="password"),
    "vsite": string("Virtual site, for a site administrator", nullable=True),
}, required=["username", "password"]))

define("SignInResult", obj("The outcome of the first sign-in step; a session cookie is set when no second factor is needed", {
    "mfaRequired": boolean("A second factor must follow"),
    "mfaToken": string("Token for the second step", nullable=True),
    "mfaMethods": strings("Second factors the account has"),
    "session": ref("ConsoleSession", "The new session, when complete"),
}, required=["mfaRequired"]))

define("SignInMFARequest", obj("The second sign-in step", {
    "mfaToken": string("Token from the first step"),
    "code": string("Code of the authenticator", pattern="^[0-9]{6,8}$", nullable=True),
    "assertion": {"type": "object", "additionalProperties": True, "nullable": True,
                  "description": "WebAuthn assertion, for a passkey"},
}, required=["mfaToken"]))

define("SignInProvider", obj("An identity provider offered on the console's sign-in page", {
    "id": string("ID of the provider"),
    "name": string("Name"),
    "kind": enum("Protocol", ["oidc", "saml"]),
    "buttonLabel": string("Text of the button"),
}))

define("PasswordResetRequest", obj("Ask for a password reset link", {
    "username": string("Sign-in name or email address"),
}, required=["username"]))

define("SetupState", obj("Whether the server still needs its first setup", {
    "setUp": boolean("Setup is done"),
    "version": string("Server version"),
    "setupKeyRequired": boolean("Setup needs the key printed in the installation log"),
}))

define("SetupRequest", obj("The first setup: the first superadmin and the licence", {
    "setupKey": ref("Secret", "Key from the installation log"),
    "admin": ref("AdminAccount", "The first superadmin"),
    "licenseKey": ref("Secret", "Licence key; absent for the evaluation licence"),
    "serverName": string("Name of the server"),
}, required=["setupKey", "admin"]))

define("HealthStatus", obj("Whether the server answers and is ready", {
    "status": enum("Overall", ["ok", "degraded", "starting", "stopping"]),
    "version": string("Server version"),
    "node": string("ID of the node"),
    "checks": array(ref("HealthCheck"), "Checks run; only in the readiness answer"),
}, required=["status"]))

define("VersionInfo", obj("Version of the server", {
    "product": string("Product name", example="Brimvale Server"),
    "version": string("Version", example="8.10.0"),
    "build": string("Build number"),
    "commit": string("Source revision"),
    "builtAt": datetime("Build time"),
}, required=["version"]))

# --- server information --------------------------------------------------------------------

define("AutomationSummary", obj("The automation policy as it applies to the caller", {
    "tokensEnabled": boolean("Automation tokens are accepted"),
    "serveOpenApi": boolean("The API description is served at /api/v1/openapi.json"),
    "maxLifetimeDays": integer("Longest token lifetime"),
    "serviceActionsAllowed": boolean("Tokens may be granted service actions"),
}))

define("UpdateSummary", obj("Update state in short", {
    "state": string("State, as in the update status"),
    "availableVersion": string("Newest version offered", nullable=True),
    "outcomePending": boolean("An update outcome waits for acknowledgement"),
}))

define("ServerInfo", obj("Version, update state and automation policy of the server", {
    "product": string("Product name", example="Brimvale Server"),
    "version": string("Version", example="8.10.0"),
    "build": string("Build number"),
    "apiVersion": string("Version of the management API", example="v1"),
    "nodeId": string("Node answering"),
    "clustered": boolean("The server is part of a cluster"),
    "vsite": string("Virtual site of the caller (Admin API)", nullable=True),
    "serverTime": datetime("Clock of the node"),
    "update": ref("UpdateSummary"),
    "automation": ref("AutomationSummary"),
    "license": ref("LicenseSummary"),
    "features": strings("Licensed features", example=["cluster", "quorvel", "sso"]),
}, required=["product", "version"]))

# --- logs, backups, licence, support --------------------------------------------------------------

define("LogFile", obj("A log file on the node", {
    "name": string("File name", example="brimvale-2026-03-01.log.gz"),
    "sizeBytes": int64("Size", minimum=0),
    "modifiedAt": datetime("Last write"),
    "compressed": boolean("gzip-compressed"),
}))

define("Backup", obj("A backup of the server's configuration and data stores", {
    "id": ro(string("ID of the backup")),
    "createdAt": created_at(),
    "sizeBytes": ro(int64("Size")),
    "status": ro(enum("State", ["running", "completed", "failed"])),
    "node": ro(string("Node that made it")),
    "includes": array(enum("Part", ["config", "users", "secrets", "certificates", "logs", "stats"]), "What it holds"),
    "encrypted": ro(boolean("Encrypted with a passphrase")),
    "sha256": ro(string("Digest of the archive")),
    "note": string("Note"),
}))

define("BackupRequest", obj("A backup to make", {
    "includes": array(enum("Part", ["config", "users", "secrets", "certificates", "logs", "stats"]),
                      "What to include", default=["config", "users", "certificates"]),
    "passphrase": ref("Secret", "Passphrase to encrypt with; required when secrets are included"),
    "note": string("Note"),
}))

define("BackupRestoreRequest", obj("How a backup is restored", {
    "passphrase": ref("Secret", "Passphrase of an encrypted backup"),
    "parts": array(enum("Part", ["config", "users", "secrets", "certificates", "logs", "stats"]), "What to restore"),
    "restart": boolean("Restart the server afterwards", default=True),
}))

define("BackupSchedule", obj("Automatic backups", {
    "enabled": boolean("Backups are made on schedule", default=False),
    "schedule": ref("CronSchedule"),
    "keep": integer("Backups kept", minimum=1, maximum=365, default=14),
    "includes": array(enum("Part", ["config", "users", "secrets", "certificates", "logs", "stats"]), "What to include"),
    "passphrase": ref("Secret", "Passphrase to encrypt with"),
    "target": ref("BackupTarget"),
}))

define("BackupTarget", obj("Where scheduled backups are written", {
    "kind": enum("Kind of target", ["local", "s3", "sftp"], default="local"),
    "path": string("Directory, for local", default="/var/backups/brimvale"),
    "s3": ref("VFSS3Config", "Bucket, for s3"),
    "sftp": ref("VFSSFTPConfig", "Server, for sftp"),
}))

define("LicenseSummary", obj("The licence in short", {
    "licensee": string("Licensed to"),
    "edition": enum("Edition", ["evaluation", "standard", "professional", "enterprise"]),
    "expiresAt": datetime("End", nullable=True),
    "status": enum("State", ["valid", "expiring", "expired", "invalid"]),
}))

define("LicenseFeature", obj("A licensed feature", {
    "name": string("Feature", example="cluster"),
    "enabled": boolean("Included in the licence"),
    "limit": integer("Licensed amount, where the feature has one", nullable=True),
}))

define("License", obj("The licence of the server", {
    "summary": ref("LicenseSummary"),
    "seats": mapping(integer("Seats", minimum=0), "Licensed amounts by kind: users, vsites, nodes"),
    "features": array(ref("LicenseFeature"), "Features and their limits"),
    "supportUntil": datetime("End of support and updates", nullable=True),
}))

define("LicenseUsage", obj("Use of the licensed amounts", {
    "users": ref("UsageRatio"),
    "vsites": ref("UsageRatio"),
    "nodes": ref("UsageRatio"),
    "measuredAt": datetime("When it was counted"),
}))

define("LicenseActivation", obj("A licence key to install", {
    "key": ref("Secret", "The licence key"),
}, required=["key"]))

define("SupportBundle", obj("An archive of logs and configuration for the vendor's support", {
    "id": ro(string("ID of the bundle")),
    "status": ro(enum("State", ["building", "ready", "failed"])),
    "createdAt": created_at(),
    "sizeBytes": ro(int64("Size", nullable=True)),
    "downloadUrl": ro(string("Where to download it, valid one hour", format="uri", nullable=True)),
}))

define("SupportBundleRequest", obj("What the support bundle holds; secrets are always removed", {
    "logDays": integer("Days of logs", minimum=0, maximum=30, default=3),
    "includeConfig": boolean("Include the configuration", default=True),
    "vsites": strings("Virtual sites to include; absent for all"),
}))

define("NotificationRule", obj("A rule that turns log events into notifications", {
    "id": ro(string("ID of the rule")),
    "events": array(integer("Event ID"), "Events that raise the notification"),
    "filter": ref("EventFilter"),
    "level": ref("NotificationLevel"),
    "category": string("Category of the notification"),
    "enabled": boolean("The rule is active", default=True),
}))

define("NotificationRules", obj("The server's notification rules", {
    "rules": array(ref("NotificationRule"), "Rules, evaluated in order"),
    "builtinDisabled": array(integer("Event ID"), "Built-in notifications switched off, by event"),
}))
