"""Schemas of the Admin API of one virtual site: users and their credentials, virtual file
systems, shares, scripts, LDAP, single sign-on, the site configuration, client sessions,
statistics and reports."""
from dsl import (array, boolean, created_at, datetime, define, enum, id_field, int64, integer,
                 mapping, modified_at, number, obj, ref, ro, string, strings)

# --- users -------------------------------------------------------------------------------

define("AuthMethod", enum("A way for a user to prove who they are",
                          ["password", "publickey", "keyboard-interactive", "passkey", "sso",
                           "ldap", "app-password"]))

define("UserPermissions", obj(
    "What a user may do in the folders they reach. Mount points may narrow these further.",
    {
        "list": boolean("List folder contents", default=True),
        "download": boolean("Read files", default=True),
        "upload": boolean("Create files", default=True),
        "overwrite": boolean("Replace existing files", default=True),
        "delete": boolean("Delete files and folders", default=False),
        "rename": boolean("Rename and move files and folders", default=True),
        "mkdir": boolean("Create folders", default=True),
        "share": boolean("Share files and folders by link", default=False),
        "changeAttributes": boolean("Change times and permissions of files", default=False),
        "symlink": boolean("Create symbolic links (SFTP)", default=False),
    }))

define("UserQuota", obj("Storage quota of a user, counted over all the folders they own", {
    "bytes": int64("Maximum bytes; 0 means no limit", minimum=0, default=0),
    "files": int64("Maximum number of files; 0 means no limit", minimum=0, default=0),
    "warnAtPercent": integer("Notify the user when this share of the quota is used",
                             minimum=1, maximum=100, default=90),
    "usedBytes": ro(int64("Bytes in use")),
    "usedFiles": ro(int64("Files in use")),
}))

define("UserLimits", obj("Limits on a user's sessions and transfers", {
    "maxSessions": integer("Concurrent sessions; 0 means the site's default", minimum=0,
                           maximum=1000, default=0),
    "uploadBytesPerSecond": int64("Upload bandwidth; 0 means no limit", minimum=0, default=0),
    "downloadBytesPerSecond": int64("Download bandwidth; 0 means no limit", minimum=0, default=0),
    "maxFileSize": int64("Largest file the user may upload, in bytes; 0 means no limit",
                         minimum=0, default=0),
    "quota": ref("UserQuota"),
}))

define("UserAuth", obj("How a user signs in", {
    "methods": array(ref("AuthMethod"), "Methods the user may sign in with", minItems=1,
                     default=["password", "publickey"]),
    "password": ref("Secret", "The user's password; write only"),
    "passwordChangeRequired": boolean("Ask for a new password at the next sign-in", default=False),
    "passwordChangedAt": ro(datetime("When the password was last set", nullable=True)),
    "requireMfa": boolean("Require a second factor in the web client", default=False),
    "mfaEnrolled": ro(boolean("The user has set up a second factor")),
    "protocols": array(ref("Protocol"), "Protocols the user may use; empty for all the site offers"),
    "networks": ref("NetworkList", "Addresses the user may sign in from"),
    "ldapConfigId": string("LDAP configuration that authenticates the user", nullable=True),
    "ssoProviderId": string("SSO provider that authenticates the user", nullable=True),
}))

define("UserMount", obj("A virtual file system made visible in a user's folder tree", {
    "vfsId": string("ID of the virtual file system"),
    "mountPoint": string("Where it appears, an absolute path", example="/partners", maxLength=1024),
    "subPath": string("Folder inside the virtual file system shown at the mount point",
                      default="/"),
    "readOnly": boolean("Mount without any write permission", default=False),
    "permissions": ref("UserPermissions", "Permissions at this mount point; absent to use the "
                       "user's own"),
}, required=["vfsId", "mountPoint"]))

