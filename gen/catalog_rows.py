#!/usr/bin/env python3
"""The tool catalog's 205 rows: one row per tool and plane, with the REST request each
tool makes and the marks that decide how a call of it runs.

This module is the one place the rows are written down. The generator of the pinned API
description (gen/openapi) builds an operation for every row from it, and the generator of
the C++ catalog table and the input-schema files reads it too. Running it (or importing it
and calling check()) verifies the relations that every row must satisfy; the counts in
check() are the figures of release 8.10.0 and fail loudly when a row is mistyped.

Usage: gen/catalog_rows.py            # checks the rows, prints a one-line tally
       gen/catalog_rows.py --json     # checks the rows, prints them as JSON for the C++
                                      # generator (gen/catalog)
"""
from __future__ import annotations

import json
import re
import sys
from dataclasses import asdict, dataclass

PLANES = ("adm", "sa")

# The permission areas of the Admin API, in the order the server lists them.
PERMISSION_AREAS = (
    "Dashboard", "Shield", "VFS", "LDAP", "Events", "Scripts", "Logging", "Users",
    "Reports", "Quorvel", "SrvConfig", "CertsAndKeys", "Secrets", "Webhooks",
)

KINDS = ("read", "write", "destructive", "service")

# Sentences that the composed description adds after the first one.
PAGED_SENTENCE = "Paged: use limit and offset on large collections."
TWO_STEP_DRY_RUN = ("Two step: a call without confirm returns a preview (a server side dry run, "
                    "nothing persisted) and a confirmToken; the same call with confirm applies it.")
TWO_STEP_LOCAL = ("Two step: a call without confirm returns a preview and a confirmToken; "
                  "the same call with confirm applies it.")
SERVICE_SENTENCE = "Service action: needs the serviceActions scope of the token."
DESTRUCTIVE_SENTENCE = "Destructive."


@dataclass(frozen=True)
class Row:
    plane: str
    name: str
    perm: str                 # permission area of an adm row; "" when none is needed
    kind: str
    method: str
    path: str                 # with the plane prefix, e.g. "/adm/users/{id}"
    path_params: tuple[str, ...]
    query_params: tuple[str, ...]
    has_body: bool
    body_optional: bool       # the operation accepts the request without a body
    dry_run: bool
    if_match: bool
    idempotency: bool
    confirm: bool
    get_path: str             # "" unless PUT, PATCH or DELETE
    operation_id: str
    summary: str              # the operation's summary in the API description, no full stop
    own_sentence: str         # the first sentence when it is not the summary, else ""

    @property
    def schema(self) -> str:
        return f"{self.plane}_{self.name}.json"

    @property
    def writes(self) -> bool:
        return self.kind != "read"

    @property
    def first_sentence(self) -> str:
        return self.own_sentence or self.summary + "."

    @property
    def route(self) -> str:
        return f"{self.method} {self.path}"

    def description(self) -> str:
        parts = []
        if self.kind == "destructive":
            parts.append(DESTRUCTIVE_SENTENCE)
        parts.append(self.first_sentence)
        if "limit" in self.query_params:
            parts.append(PAGED_SENTENCE)
        if self.confirm:
            parts.append(TWO_STEP_DRY_RUN if self.dry_run else TWO_STEP_LOCAL)
        if self.kind == "service":
            parts.append(SERVICE_SENTENCE)
        return " ".join(parts)


# The tables. Columns: name | area (adm rows) | request after the plane prefix, with the
# query parameters after "?" | marks | summary. A summary of the form "adm text || sa text"
# gives each plane its own wording. Marks: S service, D dry run, M If-Match,
# I Idempotency-Key, "one step", "no body", "body", "optional body".

