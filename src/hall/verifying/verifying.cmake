# SPDX-License-Identifier: GPL-2.0-or-later
# The hall's verifying: floksi-hall-verify, the worker that proves one
# replay read from its standard input, and floksi_hall_verifying, the
# library the server calls, which only starts that worker under limits and
# checks challenges. The game's code stays out of the server: it has
# globals, and a hostile replay may crash only the process that plays it.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3 REQUIRED)

add_library(floksi_hall_verifying STATIC
  src/hall/verifying/challenge.cpp
  src/hall/verifying/child.cpp
  src/hall/verifying/plausibility.cpp
  src/hall/verifying/verifying.cpp
)
target_include_directories(floksi_hall_verifying PUBLIC src)
target_link_libraries(floksi_hall_verifying PUBLIC OpenSSL::Crypto nlohmann_json::nlohmann_json)

add_executable(floksi-hall-verify src/hall/verifying/worker_main.cpp)
target_link_libraries(floksi-hall-verify PRIVATE floksi_host_script floksi_core)
# Beside the server, which runs it from there; only once built (hall.cmake
# says why).
install(CODE "
  if(EXISTS \"$<TARGET_FILE:floksi-hall-verify>\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/floksi-hall\"
         TYPE EXECUTABLE FILES \"$<TARGET_FILE:floksi-hall-verify>\")
  endif()")
