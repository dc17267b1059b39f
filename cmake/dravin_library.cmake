# One static library per subsystem, made of every .cpp in its folder (not below it).
function(dravin_library name folder)
  file(GLOB sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  if(NOT sources)
    # A subsystem whose code has not landed yet still links.
    set(sources "${CMAKE_BINARY_DIR}/empty_${name}.cpp")
    file(WRITE "${sources}" "")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} ${ARGN})
endfunction()

# One GoogleTest binary per folder of tests; each test becomes a CTest test.
function(dravin_test_suite name folder)
  file(GLOB sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gmock GTest::gtest_main)
  # The suites only drive the libraries, which keep their tree's optimization: at -Og the test
  # code compiles in little more than half the time of -O1 and runs as fast. Each test file
  # carries the same heavy headers, so they also go eight to a batch.
  target_compile_options(${name} PRIVATE -Og)
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE 8)
  # Suites named *Child hold the halves a test runs in a child process of its own; they are
  # not tests by themselves.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Child.*"
                       PROPERTIES ENVIRONMENT "DRAVIN_TEST_BIN_DIR=${CMAKE_BINARY_DIR}")
  set_property(GLOBAL APPEND PROPERTY DRAVIN_TEST_SUITES ${name})
endfunction()

# Asio and nlohmann-json dominate compile time; each library precompiles them once.
function(dravin_precompile name)
  target_precompile_headers(${name} PRIVATE
    <boost/asio.hpp> <boost/asio/experimental/concurrent_channel.hpp> <nlohmann/json.hpp>)
endfunction()