_BOTH = """
acknowledge_all_notifications |  | PATCH /notifications/ack | one step, no body | Mark every notification of the virtual site as acknowledged || Mark every notification of the server as acknowledged
acknowledge_notification |  | PATCH /notifications/{id}/ack | one step, no body | Mark a notification as acknowledged
add_shield_ban | Shield | POST /shield/bans |  | Add a ban to the shield of the virtual site || Add a server-wide shield ban
check_acme_readiness | CertsAndKeys | POST /acme/readiness | one step | Check the readiness of draft ACME settings
clear_shield_bans | Shield | DELETE /shield/bans ?includePermanent |  | Lift every shield ban of the virtual site || Lift every server-wide shield ban
create_webhook | Webhooks | POST /webhooks | D, I | Create a webhook for the log events of the virtual site || Create a webhook for the log events of the server
delete_shield_ban | Shield | DELETE /shield/bans/{id} |  | Lift a shield ban by ID
delete_webhook | Webhooks | DELETE /webhooks/{id} | D, M | Delete a webhook by ID
get_acme_config | CertsAndKeys | GET /acme |  | Automatic certificate settings of this virtual site || Automatic certificate settings of the management console
get_acme_status | CertsAndKeys | GET /acme/status |  | State of the automatic certificates of this virtual site || State of the automatic certificates of the management console
get_event_catalog |  | GET /events/catalog |  | Retrieve the log event catalog
get_notification |  | GET /notifications/{id} |  | Retrieve a notification by ID
get_server_info |  | GET /info |  | Retrieve information about the server
get_shield_ban | Shield | GET /shield/bans/{id} |  | Retrieve a shield ban by ID
get_shield_config | Shield | GET /shield/config |  | Shield settings of the virtual site || Server-wide shield settings
get_shield_status | Shield | GET /shield/status |  | Current state of the shield of the virtual site || Current state of the server-wide shield
get_shield_strikes | Shield | GET /shield/strikes |  | Retrieve the strike counters of the shield
get_token_scope |  | GET /automation-tokens/self |  | Retrieve the scope of the calling automation token
get_webhook | Webhooks | GET /webhooks/{id} |  | Retrieve a webhook by ID
get_webhook_deliveries | Webhooks | GET /webhooks/{id}/deliveries |  | Retrieve the recent deliveries of a webhook
list_notifications |  | GET /notifications ?from, to, limit |  | Retrieves the notifications of a virtual site || Retrieves the notifications of the server
list_shield_bans | Shield | GET /shield/bans ?offset, limit, order, sort, filter |  | Retrieves the shield bans of a virtual site || Retrieves the server-wide shield bans
list_webhooks | Webhooks | GET /webhooks |  | Retrieves all webhooks of a virtual site || Retrieves all webhooks of the server
renew_acme_certificates | CertsAndKeys | POST /acme/renew | S, optional body | Renew the automatic certificates of the virtual site now || Renew the automatic certificates of the management console now
replace_acme_config | CertsAndKeys | PUT /acme |  | Replace the automatic certificate settings of the virtual site || Replace the automatic certificate settings of the management console
replace_shield_config | Shield | PUT /shield/config | D, M | Replace the shield settings of the virtual site || Replace the server-wide shield settings
replace_webhook | Webhooks | PUT /webhooks/{id} | D, M | Replace a webhook
suggest_cors_config |  | GET /corshelper |  | Suggest CORS settings for the web origins of the virtual site || Suggest CORS settings for the management console
suggest_security_config |  | GET /securityhelper |  | Suggest hardening settings from the configuration of the virtual site || Suggest hardening settings from the global configuration
test_acme | CertsAndKeys | POST /acme/test | one step, no body | Test the ACME account and challenge setup of the virtual site || Test the ACME account and challenge setup of the management console
test_smtp_settings | SrvConfig | POST /tests/smtp ?to | one step | Send a test email with draft SMTP settings
test_webhook | Webhooks | POST /webhooks/{id}/test | one step, no body | Send a test delivery to a webhook
update_shield_ban | Shield | PATCH /shield/bans/{id} |  | Change fields of a shield ban
update_shield_config | Shield | PATCH /shield/config | D, M | Change fields of the shield settings of the virtual site || Change fields of the server-wide shield settings
"""

