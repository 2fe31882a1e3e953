# Helpers shared by every folder of the build.

# Where the platform layer keeps its registry hives and other state when
# PEXOL_ROOT is not set: beside the build.
set(PEXOL_DEFAULT_ROOT "${CMAKE_BINARY_DIR}/pexol-root" CACHE PATH
    "Platform root used when PEXOL_ROOT is not set")

set(PEXOL_PEER_DIR "${CMAKE_SOURCE_DIR}/tests/peer")

# What each test binary holds besides itself, for CTest's labels. A binary
# is `unit` (one process, no peer, no real time) unless it is named here or
# its call says LABEL: `peer` binaries start tests/peer (node-opcua) or
# another process of ours, `e2e` binaries run the whole road (the prefix
# "e2e." says so by itself). Only peer and e2e tests are run a second time
# after a failure (scripts/ctest-policy), so a race in a unit test is seen.
set(PEXOL_PEER_TEST_BINARIES
    # the node-opcua peer
    peer_fixture_test uastack_codec_test uastack_lifecycle_test uastack_transport_test
    uastack_security_test uasdk_stack_peer_test uasdk_stack_discovery_test uasdk_client_peer_test
    uasdk_client_subscription_peer_test pexol_browser_test pexol_service_provider_test
    pexol_service_provider_peer_test
    # other processes: korvex, the host program, COM servers, forked peers
    channel_library_test pexol_channel_interface_test pexol_host_program_test pexol_com_types_test
    pexol_com_remote_test winapi_system_tests winapi_crypt_tests uastack_limits_test framework_host_test pexol_korvex_test
    pexol_service_core_test)

# What a test takes of the machine, in CTest slots of a quarter core
# (scripts/test runs ctest with four slots per core). A unit test computes
# all along: a whole core. A peer test and a road test mostly wait for their
# peer, their time-outs and refreshes: a peer test half a core, a road test
# (the host, korvex and the peer) three quarters. So 2 cores run 2 unit
# tests at once, or 4 peer tests, and are not flooded with node peers.
set(PEXOL_TEST_PROCESSORS_unit 4)
set(PEXOL_TEST_PROCESSORS_peer 2)
set(PEXOL_TEST_PROCESSORS_e2e 3)
# Which start first (CTest starts the dearest first): a road test lasts
# longest, a unit test least, so no long test is left to run alone at the
# end. A build's later runs take their own measured times instead.
set(PEXOL_TEST_COST_unit 1)
set(PEXOL_TEST_COST_peer 10)
set(PEXOL_TEST_COST_e2e 30)

set(PEXOL_TEST_OPTIMIZATION "-Og" CACHE STRING "Optimisation of the test binaries' own code in RelWithDebInfo builds")

# pexol_test(<target> PREFIX <ctest prefix> SOURCES ... [LIBS ...] [LABEL unit|peer|e2e])
# One GoogleTest binary; its cases are registered with CTest under the
# prefix (the tested folder with dots for slashes, e.g. "uasdk.base."),
# each with the binary's label and what it holds.
function(pexol_test target)
  cmake_parse_arguments(T "" "PREFIX;LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    if(target IN_LIST PEXOL_PEER_TEST_BINARIES)
      set(T_LABEL peer)
    elseif(T_PREFIX MATCHES "^e2e\\.")
      set(T_LABEL e2e)
    else()
      set(T_LABEL unit)
    endif()
  endif()
  if(NOT T_LABEL MATCHES "^(unit|peer|e2e)$")
    message(FATAL_ERROR "pexol_test(${target}): LABEL is unit, peer or e2e, not \"${T_LABEL}\"")
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} pexol_test_support pexol_test_label_guard pexol_test_lock_check
                                          GTest::gmock
                                          GTest::gtest_main)
  # The tests' own code is compiled for debugging, not speed: GoogleTest's
  # assertions expand to much code that -O2 makes twice as dear to compile,
  # while a test's time goes into the libraries under test, which keep the
  # build type's optimisation.
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:${PEXOL_TEST_OPTIMIZATION}>)
  gtest_discover_tests(${target}
    TEST_PREFIX "${T_PREFIX}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "PEXOL_PEER_DIR=${PEXOL_PEER_DIR}"
               ENVIRONMENT_MODIFICATION "PEXOL_TEST_LABEL=set:${T_LABEL}"
               LABELS ${T_LABEL}
               PROCESSORS ${PEXOL_TEST_PROCESSORS_${T_LABEL}}
               COST ${PEXOL_TEST_COST_${T_LABEL}})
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
  # One process on its own inputs: a crash it finds is a fault, never a
  # flake to run again.
  set_tests_properties("${F_PREFIX}fuzz.${target}" PROPERTIES LABELS unit)
endfunction()
set(PEXOL_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under ctest")

# pexol_wait_for_layer_check(<source folder>)
# Makes every library and program of the folder and its subfolders wait for
# the include check (the target pexol_layer_check).
function(pexol_wait_for_layer_check dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      add_dependencies(${target} pexol_layer_check)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    pexol_wait_for_layer_check(${subdir})
  endforeach()
endfunction()
