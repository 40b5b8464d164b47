# The rooms of the README's Layout, each a static library declared in its
# folder's CMakeLists.txt by
#
#   zul_room(NAME room HEADERS file... SOURCES file... [DEPS zul_room...] [LIBS library...])
#
# which makes the target zul_<room> of SOURCES, linking the rooms it may use
# (DEPS) and the libraries it calls (LIBS); paths are relative to the
# folder. Its sources, and whatever links it, find its headers through an
# include root of its own, rooms/<room>/ in the build tree, which holds only
# its HEADERS: a source sees its own room's headers and those of the rooms it
# depends on, directly or through them, and a header of any other room is
# not found (a header left out of HEADERS is found by nobody, its own room
# included). The roots hold links to the headers, or, where links cannot be
# made (Windows without the right to create symbolic links), copies that the
# build refreshes before the room is compiled.
#
# A compiler looks for a quoted include beside the including file before it
# looks in the include roots; the build of each room therefore also fails
# when one of its files includes a file found beside it that is not the
# room's own (cmake/room_includes.cmake).
#
# ZUL_ROOM_FOLDERS lists the folders that declare the updater's rooms.
set(ZUL_ROOM_FOLDERS base platform verify transfer delta update)
get_filename_component(ZUL_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

set(ZUL_ROOM_HEADERS "" CACHE STRING
  "How the rooms' include roots hold their headers: links or copies (empty: links where the system allows them)")
set(zul_room_headers "${ZUL_ROOM_HEADERS}")
if(zul_room_headers STREQUAL "")
  set(zul_link_test ${PROJECT_BINARY_DIR}/rooms/link-test)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/rooms)
  file(CREATE_LINK ${CMAKE_CURRENT_LIST_FILE} ${zul_link_test} RESULT zul_link_failed SYMBOLIC)
  file(REMOVE ${zul_link_test})
  if(zul_link_failed EQUAL 0)
    set(zul_room_headers links)
  else()
    set(zul_room_headers copies)
    message(STATUS "No symbolic links here: the rooms' include roots hold copies of their headers")
  endif()
elseif(NOT zul_room_headers MATCHES "^(links|copies)$")
  message(FATAL_ERROR "ZUL_ROOM_HEADERS must be links, copies or empty: '${ZUL_ROOM_HEADERS}'")
endif()

function(zul_room)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME" "HEADERS;SOURCES;DEPS;LIBS")
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_NAME OR NOT ARG_SOURCES)
    message(FATAL_ERROR "zul_room(NAME room HEADERS ... SOURCES ... DEPS ... LIBS ...): ${ARGV}")
  endif()
  set(root ${PROJECT_BINARY_DIR}/rooms/${ARG_NAME})
  set(held "")
  set(copies "")
  set(own "")
  foreach(header ${ARG_HEADERS})
    get_filename_component(file ${header} ABSOLUTE)
    file(RELATIVE_PATH path ${ZUL_SOURCE_ROOT} ${file})
    list(APPEND held ${root}/${path})
    list(APPEND own ${file})
    if(zul_room_headers STREQUAL "links")
      get_filename_component(folder ${root}/${path} DIRECTORY)
      file(MAKE_DIRECTORY ${folder})
      file(CREATE_LINK ${file} ${root}/${path} SYMBOLIC)
    else()
      add_custom_command(OUTPUT ${root}/${path}
        COMMAND ${CMAKE_COMMAND} -E copy ${file} ${root}/${path}
        DEPENDS ${file} VERBATIM)
      list(APPEND copies ${root}/${path})
    endif()
  endforeach()
  # A header a former configure listed must not stay reachable.
  file(GLOB_RECURSE found LIST_DIRECTORIES false ${root}/*)
  foreach(file ${found})
    if(NOT file IN_LIST held)
      file(REMOVE ${file})
    endif()
  endforeach()
  foreach(source ${ARG_SOURCES})
    get_filename_component(file ${source} ABSOLUTE)
    list(APPEND own ${file})
  endforeach()
  add_custom_command(OUTPUT ${root}.checked
    COMMAND ${CMAKE_COMMAND} -DROOM=${ARG_NAME} "-DFILES=${own}"
            -P ${ZUL_SOURCE_ROOT}/cmake/room_includes.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${root}.checked
    DEPENDS ${own} ${ZUL_SOURCE_ROOT}/cmake/room_includes.cmake
    COMMENT "Checking the includes of room ${ARG_NAME}" VERBATIM)

  add_library(zul_${ARG_NAME} STATIC ${ARG_SOURCES} ${copies} ${root}.checked)
  target_include_directories(zul_${ARG_NAME} PUBLIC ${root})
  target_link_libraries(zul_${ARG_NAME} PUBLIC ${ARG_DEPS} ${ARG_LIBS})
endfunction()
