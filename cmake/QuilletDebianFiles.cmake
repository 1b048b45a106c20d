# SPDX-License-Identifier: MIT
# What a Debian package carries in share/doc and beside: the copyright file
# in Debian's machine-readable format (made from LICENSE, so the two never
# differ), the changelog, the lintian overrides, and manual pages for the
# tools, made from their --help by help2man.

# copyright: the licence of LICENSE, as a DEP-5 "License: Expat" paragraph.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(QUILLET_COPYRIGHT_LINE)
set(QUILLET_LICENSE_TEXT)
set(in_text OFF)
foreach(line IN LISTS license_lines)
  if(NOT QUILLET_COPYRIGHT_LINE AND line MATCHES "^Copyright \\(c\\) (.+)$")
    set(QUILLET_COPYRIGHT_LINE "${CMAKE_MATCH_1}")
    set(in_text ON)
  elseif(in_text)
    if(line STREQUAL "")
      if(QUILLET_LICENSE_TEXT)
        string(APPEND QUILLET_LICENSE_TEXT " .\n")
      endif()
    else()
      string(APPEND QUILLET_LICENSE_TEXT " ${line}\n")
    endif()
  endif()
endforeach()
if(NOT QUILLET_COPYRIGHT_LINE)
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) ...\"")
endif()
string(REGEX REPLACE "\n$" "" QUILLET_LICENSE_TEXT "${QUILLET_LICENSE_TEXT}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in
  ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The changelog, compressed as Debian wants it: gzip -9, no name or time
# in the header, so the same changelog always gives the same bytes.
set(changelog ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
file(STRINGS ${changelog} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^quillet \\(${PROJECT_VERSION}\\) ")
  message(AUTHOR_WARNING "cmake/debian/changelog has no entry for ${PROJECT_VERSION} at its top")
endif()
find_program(QUILLET_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${changelog} ${PROJECT_BINARY_DIR}/packaging/changelog
  COMMAND ${QUILLET_GZIP} -9n -f ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${changelog} VERBATIM)
add_custom_target(quillet-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quillet)

# Manual pages, where help2man is at hand (scripts/setup installs it): a
# tool's page is its --help, so the two cannot drift apart.
find_program(QUILLET_HELP2MAN help2man)
if(NOT QUILLET_HELP2MAN OR CMAKE_CROSSCOMPILING)
  return()
endif()
set(pages)
foreach(tool_and_name IN ITEMS
    "qlog|write messages to a quillet log from scripts and pipes"
    "qlog-read|write quillet logs as dated JSON records or plain text"
    "qlog-retain|delete and compress old daily quillet log files"
    "qlog-collect|keep byte-exact copies of shipped quillet logs at a collector")
  string(REPLACE "|" ";" tool_and_name "${tool_and_name}")
  list(GET tool_and_name 0 tool)
  list(GET tool_and_name 1 name)
  if(NOT TARGET ${tool})
    continue()
  endif()
  set(page ${PROJECT_BINARY_DIR}/packaging/man/${tool}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging/man
    COMMAND ${QUILLET_HELP2MAN} --no-info --section=1 --source=quillet
            --name=${name} --output=${page} $<TARGET_FILE:${tool}>
    COMMAND ${QUILLET_GZIP} -9n -f ${page}
    DEPENDS ${tool} VERBATIM)
  list(APPEND pages ${page}.gz)
endforeach()
add_custom_target(quillet-man-pages ALL DEPENDS ${pages})
install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
