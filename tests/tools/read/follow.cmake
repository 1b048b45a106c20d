# SPDX-License-Identifier: MIT
# qlog-read --follow from outside: follow_check.py runs the built program
# (the Windows one under Wine) while follow_host, a host built on the
# library that logs on demand, writes the log; qlog-retain compresses old
# days in one case. One ctest test per case.
if(TARGET qlog-read AND TARGET qlog-retain)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_executable(quillet-follow-host ${CMAKE_CURRENT_LIST_DIR}/follow_host.cpp)
  target_link_libraries(quillet-follow-host PRIVATE quillet::quillet quillet_host_commands)
  set(follow_runner)
  if(WIN32)
    set(follow_runner --runner ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  foreach(case
      LinesInOrderExactlyOnce FiltersApplyToFollowedLines ATornLineHeldUntilWhole
      ANewDaysFileIsFollowed RetentionWhileFollowingDoublesNothing
      SigintEndsWithStatusZero AReaderThatGoesEndsIt IdleUsesNoProcessorTime
      ManyFilesUnderFewDescriptors StandardInputIsAUsageError ACollectorRootAndANewHostFolder)
    set(name ${QUILLET_TEST_PREFIX}QlogReadFollow.${case})
    add_test(NAME ${name}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/follow_check.py ${case}
              --qlog-read $<TARGET_FILE:qlog-read> --host $<TARGET_FILE:quillet-follow-host>
              --qlog-retain $<TARGET_FILE:qlog-retain>
              --work ${CMAKE_CURRENT_BINARY_DIR}/work/qlog-read-follow ${follow_runner})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
endif()
