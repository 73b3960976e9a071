# SPDX-License-Identifier: GPL-2.0-or-later
# The desktop's client of the hall of fame, against a stand-in hall of the
# tests' own (stand_in_hall.py) on 127.0.0.1: floksi --submit, and the outbox
# with the challenge at the start, through the real program.
if(FLOKSI_SDL)
  add_test(NAME hall_client.submit
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/hall_client/submit.sh $<TARGET_FILE:floksi>)
  add_test(NAME hall_client.outbox_sender
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/hall_client/outbox_sender.sh $<TARGET_FILE:floksi>)
  add_test(NAME hall_client.outbox_window
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/hall_client/outbox_window.sh $<TARGET_FILE:floksi>
                   $<TARGET_FILE:floksi-script>)
  add_test(NAME hall_client.lean_game
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/hall_client/lean_game.sh $<TARGET_FILE:floksi>)
  set_tests_properties(hall_client.submit hall_client.outbox_sender hall_client.outbox_window
                       hall_client.lean_game PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
endif()

# The round seeded from a challenge (the machine, the recorder, the scripted
# game) and the desktop's rules for a fresh challenge: a program of their own,
# since it links the window's client of the hall and the game's tests do not.
if(FLOKSI_SDL)
  add_executable(floksi_round_seed_tests tests/hall_client/round_seed_test.cpp)
  target_include_directories(floksi_round_seed_tests PRIVATE tests src)
  target_link_libraries(floksi_round_seed_tests PRIVATE hall_client host_script
                        GTest::gtest GTest::gtest_main)
  gtest_discover_tests(floksi_round_seed_tests TEST_PREFIX hall_client. DISCOVERY_TIMEOUT 60)
endif()