_ADM = """
add_certificate | CertsAndKeys | POST /certs | D, I | Add a certificate to the virtual site
add_ssh_host_key | CertsAndKeys | POST /sshhostkeys |  | Import an SSH host key into the virtual site
add_user_public_key | Users | POST /users/{id}/pubkeys |  | Add an SSH public key to a user
apply_site_config_mode | SrvConfig | PATCH /srvconfig/{mode} | no body, D, M | Apply a configuration mode to the site configuration
clone_user | Users | POST /users/{id}/clone | I | Create a user as a copy of another user
complete_csr | CertsAndKeys | POST /csr/{id} |  | Import the signed certificate of a certificate signing request
create_csr | CertsAndKeys | POST /csr |  | Create a certificate signing request
create_ldap_config | LDAP | POST /ldapconfig | D, I | Create an LDAP configuration
create_script | Scripts | POST /script | D, I | Create a script
create_user | Users | POST /users | D, I | Create a user
create_user_sso_provider | SrvConfig | POST /sso/providers/user | D, I | Create a single sign-on provider for the users of the virtual site
create_vfs | VFS | POST /vfs | D, I | Create a virtual file system
delete_certificate | CertsAndKeys | DELETE /certs/{id} |  | Delete a certificate by ID
delete_csr | CertsAndKeys | DELETE /csr/{id} |  | Delete a certificate signing request by ID
delete_ldap_config | LDAP | DELETE /ldapconfig/{id} | D, M | Delete an LDAP configuration by ID
delete_script | Scripts | DELETE /script/{id} | D, M | Delete a script by ID
delete_secret | Secrets | DELETE /secrets/{name} | D | Delete a stored secret by name
delete_share | VFS | DELETE /shares/{id} |  | Delete a share by ID
delete_ssh_host_key | CertsAndKeys | DELETE /sshhostkeys/{id} |  | Delete an SSH host key by ID
delete_user | Users | DELETE /users/{id} | D, M | Delete a user by ID
delete_user_public_key | Users | DELETE /users/{id}/pubkeys/{keyID} |  | Delete an SSH public key of a user
delete_user_sso_provider | SrvConfig | DELETE /sso/providers/user/{providerID} | D, M | Delete a user SSO provider by ID
delete_vfs | VFS | DELETE /vfs/{id} | D, M | Delete a virtual file system by ID
generate_self_signed_certificate | CertsAndKeys | POST /certs/generator |  | Generate a self-signed certificate for the virtual site
generate_ssh_host_key | CertsAndKeys | POST /sshhostkeys/generator |  | Generate an SSH host key for the virtual site
get_certificate | CertsAndKeys | GET /certs/{id} |  | Retrieve a certificate by ID
get_csr | CertsAndKeys | GET /csr/{id} |  | Retrieve a certificate signing request by ID
get_dashboard_stats | Dashboard | GET /dashstats ?only_last, what |  | Retrieve the dashboard statistics of the virtual site
get_global_stats | Dashboard | GET /stats/global |  | Retrieve the activity totals of the virtual site
get_ldap_config | LDAP | GET /ldapconfig/{id} |  | Retrieve an LDAP configuration by ID
get_quorvel_status | Quorvel | GET /quorvel/status |  | Retrieve the state of the Quorvel content inspection service
get_script | Scripts | GET /script/{id} |  | Retrieve a script by ID
get_site_config | SrvConfig | GET /srvconfig |  | Retrieve the configuration of the virtual site
get_ssh_host_key | CertsAndKeys | GET /sshhostkeys/{id} |  | Retrieve an SSH host key by ID
get_ssh_host_public_key | CertsAndKeys | GET /sshhostkeys/{id}/public |  | Retrieve the public half of an SSH host key in OpenSSH format
get_stats_since_start | Dashboard | GET /stats/sincestart |  | Retrieve the activity totals since the virtual site started
get_system_properties | Dashboard | GET /systemprops |  | Retrieve the system properties of the node serving the virtual site
get_user | Users | GET /users/{id} |  | Retrieve a user by ID
get_user_public_key | Users | GET /users/{id}/pubkeys/{keyID} |  | Retrieve an SSH public key of a user
get_user_sso_provider | SrvConfig | GET /sso/providers/user/{providerID} |  | Retrieve a user SSO provider by ID
get_user_stats | Users | GET /users/{id}/stats |  | Retrieve the transfer statistics of a user
get_vfs | VFS | GET /vfs/{id} |  | Retrieve a virtual file system by ID
list_certificates | CertsAndKeys | GET /certs |  | Retrieves all certificates of a virtual site
list_csrs | CertsAndKeys | GET /csr |  | Retrieves all certificate signing requests of a virtual site
list_ldap_configs | LDAP | GET /ldapconfig ?offset, limit, order |  | Retrieves all LDAP configurations of a virtual site
list_scripts | Scripts | GET /script ?offset, limit, order |  | Retrieves all scripts of a virtual site
list_secret_names | Secrets | GET /secrets |  | Retrieves the names of the stored secrets of a virtual site
list_sessions | Dashboard | GET /sessions ?offset, limit, order |  | Retrieves the active client sessions of a virtual site
list_shares | VFS | GET /shares ?offset, limit, order |  | Retrieves all shares of a virtual site
list_ssh_host_keys | CertsAndKeys | GET /sshhostkeys |  | Retrieves all SSH host keys of a virtual site
list_user_app_passwords | Users | GET /users/{id}/app-passwords |  | Retrieves the app passwords of a user
list_user_passkeys | Users | GET /users/{id}/passkeys |  | Retrieves the passkeys of a user
list_user_public_keys | Users | GET /users/{id}/pubkeys |  | Retrieves the SSH public keys of a user
list_user_sso_providers | SrvConfig | GET /sso/providers/user |  | Retrieves the user SSO providers of a virtual site
list_users | Users | GET /users ?offset, limit, order |  | Retrieves all users of a virtual site
list_vfs | VFS | GET /vfs ?offset, limit, order |  | Retrieves all virtual file systems of a virtual site
replace_ldap_config | LDAP | PUT /ldapconfig/{id} | D, M | Replace an LDAP configuration
replace_script | Scripts | PUT /script/{id} | D, M | Replace a script
replace_site_config | SrvConfig | PUT /srvconfig | D, M | Replace the configuration of the virtual site
replace_user | Users | PUT /users/{id} | D, M | Replace a user
replace_user_sso_provider | SrvConfig | PUT /sso/providers/user/{providerID} | D, M | Replace a user SSO provider
replace_vfs | VFS | PUT /vfs/{id} | D, M | Replace a virtual file system
report_app_passwords | Reports | GET /reports/app-passwords ?offset, limit, order |  | Report the app passwords of all users of a virtual site
report_shares | Reports | GET /reports/shares ?offset, limit, order |  | Report the shares of a virtual site with their owners and expiry
report_user_stats | Reports | GET /reports/users/stats ?offset, limit, order |  | Report the transfer statistics of all users of a virtual site
report_user_vfs | Reports | GET /reports/users/vfs ?offset, limit, order |  | Report the virtual file systems that each user can reach
report_vfs_users | Reports | GET /reports/vfs/users ?offset, limit, order |  | Report the users who can reach each virtual file system
revoke_user_app_password | Users | DELETE /users/{id}/app-passwords/{appPasswordID} |  | Revoke an app password of a user
revoke_user_passkey | Users | DELETE /users/{id}/passkeys/{passkeyID} |  | Revoke a passkey of a user
store_secret | Secrets | POST /secrets | D, I | Store a secret under a name
terminate_all_sessions | Dashboard | DELETE /sessions | S | Terminate every client session of the virtual site
terminate_session | Dashboard | DELETE /sessions/{id} | S | Terminate a client session by ID
test_ldap_settings | LDAP | POST /tests/ldap | one step | Test draft LDAP settings
test_user_sso_provider | SrvConfig | POST /sso/providers/user/{providerID}/test | one step, no body | Test a user SSO provider
update_ldap_config | LDAP | PATCH /ldapconfig/{id} | D, M | Change fields of an LDAP configuration
update_script | Scripts | PATCH /script/{id} | D, M | Update a script
update_site_config | SrvConfig | PATCH /srvconfig | D, M | Update the configuration of the virtual site
update_user | Users | PATCH /users/{id} | D, M | Update a user
update_user_sso_provider | SrvConfig | PATCH /sso/providers/user/{providerID} | D, M | Change fields of a user SSO provider
update_vfs | VFS | PATCH /vfs/{id} | D, M | Update a virtual file system
"""

