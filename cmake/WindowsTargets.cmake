# The Windows set of targets, cross-built with MinGW-w64 (cmake/mingw-w64-x86_64.cmake).
# Every program is linked statically: it needs no DLL beside Windows' own.
enable_language(RC)
include(cmake/Warnings.cmake)
include(cmake/DelayImports.cmake)
foreach(dll oleacc oleaut32 ws2_32 comctl32 ole32 shell32 windowscodecs)
  duplora_delay_import(${dll})
endforeach()

# The same source gives the same program, byte for byte, wherever it is built:
# no link time in the PE header, and in a release no build or source folder in
# the code (debug builds keep them, for the debugger to find the sources).
add_link_options(-Wl,--no-insert-timestamp)
add_compile_options("$<$<CONFIG:Release,MinSizeRel>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>"
                    "$<$<CONFIG:Release,MinSizeRel>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>")

# Wide-character Win32 calls; Windows 10 and later.
add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00)

add_subdirectory(src/core)
add_subdirectory(src/platform)
if(EXISTS ${CMAKE_SOURCE_DIR}/src/win32/CMakeLists.txt)
  add_subdirectory(src/win32)
endif()

# The core's and the platform layer's tests, run under Wine by the Linux tree's
# CTest (tests/windows/).
enable_testing()
if(DUPLORA_TESTS)
  add_subdirectory(tests/windows)
endif()
