"""Schemas of webhooks, the shield, automatic certificates (ACME), certificates, signing
requests, SSH host keys and stored secrets. Both planes use them: the SuperAdmin API for the
server and its console, the Admin API for one virtual site."""
from dsl import (array, boolean, created_at, datetime, define, enum, id_field, int64, integer,
                 mapping, modified_at, obj, ref, ro, string, strings)

# --- webhooks ----------------------------------------------------------------------------

define("WebhookRetryPolicy", obj("How failed deliveries are retried", {
    "maxAttempts": integer("Attempts per event, the first included", minimum=1, maximum=20, default=8),
    "initialDelaySeconds": integer("Wait before the second attempt", minimum=1, maximum=3600, default=10),
    "maxDelaySeconds": integer("Longest wait between attempts", minimum=1, maximum=86400, default=3600),
    "backoff": enum("How waits grow", ["fixed", "exponential"], default="exponential"),
}))

define("WebhookDeliverySummary", obj("The last delivery of a webhook", {
    "at": datetime("When it was attempted"),
    "status": enum("Outcome", ["delivered", "failed", "pending", "abandoned"]),
    "statusCode": integer("HTTP status the receiver answered", nullable=True),
}))

define("Webhook", obj(
    "A receiver of log events. Each delivery is a POST of the event as JSON, signed with "
    "HMAC-SHA-256 under the webhook's secret in the header X-Brimvale-Signature.",
    {
        "id": id_field("webhook", "wh-3b7c"),
        "name": string("Name, unique among the webhooks of its plane", maxLength=128),
        "enabled": boolean("Events are delivered", default=True),
        "url": string("Receiver URL; must use https", format="uri",
                      example="https://hooks.example.com/brimvale"),
        "secret": ref("Secret", "Signing secret; generated when left empty on create"),
        "events": array(integer("Event ID from the event catalog", minimum=1000),
                        "Events delivered", minItems=1, example=[2401, 2403, 3101]),
        "filter": ref("EventFilter", "Further condition on the events"),
        "format": enum("Body format", ["brimvale", "cloudevents"], default="brimvale"),
        "headers": mapping({"type": "string", "maxLength": 1024}, "Extra request headers, at most 16",
                           x_brimvale_max_entries=16),
        "timeoutSeconds": integer("Time limit of one delivery", minimum=1, maximum=60, default=10),
        "retry": ref("WebhookRetryPolicy"),
        "tls": ref("TLSSettings"),
        "vsite": ro(string("Virtual site whose events are delivered; empty for server webhooks")),
        "health": ro(enum("Recent delivery success", ["healthy", "failing", "disabled", "unknown"])),
        "lastDelivery": ro(ref("WebhookDeliverySummary")),
        "stats": ro(ref("WebhookStats")),
        "createdAt": created_at(),
        "modifiedAt": modified_at(),
    }, required=["name", "url", "events"], x_brimvale_object="webhook"))

define("WebhookDelivery", obj("One delivery attempt of an event to a webhook", {
    "id": ro(string("ID of the delivery")),
    "webhookId": string("ID of the webhook"),
    "eventId": integer("ID of the event delivered"),
    "eventName": string("Name of the event"),
    "attempt": integer("Attempt number, from 1", minimum=1),
    "status": enum("Outcome", ["delivered", "failed", "pending", "abandoned"]),
    "statusCode": integer("HTTP status the receiver answered", nullable=True),
    "durationMs": integer("Time until the answer", minimum=0),
    "requestedAt": datetime("When the attempt was made"),
    "nextAttemptAt": datetime("When the next attempt is due", nullable=True),
    "error": string("Why the attempt failed", nullable=True),
    "responseSnippet": string("First 1 KiB of the receiver's answer"),
}))

