# The end both pack makers share, after their archiver ran: its status checked, the stage
# folder gone, and the pack's SHA-256 in the header the client pins when the profile names
# no digest. Needs result, stage, ZIP and HEADER.
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not make the core pack (${result})")
endif()
file(REMOVE_RECURSE "${stage}")
file(SHA256 "${ZIP}" digest)
set(text "// Generated: SHA-256 of the development core pack made by this build.\n#pragma once\n\n#include <string_view>\n\nnamespace kv::corepack {\ninline constexpr std::string_view kBuiltCorePackSha256 = \"${digest}\";\n}\n")
file(CONFIGURE OUTPUT "${HEADER}" CONTENT "${text}")
