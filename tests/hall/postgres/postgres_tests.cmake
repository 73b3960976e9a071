# SPDX-License-Identifier: GPL-2.0-or-later
# The hall on a real PostgreSQL: with_postgres.sh starts a throwaway cluster
# of its own (a temporary folder, a Unix socket only) for each test and
# removes it after. The store's tests on both engines, and two floksi-halls
# on one database end to end.
if(TARGET floksi_hall_core_tests AND TARGET floksi-hall)
  set(FLOKSI_WITH_POSTGRES sh ${CMAKE_SOURCE_DIR}/tests/hall/postgres/with_postgres.sh ${CMAKE_SOURCE_DIR})
  add_test(NAME hall.postgres.store
           COMMAND ${FLOKSI_WITH_POSTGRES} $<TARGET_FILE:floksi_hall_core_tests>
                   --gtest_filter=*/postgresql:HallStoreOnPostgres.*)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME hall.postgres.e2e
           COMMAND ${FLOKSI_WITH_POSTGRES} ${Python3_EXECUTABLE}
                   ${CMAKE_SOURCE_DIR}/tests/hall/postgres/hall_pg_e2e.py
                   $<TARGET_FILE:floksi-hall> $<TARGET_FILE:floksi-script> ${CMAKE_SOURCE_DIR}/tests/replays/corpus)
  # Faults while replays are sent: a worker killed, a hall stopped past its lease,
  # a hall killed and started again, an overload past the queue's bound.
  add_test(NAME hall.postgres.faults
           COMMAND ${FLOKSI_WITH_POSTGRES} ${Python3_EXECUTABLE}
                   ${CMAKE_SOURCE_DIR}/tests/hall/postgres/hall_pg_e2e.py --faults
                   $<TARGET_FILE:floksi-hall> $<TARGET_FILE:floksi-script>)
  # The helper stops its command after 270 s and removes the cluster; this is the net under it.
  set_tests_properties(hall.postgres.store hall.postgres.e2e hall.postgres.faults
                       PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