define("WebhookPayload", obj("The body of a delivery in the brimvale format", {
    "deliveryId": string("ID of the delivery; repeated attempts keep it"),
    "webhookId": string("ID of the webhook"),
    "attempt": integer("Attempt number, from 1", minimum=1),
    "sentAt": datetime("When this attempt was sent"),
    "event": ref("LogEntry", "The log event"),
    "test": boolean("A test delivery, not a real event", default=False),
}, required=["deliveryId", "webhookId", "event"]))

define("WebhookCloudEvent", obj("The body of a delivery in the CloudEvents 1.0 JSON format", {
    "specversion": enum("CloudEvents version", ["1.0"]),
    "id": string("ID of the delivery"),
    "source": string("URI of the server and virtual site", format="uri-reference",
                     example="brimvale://bv.example.com/vsites/ftp-eu"),
    "type": string("com.brimvale. and the event name", example="com.brimvale.transfer.upload.completed"),
    "time": datetime("When the event happened"),
    "datacontenttype": enum("Media type of data", ["application/json"]),
    "data": ref("LogEntry", "The log event"),
}, required=["specversion", "id", "source", "type"]))

define("WebhookStats", obj("Deliveries of a webhook over the last 24 hours", {
    "delivered": integer("Events delivered", minimum=0),
    "failedAttempts": integer("Attempts that failed", minimum=0),
    "abandoned": integer("Events given up on", minimum=0),
    "pending": integer("Events waiting for a retry", minimum=0),
    "averageDurationMs": integer("Average time until the receiver answered", minimum=0),
}))

define("WebhookTestResult", obj("The outcome of a test delivery", {
    "delivered": boolean("The receiver answered with a 2xx status"),
    "statusCode": integer("HTTP status the receiver answered", nullable=True),
    "durationMs": integer("Time until the answer", minimum=0),
    "signature": string("The X-Brimvale-Signature value that was sent"),
    "responseSnippet": string("First 1 KiB of the answer"),
    "payload": {"description": "The body that was sent, in the webhook's format",
                "oneOf": [ref("WebhookPayload"), ref("WebhookCloudEvent")]},
    "error": ref("ErrorItem", "Why the delivery failed"),
}, required=["delivered"]))

define("WebhookSecret", obj("A new signing secret, shown this once", {
    "secret": string("The secret", format="password"),
    "previousValidUntil": datetime("Deliveries are signed with both secrets until then"),
}))

# --- shield ------------------------------------------------------------------------------

define("ShieldEscalation", obj("Longer bans for addresses that come back", {
    "factor": integer("Each new ban of an address lasts this many times the last", minimum=1, maximum=10, default=2),
    "maxDurationSeconds": integer("Longest temporary ban", minimum=60, default=604800),
    "permanentAfter": integer("Bans after which the next is permanent; 0 never", minimum=0, default=0),
}))

define("ShieldConfig", obj(
    "The shield counts strikes (failed sign-ins, protocol abuse) per address and bans an "
    "address that collects too many within the window.",
    {
        "enabled": boolean("Shield on", default=True),
        "strikesToBan": integer("Strikes within the window that lead to a ban", minimum=1, maximum=1000, default=10),
        "windowSeconds": integer("Window over which strikes are counted", minimum=10, maximum=86400, default=600),
        "banDurationSeconds": integer("Length of a first ban", minimum=60, maximum=31536000, default=3600),
        "escalation": ref("ShieldEscalation"),
        "watch": array(enum("What counts as a strike", ["failedLogin", "unknownUser", "protocolError",
                                                        "scan", "sharePassword"]),
                       "Kinds of strike counted"),
        "allowlist": strings("Addresses never banned", "IP address or CIDR network"),
        "ipv6PrefixLength": integer("IPv6 addresses are counted per prefix of this length",
                                    minimum=48, maximum=128, default=64),
        "notify": boolean("Raise a notification for every ban", default=False),
    }, x_brimvale_object="shield"))

