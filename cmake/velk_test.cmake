# velk_test(NAME [LIBS lib...] [SOURCES file...] [ARGS arg...] [OWN_MAIN] [EACH_CASE]): the one
# way a test is registered. A test is the file NAME.cpp or NAME.sh of the calling folder, and its CTest
# entry carries that name, so that `ctest -R NAME` finds it from the file alone.
#
# - NAME.cpp becomes the program NAME (with SOURCES besides), linked with GoogleTest, LIBS and
#   the folder's VELK_TEST_LIBS, and with GoogleTest's main unless OWN_MAIN says that it has
#   one of its own (to be its own child, say). It runs once; with EACH_CASE, every GoogleTest
#   case runs in a process of its own as the entry "NAME.Suite.Case" (for state that a process
#   sets up once and keeps, such as its binder driver).
# - NAME.sh runs with ARGS.
#
# Every test may use the one emulated device of the build, so no two run at once, and each has
# the time limit VELK_TEST_TIMEOUT.
include(GoogleTest)

function(velk_test name)
  cmake_parse_arguments(ARG "OWN_MAIN;EACH_CASE" "" "LIBS;SOURCES;ARGS" ${ARGN})
  set(properties RESOURCE_LOCK device_root TIMEOUT ${VELK_TEST_TIMEOUT})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.sh)
    add_test(NAME ${name} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/${name}.sh ${ARG_ARGS})
    set_tests_properties(${name} PROPERTIES ${properties})
    return()
  endif()
  add_executable(${name} ${name}.cpp ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE velk_build_flags GTest::gtest ${VELK_TEST_LIBS}
    ${ARG_LIBS})
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(ARG_EACH_CASE)
    gtest_discover_tests(${name} TEST_PREFIX "${name}." PROPERTIES ${properties})
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${properties})
  endif()
endfunction()
