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
# --page names another; an installed one looks where its package puts the
# page (the Debian package sets /usr/share/floksi-hall/page).
set(FLOKSI_HALL_PAGE_DIR "${CMAKE_SOURCE_DIR}/build-web" CACHE PATH
    "The game's page the hall serves under /play/ when --page names none")
target_compile_definitions(floksi-hall PRIVATE FLOKSI_HALL_PAGE_DIR="${FLOKSI_HALL_PAGE_DIR}")
# The hall runs its worker from beside its own executable: one is not built
# without the other.
add_dependencies(floksi-hall floksi-hall-verify)
# Installed side by side in a folder of their own: the server finds its
# worker beside its own executable (a link to it elsewhere is resolved).
# Only once built: `make install` builds the game alone, and an install that
# made an empty folder for a hall not built would leave it behind at
# `make uninstall`.
install(CODE "
  if(EXISTS \"$<TARGET_FILE:floksi-hall>\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/floksi-hall\"
         TYPE EXECUTABLE FILES \"$<TARGET_FILE:floksi-hall>\")
  endif()")
