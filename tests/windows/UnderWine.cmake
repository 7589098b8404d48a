# The Windows tree's tests, run from this (Linux) tree: the Windows tree is
# cross-built with MinGW-w64 into ${CMAKE_BINARY_DIR}/windows as part of the
# build, and its test programs run under Wine (64-bit) with a prefix of their own.
# Sanitizer and fuzzing trees leave it out: they test the Linux code.
option(DUPLORA_WINDOWS_TESTS "Cross-build the Windows tests and run them under Wine" ON)
if(NOT DUPLORA_WINDOWS_TESTS OR DUPLORA_SANITIZE OR DUPLORA_TSAN OR DUPLORA_FUZZ)
  return()
endif()

find_program(DUPLORA_MINGW_CXX x86_64-w64-mingw32-g++-posix REQUIRED)
find_program(DUPLORA_WINE wine64 PATHS /usr/lib/wine REQUIRED)
find_program(DUPLORA_WINESERVER wineserver PATHS /usr/lib/wine REQUIRED)

include(ExternalProject)
set(duplora_windows_dir ${CMAKE_BINARY_DIR}/windows)
cmake_host_system_information(RESULT duplora_cores QUERY NUMBER_OF_LOGICAL_CORES)
ExternalProject_Add(windows_tests
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${duplora_windows_dir}
  CMAKE_GENERATOR Ninja
  CMAKE_CACHE_ARGS
    -DCMAKE_TOOLCHAIN_FILE:FILEPATH=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
    -DDUPLORA_WERROR:BOOL=${DUPLORA_WERROR}
    -DDUPLORA_TESTS:BOOL=ON
    -DDUPLORA_WEBSITE_ADDRESS:STRING=${DUPLORA_WEBSITE_ADDRESS}
    -DDUPLORA_SCORE_BASE_ADDRESS:STRING=${DUPLORA_SCORE_BASE_ADDRESS}
    -DDUPLORA_SCORE_CHECK_SECRET:STRING=${DUPLORA_SCORE_CHECK_SECRET}
  # Everything of the Windows tree: the tests' programs and the game.
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${duplora_windows_dir} -j ${duplora_cores}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON
)
set(duplora_windows_tests_dir ${duplora_windows_dir}/tests/windows)
# bench/run-bench measures the Windows game and its floor from this tree too.
if(TARGET bench_programs)
  add_dependencies(bench_programs windows_tests)
endif()
find_program(DUPLORA_MINGW_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)

# Every Windows program loads Windows' own DLLs alone (the installer's helper,
# which runs on machines that have nothing else of the game, too).
add_test(NAME windows.linksNoDllButWindowsOwn
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-imports.sh ${DUPLORA_MINGW_OBJDUMP} ${duplora_windows_dir}/duplora.exe
          ${duplora_windows_dir}/duplora-settings.exe
          ${duplora_windows_tests_dir}/core_tests.exe ${duplora_windows_tests_dir}/platform_tests.exe
          ${duplora_windows_tests_dir}/score_post_probe.exe)
set(duplora_run_under_wine bash ${CMAKE_CURRENT_LIST_DIR}/run-under-wine ${DUPLORA_WINE} ${DUPLORA_WINESERVER})

# The core's tests and the Windows platform layer's, each under a Wine prefix of its own.
add_test(NAME windows.coreTestsUnderWine COMMAND ${duplora_run_under_wine} ${duplora_windows_tests_dir}/core_tests.exe)
add_test(NAME windows.platformTestsUnderWine
  COMMAND ${duplora_run_under_wine} ${duplora_windows_tests_dir}/platform_tests.exe)
set_tests_properties(windows.coreTestsUnderWine windows.platformTestsUnderWine PROPERTIES TIMEOUT 300)

# The Winsock post under Wine against this tree's loopback server.
add_executable(winsock_post_tests ${CMAKE_CURRENT_LIST_DIR}/../platform/WinsockPostTest.cpp)
target_link_libraries(winsock_post_tests PRIVATE duplora_core duplora_test_support GTest::gtest_main)
target_compile_definitions(winsock_post_tests PRIVATE
  DUPLORA_WINE="${DUPLORA_WINE}" DUPLORA_WINESERVER="${DUPLORA_WINESERVER}"
  DUPLORA_SCORE_POST_PROBE="${duplora_windows_tests_dir}/score_post_probe.exe")
add_dependencies(winsock_post_tests windows_tests)
duplora_warnings(winsock_post_tests)
add_test(NAME windows.winsockPostUnderWine COMMAND winsock_post_tests --gtest_filter=WinsockPost.*)
set_tests_properties(windows.winsockPostUnderWine PROPERTIES TIMEOUT 300)
# ... and with a name server that never answers, made the resolver of the test
# process alone (root or user namespaces; skipped without them).
add_test(NAME windows.winsockPostWithSilentNameServer
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/platform/silent-name-server.sh $<TARGET_FILE:winsock_post_tests>
          "WinsockPostWithSilentNameServer.*")
set_tests_properties(windows.winsockPostWithSilentNameServer PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# The Windows game itself, played under Wine from outside.
include(${CMAKE_CURRENT_LIST_DIR}/../win32/GameUnderWine.cmake)