define("User", obj(
    "A user account of the virtual site: who may sign in, how, what they see and what they "
    "may do.",
    {
        "id": id_field("user", "u-4f1c2a"),
        "name": string("Sign-in name, unique in the site", maxLength=128, pattern="^[^/\\\\:*?\"<>|\\s]+$",
                       example="bob"),
        "displayName": string("Name shown in the web client", maxLength=256),
        "email": string("Email address for notifications and share invitations", format="email",
                        nullable=True),
        "enabled": boolean("The user may sign in", default=True),
        "description": string("Notes for administrators", maxLength=2048),
        "source": ro(enum("Where the account comes from; ldap and sso accounts are partly "
                          "managed outside the site", ["local", "ldap", "sso"])),
        "auth": ref("UserAuth"),
        "permissions": ref("UserPermissions"),
        "limits": ref("UserLimits"),
        "home": string("ID of the virtual file system that holds the user's home folder",
                       nullable=True),
        "mounts": array(ref("UserMount"), "Further virtual file systems in the user's tree"),
        "groups": strings("Groups the user belongs to, for LDAP group mappings and reports"),
        "expiresAt": datetime("When the account stops working", nullable=True),
        "locked": ro(boolean("The account is locked after failed sign-ins")),
        "lockedUntil": ro(datetime("When the lock ends", nullable=True)),
        "lastLoginAt": ro(datetime("Last successful sign-in", nullable=True)),
        "metadata": mapping({"type": "string", "maxLength": 1024},
                            "Free key and value pairs for integrations", maxProperties=64),
        "createdAt": created_at(),
        "modifiedAt": modified_at(),
    }, required=["name"], x_brimvale_object="user"))

define("UserCloneRequest", obj(
    "A new user made from an existing one: settings, permissions, limits and mounts are "
    "copied; credentials are not, unless asked.",
    {
        "name": string("Sign-in name of the new user", maxLength=128),
        "displayName": string("Name shown in the web client"),
        "email": string("Email address", format="email", nullable=True),
        "password": ref("Secret", "Password of the new user"),
        "copyPublicKeys": boolean("Copy the SSH public keys too", default=False),
        "copyMounts": boolean("Copy the mounts", default=True),
        "enabled": boolean("The new user may sign in at once", default=True),
    }, required=["name"]))

define("UserPasswordChange", obj("A new password for a user", {
    "password": ref("Secret"),
    "changeAtNextLogin": boolean("Ask the user to choose another at the next sign-in", default=True),
    "notify": boolean("Email the user that the password changed", default=False),
}, required=["password"]))

define("UserImportRequest", obj("Users to create or change in one go", {
    "format": enum("Format of data", ["csv", "json"], default="csv"),
    "data": string("The users; CSV with a header line, or a JSON array of User objects",
                   maxLength=10485760),
    "mode": enum("What to do with existing users", ["skip", "update", "fail"], default="skip"),
    "template": string("ID of a user whose settings fill what the data leaves out", nullable=True),
}, required=["data"]))

define("UserImportResult", obj("The outcome of an import", {
    "created": integer("Users created", minimum=0),
    "updated": integer("Users changed", minimum=0),
    "skipped": integer("Users left alone", minimum=0),
    "errors": array(ref("ErrorItem"), "Lines that could not be imported; data holds the line number"),
}))

define("PublicKey", obj("An SSH public key a user signs in with", {
    "id": id_field("public key", "k-91ab"),
    "name": string("Label of the key", maxLength=128),
    "key": string("The key in OpenSSH authorized_keys or RFC 4716 format",
                  example="ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG0l user@laptop"),
    "algorithm": ro(string("Key algorithm", example="ssh-ed25519")),
    "bits": ro(integer("Key size in bits")),
    "fingerprint": ro(string("SHA-256 fingerprint", example="SHA256:2f7Zl9m0v0p4nJ3c")),
    "comment": ro(string("Comment of the key")),
    "expiresAt": datetime("When the key stops working", nullable=True),
    "networks": strings("Networks the key may be used from; empty for any", "CIDR network"),
    "lastUsedAt": ro(datetime("Last sign-in with the key", nullable=True)),
    "createdAt": created_at(),
}, required=["key"]))

define("AppPassword", obj(
    "A password generated for one application of a user (a WebDAV drive, a sync tool); "
    "it bypasses the second factor and can be revoked on its own.",
    {
        "id": id_field("app password", "ap-03"),
        "name": string("Label chosen by the user"),
        "protocols": array(ref("Protocol"), "Protocols the password works for"),
        "createdAt": created_at(),
        "lastUsedAt": ro(datetime("Last use", nullable=True)),
        "lastUsedFrom": ro(string("Address of the last use", format="ip", nullable=True)),
        "expiresAt": datetime("When it stops working", nullable=True),
    }))