_SA = """
acknowledge_update_outcome |  | POST /update/acknowledge | optional body | Acknowledge the outcome of the last update
add_cluster_node |  | POST /ha/nodes | S | Add a node to the cluster
add_node_certificate |  | POST /nodecerts | D, I | Add a certificate to the store of the node
apply_cluster_update |  | POST /update/cluster/apply | S | Start a rolling update of the cluster
apply_update |  | POST /update/apply | S | Start the update of this node
cancel_cluster_update |  | POST /update/cluster/cancel | S, optional body | Cancel the rolling update of the cluster
cancel_update |  | POST /update/cancel | S, optional body | Cancel the pending update of this node
check_for_update |  | POST /update/check | one step, optional body | Check for updates
cleanup_legacy_cluster |  | POST /ha/cleanup-legacy | S, no body | Remove the remains of a legacy cluster setup
complete_node_csr |  | POST /nodecsr/{id} |  | Import the signed certificate of a node certificate signing request
create_node_csr |  | POST /nodecsr |  | Create a certificate signing request for the node
create_vsite |  | POST /vsites | D, I | Create a virtual site
delete_node_certificate |  | DELETE /nodecerts/{id} |  | Delete a node certificate by ID
delete_node_csr |  | DELETE /nodecsr/{id} |  | Delete a node certificate signing request by ID
delete_vsite |  | DELETE /vsites/{id} | D, M | Delete a virtual site by ID
delete_vsite_node_bindings |  | DELETE /vsites/{id}/bindings/{nodeid} |  | Remove the bindings of a virtual site on one node
drain_cluster_node |  | POST /ha/nodes/{id}/drain | S | Drain a cluster node so that it takes no new sessions
drain_vsite_on_node |  | GET /vsites/{id}/n/{nodeid}/drain | S | Drain a virtual site on one node
generate_node_self_signed_certificate |  | POST /nodecerts/generator |  | Generate a self-signed certificate for the node
get_acme_overview |  | GET /acme/overview |  | Retrieve the automatic certificate state of every virtual site
get_acme_ports |  | GET /acme/ports |  | Retrieve the ports on which ACME challenges are answered
get_cluster_node |  | GET /ha/nodes/{id} |  | Retrieve a cluster node by ID
get_cluster_node_identity |  | GET /ha/nodes/{id}/identity |  | Retrieve the identity key of a cluster node
get_cluster_status |  | GET /ha/status |  | Retrieve the state of the cluster
get_cluster_vsite_status |  | GET /ha/vsites/status |  | Retrieve the state of every virtual site on every cluster node
get_global_config |  | GET /globalconfig |  | Retrieve the global configuration
get_node |  | GET /node |  | Retrieve the settings of this node
get_node_certificate |  | GET /nodecerts/{id} |  | Retrieve a node certificate by ID
get_node_csr |  | GET /nodecsr/{id} |  | Retrieve a node certificate signing request by ID
get_update_status |  | GET /update/status |  | Retrieve the update state of the server
get_vsite |  | GET /vsites/{id} |  | Retrieve a virtual site by ID
get_vsite_bindings |  | GET /vsites/{id}/bindings |  | Retrieve the node bindings of a virtual site
get_vsite_system_properties |  | GET /vsites/{id}/systemprops |  | Retrieve the system properties of a virtual site
heal_cluster |  | POST /ha/heal | S, no body | Heal the cluster after a split
leave_cluster |  | DELETE /ha/nodes/self | S | Remove this node from the cluster
list_available_bindings |  | GET /bindinghelper |  | Retrieves the addresses and ports free for bindings
list_cluster_nodes |  | GET /ha/nodes |  | Retrieves all cluster nodes
list_node_certificates |  | GET /nodecerts |  | Retrieves all certificates of the store of the node
list_node_csrs |  | GET /nodecsr |  | Retrieves all certificate signing requests of the node
list_vsite_webhooks |  | GET /vsites/{id}/webhooks |  | Retrieves the webhooks of a virtual site
list_vsites |  | GET /vsites ?offset, limit, order |  | Retrieves all virtual sites
remove_cluster_node |  | DELETE /ha/nodes/{id} | S | Remove a node from the cluster
repair_cluster |  | POST /ha/repair | S | Repair the replicated configuration of the cluster
replace_global_config |  | PUT /globalconfig | D, M | Replace the global configuration
replace_node |  | PUT /node |  | Replace the settings of this node
replace_vsite |  | PUT /vsites/{id} | D, M | Replace a virtual site
set_vsite_node_bindings |  | PUT /vsites/{id}/bindings/{nodeid} |  | Set the bindings of a virtual site on one node
start_vsite |  | GET /vsites/{id}/start | S | Start a virtual site on every node
start_vsite_on_node |  | GET /vsites/{id}/n/{nodeid}/start | S | Start a virtual site on one node
stop_vsite |  | GET /vsites/{id}/stop | S | Stop a virtual site on every node
stop_vsite_on_node |  | GET /vsites/{id}/n/{nodeid}/stop | S | Stop a virtual site on one node
trust_cluster_node_key |  | POST /ha/nodes/{id}/trust | S | Trust the identity key of a cluster node
undrain_cluster_node |  | DELETE /ha/nodes/{id}/drain | S, body | End the drain of a cluster node
undrain_vsite_on_node |  | GET /vsites/{id}/n/{nodeid}/undrain | S | End the drain of a virtual site on one node
update_global_config |  | PATCH /globalconfig | D, M | Update the global configuration
update_node |  | PATCH /node |  | Change fields of the settings of this node
update_vsite |  | PATCH /vsites/{id} | D, M | Update a virtual site
"""

