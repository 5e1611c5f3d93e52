# kv_add_test(<name> MODULE <folder> KIND <unit|integration|e2e|ui>
#             SOURCES <files...> [LIBS <targets...>] [RESOURCE_LOCK <names...>])
# Builds one GoogleTest executable and registers each of its cases with CTest,
# labelled with the module folder and the kind so `ctest -L store` or `ctest -L unit`
# picks one area.
if(KV_BUILD_TESTS)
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
