# SPDX-License-Identifier: GPL-2.0-or-later
# Every test of `make test`, included by CMakeLists.txt unless FLOKSI_TESTS
# is off (the Debian package builds the game alone).
enable_testing()
find_package(GTest REQUIRED)
file(GLOB_RECURSE FLOKSI_TEST_SOURCES CONFIGURE_DEPENDS tests/*.cpp)
list(FILTER FLOKSI_TEST_SOURCES EXCLUDE REGEX "tests/host_sdl/")
# The hall's tests and the desktop's hall client's build programs of their own.
list(FILTER FLOKSI_TEST_SOURCES EXCLUDE REGEX "tests/hall")
add_executable(floksi_tests ${FLOKSI_TEST_SOURCES})
target_include_directories(floksi_tests PRIVATE tests src)
# Tests that read the replay corpus find it here.
target_compile_definitions(floksi_tests PRIVATE FLOKSI_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(floksi_tests PRIVATE host_script GTest::gtest GTest::gtest_main)
include(GoogleTest)
gtest_discover_tests(floksi_tests DISCOVERY_TIMEOUT 60)

# End-to-end: the whole program through floksi-script, one test a script.
file(GLOB FLOKSI_SCRIPTS CONFIGURE_DEPENDS tests/scripts/*.script)
foreach(script ${FLOKSI_SCRIPTS})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME script.${name}
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/scripts/check.sh $<TARGET_FILE:floksi-script> ${script})
endforeach()

# The replay corpus: old replays keep verifying, altered ones never do.
file(GLOB FLOKSI_REPLAYS CONFIGURE_DEPENDS tests/replays/corpus/*.replay)
foreach(replay ${FLOKSI_REPLAYS})
  get_filename_component(name ${replay} NAME_WE)
  add_test(NAME replay.${name}
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/replays/check.sh $<TARGET_FILE:floksi-script>
                   $<TARGET_FILE:replay_tool> ${replay})
endforeach()

# Forged and hostile replays: a record's round made in the test, forged one
# field at a time (replay_tool set), is refused naming what was changed; files
# a stranger could send (no replay at all, or crafted logs) each end by
# themselves with their exit code and one line, and write no file.
add_test(NAME replay.forgeries
         COMMAND sh ${CMAKE_SOURCE_DIR}/tests/replays/forgeries.sh $<TARGET_FILE:floksi-script>
                 $<TARGET_FILE:replay_tool>)
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME replay.hostile
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/replays/hostile.sh $<TARGET_FILE:floksi-script>
                   ${Python3_EXECUTABLE})
else()
  # No python3: the hostile logs are not made, and the test says so instead of vanishing.
  add_test(NAME replay.hostile
           COMMAND ${CMAKE_COMMAND} -E echo "python3 is needed for the hostile replays: apt-get install python3")
  set_tests_properties(replay.hostile PROPERTIES WILL_FAIL TRUE)
endif()
set_tests_properties(replay.hostile PROPERTIES TIMEOUT 600)

# The page's icons are those make_icon draws (web/icons/ keeps a copy, so
# that the page builds without the native tools).
foreach(size 192 512)
  add_test(NAME web.icon_${size}
           COMMAND ${CMAKE_COMMAND} -E compare_files ${CMAKE_BINARY_DIR}/icons/floksi-${size}.png
                   ${CMAKE_SOURCE_DIR}/web/icons/floksi-${size}.png)
endforeach()

# Every room's README says what the room may call, and the build links just that.
add_test(NAME rooms.may_call
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/rooms/may_call.py
                 ${CMAKE_BINARY_DIR}/rooms/links.txt ${CMAKE_SOURCE_DIR})

add_test(NAME script.runner_refuses
         COMMAND sh ${CMAKE_SOURCE_DIR}/tests/scripts/runner_refuses.sh $<TARGET_FILE:floksi-script>)


# ---- SDL host tests ----
if(FLOKSI_SDL)
  # The SDL host's own tests, in a binary of their own: floksi_tests links no SDL.
  file(GLOB FLOKSI_SDL_TEST_SOURCES CONFIGURE_DEPENDS tests/host_sdl/*.cpp)
  list(FILTER FLOKSI_SDL_TEST_SOURCES EXCLUDE REGEX "_main\\.cpp$")  # programs of their own
  add_executable(floksi_sdl_tests ${FLOKSI_SDL_TEST_SOURCES})
  target_link_libraries(floksi_sdl_tests PRIVATE host_sdl GTest::gtest GTest::gtest_main)
  target_include_directories(floksi_sdl_tests PRIVATE src)
  gtest_discover_tests(floksi_sdl_tests DISCOVERY_TIMEOUT 60)
  # The real program, headless: it starts, reaches the menu and quits; no display, exit 1.
  add_test(NAME sdl.smoke
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/host_sdl/smoke.sh $<TARGET_FILE:floksi>)
  add_test(NAME sdl.message_box
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/host_sdl/message_box.sh $<TARGET_FILE:floksi>)
  add_test(NAME sdl.non_ascii_keys
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/host_sdl/non_ascii_keys.sh $<TARGET_FILE:floksi>)
  add_test(NAME sdl.window_settings
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/host_sdl/window_settings.sh $<TARGET_FILE:floksi>)
  add_test(NAME sdl.quick_click
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/host_sdl/quick_click.sh $<TARGET_FILE:floksi>)
  add_test(NAME sdl.sound_rests
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/host_sdl/sound_rests.sh $<TARGET_FILE:floksi>)
  add_test(NAME sdl.row_heights
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/host_sdl/row_heights.sh $<TARGET_FILE:floksi>)
  add_test(NAME sdl.replay_window
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/host_sdl/replay_window.sh $<TARGET_FILE:floksi>
                   $<TARGET_FILE:floksi-script> $<TARGET_FILE:replay_tool>)
  add_test(NAME sdl.type_ahead
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/host_sdl/type_ahead.sh $<TARGET_FILE:floksi>
                   $<TARGET_FILE:floksi-script>)
  # Another X client whose window vanishes while the game answers it.
  if(X11_FOUND)
    add_executable(floksi_vanished_peer tests/host_sdl/vanished_peer_main.cpp)
    target_link_libraries(floksi_vanished_peer PRIVATE X11::X11)
    add_test(NAME sdl.vanished_peer
             COMMAND sh ${CMAKE_SOURCE_DIR}/tests/host_sdl/vanished_peer.sh $<TARGET_FILE:floksi>
                     $<TARGET_FILE:floksi_vanished_peer>)
    set_tests_properties(sdl.vanished_peer PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
  endif()
  set_tests_properties(sdl.message_box sdl.non_ascii_keys sdl.window_settings sdl.quick_click
                       sdl.sound_rests sdl.replay_window sdl.type_ahead
                       sdl.row_heights
                       PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)

  add_executable(floksi_pad_game tests/host_sdl/pad_game_main.cpp)
  target_link_libraries(floksi_pad_game PRIVATE host_sdl)
  target_include_directories(floksi_pad_game PRIVATE src)
  add_test(NAME sdl.pad_game
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/host_sdl/pad_game.sh $<TARGET_FILE:floksi_pad_game>)

endif()
# ---- end SDL host tests ----

# ---- web ----
# The game in a web page is built by `make web` with emscripten, not by CMake.
# Here: the native tests of its host's pure parts (the key table,
# the page's address), and its test in a real browser, which builds the page
# itself and is skipped (exit 77) when no browser can be had.
target_link_libraries(floksi_tests PRIVATE host_web)
# With the hall of fame built, the page is also played in a real hall's /play/.
if(TARGET floksi-hall)
  add_test(NAME web.browser
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/web/run.sh $<TARGET_FILE:floksi-script> $<TARGET_FILE:floksi-hall>)
else()
  add_test(NAME web.browser
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/web/run.sh $<TARGET_FILE:floksi-script>)
endif()
add_test(NAME web.clean_build COMMAND sh ${CMAKE_SOURCE_DIR}/tests/web/clean_build.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(web.clean_build PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1200)
# Alone, as a player's browser would be: its pictures are taken in real time.
set_tests_properties(web.browser PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1200 RUN_SERIAL TRUE)
# ---- end web ----

# ---- static analysis ----
# clang-tidy (the checks in .clang-tidy) and cppcheck over all the game's code,
# as tests: a finding fails `make test`.
find_program(FLOKSI_RUN_CLANG_TIDY NAMES run-clang-tidy-14 run-clang-tidy)
find_program(FLOKSI_CPPCHECK NAMES cppcheck)
if(FLOKSI_RUN_CLANG_TIDY)
  add_test(NAME static.clang-tidy
           COMMAND ${FLOKSI_RUN_CLANG_TIDY} -p ${CMAKE_BINARY_DIR} -quiet ${CMAKE_SOURCE_DIR}/src/)
endif()
if(FLOKSI_CPPCHECK)
  add_test(NAME static.cppcheck
           COMMAND ${FLOKSI_CPPCHECK} --enable=warning,performance,portability --std=c++20
                   --inline-suppr --error-exitcode=1 -q -I ${CMAKE_SOURCE_DIR}/src
                   ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tools)
endif()
# ---- end static analysis ----

# ---- e2e ----
# Whole games played end to end: a player in Python drives floksi-script
# through a pipe as a person would, looking at dumps of the screen and
# pressing keys. Each game runs in a fresh directory of its own.
find_package(Python3 COMPONENTS Interpreter)
foreach(game speed_game_to_20_rows score_game_to_full_well)
  if(Python3_Interpreter_FOUND)
    add_test(NAME e2e.${game}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/games.py
                     --runner $<TARGET_FILE:floksi-script>
                     --font ${CMAKE_SOURCE_DIR}/src/platform/graphics/font_default.cpp ${game})
  else()
    # No python3: the games are not played, and the test says so instead of vanishing.
    add_test(NAME e2e.${game}
             COMMAND ${CMAKE_COMMAND} -E echo "python3 is needed for the end-to-end games: apt-get install python3")
    set_tests_properties(e2e.${game} PROPERTIES WILL_FAIL TRUE)
  endif()
  set_tests_properties(e2e.${game} PROPERTIES TIMEOUT 120)
endforeach()
# ---- end e2e ----

# ---- soak and fuzz ----
# The monkey's long run, `make soak`: floksi_soak shares the monkey's code
# (tests/monkey/monkey.cpp) with floksi_tests but has a main of its own,
# which the tests' glob must leave out.
get_target_property(FLOKSI_TESTS_NOW floksi_tests SOURCES)
list(FILTER FLOKSI_TESTS_NOW EXCLUDE REGEX "tests/monkey/soak_main\\.cpp$")
set_property(TARGET floksi_tests PROPERTY SOURCES ${FLOKSI_TESTS_NOW})
add_executable(floksi_soak tests/monkey/soak_main.cpp tests/monkey/monkey.cpp tests/monkey/invariants.cpp)
target_include_directories(floksi_soak PRIVATE tests src)
target_link_libraries(floksi_soak PRIVATE host_script)

# The fuzzers' short runs on the seed corpus. They have a build of their own
# with clang (fuzz/run.sh, in build/fuzz); without clang they are skipped.
foreach(target records script game replay)
  add_test(NAME fuzz.${target} COMMAND sh ${CMAKE_SOURCE_DIR}/fuzz/run.sh smoke ${target})
  set_tests_properties(fuzz.${target} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
endforeach()
# ---- end soak and fuzz ----

# ---- package ----
# The Debian packages built, checked by lintian and the validators, installed
# and purged; the hall's unit started by systemd in a container from the
# .debs package.deb leaves; make install undone by make uninstall.
add_test(NAME package.deb COMMAND sh ${CMAKE_SOURCE_DIR}/tests/package/package.sh ${CMAKE_SOURCE_DIR}
                                     ${CMAKE_BINARY_DIR}/package-debs)
set_tests_properties(package.deb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1800 RUN_SERIAL TRUE)
add_test(NAME package.hall_service
         COMMAND sh ${CMAKE_SOURCE_DIR}/tests/package/hall_service.sh ${CMAKE_SOURCE_DIR}
                    ${CMAKE_BINARY_DIR}/package-debs)
set_tests_properties(package.hall_service PROPERTIES DEPENDS package.deb SKIP_RETURN_CODE 77 TIMEOUT 1200
                     RUN_SERIAL TRUE)
if(FLOKSI_SDL)
  add_test(NAME package.uninstall
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/package/uninstall.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
endif()
# ---- end package ----

# The hall of fame: its verifier, its server, and the desktop's client of it.
if(FLOKSI_HALL)
  include(tests/hall/verifying/verifying_tests.cmake OPTIONAL)
  include(tests/hall/hall_tests.cmake OPTIONAL)
  include(tests/hall/postgres/postgres_tests.cmake OPTIONAL)
endif()
include(tests/hall_client/client_tests.cmake OPTIONAL)
