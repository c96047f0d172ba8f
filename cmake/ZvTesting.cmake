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

# The failing allocator (tests/fault): a test program that links it has its
# global allocation functions replaced, so that a chosen allocation fails.
add_library(zv_failing_allocator OBJECT "${PROJECT_SOURCE_DIR}/tests/fault/failing_allocator.cpp")
target_include_directories(zv_failing_allocator PUBLIC "${PROJECT_SOURCE_DIR}/tests/fault")
target_link_libraries(zv_failing_allocator PUBLIC GTest::gtest)
target_compile_options(zv_failing_allocator PRIVATE ${ZV_WARNINGS})
