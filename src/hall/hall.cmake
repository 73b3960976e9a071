# SPDX-License-Identifier: GPL-2.0-or-later
# floksi-hall: the hall of fame's server. Its rooms are libraries, so that
# the tests link them; main.cpp alone makes the program.
# Until both halves and the verifier are there, there is no hall to build.
if(NOT TARGET hall_verifying OR NOT EXISTS ${CMAKE_SOURCE_DIR}/src/hall/main.cpp)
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
# The store's interface and what both engines share; each engine a room of
# its own; the core (the queue, the workers, the answers, the pages, HTTP)
# above them, opening the engine a database's name asks for.
set(FLOKSI_HALL_DIR ${CMAKE_SOURCE_DIR}/src/hall)
floksi_room(hall_store README src/hall/README.md
            SOURCES ${FLOKSI_HALL_DIR}/store.cpp ${FLOKSI_HALL_DIR}/schema.cpp ${FLOKSI_HALL_DIR}/directory_bytes.cpp
            HEADERS ${FLOKSI_HALL_DIR}/store.h ${FLOKSI_HALL_DIR}/schema.h ${FLOKSI_HALL_DIR}/directory_bytes.h
            LINKS hall_verifying)
floksi_room(hall_sqlite README src/hall/README.md
            SOURCES ${FLOKSI_HALL_DIR}/sqlite_store.cpp HEADERS ${FLOKSI_HALL_DIR}/sqlite_store.h
            LINKS hall_store hall_verifying USES PkgConfig::SQLITE3)
floksi_room(hall_postgres README src/hall/README.md
            SOURCES ${FLOKSI_HALL_DIR}/postgres_store.cpp HEADERS ${FLOKSI_HALL_DIR}/postgres_store.h
            LINKS hall_store hall_verifying USES PkgConfig::PQ)
file(GLOB FLOKSI_HALL_SOURCES CONFIGURE_DEPENDS ${FLOKSI_HALL_DIR}/*.cpp)
file(GLOB FLOKSI_HALL_HEADERS CONFIGURE_DEPENDS ${FLOKSI_HALL_DIR}/*.h)
list(FILTER FLOKSI_HALL_SOURCES EXCLUDE REGEX "/hall/(main|store|schema|directory_bytes|sqlite_store|postgres_store)\\.cpp$")
list(FILTER FLOKSI_HALL_HEADERS EXCLUDE REGEX "/hall/(store|schema|directory_bytes|sqlite_store|postgres_store)\\.h$")
floksi_room(hall_core README src/hall/README.md SOURCES ${FLOKSI_HALL_SOURCES} HEADERS ${FLOKSI_HALL_HEADERS}
            LINKS base hall_verifying hall_store hall_sqlite hall_postgres
            USES restinio::restinio fmt::fmt PkgConfig::SQLITE3 PkgConfig::INIH nlohmann_json::nlohmann_json
                 Threads::Threads)

floksi_program(floksi-hall SOURCES src/hall/main.cpp LINKS hall_core hall_store hall_verifying)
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
