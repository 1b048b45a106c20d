# SPDX-License-Identifier: MIT
# What `cmake --install` places, and the packages CPack makes of it. The
# exact lists of the .deb and the .zip are in docs/reference.md, where the
# packaging tests compare them with the packages they make.
#
#   include/quillet/quillet.h
#   lib/libquillet.so*                 (Windows: bin/quillet.dll, the C++
#                                       runtime DLLs, lib/libquillet.dll.a,
#                                       lib/quillet.def)
#   bin/qlog, bin/qlog-read, bin/qlog-retain   (.exe on Windows)
#   bin/qlog-collect                   (Linux only) the collector of shipped logs
#   lib/systemd/system/qlog-collect.service, lib/sysusers.d/quillet-collect.conf,
#   share/quillet/collect/collect.toml (Linux only) its service, user and
#                                      a configuration to start from
#   bin/qlog-ship.exe                  (Windows only) the Windows hosts' shipper
#   share/man/man1/                    their manual pages (Linux, help2man)
#   share/quillet/lnav/                the lnav formats for the logs and
#                                      for qlog-read's records
#   share/quillet/rsyslog/             each host's rsyslog shipper configuration
#   lib/cmake/quillet/                 find_package(quillet CONFIG): quillet::quillet
#   lib/pkgconfig/quillet.pc
#   share/doc/quillet/                 README.md, docs/, copyright (Debian's
#                                      format), changelog.gz (Linux)
#   README.md, LICENSE, docs/, licenses/   (Windows: at the top of the tree;
#                                      licenses/ has the texts of the
#                                      runtime and zlib that the binaries hold)
#
# Packages: a .deb on Linux, a .zip for Windows.
include(CMakePackageConfigHelpers)

set(QUILLET_PACKAGE_CONTACT "quillet maintainers <quillet@example.org>"
  CACHE STRING "Maintainer named in the packages")

set(QUILLET_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quillet)
# Where the installed tree keeps the licence, named in the package files.
if(WIN32)
  set(QUILLET_LICENSE_FILE LICENSE)
else()
  set(QUILLET_LICENSE_FILE ${CMAKE_INSTALL_DOCDIR}/copyright)
