# SPDX-License-Identifier: MIT
# Shared by the install and package checks (cmake -P scripts): what an
# installed tree holds, running a program in a fresh folder, and what the
# log it wrote must look like.

# The files of an installed tree, relative to its prefix, sorted. The
# targets file of the build configuration is named quilletTargets-CONFIG.cmake.
function(quillet_expected_tree out platform version)
  set(files
    include/quillet/quillet.h
    lib/cmake/quillet/quilletConfig.cmake
    lib/cmake/quillet/quilletConfigVersion.cmake
    lib/cmake/quillet/quilletTargets-CONFIG.cmake
    lib/cmake/quillet/quilletTargets.cmake
    lib/pkgconfig/quillet.pc
    share/quillet/lnav/quillet_json.json
    share/quillet/lnav/quillet_log.json
    share/quillet/rsyslog/quillet-collector.conf
    share/quillet/rsyslog/quillet-shipper.conf
    share/quillet/rsyslog/quillet.rulebase)
  if(platform STREQUAL "windows")
    list(APPEND files
      README.md bin/qlog.exe bin/qlog-read.exe bin/qlog-retain.exe bin/quillet.dll
      bin/libgcc_s_dw2-1.dll bin/libstdc++-6.dll bin/libwinpthread-1.dll
      lib/libquillet.dll.a lib/quillet.def)
  else()
    list(APPEND files
      bin/qlog bin/qlog-read bin/qlog-retain
      lib/libquillet.so lib/libquillet.so.1 lib/libquillet.so.${version}
      share/doc/quillet/README.md)
  endif()
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Fails unless the tree under `root` holds exactly the expected files.
function(quillet_check_tree root platform version)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  list(TRANSFORM found REPLACE "quilletTargets-[a-z]+\\.cmake$" "quilletTargets-CONFIG.cmake")
  list(SORT found)
  quillet_expected_tree(expected ${platform} ${version})
  if(NOT found STREQUAL expected)
    list(JOIN found "\n  " found_text)
    list(JOIN expected "\n  " expected_text)
    message(FATAL_ERROR "${root} holds\n  ${found_text}\nbut should hold\n  ${expected_text}")
  endif()
endfunction()

# file(READ) and execute_process(OUTPUT_VARIABLE) hand CR LF over as LF, so
# bytes are compared through their hex digits.
function(quillet_expect_bytes file expected what)
  file(READ ${file} actual HEX)
  string(HEX "${expected}" wanted)
  if(NOT actual STREQUAL wanted)
    message(FATAL_ERROR "${what}: the bytes\n  ${actual}\nshould be\n  ${wanted}\n('${expected}')")
  endif()
endfunction()

# Runs the command in ARGN in the fresh folder `workdir`, with the file
# INPUT_FILE (if given) on standard input, and fails unless it exits with 0
# and prints exactly STDOUT.
function(quillet_run workdir)
  cmake_parse_arguments(PARSE_ARGV 1 run "" "INPUT_FILE;STDOUT" "")
  file(REMOVE_RECURSE ${workdir})
  file(MAKE_DIRECTORY ${workdir})
  set(input)
  if(run_INPUT_FILE)
    set(input INPUT_FILE ${run_INPUT_FILE})
  endif()
  execute_process(COMMAND ${run_UNPARSED_ARGUMENTS}
    WORKING_DIRECTORY ${workdir} ${input}
    RESULT_VARIABLE result OUTPUT_FILE ${workdir}.stdout ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    file(READ ${workdir}.stdout out)
    message(FATAL_ERROR "${run_UNPARSED_ARGUMENTS}: exit ${result}\n${out}\n${err}")
  endif()
  quillet_expect_bytes(${workdir}.stdout "${run_STDOUT}" "the output of ${run_UNPARSED_ARGUMENTS}")
endfunction()

# Fails unless `workdir`/log holds one file `name`_YYYYMMDD.log made of one
# header block and then the lines in ARGN ("LVL   text1   text2"), each
# after a time stamp; every line ends in CR LF.
function(quillet_check_log workdir name)
  file(GLOB logs ${workdir}/log/${name}_*.log)
  list(LENGTH logs count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one log ${name}_YYYYMMDD.log in ${workdir}/log, found: ${logs}")
  endif()
  # The text is ASCII, so "0d" and "0a" in its hex digits are CR and LF.
  file(READ ${logs} hex HEX)
  string(REGEX MATCHALL "0d0a" crlf "${hex}")
  string(REGEX MATCHALL "0d" cr "${hex}")
  string(REGEX MATCHALL "0a" lf "${hex}")
  list(LENGTH crlf crlf)
  list(LENGTH cr cr)
  list(LENGTH lf lf)
  if(NOT cr EQUAL crlf OR NOT lf EQUAL crlf)
    message(FATAL_ERROR "${logs}: not every line ends in CR LF (${crlf} CR LF, ${cr} CR, ${lf} LF)")
  endif()

  file(READ ${logs} text)  # CR LF read as LF from here on
  set(d "[0-9]")
  set(header "^[^\n]*[/\\\\]log[/\\\\]${name}_${d}${d}${d}${d}${d}${d}${d}${d}\\.log\n"
             "HOST:\t[^\n]*\nIP  :\t[0-9.]*\n"
             "DATE:\t${d}${d}${d}${d}/${d}${d}/${d}${d}\n\n")
  string(JOIN "" header ${header})
  if(NOT text MATCHES "${header}")
    message(FATAL_ERROR "${logs} does not start with a header block:\n${text}")
  endif()
  string(REGEX REPLACE "${header}" "" lines "${text}")
  string(REGEX REPLACE "${d}${d}:${d}${d}:${d}${d}   " "TT:TT:TT   " lines "${lines}")
  set(expected "")
  foreach(line IN LISTS ARGN)
    string(APPEND expected "TT:TT:TT   ${line}\n")
  endforeach()
  if(NOT lines STREQUAL expected)
    message(FATAL_ERROR "${logs} holds after its header\n${lines}\nbut should hold\n${expected}")
  endif()
endfunction()
