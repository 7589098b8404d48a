# The Windows game (the Windows tree's duplora.exe, built by windows_tests in
# tests/windows/UnderWine.cmake) under Wine, on an X server of its own with
# openbox, played from outside by tests/win32/wine_game.py.

# The front end's own rules (tests/win32/FrontEndTest.cpp), under a prefix of its own.
# On an X server of its own: bitmaps compatible with the screen are the X11
# driver's, as the game's back buffer is.
add_test(NAME windows.frontEndTestsUnderWine
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/with-xvfb bash ${CMAKE_SOURCE_DIR}/tests/windows/run-under-wine
          --on-display ${DUPLORA_WINE} ${DUPLORA_WINESERVER} ${duplora_windows_tests_dir}/front_end_tests.exe)
set_tests_properties(windows.frontEndTestsUnderWine PROPERTIES TIMEOUT 300)

# The Linux build's bytes of a score request, which the Windows game's post must equal.
add_executable(request_bytes ${CMAKE_CURRENT_LIST_DIR}/request_bytes.cpp)
target_link_libraries(request_bytes PRIVATE duplora_core)
duplora_warnings(request_bytes)

set(duplora_windows_game ${duplora_windows_dir}/duplora.exe)
set(duplora_wine_game ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/wine_game.py)
set(duplora_with_xvfb bash ${CMAKE_SOURCE_DIR}/tests/support/with-xvfb)

# "Neues Spiel" three times without drift; a whole game whose post equals the
# Linux bytes and gets its rank from the real duplora-scores; a refused post.
add_test(NAME windows.gameUnderWine
  COMMAND ${duplora_with_xvfb} ${duplora_wine_game} game ${duplora_windows_game}
          $<TARGET_FILE:duplora-scores> $<TARGET_FILE:request_bytes>)
# The game's own log: two sends that fail (no secret; a refused connection)
# and a settings file's skipped line, each with its time, never the secret.
add_test(NAME windows.logUnderWine
  COMMAND ${duplora_with_xvfb} ${duplora_wine_game} log ${duplora_windows_game})
set_tests_properties(windows.logUnderWine PROPERTIES TIMEOUT 600)
# A screen below 1024 x 768: the "Fehler" box, then the end.
add_test(NAME windows.smallScreenUnderWine
  COMMAND ${duplora_with_xvfb} --screen 1000x700 ${duplora_wine_game} small-screen ${duplora_windows_game})
set_tests_properties(windows.gameUnderWine windows.smallScreenUnderWine PROPERTIES TIMEOUT 600)
# At 200 % and 150 % display scaling (the prefix's DPI): the window, the hit
# areas and the pictures at the screen's own resolution, from the 2x art; and
# a window told of a move from 100 % to a 200 % monitor (by the probe below).
add_test(NAME windows.scaledDisplayUnderWine
  COMMAND ${duplora_with_xvfb} --screen 2560x1600 ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/wine_scaled.py
          ${duplora_windows_game} ${duplora_windows_tests_dir}/duplora_probed.exe)
set_tests_properties(windows.scaledDisplayUnderWine PROPERTIES TIMEOUT 600)

# The program icon that the Windows build makes from the art's icon pictures.
add_test(NAME windows.iconFromTheArt
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_ico_test.py ${CMAKE_SOURCE_DIR}/tools/make-ico
          ${CMAKE_SOURCE_DIR}/assets/icons/duplora-16.png ${CMAKE_SOURCE_DIR}/assets/icons/duplora-32.png
          ${CMAKE_SOURCE_DIR}/assets/icons/duplora-48.png ${CMAKE_SOURCE_DIR}/assets/icons/duplora-256.png)

# What a screen reader reads: the game with a probe inside (built for the tests
# only) writes its accessible objects; the cards before and after a turn, the
# header, the protocol and the dialog's field, and one pair played by the keys.
add_test(NAME windows.accessibilityUnderWine
  COMMAND ${duplora_with_xvfb} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/wine_accessibility.py
          ${duplora_windows_tests_dir}/duplora_probed.exe)
set_tests_properties(windows.accessibilityUnderWine PROPERTIES TIMEOUT 600)
