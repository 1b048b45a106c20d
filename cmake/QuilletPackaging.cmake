# SPDX-License-Identifier: MIT
# What `cmake --install` places, and the packages CPack makes of it:
#
#   include/quillet/quillet.h
#   lib/libquillet.so*                 (Windows: bin/quillet.dll, the C++
#                                       runtime DLLs, lib/libquillet.dll.a,
#                                       lib/quillet.def)
#   bin/qlog                           (qlog.exe)
#   bin/qlog-retain                    (qlog-retain.exe)
#   bin/qlog-read                      (qlog-read.exe)
#   bin/qlog-collect                   (Linux only) the collector's copies
#   share/quillet/lnav/                the lnav formats for the logs and
#                                      for qlog-read's records
#   lib/cmake/quillet/                 find_package(quillet CONFIG): quillet::quillet
#   lib/pkgconfig/quillet.pc
#   README.md                          (Linux: share/doc/quillet/README.md)
#   share/quillet/rsyslog/             shipping the logs with rsyslog
#
# Packages: a .deb on Linux, a .zip for Windows.
include(CMakePackageConfigHelpers)

set(QUILLET_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quillet)

install(TARGETS quillet EXPORT quilletTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/quillet/include/quillet/quillet.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillet)
if(TARGET qlog)
  install(TARGETS qlog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET qlog-retain)
  install(TARGETS qlog-retain RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET qlog-collect)
  install(TARGETS qlog-collect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET qlog-read)
  install(TARGETS qlog-read RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/integrations/lnav/quillet_log.json
                ${PROJECT_SOURCE_DIR}/integrations/lnav/quillet_json.json
    DESTINATION ${CMAKE_INSTALL_DATADIR}/quillet/lnav)
endif()

set(QUILLET_PACKAGE_RUNTIME_DLL_NAMES)
if(WIN32)
  # A host needs the runtime DLLs that quillet.dll was built with beside it;
  # the .def is for toolchains that make their own import library.
  install(FILES ${QUILLET_WINDOWS_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/quillet/quillet.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  set(QUILLET_PACKAGE_RUNTIME_DLL_NAMES quillet.dll)
  foreach(dll IN LISTS QUILLET_WINDOWS_RUNTIME_DLLS)
    get_filename_component(name ${dll} NAME)
    list(APPEND QUILLET_PACKAGE_RUNTIME_DLL_NAMES ${name})
  endforeach()
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# Shipping the logs to a collector with rsyslog: the shipper and collector
# configurations and the rulebase (in the .zip too, for a Linux collector).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/integrations/rsyslog/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/quillet/rsyslog)

# The CMake package.
install(EXPORT quilletTargets NAMESPACE quillet:: DESTINATION ${QUILLET_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quilletConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/quilletConfig.cmake
  INSTALL_DESTINATION ${QUILLET_CMAKE_PACKAGE_DIR})
# Hosts and library exchange std::string, so only one major version fits.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/quilletConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/quilletConfig.cmake
              ${CMAKE_BINARY_DIR}/packaging/quilletConfigVersion.cmake
  DESTINATION ${QUILLET_CMAKE_PACKAGE_DIR})

# The pkg-config file finds the tree from its own place, so it stays right
# wherever the tree is installed, unpacked or moved.
file(RELATIVE_PATH QUILLET_PC_PREFIX_FROM_PCFILEDIR /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QUILLET_PC_PREFIX_FROM_PCFILEDIR "${QUILLET_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quillet.pc.in ${CMAKE_BINARY_DIR}/packaging/quillet.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/quillet.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Packages: `cpack` in the build tree (or the `package` target).
set(QUILLET_PACKAGE_CONTACT "quillet maintainers <quillet@example.org>"
  CACHE STRING "Maintainer named in the packages")
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VENDOR quillet)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${QUILLET_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "quillet gives a host application one process-wide, append-only text log\n"
    "behind three functions (LogOpen, Log2Print, LogClose). The package holds\n"
    "the shared library, its header, CMake and pkg-config files, qlog, a\n"
    "command-line host for scripts and pipes; qlog-read, which writes the logs\n"
    "as dated JSON records; qlog-retain, which deletes and compresses old daily\n"
    "log files; lnav formats and rsyslog configurations for the logs.")
  string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
  # Depends: from the libraries the binaries link (libc6, libstdc++6, ...).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
endif()
include(CPack)
