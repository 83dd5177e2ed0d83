# Helpers shared by every component directory.
#
#   velmora_library(<target> [SOURCES ...] [DEPS ...] [PUBLIC_DEPS ...])
#     A static library from src/*.cpp (or the given SOURCES) with include/ as its public
#     headers. The alias velmora::<name-without-prefix> is created as well.
#
#   velmora_tests(<target> LABEL <label> [SOURCES ...] [DEPS ...])
#     One GoogleTest binary from tests/*.cpp, registered with CTest under the label.

set(VELMORA_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
# Test sources carry line tables only in debug builds: a failure's backtrace still has its lines,
# and full debug information of every test body is the costliest part of compiling it.
set(VELMORA_TEST_DEBUG_OPTIONS $<$<CONFIG:Debug>:-g1>)
# Every test source and the shared precompiled header are compiled with -pthread: many tests get
# it from the desktop libraries' flags, and the header is only used where it defines the same
# _REENTRANT as where it was built (glibc's thread functions are in libc: nothing else changes).
# __STDC_CONSTANT_MACROS likewise: the FFmpeg users among the libraries define it publicly, and a
# test that inherits it would otherwise fall back to the plain headers (glibc defines the
# constant macros in C++ either way, so it changes nothing else).
set(VELMORA_TEST_COMPILE_OPTIONS -pthread -D__STDC_CONSTANT_MACROS ${VELMORA_TEST_DEBUG_OPTIONS})

# One precompiled header for every test binary: GoogleTest, GoogleMock, the standard headers
# tests use most, and the declarations of the test paths. It is built once, as an object library
# compiled like an executable (-fPIE), and reused by every velmora_tests() target.
if(VELMORA_BUILD_TESTS)
  add_library(velmora-test-pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/testing/pch.cpp)
  set_target_properties(velmora-test-pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(velmora-test-pch PRIVATE -fPIE ${VELMORA_TEST_COMPILE_OPTIONS})
  target_link_libraries(velmora-test-pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_precompile_headers(velmora-test-pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional> <map>
    <memory> <optional> <set> <sstream> <string> <string_view> <thread> <unordered_map>
    <utility> <variant> <vector>
    ${CMAKE_CURRENT_LIST_DIR}/testing/test_paths.h)
endif()

function(velmora_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  endif()
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                               PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
endfunction()

function(velmora_tests target)
  if(NOT VELMORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  # The binary's paths live in one generated source; test_paths.h (in the shared precompiled
  # header) declares them.
  set(VELMORA_PATH_SOURCE ${CMAKE_SOURCE_DIR})
  set(VELMORA_PATH_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  set(VELMORA_PATH_BIN ${CMAKE_BINARY_DIR}/bin)
  set(paths_source ${CMAKE_CURRENT_BINARY_DIR}/${target}-paths.cpp)
  configure_file(${VELMORA_CMAKE_DIR}/testing/test_paths.cpp.in ${paths_source} @ONLY)
  add_executable(${target} ${ARG_SOURCES} ${paths_source})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_options(${target} PRIVATE ${VELMORA_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${target} REUSE_FROM velmora-test-pch)
  gtest_discover_tests(${target} PROPERTIES LABELS ${ARG_LABEL} DISCOVERY_TIMEOUT 60)
endfunction()

#   velmora_fuzz(<target> [SOURCES ...] [DEPS ...])
#     A libFuzzer target (named fuzz-*) from fuzz/<target minus "fuzz-">.cpp (or SOURCES),
#     built only with VELMORA_BUILD_FUZZ (the fuzz preset, clang) into <build>/fuzz/. Its seeds
#     are fuzz/corpus/<target>/ beside it (scripts/fuzz reads them).
function(velmora_fuzz target)
  if(NOT VELMORA_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    string(REGEX REPLACE "^fuzz-" "" stem ${target})
    string(REPLACE "-" "_" stem ${stem})
    set(ARG_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${stem}_fuzz.cpp)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
