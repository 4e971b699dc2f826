"""What each catalog row's operation takes and answers: the request body schema and the
success answer. The routes and marks themselves come from catalog_rows.

Line format: name | request body | answer. A name may carry a plane, "adm:name", when the
planes differ. Request body: a component schema name, "-" for none, or "inline" for the
CSR completions, whose body is an unnamed object. Answer: "[X]" a list of X, "X" an object
(200), "201 X" a created object, "202 X" an accepted action, "204" no body.
"""
from __future__ import annotations

_SHAPES = """
acknowledge_all_notifications | - | NotificationAckResult
acknowledge_notification | - | Notification
add_shield_ban | ShieldBan | 201 ShieldBan
check_acme_readiness | ACMEConfig | ACMEReadiness
clear_shield_bans | - | 204
create_webhook | Webhook | 201 Webhook
delete_shield_ban | - | 204
delete_webhook | - | 204
get_acme_config | - | ACMEConfig
get_acme_status | - | ACMEStatus
get_event_catalog | - | EventCatalog
get_notification | - | Notification
get_server_info | - | ServerInfo
get_shield_ban | - | ShieldBan
get_shield_config | - | ShieldConfig
get_shield_status | - | ShieldStatus
get_shield_strikes | - | [ShieldStrike]
get_token_scope | - | TokenScope
get_webhook | - | Webhook
get_webhook_deliveries | - | [WebhookDelivery]
list_notifications | - | [Notification]
list_shield_bans | - | [ShieldBan]
list_webhooks | - | [Webhook]
renew_acme_certificates | ACMERenewRequest | 202 ACMEStatus
replace_acme_config | ACMEConfig | ACMEConfig
replace_shield_config | ShieldConfig | ShieldConfig
replace_webhook | Webhook | Webhook
suggest_cors_config | - | CORSSuggestion
suggest_security_config | - | SecuritySuggestion
test_acme | - | ACMETestResult
test_smtp_settings | SMTPConfig | SMTPTestResult
test_webhook | - | WebhookTestResult
update_shield_ban | ShieldBan | ShieldBan
update_shield_config | ShieldConfig | ShieldConfig

add_certificate | CertificateImport | 201 Certificate
add_ssh_host_key | SSHHostKeyImport | 201 SSHHostKey
add_user_public_key | PublicKey | 201 PublicKey
apply_site_config_mode | - | SiteConfig
clone_user | UserCloneRequest | 201 User
complete_csr | inline | 201 Certificate
create_csr | CSRCreateRequest | 201 CSR
create_ldap_config | LDAPConfig | 201 LDAPConfig
create_script | Script | 201 Script
create_user | User | 201 User
create_user_sso_provider | SSOProvider | 201 SSOProvider
create_vfs | VFS | 201 VFS
delete_certificate | - | 204
delete_csr | - | 204
delete_ldap_config | - | 204
delete_script | - | 204
delete_secret | - | 204
delete_share | - | 204
delete_ssh_host_key | - | 204
delete_user | - | 204
delete_user_public_key | - | 204
delete_user_sso_provider | - | 204
delete_vfs | - | 204
generate_self_signed_certificate | SelfSignedCertRequest | 201 Certificate
generate_ssh_host_key | SSHHostKeyGenerate | 201 SSHHostKey
get_certificate | - | Certificate
get_csr | - | CSR
get_dashboard_stats | - | DashStats
get_global_stats | - | GlobalStats
get_ldap_config | - | LDAPConfig
get_quorvel_status | - | QuorvelStatus
get_script | - | Script
get_site_config | - | SiteConfig
get_ssh_host_key | - | SSHHostKey
get_ssh_host_public_key | - | SSHPublicKey
get_stats_since_start | - | StatsSinceStart
get_system_properties | - | SystemProperties
get_user | - | User
get_user_public_key | - | PublicKey
get_user_sso_provider | - | SSOProvider
get_user_stats | - | UserStats
get_vfs | - | VFS
list_certificates | - | [Certificate]
list_csrs | - | [CSR]
list_ldap_configs | - | [LDAPConfig]
list_scripts | - | [Script]
list_secret_names | - | [SecretName]
list_sessions | - | [ClientSession]
list_shares | - | [Share]
list_ssh_host_keys | - | [SSHHostKey]
list_user_app_passwords | - | [AppPassword]
list_user_passkeys | - | [Passkey]
list_user_public_keys | - | [PublicKey]
list_user_sso_providers | - | [SSOProvider]
list_users | - | [User]
list_vfs | - | [VFS]
replace_ldap_config | LDAPConfig | LDAPConfig
replace_script | Script | Script
replace_site_config | SiteConfig | SiteConfig
replace_user | User | User
replace_user_sso_provider | SSOProvider | SSOProvider
replace_vfs | VFS | VFS
report_app_passwords | - | [AppPasswordReportRow]
report_shares | - | [ShareReportRow]
report_user_stats | - | [UserStatsReportRow]
report_user_vfs | - | [UserVFSReportRow]
report_vfs_users | - | [VFSUserReportRow]
revoke_user_app_password | - | 204
revoke_user_passkey | - | 204
store_secret | SecretEntry | 201 SecretName
terminate_all_sessions | - | SessionTerminationResult
terminate_session | - | 204
test_ldap_settings | LDAPTestRequest | LDAPTestResult
test_user_sso_provider | - | SSOTestResult
update_ldap_config | LDAPConfig | LDAPConfig
update_script | Script | Script
update_site_config | SiteConfig | SiteConfig
update_user | User | User
update_user_sso_provider | SSOProvider | SSOProvider
update_vfs | VFS | VFS

acknowledge_update_outcome | UpdateAcknowledgement | UpdateStatus
add_cluster_node | ClusterNodeAdd | 201 ClusterNode
add_node_certificate | CertificateImport | 201 Certificate
apply_cluster_update | ClusterUpdateRequest | 202 UpdateStatus
apply_update | UpdateApplyRequest | 202 UpdateStatus
cancel_cluster_update | UpdateCancelRequest | UpdateStatus
cancel_update | UpdateCancelRequest | UpdateStatus
check_for_update | UpdateCheckRequest | UpdateStatus
cleanup_legacy_cluster | - | ClusterActionResult
complete_node_csr | inline | 201 Certificate
create_node_csr | CSRCreateRequest | 201 CSR
create_vsite | VSite | 201 VSite
delete_node_certificate | - | 204
delete_node_csr | - | 204
delete_vsite | - | 204
delete_vsite_node_bindings | - | 204
drain_cluster_node | ClusterDrainRequest | 202 ClusterNode
drain_vsite_on_node | - | 202 VSiteActionResult
generate_node_self_signed_certificate | SelfSignedCertRequest | 201 Certificate
get_acme_overview | - | ACMEOverview
get_acme_ports | - | ACMEPorts
get_cluster_node | - | ClusterNode
get_cluster_node_identity | - | NodeIdentity
get_cluster_status | - | ClusterStatus
get_cluster_vsite_status | - | ClusterVSiteStatus
get_global_config | - | GlobalConfig
get_node | - | Node
get_node_certificate | - | Certificate
get_node_csr | - | CSR
get_update_status | - | UpdateStatus
get_vsite | - | VSite
get_vsite_bindings | - | VSiteBindings
get_vsite_system_properties | - | SystemProperties
heal_cluster | - | 202 ClusterActionResult
leave_cluster | - | 202 ClusterActionResult
list_available_bindings | - | [AvailableBinding]
list_cluster_nodes | - | [ClusterNode]
list_node_certificates | - | [Certificate]
list_node_csrs | - | [CSR]
list_vsite_webhooks | - | [Webhook]
list_vsites | - | [VSite]
remove_cluster_node | - | 202 ClusterActionResult
repair_cluster | ClusterRepairRequest | 202 ClusterActionResult
replace_global_config | GlobalConfig | GlobalConfig
replace_node | Node | Node
replace_vsite | VSite | VSite
set_vsite_node_bindings | VSiteNodeBindings | VSiteNodeBindings
start_vsite | - | 202 VSiteActionResult
start_vsite_on_node | - | 202 VSiteActionResult
stop_vsite | - | 202 VSiteActionResult
stop_vsite_on_node | - | 202 VSiteActionResult
trust_cluster_node_key | ClusterNodeTrust | NodeIdentity
undrain_cluster_node | ClusterUndrainRequest | ClusterNode
undrain_vsite_on_node | - | 202 VSiteActionResult
update_global_config | GlobalConfig | GlobalConfig
update_node | Node | Node
update_vsite | VSite | VSite
"""


def parse_answer(text: str) -> tuple[int, str | None, bool]:
    """'201 X' -> (201, 'X', False); '[X]' -> (200, 'X', True); '204' -> (204, None, False)."""
    text = text.strip()
    status = 200
    head, _, rest = text.partition(" ")
    if head.isdigit():
        status, text = int(head), rest.strip()
    if not text:
        return status, None, False
    if text.startswith("[") and text.endswith("]"):
        return status, text[1:-1], True
    return status, text, False


def _load() -> dict[str, tuple[str, str]]:
    out = {}
    for line in _SHAPES.strip().splitlines():
        if not line.strip():
            continue
        name, body, answer = [c.strip() for c in line.split("|")]
        if name in out:
            raise ValueError(f"shape of {name} given twice")
        out[name] = (body, answer)
    return out


SHAPES = _load()


def shape(plane: str, name: str) -> tuple[str, str]:
    return SHAPES.get(f"{plane}:{name}") or SHAPES[name]
