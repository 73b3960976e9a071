# SPDX-License-Identifier: GPL-2.0-or-later
# The rooms of the code, each a library of its own that sees only the
# headers of the rooms it links: a room's include path holds links to its
# own headers and nothing else (build/rooms/NAME/), so an include of a room
# it does not link fails to compile. What each may link is its README's
# "May call" line; tests/rooms/may_call.py holds the two against each other,
# from the list written here (build/rooms/links.txt: NAME|README|ROOMS|SEAMS),
# and tools/rooms_picture.py draws them from it.
#
# floksi_room(NAME [OBJECT] README FILE SOURCES ... HEADERS ... [LINKS ...] [SEES ...] [USES ...])
#   LINKS: the rooms it calls (whose headers it may include).
#   SEES:  rooms whose headers alone it may include (their constants and
#          types), without linking their code.
#   SEAMS: rooms above it that define functions it declares and calls (the
#          replay's player answering the PC's calls): linked after it,
#          their headers not seen.
#   USES:  libraries of the system it calls (SDL, SQLite, ...).
# A room that includes a header of another, even through a header of a
# third, names that room too: nothing is seen second-hand.

function(floksi_room name)
  cmake_parse_arguments(R "OBJECT" "README" "SOURCES;HEADERS;LINKS;SEES;SEAMS;USES" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/rooms/${name})
  file(REMOVE_RECURSE ${dir})
  foreach(header ${R_HEADERS})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${header})
    get_filename_component(sub ${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${dir}/${sub})
    file(CREATE_LINK ${header} ${dir}/${rel} SYMBOLIC)
  endforeach()
  if(R_SOURCES AND R_OBJECT)
    # A host's objects go into the program whole: the PC calls the host's
    # functions (host.h), which a library's archive would not hand out.
    add_library(${name} OBJECT ${R_SOURCES})
    set(scope PUBLIC)
  elseif(R_SOURCES)
    add_library(${name} STATIC ${R_SOURCES})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${dir})
  # The rooms it calls are its own business: linked, but their headers are
  # not handed on, so a room above sees only what it names itself.
  if(scope STREQUAL "INTERFACE")
    target_link_libraries(${name} INTERFACE ${R_LINKS} ${R_USES})
  else()
    target_link_libraries(${name} PRIVATE ${R_LINKS})
    target_link_libraries(${name} PUBLIC ${R_USES})
  endif()
  foreach(seam ${R_SEAMS})
    target_link_libraries(${name} ${scope} $<LINK_ONLY:${seam}>)
  endforeach()
  foreach(seen ${R_SEES})
    target_include_directories(${name} PRIVATE ${CMAKE_BINARY_DIR}/rooms/${seen})
  endforeach()
  string(REPLACE ";" "," links "${R_LINKS};${R_SEES}")
  string(REPLACE ";" "," seams "${R_SEAMS}")
  file(RELATIVE_PATH readme ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${R_README})
  set_property(GLOBAL APPEND PROPERTY FLOKSI_ROOM_LINES "${name}|${readme}|${links}|${seams}")
endfunction()

# The headers and sources of a folder under src/ (not of its subfolders).
macro(floksi_room_files folder)
  file(GLOB ROOM_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
  file(GLOB ROOM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
endmacro()

# After every room is made: the list the test of the READMEs reads.
function(floksi_rooms_written)
  get_property(lines GLOBAL PROPERTY FLOKSI_ROOM_LINES)
  string(REPLACE ";" "\n" text "${lines}")
  file(WRITE ${CMAKE_BINARY_DIR}/rooms/links.txt "${text}\n")
endfunction()

# A program: its main file and the rooms it calls, seen as a room's are.
function(floksi_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LINKS;USES" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LINKS} ${P_USES})
endfunction()
