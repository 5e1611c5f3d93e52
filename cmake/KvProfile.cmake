# Reads the deployment profile and turns it into a generated header, kv/profile.h.
include(${KV_PROFILE})

set(KV_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${KV_GENERATED_DIR}/kv")

if(KV_CA_CERT_FILE STREQUAL "")
  # Development CA and the reference panel's server certificate, made once per build tree.
  set(KV_DEVCA_DIR "${CMAKE_BINARY_DIR}/devca")
  if(NOT EXISTS "${KV_DEVCA_DIR}/server.pem")
    find_program(OPENSSL_EXE openssl REQUIRED)
    file(MAKE_DIRECTORY "${KV_DEVCA_DIR}")
    execute_process(
      COMMAND "${CMAKE_CURRENT_LIST_DIR}/make-dev-ca.sh" "${OPENSSL_EXE}" "${KV_DEVCA_DIR}"
      RESULT_VARIABLE ca_result)
    if(NOT ca_result EQUAL 0)
      message(FATAL_ERROR "could not generate the development CA (${ca_result})")
    endif()
  endif()
  set(KV_CA_CERT_FILE "${KV_DEVCA_DIR}/ca.pem")
endif()
file(READ "${KV_CA_CERT_FILE}" KV_CA_CERT_PEM)

set(KV_CORE_PACK_URLS_INIT "")
foreach(url IN LISTS KV_CORE_PACK_URLS)
  string(APPEND KV_CORE_PACK_URLS_INIT "    \"${url}\",\n")
endforeach()

configure_file("${CMAKE_CURRENT_LIST_DIR}/profile.h.in" "${KV_GENERATED_DIR}/kv/profile.h" @ONLY)

add_library(kv_profile INTERFACE)
target_include_directories(kv_profile INTERFACE "${KV_GENERATED_DIR}")
