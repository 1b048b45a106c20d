# SPDX-License-Identifier: MIT
# Builds a host of its own against the installed tree PREFIX and nothing
# else, or with quillet's sources as a part of its own project; runs it in a
# fresh folder and checks the log it wrote.
#   -DMODE=find_package  configures consumer/ with CMake: find_package(quillet)
#                        (with TOOLCHAIN: cross-built for Windows, run by EMULATOR)
#   -DMODE=example       the same with the README's host, SOURCE/examples/myhost,
#                        and the installed qlog-read reads its log back
#   -DMODE=pkg-config    compiles consumer/main.cpp with the flags of quillet.pc
#   -DMODE=add_subdirectory or -DMODE=FetchContent
#                        configures subproject/, which builds quillet from
#                        SOURCE, and the README's host with it; none of
#                        quillet's tests may be built
# and -DPREFIX= -DWORK= -DVERSION= -DGENERATOR= -DMAKE_PROGRAM= -DCXX=
# -DTOOLCHAIN= -DEMULATOR= -DPKG_CONFIG= -DSOURCE=
include(${CMAKE_CURRENT_LIST_DIR}/tree_checks.cmake)
set(source ${CMAKE_CURRENT_LIST_DIR}/consumer)
set(host consumer)
if(MODE STREQUAL "example")
  set(source ${SOURCE}/examples/myhost)
  set(host myhost)
endif()
set(work ${WORK}/${MODE})
file(REMOVE_RECURSE ${work})

function(check_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${result}):\n${out}")
  endif()
endfunction()