define("Passkey", obj("A WebAuthn credential a user signs in with", {
    "id": id_field("passkey", "pk-7a"),
    "name": string("Label chosen by the user"),
    "aaguid": ro(string("Authenticator model ID", format="uuid")),
    "authenticator": ro(string("Authenticator model, when known", example="YubiKey 5")),
    "backupEligible": ro(boolean("The credential may be synchronised between devices")),
    "createdAt": created_at(),
    "lastUsedAt": ro(datetime("Last sign-in with it", nullable=True)),
}))

define("ProtocolCounters", obj("Activity over one protocol", {
    "sessions": int64("Sessions", minimum=0),
    "bytesUp": int64("Bytes received", minimum=0),
    "bytesDown": int64("Bytes sent", minimum=0),
    "lastSessionAt": datetime("Start of the last session", nullable=True),
}))

define("UserStats", obj("Transfer statistics of one user since the statistics were reset", {
    "userId": string("ID of the user"),
    "name": string("Sign-in name"),
    "since": datetime("Start of the counting period"),
    "totals": ref("TransferCounters"),
    "byProtocol": mapping(ref("ProtocolCounters"), "Activity by protocol name"),
    "quota": ref("UsageRatio", "Storage in use against the quota"),
    "lastLoginAt": datetime("Last successful sign-in", nullable=True),
    "lastLoginFrom": string("Address of the last sign-in", format="ip", nullable=True),
    "recentLogins": array(ref("LoginRecord"), "The last sign-ins, newest first", maxItems=20),
}))

define("LoginRecord", obj("One sign-in attempt", {
    "at": datetime("When it happened"),
    "ok": boolean("It succeeded"),
    "protocol": ref("Protocol"),
    "authMethod": ref("AuthMethod"),
    "remoteAddress": string("Client address", format="ip"),
    "reasonCode": string("Why it failed", nullable=True),
}))

# --- virtual file systems -----------------------------------------------------------------

define("VFSKind", enum("Kind of storage behind a virtual file system",
                       ["local", "s3", "azureblob", "gcs", "sftp", "smb", "webdav", "encrypted"]))

define("VFSLocalConfig", obj("Storage in a directory of the server", {
    "kind": enum("Storage kind", ["local"]),
    "rootPath": string("Absolute path of the root directory", example="/srv/brimvale/data/partners"),
    "createRoot": boolean("Create the root directory when missing", default=True),
    "fileMode": string("Permission bits of new files, octal", pattern="^[0-7]{3,4}$", default="0640"),
    "dirMode": string("Permission bits of new directories, octal", pattern="^[0-7]{3,4}$", default="0750"),
}, required=["kind", "rootPath"]))

define("VFSS3Config", obj("Storage in an S3 bucket or an S3-compatible object store", {
    "kind": enum("Storage kind", ["s3"]),
    "bucket": string("Bucket name", minLength=3, maxLength=63),
    "region": string("Region; required unless endpoint is given", example="eu-central-1"),
    "endpoint": string("Endpoint of an S3-compatible store", format="uri", nullable=True),
    "prefix": string("Key prefix that acts as the root", default=""),
    "pathStyle": boolean("Address the bucket in the path rather than the host name", default=False),
    "accessKeyId": string("Access key ID; empty to use the node's instance role"),
    "secretAccessKey": ref("Secret", "Secret access key"),
    "storageClass": enum("Storage class of new objects",
                         ["STANDARD", "STANDARD_IA", "INTELLIGENT_TIERING", "GLACIER_IR"],
                         default="STANDARD"),
    "serverSideEncryption": enum("Encryption at rest", ["none", "AES256", "aws:kms"], default="AES256"),
    "kmsKeyId": string("KMS key for aws:kms", nullable=True),
    "partSizeBytes": int64("Multipart upload part size", minimum=5242880, maximum=5368709120,
                           default=16777216),
}, required=["kind", "bucket"]))

define("AzureSharedKeyAuth", obj("Authentication with the storage account key", {
    "method": enum("Authentication method", ["sharedKey"]),
    "accountKey": ref("Secret", "Storage account key"),
}, required=["method", "accountKey"]))

define("AzureSASAuth", obj("Authentication with a shared access signature", {
    "method": enum("Authentication method", ["sas"]),
    "sasToken": ref("Secret", "The SAS token, without the leading question mark"),
}, required=["method", "sasToken"]))

