# cmake -DROOM=room "-DFILES=file;..." -P room_includes.cmake
#
# Part of the build of each room (cmake/rooms.cmake): FILES are the room's
# own sources and headers. A compiler looks for a quoted include beside the
# including file before it looks in the include roots, so there an include
# could reach a header of a room this one may not use ("run.h" in update/,
# "../update/run.h" anywhere). Fails, naming each, when an include of FILES
# finds a file beside the including one that is not of FILES.
cmake_minimum_required(VERSION 3.16)
set(wrong "")
foreach(file ${FILES})
  get_filename_component(folder ${file} DIRECTORY)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    get_filename_component(beside ${folder}/${included} ABSOLUTE)
    if(EXISTS ${beside} AND NOT beside IN_LIST FILES)
      string(APPEND wrong "\n  ${file}: #include \"${included}\" finds ${beside}, beside it")
    endif()
  endforeach()
endforeach()
if(wrong)
  message(FATAL_ERROR "Room ${ROOM} includes files that are not its own, found beside its "
                      "files rather than through the include roots; write each include from "
                      "the source root:${wrong}")
endif()
