# SPDX-License-Identifier: GPL-2.0-or-later
# The hall of fame's server end to end: a real floksi-hall on 127.0.0.1
# (port 0) with a real SQLite file in a temporary folder, spoken to over
# HTTP (tests/hall/hall_e2e.py, Python's standard library only). Each
# section starts halls of its own, so that they run side by side.
include(tests/hall/core/core_tests.cmake OPTIONAL)

if(TARGET floksi-hall)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  foreach(section options corpus witness hostile crowd page crash backup disk full metrics logs)
    add_test(NAME hall.http.${section}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/hall/hall_e2e.py ${section}
                     $<TARGET_FILE:floksi-hall> $<TARGET_FILE:floksi-script>
                     $<TARGET_FILE:replay_tool> ${CMAKE_SOURCE_DIR}/tests/replays/corpus)
    # The script stops itself after 240 s; this is the net under it.
    set_tests_properties(hall.http.${section} PROPERTIES TIMEOUT 300)
  endforeach()
  # A full disk needs a small file system of its own, which only root can
  # mount: elsewhere the section says why in one line and is skipped.
  set_tests_properties(hall.http.full PROPERTIES SKIP_RETURN_CODE 77)
  # Every request of a kept-alive connection answered, whenever its bytes come.
  add_test(NAME hall.http.keepalive
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/hall/hall_keepalive.py
                   $<TARGET_FILE:floksi-hall> ${CMAKE_SOURCE_DIR}/tests/replays/corpus)
  # The script stops itself after 120 s.
  set_tests_properties(hall.http.keepalive PROPERTIES TIMEOUT 180)
endif()