define("ShieldBan", obj("A ban of an address or network", {
    "id": id_field("ban", "ban-0193"),
    "address": string("IP address or CIDR network", example="203.0.113.7"),
    "reason": string("Why it was banned", maxLength=512),
    "source": ro(enum("Who banned it", ["automatic", "manual", "import", "cluster"])),
    "permanent": boolean("The ban never ends", default=False),
    "expiresAt": datetime("When it ends; absent for a permanent ban", nullable=True),
    "strikes": ro(integer("Strikes that led to it")),
    "createdBy": ro(string("Administrator or token that banned it", nullable=True)),
    "createdAt": created_at(),
    "note": string("Notes for administrators", maxLength=2048),
}, required=["address"]))

define("ShieldStrikeEvent", obj("One strike", {
    "at": datetime("When it happened"),
    "kind": enum("What it was for", ["failedLogin", "unknownUser", "protocolError", "scan", "sharePassword"]),
    "protocol": ref("Protocol"),
    "username": string("User name tried", nullable=True),
}))

define("ShieldStrike", obj("Strikes counted for one address", {
    "address": string("IP address or IPv6 prefix"),
    "count": integer("Strikes within the window", minimum=0),
    "firstAt": datetime("First strike within the window"),
    "lastAt": datetime("Last strike"),
    "lastReason": string("What the last strike was for"),
    "protocols": array(ref("Protocol"), "Protocols the strikes came over"),
    "usernames": strings("User names tried", maxItems=20),
    "recent": array(ref("ShieldStrikeEvent"), "The last strikes, newest first", maxItems=20),
}))

define("ShieldStatus", obj("What the shield is doing now", {
    "enabled": boolean("Shield on"),
    "activeBans": integer("Bans in force", minimum=0),
    "permanentBans": integer("Of those, permanent", minimum=0),
    "trackedAddresses": integer("Addresses with strikes in the window", minimum=0),
    "bansLast24h": integer("Bans made in the last 24 hours", minimum=0),
    "refusedLast24h": int64("Connections refused in the last 24 hours", minimum=0),
    "topOffenders": array(ref("ShieldStrike"), "Addresses with the most strikes", maxItems=10),
    "lastBanAt": datetime("When the last ban was made", nullable=True),
}))

define("ShieldAllowlist", obj("Addresses the server-wide shield never bans, on every site", {
    "entries": array(obj(None, {
        "network": string("IP address or CIDR network"),
        "note": string("Why it is allowed"),
    }, required=["network"]), "Allowed networks"),
}))

# --- ACME --------------------------------------------------------------------------------

define("ACMEExternalAccountBinding", obj("Binding of the ACME account to an account at the certificate authority", {
    "keyId": string("Key ID given by the certificate authority"),
    "hmacKey": ref("Secret", "HMAC key given by the certificate authority, base64url"),
}, required=["keyId", "hmacKey"]))

define("ACMEDNSProvider", obj("DNS provider that answers dns-01 challenges", {
    "provider": enum("Provider", ["route53", "cloudflare", "azuredns", "gcloud", "rfc2136"]),
    "credentials": mapping(ref("Secret"), "Credentials by the provider's key names, such as "
                           "apiToken or secretAccessKey"),
    "propagationSeconds": integer("Wait for the record to propagate", minimum=0, maximum=3600, default=60),
    "resolvers": strings("Resolvers used to check propagation", example=["1.1.1.1:53"]),
}, required=["provider"]))

define("ACMEConfig", obj("Automatic certificates from an ACME certificate authority", {
    "enabled": boolean("Obtain and renew certificates automatically", default=False),
    "directoryUrl": string("Directory of the certificate authority", format="uri",
                           default="https://acme-v02.api.letsencrypt.org/directory"),
    "email": string("Account email, for expiry warnings of the authority", format="email"),
    "termsAgreed": boolean("The terms of service of the authority are accepted", default=False),
    "eab": ref("ACMEExternalAccountBinding", "External account binding, for authorities that require it"),
    "domains": strings("DNS names on the certificate; wildcards need dns-01", minItems=1,
                       example=["files.example.com"]),
    "challenge": enum("How domain control is proven", ["http-01", "tls-alpn-01", "dns-01"], default="http-01"),
    "dns": ref("ACMEDNSProvider", "Provider for dns-01"),
    "keyType": enum("Key of the certificate", ["ecdsa-p256", "ecdsa-p384", "rsa-2048", "rsa-4096"],
                    default="ecdsa-p256"),
    "renewBeforeDays": integer("Renew this many days before expiry", minimum=1, maximum=60, default=30),
    "preferredChain": string("Issuer common name of the preferred chain", nullable=True),
}, x_brimvale_object="acme"))

