"""The reason codes particular to each operation, and the status each comes with: not-found
codes by path parameter, validation codes by request body schema, and the codes that the
state of the server or another system can cause, by operation."""
from __future__ import annotations

import re

from reason_codes import CODES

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

NOT_FOUND = {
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
OP_CODES = {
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


def not_found_codes(path: str) -> list[str]:
    segments = path.strip("/").split("/")
    out = []
    for i, seg in enumerate(segments):
        m = re.fullmatch(r"\{(.+)\}", seg)
        if m:
            code = NOT_FOUND.get((segments[i - 1], m.group(1)))
            if code and code not in out:
                out.append(code)
    return out


# The status each operation-specific code comes with; codes not listed here are conflicts
# with the state of the server (409), and not-found codes are answered with 404.
STATUS_OF = {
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
INFORMATIONAL = {"webrest.auth.passwordResetSent"}


def status_of(code: str) -> int | None:
    if code in INFORMATIONAL:
        return None
    for status, codes in STATUS_OF.items():
        if code in codes:
            return status
    if code.endswith((".notFound", "NotFound")):
        return 404
    return 409
