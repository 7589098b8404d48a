# In the Windows tree (tests/windows/CMakeLists.txt): the Win32 front end's own
# rules, run under Wine by the Linux tree (tests/win32/GameUnderWine.cmake).
add_executable(front_end_tests ${CMAKE_CURRENT_LIST_DIR}/FrontEndTest.cpp)
target_link_libraries(front_end_tests PRIVATE duplora_win32_ui gtest_main)
duplora_warnings(front_end_tests)
