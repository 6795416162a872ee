# zorvi_unit_test(NAME name SOURCES a.cpp ... LIBS lib ...)
# One GoogleTest executable; every case becomes its own CTest test labelled "unit".
function(zorvi_unit_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # A Windows program under Wine sees the build machine's files on drive Z:.
  set(host_prefix "")
  if(CMAKE_CROSSCOMPILING AND WIN32)
    set(host_prefix "Z:")
  endif()
  target_compile_definitions(${T_NAME} PRIVATE ZORVI_SOURCE_DIR="${host_prefix}${CMAKE_SOURCE_DIR}"
                             ZORVI_BINARY_DIR="${host_prefix}${CMAKE_BINARY_DIR}")
  include(GoogleTest)
  # Parameterised cases are named by their suites' name generators; without NO_PRETTY_VALUES the
  # CTest name would also carry GoogleTest's printout of the parameter's raw bytes.
  # A cross-compiled program lists its cases when the tests run (under the emulator, in the
  # environment the test run sets up), not while it is built.
  set(discovery POST_BUILD)
  if(CMAKE_CROSSCOMPILING)
    set(discovery PRE_TEST)
  endif()
  gtest_discover_tests(${T_NAME} PROPERTIES LABELS unit TIMEOUT 120 DISCOVERY_TIMEOUT 60
                       NO_PRETTY_VALUES DISCOVERY_MODE ${discovery})
endfunction()

# zorvi_script_test(NAME name COMMAND ... LABEL unit|e2e [TIMEOUT s] [ENVIRONMENT VAR=value ...])
function(zorvi_script_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "COMMAND;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "ZORVI_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZORVI_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENVIRONMENT}")
endfunction()
