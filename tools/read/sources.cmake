# SPDX-License-Identifier: MIT
# qlog-read's sources but main.cpp, named once for the program, its unit
# tests and the fuzzer (which compile them with settings of their own).
set(QUILLET_READ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QUILLET_READ_SOURCES
  block.cpp
  bytes.cpp
  charset.cpp
  code_page.cpp
  folder.cpp
  follow.cpp
  input.cpp
  json.cpp
  lines.cpp
  output.cpp
  scan.cpp
  timeline.cpp
  utf8_check.cpp)
if(WIN32)
  list(APPEND QUILLET_READ_SOURCES code_page_win32.cpp file_io_win32.cpp watch_win32.cpp)
else()
  list(APPEND QUILLET_READ_SOURCES code_page_posix.cpp file_io_posix.cpp watch_posix.cpp)
endif()
list(TRANSFORM QUILLET_READ_SOURCES PREPEND ${QUILLET_READ_DIR}/)