define("AzureManagedIdentityAuth", obj("Authentication with the node's managed identity", {
    "method": enum("Authentication method", ["managedIdentity"]),
    "clientId": string("Client ID of a user-assigned identity; empty for the system identity"),
}, required=["method"]))

define("VFSAzureBlobConfig", obj("Storage in an Azure Blob container", {
    "kind": enum("Storage kind", ["azureblob"]),
    "account": string("Storage account name"),
    "container": string("Container name"),
    "prefix": string("Blob name prefix that acts as the root", default=""),
    "auth": {
        "description": "How the server authenticates to the storage account",
        "oneOf": [ref("AzureSharedKeyAuth"), ref("AzureSASAuth"), ref("AzureManagedIdentityAuth")],
        "discriminator": {"propertyName": "method", "mapping": {
            "sharedKey": "#/components/schemas/AzureSharedKeyAuth",
            "sas": "#/components/schemas/AzureSASAuth",
            "managedIdentity": "#/components/schemas/AzureManagedIdentityAuth"}},
    },
    "accessTier": enum("Access tier of new blobs", ["Hot", "Cool", "Cold"], default="Hot"),
}, required=["kind", "account", "container", "auth"]))

define("VFSGCSConfig", obj("Storage in a Google Cloud Storage bucket", {
    "kind": enum("Storage kind", ["gcs"]),
    "bucket": string("Bucket name"),
    "prefix": string("Object name prefix that acts as the root", default=""),
    "credentials": ref("Secret", "Service account key in JSON; empty to use the node's "
                       "default credentials"),
    "storageClass": enum("Storage class of new objects",
                         ["STANDARD", "NEARLINE", "COLDLINE", "ARCHIVE"], default="STANDARD"),
}, required=["kind", "bucket"]))

define("VFSSFTPConfig", obj("Storage on another SFTP server", {
    "kind": enum("Storage kind", ["sftp"]),
    "host": string("Host name or address"),
    "port": integer("TCP port", minimum=1, maximum=65535, default=22),
    "username": string("User name on the remote server"),
    "password": ref("Secret", "Password, when the remote server takes one"),
    "privateKey": ref("Secret", "Private key in OpenSSH or PEM format"),
    "passphrase": ref("Secret", "Passphrase of the private key"),
    "hostKeyFingerprints": strings("SHA-256 fingerprints of the host keys to accept", minItems=1),
    "rootPath": string("Remote directory that acts as the root", default="/"),
    "maxConnections": integer("Connections kept to the remote server", minimum=1, maximum=64, default=4),
}, required=["kind", "host", "username", "hostKeyFingerprints"]))

define("VFSSMBConfig", obj("Storage on an SMB file share", {
    "kind": enum("Storage kind", ["smb"]),
    "server": string("Host name or address of the file server"),
    "share": string("Share name"),
    "domain": string("Windows domain of the account", default=""),
    "username": string("Account name"),
    "password": ref("Secret", "Account password"),
    "rootPath": string("Folder inside the share that acts as the root", default="/"),
    "requireSigning": boolean("Require SMB signing", default=True),
    "dialect": enum("Highest SMB dialect to negotiate", ["2.1", "3.0", "3.1.1"], default="3.1.1"),
}, required=["kind", "server", "share", "username"]))

define("VFSWebDAVConfig", obj("Storage on a WebDAV server", {
    "kind": enum("Storage kind", ["webdav"]),
    "url": string("Base URL of the collection", format="uri"),
    "username": string("User name"),
    "password": ref("Secret", "Password"),
    "tls": ref("TLSSettings", "TLS settings of the connection"),
}, required=["kind", "url"]))

define("VFSEncryptedConfig", obj(
    "A layer that encrypts file contents and names before they reach another virtual file system",
    {
        "kind": enum("Storage kind", ["encrypted"]),
        "baseVfsId": string("ID of the virtual file system that stores the encrypted data"),
        "cipher": enum("Content cipher", ["aes-256-gcm", "chacha20-poly1305"], default="aes-256-gcm"),
        "encryptNames": boolean("Encrypt file and folder names too", default=True),
        "keySecret": string("Name of the stored secret that holds the master key",
                            example="vfs-partners-key"),
    }, required=["kind", "baseVfsId", "keySecret"]))

