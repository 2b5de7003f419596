# morvane_library(NAME DIR LIBS...): a static library of every source in DIR.
function(morvane_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# morvane_test(NAME DIR [LONG_TESTS FILTER] LIBS...): one GoogleTest program of every source in
# DIR, registered in CTest. The tests that the GoogleTest filter FILTER selects take minutes, not
# seconds: they get the label "long" (ctest -LE long leaves them out) and a longer timeout.
function(morvane_test name dir)
  cmake_parse_arguments(ARG "" "LONG_TESTS" "" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_UNPARSED_ARGUMENTS} GTest::gtest GTest::gmock
                        GTest::gtest_main)
  if(ARG_LONG_TESTS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_LONG_TESTS}"
                         PROPERTIES TIMEOUT 300)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_LONG_TESTS}"
                         PROPERTIES TIMEOUT 1200 LABELS long)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
