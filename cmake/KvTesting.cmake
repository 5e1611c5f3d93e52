# kv_add_test(<name> MODULE <folder> KIND <unit|integration|e2e|ui>
#             SOURCES <files...> [LIBS <targets...>] [RESOURCE_LOCK <names...>])
# Builds one GoogleTest executable and registers each of its cases with CTest,
# labelled with the module folder and the kind so `ctest -L store` or `ctest -L unit`
# picks one area.
# The Windows build has a suite of its own (tests/windows) with its own main.
if(KV_BUILD_TESTS AND NOT WIN32)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_library(kv_test_main OBJECT "${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp")
  target_link_libraries(kv_test_main PUBLIC GTest::gmock)
endif()

function(kv_add_test name)
  cmake_parse_arguments(T "" "MODULE;KIND;TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK" ${ARGN})
  if(NOT T_MODULE OR NOT T_KIND)
    message(FATAL_ERROR "kv_add_test(${name}) needs MODULE and KIND")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kv_test_main GTest::gmock GTest::gtest)
  # Every test process makes a fresh home below this folder (tests/support/test_main.cpp),
  # so nothing lands in the developer's real data folder or in another case's files.
  set(home "${CMAKE_BINARY_DIR}/test-homes/${name}")
  set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT "KV_TEST_HOME_ROOT=${home}")
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  # Labels go on the folder: gtest_discover_tests would split a list of them.
  set_property(DIRECTORY APPEND PROPERTY LABELS ${T_MODULE} ${T_KIND})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# kv_test_rig(<target>): the locations of the test rig as compile definitions (stand-in core,
# node, reference panel, development CA, v2ray as the VLESS node, the curl program). A program
# that is missing is an empty text, so the tests can skip and say why.
if(KV_BUILD_TESTS)
  find_program(KV_RIG_NODE_EXE node)
  find_program(KV_RIG_V2RAY_EXE v2ray PATHS /usr/bin /usr/local/bin)
  find_program(KV_RIG_CURL_EXE curl)
endif()

function(kv_test_rig target)
  foreach(tool KV_RIG_NODE_EXE KV_RIG_V2RAY_EXE KV_RIG_CURL_EXE)
    if(${tool})
      set(${tool}_TEXT "${${tool}}")
    else()
      set(${tool}_TEXT "")
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_dependencies(${target} kv_testcore)
  target_compile_definitions(${target} PRIVATE
    KV_TESTCORE_PATH="$<TARGET_FILE:kv_testcore>"
    KV_TEST_NODE_EXE="${KV_RIG_NODE_EXE_TEXT}"
    KV_TEST_DEVPANEL_SERVER="${CMAKE_SOURCE_DIR}/tools/devpanel/server.js"
    KV_TEST_DEVCA_DIR="${CMAKE_BINARY_DIR}/devca"
    KV_TEST_MAKE_CA_SCRIPT="${CMAKE_SOURCE_DIR}/cmake/make-dev-ca.sh"
    KV_V2RAY_EXE="${KV_RIG_V2RAY_EXE_TEXT}"
    KV_CURL_EXE="${KV_RIG_CURL_EXE_TEXT}")
endfunction()
