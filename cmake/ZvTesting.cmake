# zv_add_test(<name> SOURCES ... [LINKS ...] [PROPERTIES ...]): one GoogleTest
# executable; ctest runs each test case as its own process, with the extra
# test properties given.
function(zv_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${ARG_LINKS})
  target_compile_options(${name} PRIVATE ${ZV_WARNINGS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${ARG_PROPERTIES})
endfunction()
