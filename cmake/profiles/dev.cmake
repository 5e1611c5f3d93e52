# Development profile: everything points at the reference panel on loopback.
# The private CA and the panel's server certificate are made by the build
# (see KvProfile.cmake); no private key is ever committed.
set(KV_PROFILE_NAME "development")
set(KV_API_PRIMARY_BASE "https://localhost:18443/api/v1")
set(KV_API_FALLBACK_BASE "https://127.0.0.2:18443/api/v1")
set(KV_PROBE_URL "https://127.0.0.1:18443/cdn-cgi/trace")
# The pack of the system the client is built for.
if(WIN32)
  set(kv_core_pack_name core-win.zip)
else()
  set(kv_core_pack_name core-linux.zip)
endif()
set(KV_CORE_PACK_URLS
  "https://localhost:18443/downloads/${kv_core_pack_name}"
  "https://127.0.0.2:18443/downloads/${kv_core_pack_name}"
  "http://127.0.0.2:8081/downloads/${kv_core_pack_name}")
# Empty: the digest of the test core pack that this build produces.
set(KV_CORE_PACK_SHA256 "")
# Empty: generate a private CA inside the build tree.
set(KV_CA_CERT_FILE "")
