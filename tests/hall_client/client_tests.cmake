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
  set_tests_properties(hall_client.submit hall_client.outbox_sender hall_client.outbox_window
                       PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
endif()
