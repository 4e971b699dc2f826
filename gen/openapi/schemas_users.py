"""Schemas of the users of a virtual site and their credentials, of virtual file systems,
shares and scripts."""
from dsl import (array, boolean, created_at, datetime, define, enum, id_field, int64, integer,
                 mapping, modified_at, obj, ref, ro, string, strings)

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
        "name": string("Sign-in name, unique in the site; no slashes, backslashes, colons, "
                       "wildcards, quotes or white space", maxLength=128,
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
        "quotaMB": integer("Storage quota in MiB, as releases before 8.4 set it; limits.quota.bytes "
                           "replaces it and wins when both are given", minimum=0, deprecated=True),
        "home": string("ID of the virtual file system that holds the user's home folder",
                       nullable=True),
        "mounts": array(ref("UserMount"), "Further virtual file systems in the user's tree"),
        "groups": strings("Groups the user belongs to, for LDAP group mappings and reports"),
        "expiresAt": datetime("When the account stops working", nullable=True),
        "locked": ro(boolean("The account is locked after failed sign-ins")),
        "lockedUntil": ro(datetime("When the lock ends", nullable=True)),
        "lastLoginAt": ro(datetime("Last successful sign-in", nullable=True)),
        "metadata": mapping({"type": "string", "maxLength": 1024},
                            "Free key and value pairs for integrations, at most 64"),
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
    "fileMode": string("Permission bits of new files, three or four octal digits", maxLength=4,
                       default="0640"),
    "dirMode": string("Permission bits of new directories, three or four octal digits",
                      maxLength=4, default="0750"),
}, required=["kind", "rootPath"]))

define("VFSS3Config", obj("Storage in an S3 bucket or an S3-compatible object store", {
    "kind": enum("Storage kind", ["s3"]),
    "bucket": string("Bucket name, 3 to 63 characters", maxLength=63),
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
    "cron": string("Five-field cron expression: minute, hour, day of month, month, day of week",
                   example="30 2 * * 1-5"),
    "timezone": string("IANA time zone the expression is read in", default="UTC"),
}, required=["cron"], externalDocs={"description": "Cron syntax as the scheduler reads it",
                                    "url": "https://docs.brimvale.example/v8/docs/general/cron.html"}))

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
