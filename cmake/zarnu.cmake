# zarnu_test(NAME SOURCES src... LIBS lib... [LOCK resource]): one GoogleTest binary whose
# tests each become a CTest test. Tests run from the source tree's root so
# that paths to ../shared resolve the same way everywhere. A test that hangs
# fails after five minutes instead of holding CI to its limit.
function(zarnu_test name)
  if(NOT ZARNU_BUILD_TESTS)
    return()
  endif()
  # LOCK names a resource of the whole machine that the tests use, so that
  # ctest runs them one at a time.
  cmake_parse_arguments(ARG "" "LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zarnu_testsupport GTest::gmock GTest::gtest_main
                        Threads::Threads)
  add_dependencies(${name} zarnu-companion)
  # GTEST_SKIP's mark: ctest then counts the test as skipped, not passed.
  set(properties TIMEOUT 300 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(ARG_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} DISCOVERY_TIMEOUT 60
                       PROPERTIES ${properties})
endfunction()