define("VFSVersioning", obj("Old versions kept when files are overwritten", {
    "enabled": boolean("Keep old versions", default=False),
    "maxVersions": integer("Versions kept per file", minimum=1, maximum=100, default=5),
    "maxAgeDays": integer("Versions older than this are removed; 0 keeps them", minimum=0, default=30),
}))

define("VFSTrash", obj("Deleted files kept for a while before they go", {
    "enabled": boolean("Move deleted files to the trash", default=False),
    "retentionDays": integer("Days a deleted file stays in the trash", minimum=1, maximum=365, default=14),
}))

define("VFSOptions", obj("Behaviour of a virtual file system, whatever its storage", {
    "followSymlinks": boolean("Follow symbolic links that point outside the root", default=False),
    "hideDotFiles": boolean("Hide names that begin with a dot", default=False),
    "caseInsensitive": boolean("Treat names that differ only in case as the same", default=False),
    "blockedExtensions": strings("File name extensions that may not be uploaded", example=[".exe", ".js"]),
    "scanUploads": boolean("Have the Quorvel service inspect uploads before they are visible",
                           default=False),
    "versioning": ref("VFSVersioning"),
    "trash": ref("VFSTrash"),
}))

define("VFSFolderRule", obj("Permissions for one folder of a virtual file system", {
    "path": string("Folder the rule applies to, and everything below it", example="/outbound"),
    "users": strings("Users the rule applies to; empty for everyone"),
    "groups": strings("Groups the rule applies to"),
    "permissions": ref("UserPermissions"),
    "hidden": boolean("The folder is not listed for those users", default=False),
}, required=["path", "permissions"]))

define("VFSUsage", obj("What a virtual file system holds, as last measured", {
    "bytes": int64("Bytes stored", minimum=0),
    "files": int64("Files stored", minimum=0),
    "folders": int64("Folders", minimum=0),
    "measuredAt": datetime("When it was measured", nullable=True),
}))

define("VFS", obj(
    "A virtual file system: a named piece of storage that users reach through their home "
    "folder or a mount.",
    {
        "id": id_field("virtual file system", "vfs-partners"),
        "name": string("Name, unique in the site", maxLength=128),
        "description": string("Notes for administrators", maxLength=2048),
        "kind": ref("VFSKind"),
        "config": {
            "description": "Settings of the storage; their form depends on kind",
            "oneOf": [ref("VFSLocalConfig"), ref("VFSS3Config"), ref("VFSAzureBlobConfig"),
                      ref("VFSGCSConfig"), ref("VFSSFTPConfig"), ref("VFSSMBConfig"),
                      ref("VFSWebDAVConfig"), ref("VFSEncryptedConfig")],
            "discriminator": {"propertyName": "kind"},
        },
        "options": ref("VFSOptions"),
        "rules": array(ref("VFSFolderRule"), "Permission rules for folders, most specific path wins"),
        "quotaBytes": int64("Maximum bytes stored; 0 means no limit", minimum=0, default=0),
        "usage": ro(ref("VFSUsage")),
        "state": ro(enum("Whether the storage answers", ["online", "degraded", "offline", "unknown"])),
        "tags": strings("Free labels for reports"),
        "createdAt": created_at(),
        "modifiedAt": modified_at(),
    }, required=["name", "kind", "config"], x_brimvale_object="vfs"))

define("VFSTestResult", obj("The outcome of a connection test of a virtual file system", {
    "ok": boolean("Listing, writing and deleting a probe file all worked"),
    "latencyMs": integer("Round trip of a listing", minimum=0),
    "checks": array(ref("HealthCheck"), "The steps tried"),
    "errors": array(ref("ErrorItem"), "What went wrong"),
}, required=["ok"]))

# --- shares ------------------------------------------------------------------------------

define("ShareRecipient", obj("Someone a share was sent to", {
    "email": string("Email address", format="email"),
    "notifiedAt": ro(datetime("When the invitation was mailed", nullable=True)),
    "lastAccessAt": ro(datetime("When they last opened the share", nullable=True)),
}, required=["email"]))

