# Helpers shared by every folder of the build.

# Where the platform layer keeps its registry hives and other state when
# PEXOL_ROOT is not set: beside the build.
set(PEXOL_DEFAULT_ROOT "${CMAKE_BINARY_DIR}/pexol-root" CACHE PATH
    "Platform root used when PEXOL_ROOT is not set")

set(PEXOL_PEER_DIR "${CMAKE_SOURCE_DIR}/tests/peer")

# pexol_test(<target> PREFIX <ctest prefix> SOURCES ... [LIBS ...])
# One GoogleTest binary; its cases are registered with CTest under the
# prefix (the tested folder with dots for slashes, e.g. "uasdk.base.").
function(pexol_test target)
  cmake_parse_arguments(T "" "PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} pexol_test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target}
    TEST_PREFIX "${T_PREFIX}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "PEXOL_PEER_DIR=${PEXOL_PEER_DIR}")
endfunction()

# Fuzz targets build only with a compiler that knows -fsanitize=fuzzer;
# scripts/test configures a separate clang build for them.
option(PEXOL_FUZZ "Build libFuzzer targets" OFF)

# pexol_fuzz(<target> PREFIX <ctest prefix> SOURCES ... LIBS ...)
# A libFuzzer target, registered with CTest for a short bounded run over
# its seed corpus folder (tests/fuzz/corpus/<target>) when that exists.
function(pexol_fuzz target)
  cmake_parse_arguments(F "" "PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${F_SOURCES})
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET pexol_fuzz_all)
    add_custom_target(pexol_fuzz_all)
  endif()
  add_dependencies(pexol_fuzz_all ${target})
  set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${target}")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/corpus-${target}")
  file(MAKE_DIRECTORY "${work}")
  set(args -max_total_time=${PEXOL_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 "${work}")
  if(EXISTS "${corpus}")
    list(APPEND args "${corpus}")
  endif()
  add_test(NAME "${F_PREFIX}fuzz.${target}" COMMAND ${target} ${args})
endfunction()
set(PEXOL_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under ctest")