define("ACMEAccount", obj("The account at the certificate authority", {
    "uri": string("Account URL", format="uri"),
    "email": string("Contact email"),
    "status": enum("State at the authority", ["valid", "deactivated", "revoked"]),
    "createdAt": datetime("When it was registered"),
}))

define("ACMECertificateState", obj("One automatic certificate", {
    "domains": strings("DNS names on it"),
    "certificateId": string("ID of the certificate in the store", nullable=True),
    "notAfter": datetime("End of validity", nullable=True),
    "status": enum("State", ["valid", "renewing", "expiring", "failed", "pending"]),
    "lastAttemptAt": datetime("Last issue or renewal attempt", nullable=True),
    "nextAttemptAt": datetime("Next scheduled attempt", nullable=True),
    "lastError": ref("ErrorItem", "Why the last attempt failed"),
}))

define("ACMEStatus", obj("State of the automatic certificates", {
    "state": enum("Summary", ["disabled", "ok", "renewing", "failing"]),
    "account": ref("ACMEAccount"),
    "certificates": array(ref("ACMECertificateState"), "Certificates handled"),
    "lastRunAt": datetime("Last renewal check", nullable=True),
    "nextRunAt": datetime("Next renewal check", nullable=True),
}))

define("ACMEReadinessCheck", obj("One check of the readiness report", {
    "name": enum("Check", ["directory", "account", "dns", "port80", "port443", "caa", "rateLimit"]),
    "ok": boolean("The check passed"),
    "severity": enum("Weight of a failure", ["info", "warning", "blocking"]),
    "domain": string("Domain checked, when the check is per domain", nullable=True),
    "message": string("Details"),
}, required=["name", "ok"]))

define("ACMEReadiness", obj("Whether draft ACME settings would work", {
    "ready": boolean("No blocking check failed"),
    "checks": array(ref("ACMEReadinessCheck"), "Checks in the order run"),
}, required=["ready", "checks"]))

define("ACMERenewRequest", obj("Which certificates to renew", {
    "domains": strings("Renew only the certificates holding these names; absent for all"),
    "force": boolean("Renew even certificates that are not yet due", default=False),
}))

define("ACMEChallengeTest", obj("A test of one challenge", {
    "domain": string("Domain tested"),
    "challenge": enum("Challenge type", ["http-01", "tls-alpn-01", "dns-01"]),
    "ok": boolean("The challenge could be answered"),
    "message": string("Details"),
}))

define("ACMETestResult", obj("The outcome of testing the ACME setup against the authority's staging directory", {
    "ok": boolean("Every step worked"),
    "directoryReachable": boolean("The directory answered"),
    "accountValid": boolean("The account is registered and valid"),
    "challenges": array(ref("ACMEChallengeTest"), "Challenge tests, one per domain"),
    "errors": array(ref("ErrorItem"), "What went wrong"),
}, required=["ok"]))

define("ACMEVSiteState", obj("Automatic certificates of one virtual site", {
    "vsiteId": string("ID of the virtual site"),
    "vsiteName": string("Name of the virtual site"),
    "enabled": boolean("ACME is on for the site"),
    "state": enum("Summary", ["disabled", "ok", "renewing", "failing"]),
    "domains": strings("Names handled"),
    "nextExpiry": datetime("Soonest end of validity", nullable=True),
}))

