"""Operations of the management API that no catalog row offers: setup, console sign-in and
sessions, administrator accounts, automation-token management, logs and the live event
stream, audit, backups, the licence, and further routes of users, storage and the cluster.

Line format: METHOD path | operationId | flags | request body | answer | summary
Flags, separated by ", ": public (no authentication), forbidden (never open to automation
tokens), perm=Area (permission area of an Admin route), q=a+b+c (query parameters, from
QUERY_PARAMS in build.py), media=type (a request or answer that is not JSON).
Request body and answer as in shapes.py; an answer "302" or "303" is a redirect.
"""
from __future__ import annotations

_OPS = """
GET /openapi.json | getOpenAPISpec | public | - | raw | Retrieve the OpenAPI description of the management API
GET /status | getStatus | public | - | HealthStatus | Liveness of the server
GET /status/ready | getReadiness | public | - | HealthStatus | Readiness of the server to take requests
GET /version | getVersion | public | - | VersionInfo | Retrieve the version of the server
GET /setup | getSetupState | public | - | SetupState | Tell whether the server still needs its first setup
POST /setup | completeSetup | public, forbidden | SetupRequest | 201 AdminAccount | Complete the first setup of the server
POST /signin | signIn | public, forbidden | SignInRequest | SignInResult | Sign in to the console
POST /signin/mfa | signInSecondFactor | public, forbidden | SignInMFARequest | SignInResult | Complete a console sign-in with a second factor
GET /signin/providers | listSignInProviders | public | - | [SignInProvider] | Retrieves the identity providers offered on the sign-in page
GET /signin/sso/{providerID} | startSSOSignIn | public, forbidden | - | 302 | Start a console sign-in through an identity provider
POST /signin/sso/{providerID}/callback | completeSSOSignIn | public, forbidden, media=application/x-www-form-urlencoded | form | 303 | Receive the answer of an identity provider
POST /signout | signOut | forbidden | - | 204 | Sign out of the console
GET /session | getConsoleSession | forbidden | - | ConsoleSession | Retrieve the current console session
POST /session/refresh | refreshConsoleSession | forbidden | - | ConsoleSession | Extend the current console session
POST /password/reset | requestPasswordReset | public, forbidden | PasswordResetRequest | 202 | Ask for a password reset link for an administrator

GET /adm/automation-tokens | admListAutomationTokens | forbidden | - | [AutomationToken] | Retrieves the automation tokens of the virtual site
POST /adm/automation-tokens | admCreateAutomationToken | forbidden | AutomationToken | 201 AutomationTokenSecret | Create an automation token for the virtual site
GET /adm/automation-tokens/{tokenID} | admGetAutomationToken | forbidden | - | AutomationToken | Retrieve an automation token by ID
PATCH /adm/automation-tokens/{tokenID} | admUpdateAutomationToken | forbidden | AutomationToken | AutomationToken | Change fields of an automation token
DELETE /adm/automation-tokens/{tokenID} | admRevokeAutomationToken | forbidden | - | 204 | Revoke an automation token
POST /adm/automation-tokens/{tokenID}/rotate | admRotateAutomationToken | forbidden | - | AutomationTokenSecret | Replace the secret of an automation token
GET /adm/admins/self | admGetSelf | forbidden | - | AdminAccount | Retrieve the signed-in site administrator
PUT /adm/admins/self/password | admChangeOwnPassword | forbidden | PasswordChange | 204 | Change the password of the signed-in site administrator
GET /adm/console/sessions | admListConsoleSessions | forbidden | - | [ConsoleSession] | Retrieves the console sessions of the site administrators
DELETE /adm/console/sessions/{sessionID} | admEndConsoleSession | forbidden | - | 204 | End a console session of a site administrator
GET /adm/logs | admSearchLog | perm=Logging, q=from+to+level+eventId+user+text+offset+limit | - | [LogEntry] | Search the log of the virtual site
GET /adm/logs/files | admListLogFiles | perm=Logging | - | [LogFile] | Retrieves the log files of the virtual site
GET /adm/logs/files/{name} | admDownloadLogFile | perm=Logging, media=application/octet-stream | - | file | Download a log file of the virtual site
GET /adm/logs/config | admGetLogConfig | perm=Logging | - | LogConfig | Retrieve the log settings of the virtual site
PUT /adm/logs/config | admReplaceLogConfig | perm=Logging | LogConfig | LogConfig | Replace the log settings of the virtual site
GET /adm/events/stream | admStreamEvents | perm=Events, q=level+events, media=text/event-stream | - | stream | Follow the log events of the virtual site as they happen
GET /adm/events/recent | admListRecentEvents | perm=Events, q=level+events+limit | - | [LogEntry] | Retrieves the latest log events of the virtual site
PUT /adm/users/{id}/password | admSetUserPassword | forbidden | UserPasswordChange | 204 | Set the password of a user
DELETE /adm/users/{id}/mfa | admResetUserMfa | forbidden | - | 204 | Remove the second factor of a user
POST /adm/users/{id}/unlock | admUnlockUser | perm=Users | - | User | Unlock a user after failed sign-ins
POST /adm/users/import | admImportUsers | perm=Users | UserImportRequest | UserImportResult | Create or change users from a file
GET /adm/users/export | admExportUsers | perm=Users, media=text/csv | - | file | Export the users of the virtual site as CSV
GET /adm/shares/{id} | admGetShare | perm=VFS | - | Share | Retrieve a share by ID
PATCH /adm/shares/{id} | admUpdateShare | perm=VFS | Share | Share | Change fields of a share
POST /adm/script/{id}/run | admRunScript | forbidden | ScriptRunRequest | 202 ScriptRun | Run a script now
GET /adm/script/{id}/runs | admListScriptRuns | perm=Scripts, q=offset+limit | - | [ScriptRun] | Retrieves the recent runs of a script
POST /adm/vfs/{id}/test | admTestVfs | perm=VFS | - | VFSTestResult | Test the storage behind a virtual file system
POST /adm/webhooks/{id}/rotate-secret | admRotateWebhookSecret | forbidden | - | WebhookSecret | Replace the signing secret of a webhook
POST /adm/webhooks/{id}/deliveries/{deliveryID}/redeliver | admRedeliverWebhook | perm=Webhooks | - | 202 WebhookDelivery | Deliver an event to a webhook again
GET /adm/branding | admGetBranding | perm=SrvConfig | - | Branding | Retrieve the look of the web client
PUT /adm/branding | admReplaceBranding | perm=SrvConfig | Branding | Branding | Replace the look of the web client
GET /adm/audit | admListAudit | perm=Logging, q=from+to+actor+offset+limit | - | [AuditEntry] | Retrieves the audit trail of the virtual site
GET /adm/quorvel/config | admGetQuorvelConfig | perm=Quorvel | - | QuorvelConfig | Retrieve the Quorvel settings of the virtual site
PUT /adm/quorvel/config | admReplaceQuorvelConfig | perm=Quorvel | QuorvelConfig | QuorvelConfig | Replace the Quorvel settings of the virtual site
GET /adm/license | admGetLicense | perm=Dashboard | - | LicenseSummary | Retrieve the licence as it applies to the virtual site

GET /sa/admins | saListAdmins | forbidden | - | [AdminAccount] | Retrieves the superadmins
POST /sa/admins | saCreateAdmin | forbidden | AdminAccount | 201 AdminAccount | Create a superadmin
GET /sa/admins/self | saGetSelf | forbidden | - | AdminAccount | Retrieve the signed-in superadmin
GET /sa/admins/{adminID} | saGetAdmin | forbidden | - | AdminAccount | Retrieve a superadmin by ID
PUT /sa/admins/{adminID} | saReplaceAdmin | forbidden | AdminAccount | AdminAccount | Replace a superadmin
DELETE /sa/admins/{adminID} | saDeleteAdmin | forbidden | - | 204 | Delete a superadmin
PUT /sa/admins/{adminID}/password | saSetAdminPassword | forbidden | PasswordChange | 204 | Set the password of a superadmin
DELETE /sa/admins/{adminID}/mfa | saResetAdminMfa | forbidden | - | 204 | Remove the second factor of a superadmin
GET /sa/vsites/{id}/admins | saListVsiteAdmins | forbidden | - | [AdminAccount] | Retrieves the administrators of a virtual site
POST /sa/vsites/{id}/admins | saCreateVsiteAdmin | forbidden | AdminAccount | 201 AdminAccount | Create an administrator of a virtual site
GET /sa/vsites/{id}/admins/{adminID} | saGetVsiteAdmin | forbidden | - | AdminAccount | Retrieve an administrator of a virtual site
PUT /sa/vsites/{id}/admins/{adminID} | saReplaceVsiteAdmin | forbidden | AdminAccount | AdminAccount | Replace an administrator of a virtual site
DELETE /sa/vsites/{id}/admins/{adminID} | saDeleteVsiteAdmin | forbidden | - | 204 | Delete an administrator of a virtual site
GET /sa/automation-tokens | saListAutomationTokens | forbidden | - | [AutomationToken] | Retrieves the SuperAdmin automation tokens
POST /sa/automation-tokens | saCreateAutomationToken | forbidden | AutomationToken | 201 AutomationTokenSecret | Create a SuperAdmin automation token
GET /sa/automation-tokens/{tokenID} | saGetAutomationToken | forbidden | - | AutomationToken | Retrieve an automation token by ID
PATCH /sa/automation-tokens/{tokenID} | saUpdateAutomationToken | forbidden | AutomationToken | AutomationToken | Change fields of an automation token
DELETE /sa/automation-tokens/{tokenID} | saRevokeAutomationToken | forbidden | - | 204 | Revoke an automation token
POST /sa/automation-tokens/{tokenID}/rotate | saRotateAutomationToken | forbidden | - | AutomationTokenSecret | Replace the secret of an automation token
GET /sa/vsites/{id}/automation-tokens | saListVsiteAutomationTokens | forbidden | - | [AutomationToken] | Retrieves the automation tokens of a virtual site
GET /sa/console/sessions | saListConsoleSessions | forbidden | - | [ConsoleSession] | Retrieves the console sessions of all administrators
POST /sa/console/sessions/end-others | saEndOtherConsoleSessions | forbidden | - | 204 | End every console session except the caller's
DELETE /sa/console/sessions/{sessionID} | saEndConsoleSession | forbidden | - | 204 | End a console session
GET /sa/logs | saSearchLog | q=from+to+level+eventId+vsite+text+offset+limit | - | [LogEntry] | Search the server log
GET /sa/logs/files | saListLogFiles | - | - | [LogFile] | Retrieves the log files of this node
GET /sa/logs/files/{name} | saDownloadLogFile | media=application/octet-stream | - | file | Download a log file of this node
GET /sa/logs/config | saGetLogConfig | - | - | LogConfig | Retrieve the log settings of the server
PUT /sa/logs/config | saReplaceLogConfig | - | LogConfig | LogConfig | Replace the log settings of the server
GET /sa/events/stream | saStreamEvents | q=level+events, media=text/event-stream | - | stream | Follow the server's log events as they happen
GET /sa/events/recent | saListRecentEvents | q=level+events+limit | - | [LogEntry] | Retrieves the latest log events of the server
GET /sa/audit | saListAudit | q=from+to+actor+offset+limit | - | [AuditEntry] | Retrieves the audit trail of the server
GET /sa/audit/{entryID} | saGetAuditEntry | - | - | AuditEntry | Retrieve an audit entry by ID
GET /sa/license | saGetLicense | - | - | License | Retrieve the licence of the server
POST /sa/license/activate | saActivateLicense | forbidden | LicenseActivation | License | Install a licence key
GET /sa/license/usage | saGetLicenseUsage | - | - | LicenseUsage | Retrieve the use of the licensed amounts
GET /sa/backups | saListBackups | forbidden | - | [Backup] | Retrieves the backups of the server
POST /sa/backups | saCreateBackup | forbidden | BackupRequest | 202 Backup | Make a backup now
GET /sa/backups/schedule | saGetBackupSchedule | forbidden | - | BackupSchedule | Retrieve the backup schedule
PUT /sa/backups/schedule | saReplaceBackupSchedule | forbidden | BackupSchedule | BackupSchedule | Replace the backup schedule
GET /sa/backups/{backupID} | saGetBackup | forbidden | - | Backup | Retrieve a backup by ID
DELETE /sa/backups/{backupID} | saDeleteBackup | forbidden | - | 204 | Delete a backup
POST /sa/backups/{backupID}/restore | saRestoreBackup | forbidden | BackupRestoreRequest | 202 | Restore a backup
GET /sa/backups/{backupID}/download | saDownloadBackup | forbidden, media=application/octet-stream | - | file | Download a backup archive
GET /sa/update/channel | saGetUpdateChannel | - | - | UpdateChannel | Retrieve the release channel settings
PUT /sa/update/channel | saReplaceUpdateChannel | forbidden | UpdateChannel | UpdateChannel | Replace the release channel settings
GET /sa/update/history | saListUpdateHistory | - | - | [UpdateHistoryEntry] | Retrieves the past updates of the server
POST /sa/ha/init | saInitCluster | forbidden | ClusterInitRequest | 201 ClusterStatus | Make this server the first node of a cluster
GET /sa/ha/config | saGetClusterConfig | - | - | ClusterConfig | Retrieve the network settings of the cluster
PUT /sa/ha/config | saReplaceClusterConfig | forbidden | ClusterConfig | ClusterConfig | Replace the network settings of the cluster
POST /sa/ha/join-token | saCreateJoinToken | forbidden | - | 201 ClusterJoinToken | Create a join token for a new node
POST /sa/vsites/{id}/clone | saCloneVsite | - | VSiteCloneRequest | 201 VSite | Create a virtual site as a copy of another
GET /sa/vsites/{id}/status | saGetVsiteStatus | - | - | VSiteStatus | Retrieve the state of a virtual site on every node
GET /sa/vsites/{id}/stats | saGetVsiteStats | - | - | VSiteStats | Retrieve the activity of a virtual site
GET /sa/vsites/{id}/export | saExportVsite | forbidden | - | VSiteExport | Export a virtual site
POST /sa/vsites/import | saImportVsite | forbidden | VSiteImportRequest | 201 VSite | Import a virtual site from an export
POST /sa/node/restart | saRestartNode | forbidden | - | 202 | Restart the server process of this node
GET /sa/node/diagnostics | saGetNodeDiagnostics | - | - | NodeDiagnostics | Run the health checks of this node
GET /sa/systemprops | saGetSystemProperties | - | - | SystemProperties | Retrieve the system properties of this node
GET /sa/notificationrules | saGetNotificationRules | - | - | NotificationRules | Retrieve the notification rules
PUT /sa/notificationrules | saReplaceNotificationRules | - | NotificationRules | NotificationRules | Replace the notification rules
GET /sa/notifications/unread | saCountUnreadNotifications | - | - | NotificationAckResult | Count the notifications not yet acknowledged
GET /sa/sso/providers/admin | saListAdminSsoProviders | - | - | [SSOProvider] | Retrieves the identity providers of the console
POST /sa/sso/providers/admin | saCreateAdminSsoProvider | forbidden | SSOProvider | 201 SSOProvider | Create an identity provider for the console
GET /sa/sso/providers/admin/{providerID} | saGetAdminSsoProvider | - | - | SSOProvider | Retrieve an identity provider of the console
PUT /sa/sso/providers/admin/{providerID} | saReplaceAdminSsoProvider | forbidden | SSOProvider | SSOProvider | Replace an identity provider of the console
DELETE /sa/sso/providers/admin/{providerID} | saDeleteAdminSsoProvider | forbidden | - | 204 | Delete an identity provider of the console
GET /sa/shield/allowlist | saGetShieldAllowlist | - | - | ShieldAllowlist | Retrieve the server-wide shield allow list
PUT /sa/shield/allowlist | saReplaceShieldAllowlist | - | ShieldAllowlist | ShieldAllowlist | Replace the server-wide shield allow list
GET /sa/acme/account | saGetAcmeAccount | - | - | ACMEAccount | Retrieve the ACME account of the management console
POST /sa/acme/account/deactivate | saDeactivateAcmeAccount | forbidden | - | ACMEAccount | Deactivate the ACME account at the certificate authority
POST /sa/support/bundle | saCreateSupportBundle | forbidden | SupportBundleRequest | 202 SupportBundle | Build a support bundle
GET /sa/support/bundle/{bundleID} | saGetSupportBundle | forbidden | - | SupportBundle | Retrieve a support bundle by ID
"""


def _load() -> list[dict]:
    ops = []
    for line in _OPS.strip().splitlines():
        if not line.strip():
            continue
        cells = [c.strip() for c in line.split("|")]
        if len(cells) != 6:
            raise ValueError(f"malformed operation line: {line!r}")
        route, op_id, flags_text, body, answer, summary = cells
        method, path = route.split(" ", 1)
        flags = {"public": False, "forbidden": False, "perm": "", "query": (), "media": ""}
        for f in (x.strip() for x in flags_text.split(",")):
            if f in ("", "-"):
                continue
            if f in ("public", "forbidden"):
                flags[f] = True
            elif f.startswith("perm="):
                flags["perm"] = f[5:]
            elif f.startswith("q="):
                flags["query"] = tuple(f[2:].split("+"))
            elif f.startswith("media="):
                flags["media"] = f[6:]
            else:
                raise ValueError(f"{op_id}: unknown flag {f}")
        ops.append({"method": method, "path": path, "operationId": op_id, "body": body,
                    "answer": answer, "summary": summary, **flags})
    return ops


EXTRA_OPS = _load()