define("Share", obj("A link through which a user shares a file or folder with others", {
    "id": id_field("share", "sh-8d2e"),
    "owner": string("Sign-in name of the user who made it"),
    "vfsId": ro(string("ID of the virtual file system holding the shared item")),
    "path": string("Shared file or folder, as the owner sees it"),
    "kind": enum("What recipients may do", ["download", "upload", "exchange"], default="download"),
    "url": ro(string("The link", format="uri")),
    "passwordProtected": ro(boolean("Recipients need a password")),
    "password": ref("Secret", "Password recipients must give"),
    "expiresAt": datetime("When the link stops working", nullable=True),
    "maxDownloads": integer("Downloads allowed; 0 means no limit", minimum=0, default=0),
    "downloads": ro(integer("Downloads so far")),
    "recipients": array(ref("ShareRecipient"), "People who were invited"),
    "notifyOwner": boolean("Email the owner when the share is used", default=False),
    "createdAt": created_at(),
}))

# --- scripts -----------------------------------------------------------------------------

define("CronSchedule", obj("A schedule in cron syntax", {
    "cron": string("Five-field cron expression", example="30 2 * * 1-5"),
    "timezone": string("IANA time zone the expression is read in", default="UTC"),
}, required=["cron"]))

define("IntervalSchedule", obj("A schedule at a fixed interval", {
    "everySeconds": integer("Interval between runs", minimum=60, maximum=604800),
    "startAt": datetime("First run; absent to start one interval after saving", nullable=True),
}, required=["everySeconds"]))

define("ScriptTrigger", obj("What starts a script", {
    "kind": enum("Kind of trigger", ["event", "schedule", "manual"]),
    "events": array(integer("Event ID from the event catalog"), "Events that start the script"),
    "filter": ref("EventFilter", "Further condition on the event"),
    "schedule": {"description": "When the script runs, for kind schedule",
                 "oneOf": [ref("CronSchedule"), ref("IntervalSchedule")]},
}, required=["kind"]))

define("ScriptLimits", obj("Resources a run of a script may use", {
    "timeoutSeconds": integer("A run is stopped after this long", minimum=1, maximum=3600, default=60),
    "memoryLimitMB": integer("Memory a run may use", minimum=16, maximum=2048, default=128),
    "concurrency": integer("Runs of the script at the same time", minimum=1, maximum=32, default=1),
    "network": boolean("The script may open network connections", default=False),
}))

define("ScriptRunSummary", obj("The last run of a script", {
    "runId": string("ID of the run"),
    "startedAt": datetime("Start"),
    "durationMs": integer("Duration", minimum=0),
    "status": enum("Outcome", ["running", "succeeded", "failed", "timedOut", "cancelled"]),
}))

define("Script", obj(
    "A script that runs inside the server when an event occurs, on a schedule, or on demand.",
    {
        "id": id_field("script", "scr-rename-inbound"),
        "name": string("Name, unique in the site", maxLength=128),
        "description": string("What the script is for"),
        "language": enum("Language of source", ["javascript", "lua"], default="javascript"),
        "source": string("The script's code", maxLength=1048576),
        "enabled": boolean("The script's triggers are active", default=True),
        "triggers": array(ref("ScriptTrigger"), "What starts the script"),
        "limits": ref("ScriptLimits"),
        "environment": mapping({"type": "string"}, "Variables visible to the script"),
        "secrets": strings("Names of stored secrets the script may read"),
        "lastRun": ro(ref("ScriptRunSummary")),
        "createdAt": created_at(),
        "modifiedAt": modified_at(),
    }, required=["name", "source"], x_brimvale_object="script"))

define("ScriptRun", obj("One run of a script", {
    "id": ro(string("ID of the run")),
    "scriptId": string("ID of the script"),
    "trigger": enum("What started it", ["event", "schedule", "manual"]),
    "eventId": integer("ID of the event that started it", nullable=True),
    "startedAt": datetime("Start"),
    "finishedAt": datetime("End", nullable=True),
    "status": enum("Outcome", ["running", "succeeded", "failed", "timedOut", "cancelled"]),
    "exitCode": integer("Exit code", nullable=True),
    "output": string("Last 64 KiB of the script's output"),
    "error": ref("ErrorItem", "Why it failed"),
}))

define("ScriptRunRequest", obj("Arguments for a run started by hand", {
    "arguments": mapping({}, "Values the script reads as its input"),
    "wait": boolean("Answer only when the run has ended (at most 60 seconds)", default=False),
}))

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