endif()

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
  # The unit names the program where this installation puts it, known only
  # when installing (CPack installs into its own prefix, /usr).
  set(unit_in ${PROJECT_SOURCE_DIR}/integrations/collect/qlog-collect.service.in)
  set(unit ${PROJECT_BINARY_DIR}/packaging/qlog-collect.service)
  install(CODE "set(QUILLET_COLLECT_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/qlog-collect\")
    configure_file(\"${unit_in}\" \"${unit}\" @ONLY)")
  install(FILES ${unit} DESTINATION lib/systemd/system)
  install(FILES ${PROJECT_SOURCE_DIR}/integrations/collect/quillet-collect.sysusers
    DESTINATION lib/sysusers.d RENAME quillet-collect.conf)
  install(FILES ${PROJECT_SOURCE_DIR}/integrations/collect/collect.toml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/quillet/collect)
endif()
if(TARGET qlog-ship AND WIN32)
  # The Linux build of it (plain TCP only) serves the tests; Linux hosts
  # ship with rsyslog.
  install(TARGETS qlog-ship RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
  install(FILES ${QUILLET_WINDOWS_RUNTIME_STRIPPED_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/quillet/quillet.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # CONTRIBUTING.md beside the README, where the developer guide's link
  # to it leads.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CONTRIBUTING.md
                ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  # The README's host, where the README's link to it leads.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/myhost DESTINATION examples)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs FILES_MATCHING PATTERN "*.md")
  # The texts that the licences of what the binaries hold ask to be shipped
  # with them: GCC's runtime (libstdc++, libgcc), winpthreads, the mingw-w64
  # runtime linked into every binary, and zlib in the tools.
  install(FILES
      ${CMAKE_CURRENT_LIST_DIR}/licenses/GPL-3.0.txt
      ${CMAKE_CURRENT_LIST_DIR}/licenses/GCC-exception-3.1.txt
      ${CMAKE_CURRENT_LIST_DIR}/licenses/winpthreads.txt
      ${CMAKE_CURRENT_LIST_DIR}/licenses/mingw-w64-runtime.txt
    DESTINATION licenses)
  if(TARGET qlog-read OR TARGET qlog-retain)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/licenses/zlib.txt DESTINATION licenses)
  endif()
  set(QUILLET_PACKAGE_RUNTIME_DLL_NAMES quillet.dll)
  foreach(dll IN LISTS QUILLET_WINDOWS_RUNTIME_DLLS)
    get_filename_component(name ${dll} NAME)
    list(APPEND QUILLET_PACKAGE_RUNTIME_DLL_NAMES ${name})
  endforeach()
else()
  # The licence is Debian's copyright file beside the README, so the
  # installed README links that rather than LICENSE.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
  file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
  string(REPLACE "see [LICENSE](LICENSE)" "see [copyright](copyright)" installed_readme "${readme}")
  if(installed_readme STREQUAL readme)
    message(FATAL_ERROR "README.md no longer says \"see [LICENSE](LICENSE)\"")
  endif()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/README.md
    CONTENT "${installed_readme}" @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/README.md ${PROJECT_SOURCE_DIR}/CONTRIBUTING.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The README's host, where the README's link to it leads (Debian keeps
  # examples in the package's documentation folder).
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/myhost DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
    FILES_MATCHING PATTERN "*.md")
  include(QuilletDebianFiles)
endif()

# Shipping the logs to a collector with rsyslog: each host's shipper
# configuration (in the .zip too).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/integrations/rsyslog/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/quillet/rsyslog)

# The CMake package.
install(EXPORT quilletTargets NAMESPACE quillet:: DESTINATION ${QUILLET_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quilletConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/quilletConfig.cmake
  INSTALL_DESTINATION ${QUILLET_CMAKE_PACKAGE_DIR})
# Hosts and library exchange std::string, so only one major version fits.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/quilletConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/quilletConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/quilletConfigVersion.cmake
  DESTINATION ${QUILLET_CMAKE_PACKAGE_DIR})

# The pkg-config file finds the tree from its own place, so it stays right
# wherever the tree is installed, unpacked or moved.
file(RELATIVE_PATH QUILLET_PC_PREFIX_FROM_PCFILEDIR /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QUILLET_PC_PREFIX_FROM_PCFILEDIR "${QUILLET_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quillet.pc.in ${PROJECT_BINARY_DIR}/packaging/quillet.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/quillet.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Packages: `cpack` in the build tree (or the `package` target); only for
# quillet itself, not for a project that builds it as a part.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VENDOR quillet)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "process-wide append-only text log for C++ programs")
set(CPACK_PACKAGE_CONTACT "${QUILLET_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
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
  # The extended description, in sentences; CPack puts the summary above
  # it as the synopsis, indents the lines and writes an empty one as " .".
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"quillet gives a C++ program one process-wide, append-only text log behind
three functions: LogOpen, Log2Print and LogClose. Every recorded message
reaches the file with one write before the call returns.

This package holds the shared library, its header, and CMake and
pkg-config files for building programs against it. It also holds the
tools: qlog writes to a log from scripts and pipes, qlog-read writes logs
as dated JSON records or plain text, qlog-retain deletes and compresses
old daily log files, and qlog-collect, with its systemd service (not
enabled on install), keeps byte-exact copies of the logs that hosts ship
to it over RELP. Formats for the lnav log viewer and the rsyslog
configuration that ships a host's logs to the collector come with it.")
  # Depends: from the libraries the binaries link (libc6, libstdc++6, ...).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  # ldconfig runs through dpkg's trigger, not from maintainer scripts.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/triggers
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # xz, as dpkg-deb itself compresses by default: a quarter smaller than
  # CPack's default gzip.
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
endif()
include(CPack)
