"""Notes that say what an operation does beyond its summary, by catalog name (both planes)
or by the operationId of an operation outside the catalog. They open the operation's
description."""

# Notes that say what the route does beyond its summary, by catalog name or operationId.
NOTES = {
    "get_token_scope": "Answers what the calling token is and may do right now. Programs "
                       "should read it at start and again after any 403, since the effective "
                       "scope follows the owner's rights and the token policy.",
    "get_server_info": "Cheap enough to poll; answers for any valid credential of the plane.",
    "get_event_catalog": "The Admin API answers only the blocks of scope site.",
    "list_notifications": "Newest first; from and to bound the time of raising.",
    "acknowledge_all_notifications": "Acknowledges every notification visible to the caller; "
                                     "acknowledging twice is harmless.",
    "acknowledge_notification": "Acknowledging twice is harmless.",
    "add_shield_ban": "A ban without expiresAt and without permanent lasts the configured ban "
                      "duration. The caller's own address cannot be banned.",
    "clear_shield_bans": "Permanent bans stay unless includePermanent is true.",
    "check_acme_readiness": "Runs every readiness check (directory, account, DNS, challenge "
                            "ports, CAA records) on the given draft; nothing is saved.",
    "renew_acme_certificates": "Renewal runs in the background; follow it in the ACME status. "
                               "Without a body every certificate that is due is renewed.",
    "test_acme": "Uses the authority's staging directory where it has one, so no rate limit "
                 "of the production directory is spent.",
    "test_smtp_settings": "The settings in the body are used for this one email and not saved.",
    "test_webhook": "The delivery carries a test event and is not retried.",
    "create_webhook": "The signing secret is generated when the body leaves it empty and is "
                      "never shown again; rotate it in the console to see a new one.",
    "get_webhook_deliveries": "The last 100 deliveries, newest first.",
    "suggest_cors_config": "Reads the site's own addresses and the origins refused in the last "
                           "seven days; changes nothing.",
    "suggest_security_config": "Compares the configuration with the vendor's hardening guide; "
                               "changes nothing. The patch member can be sent to the update "
                               "route of the configuration.",
    "apply_site_config_mode": "Rewrites protocols, ciphers, password and session policies in "
                              "one change. Settings that the mode does not govern stay as they are.",
    "clone_user": "Credentials are not copied unless asked; the new user signs in with the "
                  "password given in the body.",
    "complete_csr": "The body holds the signed certificate in PEM, with any intermediates; the "
                    "request's key becomes its private key.",
    "create_user": "A user of an LDAP or SSO source is created by its first sign-in, not here.",
    "delete_user": "The user's home folder and files stay in their virtual file system.",
    "delete_vfs": "Refused while users mount it; the stored files are not deleted.",
    "delete_secret": "Refused while a script or a virtual file system reads the secret.",
    "get_dashboard_stats": "Samples cover the last 24 hours unless only_last is set.",
    "get_ssh_host_public_key": "The form to hand to clients for their known_hosts files.",
    "list_secret_names": "Values never leave the server through the API.",
    "list_sessions": "Sessions of every protocol on every node serving the site.",
    "replace_user": "Fields left out are reset to their defaults; use the update route to "
                    "change some fields only.",
    "replace_site_config": "Fields left out are reset to their defaults; use the update route "
                           "to change some fields only.",
    "store_secret": "Storing an existing name replaces its value; the value is never answered.",
    "terminate_all_sessions": "Clients are disconnected at once; running transfers fail.",
    "terminate_session": "The client is disconnected at once; a running transfer fails.",
    "test_ldap_settings": "Binds with bindDN, searches for testUser and, when a password is "
                          "given, binds as that user; nothing is saved.",
    "test_user_sso_provider": "Fetches the discovery document or metadata and the signing keys "
                              "of the stored provider.",
    "update_user": "Only the fields in the body change; required fields of the user object "
                   "may be left out.",
    "acknowledge_update_outcome": "Clears the outcome shown in the update status and in the "
                                  "server information.",
    "add_cluster_node": "The new node must run the same version and show the join token. "
                        "When expectedFingerprint is left out the node joins untrusted and "
                        "must be trusted before it takes sessions.",
    "apply_cluster_update": "Drains, updates and restarts one node after the other; sites keep "
                            "running on the other nodes.",
    "apply_update": "The node restarts during the update; its client sessions end.",
    "check_for_update": "Reads and verifies the signed release channel and records what it "
                        "offers in the update status.",
    "cleanup_legacy_cluster": "Removes configuration left behind by the cluster setup of "
                              "releases before 8.0.",
    "delete_vsite": "Refused while the site runs; its data directories are kept.",
    "drain_cluster_node": "The node takes no new sessions; running sessions may end on their "
                          "own until the timeout.",
    "drain_vsite_on_node": "The site takes no new sessions on that node.",
    "heal_cluster": "Makes the side with the newest configuration generation win and brings "
                    "the other nodes in line.",
    "leave_cluster": "This node becomes a standalone server with a copy of the configuration.",
    "remove_cluster_node": "Use it for a node that is gone for good; a node that can still be "
                           "reached should leave on its own.",
    "repair_cluster": "Copies the replicated configuration from the source node to every other "
                      "node.",
    "start_vsite": "Starts the site on every node that has bindings for it.",
    "stop_vsite": "Stops the site on every node; its client sessions end.",
    "trust_cluster_node_key": "Compare the fingerprint with the one the node shows on its own "
                              "console before trusting it.",
    "undrain_cluster_node": "The body may say why, for the log.",
    "get_acme_config": "The HMAC key of an external account binding and DNS credentials come "
                       "back with status stored, never with their values.",
    "replace_acme_config": "Changing the directory or the email registers a new ACME account at "
                           "the next renewal.",
    "get_acme_status": "Shows the account, every certificate handled with its expiry, and the "
                       "last error of each.",
    "get_shield_strikes": "Addresses with strikes inside the current window, most strikes first.",
    "get_shield_status": "Counts of bans and strikes and the addresses with the most strikes.",
    "list_shield_bans": "sort and order arrange the page; filter matches address and reason.",
    "update_shield_ban": "Change the end, the reason or the note of a ban; the address cannot change.",
    "delete_shield_ban": "The address may connect again at once; its strikes start from zero.",
    "replace_shield_config": "Bans already made keep their end; new settings apply to the next strike.",
    "list_webhooks": "Secrets come back with status stored, never with their values.",
    "delete_webhook": "Pending retries of the webhook are dropped.",
    "add_certificate": "PEM text or a PKCS #12 file; the private key is stored encrypted and never answered.",
    "delete_certificate": "Refused while a protocol, the console or an SSO provider uses the certificate.",
    "create_csr": "The key is generated on the server and never leaves it; hand the answered PEM "
                  "to the certificate authority.",
    "generate_self_signed_certificate": "Useful for tests and internal services; clients will not "
                                        "trust it without importing it.",
    "add_ssh_host_key": "The private key is stored encrypted and never answered.",
    "generate_ssh_host_key": "The new key is not offered until it is added to the SFTP service's "
                             "host keys in the site configuration.",
    "delete_ssh_host_key": "Clients that pinned the key will refuse the server afterwards.",
    "add_user_public_key": "The key is checked for format and strength; its fingerprint must be "
                           "new for the user.",
    "get_user_stats": "Counters since the statistics were last reset, with the last sign-ins.",
    "list_user_app_passwords": "The passwords themselves are shown only once, to the user who makes them.",
    "revoke_user_app_password": "Applications that use it fail to sign in from then on.",
    "revoke_user_passkey": "The user can no longer sign in with that authenticator.",
    "create_vfs": "The storage is not contacted; test it afterwards.",
    "replace_vfs": "The storage kind cannot change.",
    "create_script": "The source is compiled on save, so syntax errors are refused at once.",
    "delete_script": "Refused while the script runs; its run history is removed too.",
    "create_ldap_config": "Users are not synchronised until the first scheduled run or sign-in.",
    "delete_ldap_config": "Refused while users sign in through it.",
    "create_user_sso_provider": "For OpenID Connect the discovery document is not fetched on save; "
                                "test the provider afterwards.",
    "get_site_config": "Secrets in the configuration come back with status stored, never with "
                       "their values.",
    "update_site_config": "Only the fields in the body change; nested objects are merged field "
                          "by field.",
    "get_global_stats": "Totals of the site now, and the activity since midnight in the site's "
                        "time zone.",
    "get_system_properties": "Facts about the node answering; other nodes of a cluster may differ.",
    "list_shares": "Shares of every user of the site, newest first by default.",
    "delete_share": "The link stops working at once; the shared files stay.",
    "report_user_vfs": "One row per user with every virtual file system they reach, through "
                       "their home, a mount or a group mapping.",
    "get_quorvel_status": "Shows whether the service answers, its queue and the last blocked files.",
    "list_vsites": "Every virtual site with its state on the node answering.",
    "create_vsite": "The site is created stopped; start it when its users and storage are ready.",
    "replace_vsite": "Changing bindings restarts the site's listeners on every node.",
    "get_vsite_bindings": "The site's own listeners and those of nodes that have their own.",
    "set_vsite_node_bindings": "Replaces the site's listeners on that node only.",
    "delete_vsite_node_bindings": "The node falls back to the site's own listeners.",
    "list_available_bindings": "Addresses of every node and the ports still free on them.",
    "get_cluster_status": "Quorum, leader, configuration generation and the health of every node.",
    "get_cluster_node_identity": "Compare the fingerprint with the one the node shows before "
                                 "trusting it.",
    "get_update_status": "What runs, what the channel offers, the progress of an update and an "
                         "outcome that waits to be acknowledged.",
    "cancel_update": "Possible until the new version is being installed.",
    "get_global_config": "Secrets in the configuration come back with status stored, never with "
                         "their values.",
    "update_global_config": "Only the fields in the body change; nested objects are merged field "
                            "by field.",
    "replace_node": "Settings of the node answering; in a cluster the leader's copy wins.",
    "add_node_certificate": "For the console and the cluster network of this node.",
    "getOpenAPISpec": "Public while the global setting automationTokens.serveOpenApi is on; "
                      "while it is off the route answers 404 with webrest.openapi.disabled.",
    "admStreamEvents": "Server-sent events; each data line is an EventStreamMessage. Send "
                       "Last-Event-ID to resume after a disconnect.",
    "saStreamEvents": "Server-sent events; each data line is an EventStreamMessage. Send "
                      "Last-Event-ID to resume after a disconnect.",
    "admCreateAutomationToken": "The token's secret is answered once and never again.",
    "saCreateAutomationToken": "The token's secret is answered once and never again.",
    "completeSSOSignIn": "The identity provider posts its answer here; the browser is then "
                         "sent on to the console.",
}