# First sentences that steer the agent instead of repeating the operation's summary.
# Keys: (plane, name); plane None means both planes.
OWN_SENTENCES: dict[tuple[str | None, str], str] = {
    ("adm", "apply_site_config_mode"): "Apply a predefined security stance to the whole site configuration in one step.",
    (None, "check_acme_readiness"): "Run the readiness check on a draft of the automatic certificate settings without saving it.",
    ("adm", "complete_csr"): "Import the signed certificate of a pending CSR, which turns it into a usable certificate.",
    ("sa", "complete_node_csr"): "Import the signed certificate of a pending node CSR, which turns it into a usable certificate.",
    ("adm", "get_dashboard_stats"): "Time series statistics of the site's activity.",
    (None, "get_event_catalog"): "The registry of log event IDs, blocks, levels and fields.",
    (None, "get_server_info"): "Version, update state and automation policy of the server.",
    ("adm", "get_token_scope"): "The plane, site, owner and effective scopes of the token this adapter runs with.",
    ("sa", "get_token_scope"): "The plane, owner and effective scopes of the token this adapter runs with.",
    ("adm", "list_secret_names"): "The names of the stored secrets, never their values.",
    ("adm", "replace_script"): "Replace a script whole; prefer update_script for a partial change.",
    ("adm", "replace_site_config"): "Replace the whole configuration of the virtual site; prefer update_site_config for a partial change.",
    ("adm", "replace_user"): "Replace a user account whole; prefer update_user for a partial change.",
    ("adm", "replace_vfs"): "Replace a virtual file system whole; prefer update_vfs for a partial change.",
    ("sa", "replace_global_config"): "Replace the whole global configuration; prefer update_global_config for a partial change.",
    ("sa", "replace_vsite"): "Replace a virtual site whole; prefer update_vsite for a partial change.",
    ("adm", "test_ldap_settings"): "Try a bind with the given LDAP settings without saving them.",
    (None, "test_smtp_settings"): "Send a test email through the given SMTP settings without saving them.",
    ("adm", "test_user_sso_provider"): "Check that a user SSO provider's discovery document and keys can be fetched.",
    (None, "test_webhook"): "Send one signed test delivery to a webhook's receiver and report the outcome.",
    ("adm", "update_script"): "Change the given fields of a script.",
    ("adm", "update_site_config"): "Change the given fields of the virtual site configuration.",
    ("adm", "update_user"): "Change the given fields of a user account.",
    ("adm", "update_vfs"): "Change the given fields of a virtual file system.",
    ("sa", "check_for_update"): "Read and verify the signed release channel now and record what it offers.",
    ("sa", "update_global_config"): "Change the given fields of the global configuration.",
    ("sa", "update_vsite"): "Change the given fields of a virtual site.",
}

