# SPDX-License-Identifier: GPL-2.0-or-later
# floksi-hall: the hall of fame's server. Its core (the store, the queue, the
# workers, the answers and the pages) and its HTTP layer are one library, so
# that the tests link them; main.cpp alone makes the program.
# Until both halves and the verifier are there, there is no hall to build.
if(NOT TARGET floksi_hall_verifying OR NOT EXISTS ${CMAKE_SOURCE_DIR}/src/hall/main.cpp)
  return()
endif()
find_package(restinio REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(PQ REQUIRED IMPORTED_TARGET libpq)
find_package(Threads REQUIRED)
if(NOT TARGET PkgConfig::INIH)
  pkg_check_modules(INIH REQUIRED IMPORTED_TARGET inih)
endif()
file(GLOB FLOKSI_HALL_SOURCES CONFIGURE_DEPENDS src/hall/*.cpp)
list(FILTER FLOKSI_HALL_SOURCES EXCLUDE REGEX "/hall/main\\.cpp$")
add_library(floksi_hall STATIC ${FLOKSI_HALL_SOURCES})
target_include_directories(floksi_hall PUBLIC src)
target_compile_definitions(floksi_hall PUBLIC FLOKSI_VERSION="${PROJECT_VERSION}")
target_link_libraries(floksi_hall PUBLIC floksi_hall_verifying restinio::restinio fmt::fmt
                      PkgConfig::SQLITE3 PkgConfig::PQ PkgConfig::INIH nlohmann_json::nlohmann_json
                      Threads::Threads)

add_executable(floksi-hall src/hall/main.cpp)
target_link_libraries(floksi-hall PRIVATE floksi_hall)
# A developer's hall serves the page built in this tree (make web) unless
# --page names another.
target_compile_definitions(floksi-hall PRIVATE FLOKSI_HALL_PAGE_DIR="${CMAKE_SOURCE_DIR}/build-web")
# The hall runs its worker from beside its own executable: one is not built
# without the other.
add_dependencies(floksi-hall floksi-hall-verify)