define("ACMEOverview", obj("Automatic certificates across the server", {
    "console": ref("ACMEStatus", "The management console's own certificates"),
    "vsites": array(ref("ACMEVSiteState"), "Every virtual site"),
}))

define("ACMEPorts", obj("Where ACME challenges are answered", {
    "http01": ref("Binding", "Listener for http-01"),
    "tlsAlpn01": ref("Binding", "Listener for tls-alpn-01"),
    "conflicts": array(obj(None, {
        "port": integer("Port", minimum=1, maximum=65535),
        "usedBy": string("Service or virtual site that holds it"),
        "node": string("Node where it is held"),
    }), "Ports the challenges need that something else holds"),
}))

# --- certificates and signing requests -------------------------------------------------------

define("CertSubject", obj("The subject of a certificate or signing request", {
    "commonName": string("Common name", example="files.example.com", maxLength=64),
    "organization": string("Organization"),
    "organizationalUnit": string("Organizational unit"),
    "locality": string("Locality or city"),
    "state": string("State or province"),
    "country": string("Two-letter country code, upper case", maxLength=2, example="DE"),
    "email": string("Email address", format="email"),
    "sans": strings("Subject alternative names: DNS names and IP addresses",
                    example=["files.example.com", "sftp.example.com"]),
}, required=["commonName"]))

define("KeySpec", obj("A key to generate", {
    "name": string("Name of the new certificate or request in the store"),
    "keyType": enum("Key algorithm", ["rsa", "ecdsa", "ed25519"], default="ecdsa"),
    "keySize": integer("RSA modulus size in bits", minimum=2048, maximum=8192, default=3072),
    "curve": enum("ECDSA curve", ["P-256", "P-384", "P-521"], default="P-256"),
}, required=["name"]))

define("CSRCreateRequest", {
    "description": "A new certificate signing request: its subject and the key generated for it",
    "allOf": [ref("CertSubject"), ref("KeySpec")],
})

define("SelfSignedOptions", obj("Options of a self-signed certificate", {
    "name": string("Name of the new certificate in the store"),
    "keyType": enum("Key algorithm", ["rsa", "ecdsa", "ed25519"], default="ecdsa"),
    "keySize": integer("RSA modulus size in bits", minimum=2048, maximum=8192, default=3072),
    "validityDays": integer("Validity from now", minimum=1, maximum=3650, default=365),
    "isCA": boolean("Make a certificate authority", default=False),
}, required=["name"]))

define("SelfSignedCertRequest", {
    "description": "A self-signed certificate to generate: its subject and its options",
    "allOf": [ref("CertSubject"), ref("SelfSignedOptions")],
})

define("CertificateChainEntry", obj("One certificate of a chain", {
    "subject": string("Subject distinguished name"),
    "issuer": string("Issuer distinguished name"),
    "notAfter": datetime("End of validity"),
    "fingerprintSha256": string("SHA-256 fingerprint"),
}))

define("CertificateUsage", obj("Where a certificate is used", {
    "kind": enum("User of the certificate", ["https", "ftps", "ldap", "saml", "console", "cluster", "webhook"]),
    "ref": ref("ObjectRef", "The object that uses it"),
}))

define("Certificate", obj("A certificate in the store, with its private key when it has one", {
    "id": id_field("certificate", "crt-7e21"),
    "name": string("Name in the store", maxLength=128),
    "subject": ro(ref("CertSubject")),
    "issuer": ro(string("Issuer distinguished name")),
    "serialNumber": ro(string("Serial number, hexadecimal")),
    "notBefore": ro(datetime("Start of validity")),
    "notAfter": ro(datetime("End of validity")),
    "daysLeft": ro(integer("Days until expiry; negative once expired")),
    "keyType": ro(string("Key algorithm and size", example="ecdsa-P-256")),
    "hasPrivateKey": ro(boolean("The store holds the private key")),
    "fingerprintSha256": ro(string("SHA-256 fingerprint")),
    "isCA": ro(boolean("It is a certificate authority")),
    "selfSigned": ro(boolean("Issuer and subject are the same")),
    "source": ro(enum("How it came into the store", ["imported", "generated", "acme", "csr"])),
    "chain": ro(array(ref("CertificateChainEntry"), "Intermediate certificates, leaf side first")),
    "usages": ro(array(ref("CertificateUsage"), "Where it is used")),
    "createdAt": created_at(),
}, x_brimvale_object="cert"))

