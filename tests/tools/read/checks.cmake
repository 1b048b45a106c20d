# SPDX-License-Identifier: MIT
# qlog-read from outside: qlog_read_check.py runs the built program (the
# Windows one under Wine) on logs it makes byte by byte and checks the
# output with Python's json and jq, against what the file format says.
# One ctest test per case; QlogReadHuge.* read and write gigabytes and run
# only with QUILLET_HUGE_TESTS=1 in the environment (skipped otherwise).
if(TARGET qlog-read)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  find_program(QUILLET_JQ jq REQUIRED)
  set(check_script ${CMAKE_CURRENT_LIST_DIR}/qlog_read_check.py)
  set(check_work ${CMAKE_CURRENT_BINARY_DIR}/work/qlog-read-check)
  set(check_cases
    EveryByteInTexts EveryByteInHeaderHostAndPath EveryByteInFileNames
    BadCompressedInput HeaderWithoutItsEmptyLine NextHeaderAfterMidnight
    AFileGrowingWhileRead FolderOfNamesLogAndGzip ADayInBothForms WhatIsNoHeaderLine LevelsAsWritten
    AFolderIsOneTimeline ACollectorRootIsOneTimeline AHostThatWritesGbkAlways CrCrAtABufferEnd
    TenThousandNamesInFewDescriptors AHundredThousandFilesInFewDescriptors
    TenThousandNamesWithMostDescriptorsTaken)
  set(huge_cases)
  set(runner)
  if(QUILLET_SANITIZE)
    set(runner --sanitized)
  endif()
  if(WIN32)
    list(APPEND runner --runner ${CMAKE_CROSSCOMPILING_EMULATOR})
  else()
    list(APPEND check_cases OutputToAFullDisk)
    # Peak memory means nothing under a sanitizer's shadow memory.
    if(NOT QUILLET_SANITIZE)
      list(APPEND check_cases
        ALongLineInBoundedMemory NulAndCrBytesInBoundedMemory AGzipBombInBoundedMemory)
      set(huge_cases ALineOf3GiB NulBytesOf3GiBAndCrBytesOf1GiB GzipBombsOf1And10GiB)
    endif()
  endif()
  foreach(case IN LISTS check_cases huge_cases)
    if(case IN_LIST huge_cases)
      set(name ${QUILLET_TEST_PREFIX}QlogReadHuge.${case})
      set(timeout 3600)
    else()
      set(name ${QUILLET_TEST_PREFIX}QlogReadCheck.${case})
      set(timeout 300)
    endif()
    add_test(NAME ${name}
      COMMAND ${Python3_EXECUTABLE} ${check_script} ${case} --qlog-read $<TARGET_FILE:qlog-read>
              --jq ${QUILLET_JQ} --work ${check_work} ${runner})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${timeout})
  endforeach()
endif()
