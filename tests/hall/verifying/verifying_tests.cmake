# SPDX-License-Identifier: GPL-2.0-or-later
# The hall's verifying: the real worker on the replay corpus, forged and
# hostile replays, stand-in workers that break each limit, and challenges.
add_executable(floksi_hall_stand_in_worker tests/hall/verifying/stand_in_worker.cpp)
target_include_directories(floksi_hall_stand_in_worker PRIVATE src)

add_executable(floksi_hall_verifying_tests
  tests/hall/verifying/challenge_test.cpp
  tests/hall/verifying/limits_test.cpp
  tests/hall/verifying/verifying_test.cpp
)
target_include_directories(floksi_hall_verifying_tests PRIVATE tests src)
target_compile_definitions(floksi_hall_verifying_tests PRIVATE
  FLOKSI_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  FLOKSI_HALL_VERIFY="$<TARGET_FILE:floksi-hall-verify>"
  FLOKSI_SCRIPT="$<TARGET_FILE:floksi-script>"
  FLOKSI_REPLAY_TOOL="$<TARGET_FILE:replay_tool>"
  FLOKSI_STAND_IN_WORKER="$<TARGET_FILE:floksi_hall_stand_in_worker>")
add_dependencies(floksi_hall_verifying_tests floksi-hall-verify floksi-script replay_tool
                 floksi_hall_stand_in_worker)
find_package(Threads REQUIRED)
target_link_libraries(floksi_hall_verifying_tests PRIVATE hall_verifying GTest::gtest GTest::gtest_main
                      Threads::Threads)
include(GoogleTest)
gtest_discover_tests(floksi_hall_verifying_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
