# SPDX-License-Identifier: GPL-2.0-or-later
# The hall's verifying: floksi-hall-verify, the worker that proves one
# replay read from its standard input, and floksi_hall_verifying, the
# library the server calls, which only starts that worker under limits and
# checks challenges. The game's code stays out of the server: it has
# globals, and a hostile replay may crash only the process that plays it.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3 REQUIRED)

# What the server calls sees the replay file's constants (its rules, the
# largest submission), never links the game.
floksi_room(hall_verifying README src/hall/verifying/README.md
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/hall/verifying/challenge.cpp
    ${CMAKE_SOURCE_DIR}/src/hall/verifying/child.cpp
    ${CMAKE_SOURCE_DIR}/src/hall/verifying/plausibility.cpp
    ${CMAKE_SOURCE_DIR}/src/hall/verifying/verifying.cpp
  HEADERS
    ${CMAKE_SOURCE_DIR}/src/hall/verifying/challenge.h
    ${CMAKE_SOURCE_DIR}/src/hall/verifying/child.h
    ${CMAKE_SOURCE_DIR}/src/hall/verifying/plausibility.h
    ${CMAKE_SOURCE_DIR}/src/hall/verifying/verifying.h
    ${CMAKE_SOURCE_DIR}/src/hall/verifying/worker_protocol.h
  LINKS base SEES pc replay
  USES OpenSSL::Crypto nlohmann_json::nlohmann_json)

floksi_program(floksi-hall-verify SOURCES src/hall/verifying/worker_main.cpp
               LINKS hall_verifying host_script pc replay)
# Beside the server, which runs it from there; only once built (hall.cmake
# says why).
install(CODE "
  if(EXISTS \"$<TARGET_FILE:floksi-hall-verify>\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/floksi-hall\"
         TYPE EXECUTABLE FILES \"$<TARGET_FILE:floksi-hall-verify>\")
  endif()")