# The object that the confirmation flow reads for its entity tag, where it is not the
# row's own path (after the plane prefix). Every other PUT, PATCH and DELETE row reads
# its own path.
GET_PATH_EXCEPTIONS: dict[tuple[str, str], str] = {
    ("adm", "acknowledge_all_notifications"): "/notifications",
    ("sa", "acknowledge_all_notifications"): "/notifications",
    ("adm", "acknowledge_notification"): "/notifications/{id}",
    ("sa", "acknowledge_notification"): "/notifications/{id}",
    ("adm", "apply_site_config_mode"): "/srvconfig",
    ("adm", "delete_secret"): "/secrets",
    ("adm", "delete_share"): "/shares",
    ("adm", "revoke_user_app_password"): "/users/{id}/app-passwords",
    ("adm", "revoke_user_passkey"): "/users/{id}/passkeys",
    ("adm", "terminate_session"): "/sessions",
    ("sa", "delete_vsite_node_bindings"): "/vsites/{id}/bindings",
    ("sa", "set_vsite_node_bindings"): "/vsites/{id}/bindings",
    ("sa", "leave_cluster"): "/ha/nodes",
    ("sa", "undrain_cluster_node"): "/ha/nodes/{id}",
}

_MARKS = {"S", "D", "M", "I", "one step", "no body", "body", "optional body"}
_PLACEHOLDER = re.compile(r"\{([^{}]+)\}")
_SERVICE_VERBS = ("start_", "stop_", "drain_", "undrain_", "apply_", "cancel_", "renew_",
                  "terminate_", "heal_", "repair_", "trust_", "leave_", "remove_", "cleanup_")


# Rows whose body presence departs from the method's default.
_BODY_EXCEPTIONS = {
    ("adm", "acknowledge_all_notifications"), ("sa", "acknowledge_all_notifications"),
    ("adm", "acknowledge_notification"), ("sa", "acknowledge_notification"),
    ("adm", "test_acme"), ("sa", "test_acme"), ("adm", "test_webhook"), ("sa", "test_webhook"),
    ("adm", "apply_site_config_mode"), ("adm", "test_user_sso_provider"),
    ("sa", "cleanup_legacy_cluster"), ("sa", "heal_cluster"), ("sa", "undrain_cluster_node"),
}


def operation_id(plane: str, name: str) -> str:
    """adm + list_users -> admListUsers: the plane keeps the ids of shared names apart."""
    return plane + "".join(w[:1].upper() + w[1:] for w in name.split("_"))


def _kind(method: str, marks: set[str]) -> str:
    if "S" in marks:
        return "service"
    return {"GET": "read", "DELETE": "destructive"}.get(method, "write")