define("CertificateImport", obj(
    "A certificate to add: PEM text, or a PKCS #12 file in base64. The private key may be "
    "given with the certificate or left out for a trust anchor.",
    {
        "name": string("Name in the store", maxLength=128),
        "certificatePem": string("Certificate and any intermediates, PEM", nullable=True),
        "privateKeyPem": ref("Secret", "Private key, PEM"),
        "pkcs12": ref("Secret", "PKCS #12 file, base64, instead of the PEM fields"),
        "passphrase": ref("Secret", "Passphrase of an encrypted key or PKCS #12 file"),
    }, required=["name"]))

define("CSR", obj("A certificate signing request waiting for its signed certificate", {
    "id": id_field("signing request", "csr-5d"),
    "name": string("Name in the store"),
    "subject": ref("CertSubject"),
    "keyType": ro(string("Key algorithm and size")),
    "pem": ro(string("The request, PEM; give it to the certificate authority")),
    "status": ro(enum("State", ["pending", "completed"])),
    "certificateId": ro(string("The certificate it became", nullable=True)),
    "createdAt": created_at(),
}))

# --- SSH host keys ---------------------------------------------------------------------------

define("SSHHostKey", obj("A host key the SFTP service proves its identity with", {
    "id": id_field("host key", "hk-ed25519-1"),
    "name": string("Name in the store"),
    "algorithm": ro(enum("Key algorithm", ["ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "rsa-sha2-512"])),
    "bits": ro(integer("Key size in bits")),
    "fingerprintSha256": ro(string("SHA-256 fingerprint", example="SHA256:Jq2tR0lx0b5n1C9p")),
    "fingerprintMd5": ro(string("MD5 fingerprint, for old clients")),
    "inUse": ro(boolean("The SFTP service offers it")),
    "createdAt": created_at(),
}))

define("SSHHostKeyImport", obj("A host key to import", {
    "name": string("Name in the store"),
    "privateKey": ref("Secret", "Private key, PEM or OpenSSH format"),
    "passphrase": ref("Secret", "Passphrase of an encrypted key"),
}, required=["name", "privateKey"]))

define("SSHHostKeyGenerate", obj("A host key to generate", {
    "name": string("Name in the store"),
    "algorithm": enum("Key algorithm", ["ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "rsa-sha2-512"],
                      default="ssh-ed25519"),
    "bits": integer("RSA key size", minimum=3072, maximum=8192, default=4096),
}, required=["name"]))

define("SSHPublicKey", obj("The public half of a host key", {
    "algorithm": string("Key algorithm"),
    "openssh": string("The key in OpenSSH known_hosts format, without the host name"),
    "fingerprintSha256": string("SHA-256 fingerprint"),
}))

# --- stored secrets --------------------------------------------------------------------------

define("SecretName", obj("A stored secret, without its value", {
    "name": string("Name of the secret"),
    "description": string("What the secret is for"),
    "usedBy": array(ref("ObjectRef"), "Objects that read it"),
    "createdAt": created_at(),
    "modifiedAt": modified_at(),
}, required=["name"]))

define("SecretEntry", obj("A value to store under a name; storing an existing name replaces its value", {
    "name": string("Name of the secret: letters, digits, dots, dashes and underscores",
                   maxLength=128, example="partner-s3-key"),
    "description": string("What the secret is for", maxLength=512),
    "secret": ref("Secret", "The value"),
}, required=["name", "secret"]))
