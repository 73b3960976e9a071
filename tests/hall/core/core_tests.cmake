# SPDX-License-Identifier: GPL-2.0-or-later
# The hall's core: its store, queue and workers, and every answer of the
# service, called as plain functions (the HTTP layer has tests of its own).
if(TARGET hall_core)
  file(GLOB FLOKSI_HALL_CORE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/hall/core/*.cpp)
  add_executable(floksi_hall_core_tests ${FLOKSI_HALL_CORE_TEST_SOURCES})
  target_link_libraries(floksi_hall_core_tests PRIVATE hall_core PkgConfig::PQ PkgConfig::SQLITE3 GTest::gtest GTest::gtest_main)
  target_include_directories(floksi_hall_core_tests PRIVATE src)
  # The real worker and the runner's verdict, for the test that puts them side by side.
  target_compile_definitions(floksi_hall_core_tests PRIVATE
    FLOKSI_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    FLOKSI_HALL_VERIFY="$<TARGET_FILE:floksi-hall-verify>"
    FLOKSI_SCRIPT="$<TARGET_FILE:floksi-script>")
  add_dependencies(floksi_hall_core_tests floksi-hall-verify floksi-script)
  gtest_discover_tests(floksi_hall_core_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
