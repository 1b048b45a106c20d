# SPDX-License-Identifier: MIT
# Runs cpack in the build tree BUILD_DIR, writing into a fresh OUT, and
# checks the package it made: quillet_VERSION_ARCH.deb with its control
# fields on Linux, quillet-VERSION-win32.zip for Windows; and that it holds
# exactly the files that docs/reference.md lists, read with dpkg-deb and
# unzip.
#   -DBUILD_DIR= -DOUT= -DPLATFORM=linux|windows -DVERSION= -DCPACK=
include(${CMAKE_CURRENT_LIST_DIR}/tree_checks.cmake)
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${OUT}
  WORKING_DIRECTORY ${BUILD_DIR}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()

if(PLATFORM STREQUAL "windows")
  set(expected quillet-${VERSION}-win32.zip)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(expected quillet_${VERSION}_${arch}.deb)
endif()
file(GLOB made RELATIVE ${OUT} ${OUT}/*.deb ${OUT}/*.zip)
if(NOT made STREQUAL expected)
  message(FATAL_ERROR "cpack made '${made}', expected ${expected}:\n${out}")
endif()

if(PLATFORM STREQUAL "linux")
  set(deb ${OUT}/${expected})
  # Depends comes from the binaries' own needs (dpkg-shlibdeps).
  foreach(field "Package=quillet" "Version=${VERSION}" "Architecture=${arch}"
                "Depends=.*libstdc\\+\\+6.*" "Depends=.*libc6.*" "Maintainer=.+ <.+@.+>")
    string(REGEX MATCH "^[^=]+" name "${field}")
    string(REGEX REPLACE "^[^=]+=" "" pattern "${field}")
    execute_process(COMMAND dpkg-deb -f ${deb} ${name} OUTPUT_VARIABLE value
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT value MATCHES "^${pattern}$")
      message(FATAL_ERROR "${expected}: ${name} is '${value}', should match '${pattern}'")
    endif()
  endforeach()
  # ldconfig runs after installing and removing, so the library is found.
  execute_process(COMMAND dpkg-deb -I ${deb} shlibs OUTPUT_VARIABLE shlibs)
  if(NOT shlibs MATCHES "^libquillet 1 quillet")
    message(FATAL_ERROR "${expected}: shlibs is '${shlibs}'")
  endif()
endif()

# The package's own listing of its files (directories left out; a symbolic
# link as its own path), against the documented list.
if(PLATFORM STREQUAL "windows")
  execute_process(COMMAND unzip -Z1 ${OUT}/${expected}
    RESULT_VARIABLE result OUTPUT_VARIABLE listing)
  set(top "quillet-${VERSION}-win32/")
else()
  execute_process(COMMAND dpkg-deb -c ${OUT}/${expected}
    RESULT_VARIABLE result OUTPUT_VARIABLE listing)
  set(top "./usr/")
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list ${expected}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
set(files)
foreach(entry IN LISTS listing)
  if(PLATFORM STREQUAL "linux")
    # -rw-r--r-- root/root  1943 2026-12-24 23:58 ./usr/include/quillet/quillet.h
    if(NOT entry MATCHES "^[-dlrwxst]+ [^ ]+ +[0-9]+ [0-9-]+ [0-9:]+ (.*)$")
      continue()
    endif()
    set(entry "${CMAKE_MATCH_1}")
    string(REGEX REPLACE " -> .*$" "" entry "${entry}")
  endif()
  if(entry STREQUAL "" OR entry MATCHES "/$")
    continue()
  endif()
  string(FIND "${entry}" "${top}" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${expected} holds ${entry}, outside ${top}")
  endif()
  string(LENGTH "${top}" skip)
  string(SUBSTRING "${entry}" ${skip} -1 entry)
  list(APPEND files "${entry}")
endforeach()
quillet_check_listing(${expected} "${files}" ${PLATFORM} ${VERSION})