def _parse(table: str, planes: tuple[str, ...]) -> list[Row]:
    rows = []
    for line in table.strip().splitlines():
        # At most four splits, so that a summary's "||" stays in the last cell.
        cells = [c.strip() for c in line.split(" | ", 4)]
        if len(cells) != 5:
            raise ValueError(f"malformed catalog line: {line!r}")
        name, area, request, marks_text, summary_text = cells
        marks = {m.strip() for m in marks_text.split(",") if m.strip()}
        if not marks <= _MARKS:
            raise ValueError(f"{name}: unknown marks {sorted(marks - _MARKS)}")
        method, _, rest = request.partition(" ")
        tail, _, query = rest.partition(" ?")
        query_params = tuple(q.strip() for q in query.split(",") if q.strip())
        summaries = [s.strip() for s in summary_text.split("||")]
        for i, plane in enumerate(planes):
            path = "/" + plane + tail.strip()
            kind = _kind(method, marks)
            body_rows = method in ("POST", "PUT", "PATCH")
            has_body = (body_rows and "no body" not in marks) or "body" in marks
            get_path = ""
            if method in ("PUT", "PATCH", "DELETE"):
                get_path = "/" + plane + GET_PATH_EXCEPTIONS.get((plane, name), tail.strip())
            own = OWN_SENTENCES.get((plane, name)) or OWN_SENTENCES.get((None, name), "")
            rows.append(Row(
                plane=plane, name=name, perm=area if plane == "adm" else "", kind=kind,
                method=method, path=path,
                path_params=tuple(_PLACEHOLDER.findall(path)), query_params=query_params,
                has_body=has_body, body_optional="optional body" in marks,
                dry_run="D" in marks, if_match="M" in marks, idempotency="I" in marks,
                confirm=kind != "read" and "one step" not in marks,
                get_path=get_path, operation_id=operation_id(plane, name),
                summary=summaries[i] if len(summaries) > 1 else summaries[0],
                own_sentence=own))
    return rows


def _build() -> list[Row]:
    rows = _parse(_BOTH, PLANES) + _parse(_ADM, ("adm",)) + _parse(_SA, ("sa",))
    rows.sort(key=lambda r: (PLANES.index(r.plane), r.name.encode()))
    return rows


ROWS: list[Row] = _build()


def for_plane(plane: str) -> list[Row]:
    return [r for r in ROWS if r.plane == plane]


def by_key() -> dict[tuple[str, str], Row]:
    return {(r.plane, r.name): r for r in ROWS}


def _figure(what: str, got: int, want: int) -> None:
    assert got == want, f"{what}: {got}, want {want}"


