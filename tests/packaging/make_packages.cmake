# SPDX-License-Identifier: MIT
# Runs cpack in the build tree BUILD_DIR, writing into a fresh OUT, and
# checks the package it made: quillet_VERSION_ARCH.deb with its control
# fields on Linux, quillet-VERSION-win32.zip for Windows.
#   -DBUILD_DIR= -DOUT= -DPLATFORM=linux|windows -DVERSION= -DCPACK=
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