if(MODE STREQUAL "find_package" OR MODE STREQUAL "example")
  set(args -S ${source} -B ${work}/build -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release)
  if(MAKE_PROGRAM)
    list(APPEND args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
  endif()
  set(package_dir ${PREFIX}/lib/cmake/quillet)
  if(TOOLCHAIN)
    # The toolchain file confines package searches to the mingw sysroot, so
    # the package's folder is named directly.
    list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -Dquillet_DIR=${package_dir})
  else()
    # The prefix and nothing of the system's, not even an installed quillet.
    list(APPEND args -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${PREFIX}
      -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF -DCMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH=OFF
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  endif()
  check_run(${CMAKE_COMMAND} ${args})
  file(STRINGS ${work}/build/CMakeCache.txt found REGEX "^quillet_DIR:")
  string(REGEX REPLACE "^quillet_DIR:[A-Z]+=" "" found "${found}")
  if(NOT found STREQUAL package_dir)
    message(FATAL_ERROR "the consumer found ${found}, not the package in ${package_dir}")
  endif()
  check_run(${CMAKE_COMMAND} --build ${work}/build)
  file(GLOB program ${work}/build/${host} ${work}/build/${host}.exe)
elseif(MODE STREQUAL "add_subdirectory" OR MODE STREQUAL "FetchContent")
  set(args -S ${CMAKE_CURRENT_LIST_DIR}/subproject -B ${work}/build -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DQUILLET_SOURCE=${SOURCE} -DQUILLET_HOW=${MODE}
    # Nothing fetched from anywhere: the sources are the local checkout.
    -DFETCHCONTENT_FULLY_DISCONNECTED=ON)
  if(MAKE_PROGRAM)
    list(APPEND args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
  endif()
  if(TOOLCHAIN)
    list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
  else()
    list(APPEND args -DCMAKE_CXX_COMPILER=${CXX})
  endif()
  check_run(${CMAKE_COMMAND} ${args})
  file(STRINGS ${work}/build/CMakeCache.txt tests_option REGEX "^QUILLET_BUILD_TESTS:")
  if(NOT tests_option STREQUAL "QUILLET_BUILD_TESTS:BOOL=OFF")
    message(FATAL_ERROR "as a part of another project: '${tests_option}'")
  endif()
  check_run(${CMAKE_COMMAND} --build ${work}/build)
  # Built: the library, its tools and the host; none of quillet's tests, its
  # test framework or its benchmarks.
  file(GLOB_RECURSE built RELATIVE ${work}/build ${work}/build/bin/*)
  file(GLOB_RECURSE framework RELATIVE ${work}/build
    ${work}/build/*gtest* ${work}/build/bin/*_test* ${work}/build/*quillet-scenario*
    ${work}/build/*benchmark*)
  if(framework)
    message(FATAL_ERROR "quillet's tests were built as a part of another project: ${framework}")
  endif()
  foreach(wanted consumer myhost qlog qlog-read qlog-retain)
    list(FIND built "bin/${wanted}" plain)
    list(FIND built "bin/${wanted}.exe" windows)
    if(plain LESS 0 AND windows LESS 0)
      message(FATAL_ERROR "bin/${wanted} was not built; bin/ holds: ${built}")
    endif()
  endforeach()
  file(GLOB program ${work}/build/bin/consumer ${work}/build/bin/consumer.exe)
elseif(MODE STREQUAL "pkg-config")
  set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/lib/pkgconfig)  # this tree's .pc files only
  unset(ENV{PKG_CONFIG_PATH})
  execute_process(COMMAND ${PKG_CONFIG} --modversion quillet OUTPUT_VARIABLE found
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT found STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config --modversion quillet gives '${found}', not ${VERSION}")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs quillet OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${PKG_CONFIG} --variable=libdir quillet OUTPUT_VARIABLE libdir
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  file(MAKE_DIRECTORY ${work})
  set(program ${work}/consumer)
  check_run(${CXX} -std=c++17 -o ${program} ${source}/main.cpp ${flags} -Wl,-rpath,${libdir})
else()
  message(FATAL_ERROR "MODE must be find_package, pkg-config, add_subdirectory or FetchContent")
endif()

# The host leaves stdout in text mode: on Windows its LF becomes CR LF.
set(line_end "\r\n")
if(TOOLCHAIN)
  set(line_end "\r\r\n")
endif()
if(NOT MODE STREQUAL "example")
  quillet_run(${work}/run ${EMULATOR} ${program}
    STDOUT "built against   the installed tree${line_end}")
  quillet_check_log(${work}/run consumer "WRN   built against   the installed tree")
endif()
if(MODE STREQUAL "add_subdirectory" OR MODE STREQUAL "FetchContent")
  file(GLOB program ${work}/build/bin/myhost ${work}/build/bin/myhost.exe)
endif()
if(MODE STREQUAL "example" OR MODE STREQUAL "add_subdirectory" OR MODE STREQUAL "FetchContent")
  # The README's quick start: the echo, the file, and the file read back.
  quillet_run(${work}/myhost ${EMULATOR} ${program}
    STDOUT "disk space low   12% free${line_end}order 12345 rejected   user=alice qty=10${line_end}")
  quillet_check_log(${work}/myhost myhost "WRN   disk space low   12% free"
    "ERR   order 12345 rejected   user=alice qty=10")
endif()
if(MODE STREQUAL "example")
  file(GLOB qlog_read ${PREFIX}/bin/qlog-read ${PREFIX}/bin/qlog-read.exe)
  execute_process(COMMAND ${EMULATOR} ${qlog_read} --text log
    WORKING_DIRECTORY ${work}/myhost RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(d "[0-9]")
  set(stamp "${d}${d}${d}${d}-${d}${d}-${d}${d} ${d}${d}:${d}${d}:${d}${d}")
  if(NOT result EQUAL 0 OR NOT out MATCHES "^-- opened [^\n]*myhost_${d}+[.]log on [^\n]*\n"
     OR NOT out MATCHES "\n${stamp}  WRN  disk space low   12% free\r?\n"
     OR NOT out MATCHES "\n${stamp}  ERR  order 12345 rejected   user=alice qty=10\r?\n$")
    message(FATAL_ERROR "qlog-read --text log: exit ${result}\n${out}\n${err}")
  endif()
endif()
