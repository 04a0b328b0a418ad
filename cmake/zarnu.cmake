# zarnu_test(NAME SOURCES src... LIBS lib...): one GoogleTest binary whose
# tests each become a CTest test. Tests run from the source tree's root so
# that paths to ../shared resolve the same way everywhere. A test that hangs
# fails after five minutes instead of holding CI to its limit.
function(zarnu_test name)
  if(NOT ZARNU_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zarnu_testsupport GTest::gmock GTest::gtest_main
                        Threads::Threads)
  add_dependencies(${name} zarnu-companion)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()
