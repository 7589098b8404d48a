# In the Windows tree (tests/windows/CMakeLists.txt): the Win32 front end's own
# rules, run under Wine by the Linux tree (tests/win32/GameUnderWine.cmake).
# With the program's resources, for the pictures built into it.
add_executable(front_end_tests ${CMAKE_CURRENT_LIST_DIR}/FrontEndTest.cpp ${CMAKE_SOURCE_DIR}/src/win32/duplora.rc)
add_dependencies(front_end_tests duplora) # the program icon and the cards' pixels are made for duplora.exe
target_include_directories(front_end_tests PRIVATE ${CMAKE_BINARY_DIR}/src/win32 ${CMAKE_SOURCE_DIR}/assets)
target_link_libraries(front_end_tests PRIVATE duplora_win32_ui gtest_main)
duplora_warnings(front_end_tests)

# The game with an accessibility probe inside (tests/win32/AccessibilityProbe.cpp):
# the program and its resources as duplora.exe has them, its entry the probe's.
add_executable(duplora_probed WIN32
  ${CMAKE_CURRENT_LIST_DIR}/AccessibilityProbe.cpp
  ${CMAKE_SOURCE_DIR}/src/win32/duplora.rc)
# The program icon is made for duplora.exe.
add_dependencies(duplora_probed duplora)
target_include_directories(duplora_probed PRIVATE ${CMAKE_BINARY_DIR}/src/win32 ${CMAKE_SOURCE_DIR}/src/win32
  ${CMAKE_SOURCE_DIR}/assets)
target_link_options(duplora_probed PRIVATE -municode)
target_link_libraries(duplora_probed PRIVATE duplora_win32_ui)
duplora_warnings(duplora_probed)
