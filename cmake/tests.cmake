# The test programs: each a GoogleTest binary over the library and the tests' support code, told
# where the built program and the sources are, with ctest's time limit; a program adds its own
# definitions, libraries, build dependencies and test properties.
enable_testing()
find_package(GTest REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
include(GoogleTest)

function(brenmar_add_tests target)
  cmake_parse_arguments(T "" "" "SOURCES;DEFINITIONS;LIBRARIES;DEPENDS;PROPERTIES" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    BRENMAR_BINARY="$<TARGET_FILE:brenmar-installer>"
    BRENMAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    BRENMAR_TEST_MAVEN_URL="${BRENMAR_MAVEN_URL}"
    BRENMAR_TEST_COMPANION_URL="${BRENMAR_COMPANION_URL}"
    ${T_DEFINITIONS})
  target_link_libraries(${target} PRIVATE ${T_LIBRARIES} brenmar GTest::gtest GTest::gmock GTest::gtest_main
    PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto PkgConfig::LIBZIP CURL::libcurl)
  add_dependencies(${target} brenmar-installer ${T_DEPENDS})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
endfunction()
