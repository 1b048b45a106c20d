# SPDX-License-Identifier: MIT
# Shared by the install and package checks (cmake -P scripts): what an
# installed tree holds, running a program in a fresh folder, and what the
# log it wrote must look like.

# The files of an installed tree, relative to its prefix, sorted, as the
# reference documents them: the table between <!-- deb-contents --> (Linux)
# or <!-- zip-contents --> (Windows) and its closing marker. The targets
# file of the build configuration stands as quilletTargets-<config>.cmake.
function(quillet_expected_tree out platform version)
  if(platform STREQUAL "windows")
    set(tag zip-contents)
  else()
    set(tag deb-contents)
  endif()
  set(doc ${CMAKE_CURRENT_LIST_DIR}/../../docs/reference.md)
  file(STRINGS ${doc} lines)
  set(files)
  set(inside OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "^<!-- ${tag}[: ]")
      set(inside ON)
    elseif(line MATCHES "^<!-- /${tag} -->")
      set(inside OFF)
    elseif(inside AND line MATCHES "^\\| `([^`]+)` \\|")
      list(APPEND files "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT files)
    message(FATAL_ERROR "${doc} has no table between <!-- ${tag} --> and <!-- /${tag} -->")
  endif()
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Fails unless the sorted list `found` (paths as in the table) is the
# documented one; says what to add to the table and what to take out.
function(quillet_check_listing what found platform version)
  list(TRANSFORM found REPLACE "quilletTargets-[a-z]+\\.cmake$" "quilletTargets-<config>.cmake")
  list(SORT found)
  quillet_expected_tree(expected ${platform} ${version})
  if(NOT found STREQUAL expected)
    set(missing ${found})
    list(REMOVE_ITEM missing ${expected})
    set(extra ${expected})
    list(REMOVE_ITEM extra ${found})
    list(JOIN missing "\n  " missing)
    list(JOIN extra "\n  " extra)
    message(FATAL_ERROR "${what} does not hold what docs/reference.md lists.\n"
      "Not in the list:\n  ${missing}\nListed but not there:\n  ${extra}")
  endif()
endfunction()

# Fails unless the tree under `root` holds exactly the documented files.
function(quillet_check_tree root platform version)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  quillet_check_listing(${root} "${found}" ${platform} ${version})
endfunction()

# Fails unless every binary in the tree under `root` (ELF or PE, by the
# `file` command) has no symbol table and no debug section, as objdump sees
# it: the GNU one for ELF, mingw-w64's for PE.
function(quillet_check_stripped root platform)
  find_program(file_command file REQUIRED)
  if(platform STREQUAL "windows")
    find_program(objdump i686-w64-mingw32-objdump REQUIRED)
  else()
    find_program(objdump objdump REQUIRED)
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${root}/*)
  set(binaries 0)
  foreach(path IN LISTS files)
    if(IS_SYMLINK ${path})
      continue()
    endif()
    execute_process(COMMAND ${file_command} -b ${path} OUTPUT_VARIABLE kind)
    if(NOT kind MATCHES "^(ELF|PE32)")
      continue()
    endif()
    math(EXPR binaries "${binaries} + 1")
    if(kind MATCHES "not stripped|with debug_info")
      message(FATAL_ERROR "${path} is not stripped: ${kind}")
    endif()
    execute_process(COMMAND ${objdump} -h -t ${path}
      RESULT_VARIABLE result OUTPUT_VARIABLE dump ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${objdump} -h -t ${path}: ${err}")
    endif()
    if(dump MATCHES "[ .]debug[_a-z]*[ \n]" OR NOT dump MATCHES "SYMBOL TABLE:\nno symbols")
      string(SUBSTRING "${dump}" 0 2000 dump)
      message(FATAL_ERROR "${path} has symbols or debug sections:\n${dump}")
    endif()
  endforeach()
  if(binaries EQUAL 0)
    message(FATAL_ERROR "no binaries found in ${root}")
  endif()
endfunction()

# Fails unless the tree carries quillet's licence as each platform has it:
# LICENSE itself at the top of the Windows tree; on Linux the copyright
# file in Debian's machine-readable format with the same text, and a
# changelog whose latest entry is this version.
function(quillet_check_licence_files root platform version)
  set(source ${CMAKE_CURRENT_LIST_DIR}/../../LICENSE)
  if(platform STREQUAL "windows")
    file(SHA256 ${source} wanted)
    file(SHA256 ${root}/LICENSE found)
    if(NOT found STREQUAL wanted)
      message(FATAL_ERROR "${root}/LICENSE is not the LICENSE of the sources")
    endif()
    return()
  endif()
  file(READ ${root}/share/doc/quillet/copyright copyright)
  if(NOT copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    message(FATAL_ERROR "copyright is not in Debian's machine-readable format:\n${copyright}")
  endif()
  if(NOT copyright MATCHES "\nUpstream-Name: quillet\nUpstream-Contact: [^\n]+ <[^\n]+@[^\n]+>\n")
    message(FATAL_ERROR "copyright names no upstream contact:\n${copyright}")
  endif()
  # The licence paragraph, unfolded, is LICENSE from its copyright line on.
  file(READ ${source} licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)\n\n(.*)$" licence "${licence}")
  set(holder "${CMAKE_MATCH_1}")
  set(text "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  string(FIND "${copyright}" "Files: *\nCopyright: ${holder}\nLicense: Expat\n ${text}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "copyright does not carry LICENSE (${holder}):\n${copyright}")
  endif()
  execute_process(COMMAND gzip -dc ${root}/share/doc/quillet/changelog.gz
    RESULT_VARIABLE result OUTPUT_VARIABLE changelog)
  if(NOT result EQUAL 0 OR NOT changelog MATCHES "^quillet \\(${version}\\) ")
    message(FATAL_ERROR "changelog.gz does not start with an entry for ${version}:\n${changelog}")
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

# Fails unless every relative link of the installed README, CONTRIBUTING.md
# and docs/ leads to a file of the tree (the checker of the sources' links,
# run where a user reads them: share/doc/quillet on Linux, the top of the
# Windows tree). Needs -DPYTHON=.
function(quillet_check_doc_links root platform)
  set(docs ${root})
  if(platform STREQUAL "linux")
    set(docs ${root}/share/doc/quillet)
  endif()
  execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../docs/links_check.py ${docs}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the installed documents' links in ${docs}:\n${out}")
  endif()
endfunction()
