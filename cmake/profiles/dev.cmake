# Development profile: everything points at the reference panel on loopback.
# The private CA and the panel's server certificate are made by the build
# (see KvProfile.cmake); no private key is ever committed.
set(KV_PROFILE_NAME "development")
set(KV_API_PRIMARY_BASE "https://localhost:18443/api/v1")
set(KV_API_FALLBACK_BASE "https://127.0.0.2:18443/api/v1")
set(KV_PROBE_URL "https://127.0.0.1:18443/cdn-cgi/trace")
set(KV_CORE_PACK_URLS
  "https://localhost:18443/downloads/core-linux.zip"
  "https://127.0.0.2:18443/downloads/core-linux.zip"
  "http://127.0.0.2:8081/downloads/core-linux.zip")
# Empty: the digest of the test core pack that this build produces.
set(KV_CORE_PACK_SHA256 "")
# Empty: generate a private CA inside the build tree.
set(KV_CA_CERT_FILE "")
