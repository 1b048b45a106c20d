# SPDX-License-Identifier: MIT
# qlog-ship from outside: ship_check.py runs the built shipper (the Windows
# one under Wine, with TLS through Schannel; the Linux one over plain TCP)
# and qlog as the host, against qlog-collect on 127.0.0.1 with certificates
# made by openssl at test time. One ctest test per case.
if(TARGET qlog-ship AND NOT QUILLET_SANITIZE)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  find_program(QUILLET_OPENSSL openssl REQUIRED)
  set(ship_cases BusyLogArrivesByteExact ShipperKilledAtManyPoints
    CollectorDownTenSecondsWhileHostWrites NewDayAndGzipMidDay StoppedAndKilledWhileCollectorAway
    BadConfigurationSaidAtStart)
  if(WIN32)
    # The collector is a Linux program: the Linux build's, made before the
    # Windows one by scripts/test.
    set(QUILLET_SHIP_TEST_COLLECTOR "${PROJECT_SOURCE_DIR}/build/linux/bin/qlog-collect"
      CACHE FILEPATH "The Linux qlog-collect the Windows shipper's tests send to")
    set(collector ${QUILLET_SHIP_TEST_COLLECTOR})
    set(runner --runner ${CMAKE_CROSSCOMPILING_EMULATOR})
    add_executable(machine_store ${CMAKE_CURRENT_LIST_DIR}/machine_store.cpp)
    target_link_libraries(machine_store PRIVATE crypt32)
    set(runner ${runner} --machine-store $<TARGET_FILE:machine_store>)
    list(APPEND ship_cases ThumbprintFromTheMachineStore CollectorOfAnotherAuthorityRefused CollectorOfAnotherNameRefused
      HostOfAnotherAuthorityRefused HostOfAnotherNameRefused PlainTcpOnlyWhenSet
      ServiceStartAndStop)
  elseif(TARGET qlog-collect)
    set(collector $<TARGET_FILE:qlog-collect>)
    # The collector's side alone: no Windows program in it.
    list(APPEND ship_cases HostWithoutCertificateRefused)
    set(runner)
  else()
    return()
  endif()
  foreach(case IN LISTS ship_cases)
    add_test(NAME ${QUILLET_TEST_PREFIX}QlogShip.${case}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/ship_check.py ${case}
              --ship $<TARGET_FILE:qlog-ship> --qlog $<TARGET_FILE:qlog>
              --collector ${collector} --openssl ${QUILLET_OPENSSL}
              --work ${CMAKE_CURRENT_BINARY_DIR}/work/qlog-ship-check ${runner})
    set_tests_properties(${QUILLET_TEST_PREFIX}QlogShip.${case} PROPERTIES
      TIMEOUT 300 SKIP_RETURN_CODE 77)
    if(WIN32)
      # Wine 8 imports every PFX key into the prefix's one default key
      # container, whatever PKCS12_NO_PERSIST_KEY says: two shippers started
      # at once with different keys may present one certificate with the
      # other's key ("The certificate and the given key do not match").
      # A real Windows host runs one shipper; here they take turns.
      set_tests_properties(${QUILLET_TEST_PREFIX}QlogShip.${case} PROPERTIES
        RESOURCE_LOCK quillet-wine-pfx-keys)
    endif()
  endforeach()
endif()

# The parts that need no collector, in every build.
if(TARGET quillet-ship-core)
  quillet_add_test(qlog_ship_parts_test ${CMAKE_CURRENT_LIST_DIR}/ship_parts_test.cpp)
  target_link_libraries(qlog_ship_parts_test PRIVATE quillet-ship-core)
endif()
