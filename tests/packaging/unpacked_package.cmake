# SPDX-License-Identifier: MIT
# Unpacks the package in PACKAGES into a fresh folder the way a user would
# (dpkg -x for the .deb, unzip for the .zip), checks its files and runs the
# qlog inside it: its version, and a job's output piped into a log, which
# the package's qlog-read reads back; and its qlog-retain on a folder of old
# logs.
#   -DPACKAGES= -DWORK= -DPLATFORM=linux|windows -DVERSION= -DEMULATOR= -DPYTHON=
include(${CMAKE_CURRENT_LIST_DIR}/tree_checks.cmake)
set(root ${WORK}/unpacked)
file(REMOVE_RECURSE ${root})
file(MAKE_DIRECTORY ${root})

if(PLATFORM STREQUAL "windows")
  file(GLOB package ${PACKAGES}/quillet-${VERSION}-win32.zip)
  execute_process(COMMAND unzip -q ${package} -d ${root} RESULT_VARIABLE result)
  set(tree ${root}/quillet-${VERSION}-win32)
  set(qlog ${tree}/bin/qlog.exe)
  set(qlog_retain ${tree}/bin/qlog-retain.exe)
  set(qlog_read ${tree}/bin/qlog-read.exe)
else()
  file(GLOB package ${PACKAGES}/quillet_${VERSION}_*.deb)
  execute_process(COMMAND dpkg -x ${package} ${root} RESULT_VARIABLE result)
  set(tree ${root}/usr)
  set(qlog ${tree}/bin/qlog)
  set(qlog_retain ${tree}/bin/qlog-retain)
  set(qlog_read ${tree}/bin/qlog-read)
endif()
if(NOT package OR NOT result EQUAL 0)
  message(FATAL_ERROR "cannot unpack '${package}' from ${PACKAGES}")
endif()
quillet_check_tree(${tree} ${PLATFORM} ${VERSION})
quillet_check_stripped(${tree} ${PLATFORM})
quillet_check_licence_files(${tree} ${PLATFORM} ${VERSION})
quillet_check_doc_links(${tree} ${PLATFORM})

if(PLATFORM STREQUAL "linux")
  # qlog finds the library of its own tree through its run path
  # ($ORIGIN/../lib), with no LD_LIBRARY_PATH and ahead of any installed one.
  execute_process(COMMAND ldd ${qlog} OUTPUT_VARIABLE libraries)
  string(FIND "${libraries}" "libquillet.so.1 => ${tree}/bin/../lib/libquillet.so.1 " at)
  if(at LESS 0)
    message(FATAL_ERROR "${qlog} does not load the library beside it:\n${libraries}")
  endif()
endif()

quillet_run(${WORK}/version ${EMULATOR} ${qlog} --version STDOUT "qlog (quillet) ${VERSION}\n")

file(WRITE ${WORK}/job-output.txt "nightly job started\nstep 1\tdone\n")
quillet_run(${WORK}/run ${EMULATOR} ${qlog} -l wrn unpacked INPUT_FILE ${WORK}/job-output.txt
  STDOUT "nightly job started   \r\nstep 1   done\r\n")
quillet_check_log(${WORK}/run unpacked "WRN   nightly job started   " "WRN   step 1   done")

# A log file of 40 days ago goes, one of 15 days ago is compressed, and one
# of today stays (the days far from the limits, whatever the time zone).
function(file_date out days_ago)
  string(TIMESTAMP now "%s" UTC)
  math(EXPR then "${now} - ${days_ago} * 86400")
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${then})
  string(TIMESTAMP date "%Y%m%d" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  set(${out} ${date} PARENT_SCOPE)
endfunction()
file_date(old 40)
file_date(older 15)
set(retain_log ${WORK}/retain/log)
file(REMOVE_RECURSE ${WORK}/retain)
foreach(date ${old} ${older})
  file(WRITE ${retain_log}/app_${date}.log "a line\r\n")
endforeach()
if(PLATFORM STREQUAL "windows")
  set(sep "\\")
else()
  set(sep "/")
endif()
execute_process(COMMAND ${EMULATOR} ${qlog_retain} --delete-older-than 30 --compress-older-than 7
  WORKING_DIRECTORY ${WORK}/retain RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(expected "deleted log${sep}app_${old}.log\n"
  "compressed log${sep}app_${older}.log to log${sep}app_${older}.log.gz\n"
  "done: 1 deleted, 1 compressed, 0 held by a running log, 0 temporary removed, 0 failed\n")
string(JOIN "" expected ${expected})
if(NOT result EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "${qlog_retain}: exit ${result}\n${out}\n${err}\nexpected\n${expected}")
endif()
file(GLOB left RELATIVE ${retain_log} ${retain_log}/*)
if(NOT left STREQUAL "app_${older}.log.gz")
  message(FATAL_ERROR "after qlog-retain, ${retain_log} holds: ${left}")
endif()
# qlog-read of the package reads that log back, dated from its header.
execute_process(COMMAND ${EMULATOR} ${qlog_read} --text --messages log
  WORKING_DIRECTORY ${WORK}/run RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(stamp "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]")
if(NOT result EQUAL 0 OR NOT out MATCHES
   "^${stamp}  WRN  nightly job started   \n${stamp}  WRN  step 1   done\n$")
  message(FATAL_ERROR "${qlog_read} --text --messages log: exit ${result}\n${out}\n${err}")
endif()