def check(rows: list[Row] = ROWS) -> None:
    """Asserts every relation between the columns; raises AssertionError naming the row."""
    def count(pred):
        return sum(1 for r in rows if pred(r))

    _figure("rows", len(rows), 205)
    _figure("adm rows", count(lambda r: r.plane == "adm"), 114)
    _figure("sa rows", count(lambda r: r.plane == "sa"), 91)
    names = {r.name for r in rows}
    assert len(names) == 171, len(names)
    both = {r.name for r in rows if r.plane == "adm"} & {r.name for r in rows if r.plane == "sa"}
    assert len(both) == 34, len(both)
    keys = [(r.plane, r.name) for r in rows]
    assert len(set(keys)) == len(keys), "a name repeats within a plane"
    routes = [(r.plane, r.route) for r in rows]
    assert len(set(routes)) == len(routes), "two rows share a route"
    assert keys == sorted(keys, key=lambda k: (PLANES.index(k[0]), k[1].encode())), "order"

    for r in rows:
        where = f"{r.plane} {r.name}"
        assert re.fullmatch(r"[a-z]+(_[a-z]+)*", r.name), where
        assert r.kind in KINDS and r.plane in PLANES, where
        # 1. schema file name
        assert r.schema == f"{r.plane}_{r.name}.json", where
        # 2. path prefix and placeholders
        assert r.path.startswith("/" + r.plane + "/"), where
        assert list(r.path_params) == _PLACEHOLDER.findall(r.path), where
        # 3. kind and method
        if r.kind != "service":
            want = {"GET": "read", "DELETE": "destructive"}.get(r.method, "write")
            assert r.kind == want, where
        assert r.method in ("GET", "POST", "PUT", "PATCH", "DELETE"), where
        # 4. naming
        n = r.name
        if n.startswith(("get_", "list_", "report_", "suggest_")):
            assert r.kind == "read", where
        if n.startswith(("create_", "add_", "clone_", "store_", "generate_", "complete_",
                         "test_", "check_")) and n != "add_cluster_node":
            assert r.method == "POST" and r.kind == "write", where
        if (r.plane, n) == ("sa", "acknowledge_update_outcome"):
            assert r.method == "POST" and r.kind == "write", where
        if n.startswith(("replace_", "set_")):
            assert r.method == "PUT" and r.kind == "write", where
        if (n.startswith("update_") or (n.startswith("acknowledge_") and "notification" in n)
                or (r.plane, n) == ("adm", "apply_site_config_mode")):
            assert r.method == "PATCH" and r.kind == "write", where
        if n.startswith(("delete_", "revoke_", "clear_")):
            assert r.method == "DELETE" and r.kind == "destructive", where
        if r.kind == "service":
            assert n.startswith(_SERVICE_VERBS) or n == "add_cluster_node", where
        # 5. bodies
        default_body = r.method in ("POST", "PUT", "PATCH")
        assert (r.has_body != default_body) == ((r.plane, n) in _BODY_EXCEPTIONS), where
        if r.body_optional:
            assert r.has_body, where
        # 6. confirmation
        if r.kind == "read":
            assert not r.confirm, where
        # 7.-9. marks
        if r.dry_run:
            assert r.confirm and r.kind != "service", where
        if r.if_match:
            assert r.dry_run and r.get_path, where
        if r.idempotency:
            assert r.confirm and r.method == "POST" and r.has_body, where
        # 10. GetPath
        if r.method in ("PUT", "PATCH", "DELETE"):
            assert r.get_path.startswith("/" + r.plane + "/"), where
            assert (r.get_path != r.path) == ((r.plane, n) in GET_PATH_EXCEPTIONS), where
        else:
            assert r.get_path == "", where
        # 11. permission areas
        if r.plane == "sa":
            assert r.perm == "", where
        else:
            assert r.perm == "" or r.perm in PERMISSION_AREAS, where
        # descriptions: sentences end with a full stop, summaries do not
        assert r.summary and not r.summary.endswith("."), where
        assert r.first_sentence.endswith("."), where

    service = [r for r in rows if r.kind == "service"]
    _figure("service rows", len(service), 23)
    _figure("service POST rows", [r.method for r in service].count("POST"), 12)
    _figure("service GET rows", [r.method for r in service].count("GET"), 6)
    _figure("service DELETE rows", [r.method for r in service].count("DELETE"), 5)
    _figure("one-step rows", count(lambda r: r.kind != "read" and not r.confirm), 15)
    _figure("dry-run rows", count(lambda r: r.dry_run), 43)
    _figure("If-Match rows", count(lambda r: r.if_match), 31)
    _figure("Idempotency-Key rows", count(lambda r: r.idempotency), 12)
    _figure("optional bodies", count(lambda r: r.body_optional), 6)
    assert {(r.plane, r.name) for r in rows if r.body_optional} == {
        ("adm", "renew_acme_certificates"), ("sa", "acknowledge_update_outcome"),
        ("sa", "cancel_cluster_update"), ("sa", "cancel_update"), ("sa", "check_for_update"),
        ("sa", "renew_acme_certificates")}
    keyed = {(r.plane, r.name): r for r in rows}
    exceptions_with_m = {k for k in GET_PATH_EXCEPTIONS if keyed[k].if_match}
    assert exceptions_with_m == {("adm", "apply_site_config_mode")}, exceptions_with_m
    perms = {}
    for r in rows:
        if r.plane == "adm":
            perms[r.perm] = perms.get(r.perm, 0) + 1
    assert perms == {"CertsAndKeys": 22, "Users": 16, "SrvConfig": 12, "Shield": 11, "VFS": 8,
                     "LDAP": 7, "Webhooks": 7, "Dashboard": 7, "Scripts": 6, "Reports": 5,
                     "Secrets": 3, "Quorvel": 1, "": 9}, perms
    _figure("paged rows", count(lambda r: "limit" in r.query_params), 16)
    _figure("rows with their own first sentence", count(lambda r: r.own_sentence), 32)
    _figure("rows opening with the summary", count(lambda r: not r.own_sentence), 173)
    assert set(OWN_SENTENCES) <= {(p, n) for p in (None, "adm", "sa") for n in names}
    ex = keyed[("adm", "delete_user")].description()
    assert ex == ("Destructive. Delete a user by ID. " + TWO_STEP_DRY_RUN), ex
    ids = [r.operation_id for r in rows]
    assert len(set(ids)) == len(ids), "operationId repeats"


def to_json(rows: list[Row] = ROWS) -> str:
    """The rows as a JSON list of objects with the Row fields, in catalog order. The summary
    and operationId stay in for cross-checks; the C++ generator takes both from the pinned
    document."""
    return json.dumps([asdict(r) for r in rows], indent=1, ensure_ascii=False) + "\n"


if __name__ == "__main__":
    check()
    if sys.argv[1:] == ["--json"]:
        sys.stdout.write(to_json())
        sys.exit(0)
    adm, sa = for_plane("adm"), for_plane("sa")
    print(f"catalog rows: {len(ROWS)} ({len(adm)} adm, {len(sa)} sa), all relations hold")
