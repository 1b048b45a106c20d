# SPDX-License-Identifier: MIT
# Installs the build tree BUILD_DIR into a fresh PREFIX with `cmake --install`
# and checks what it placed: the files, the answers of the package version
# file and the pkg-config file's own view of the tree.
#   -DBUILD_DIR= -DPREFIX= -DPLATFORM=linux|windows -DVERSION= -DPOINTER_SIZE= -DPYTHON=
include(${CMAKE_CURRENT_LIST_DIR}/tree_checks.cmake)

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()
quillet_check_tree(${PREFIX} ${PLATFORM} ${VERSION})
quillet_check_doc_links(${PREFIX} ${PLATFORM})

# find_package(quillet <requested>) from a host of `bits` bits: one major
# version, not older than requested, and only for the library's own width.
function(ask requested bits expected)
  string(REGEX MATCH "^[0-9]+" PACKAGE_FIND_VERSION_MAJOR ${requested})
  set(PACKAGE_FIND_VERSION ${requested})
  math(EXPR CMAKE_SIZEOF_VOID_P "${bits} / 8")
  include(${PREFIX}/lib/cmake/quillet/quilletConfigVersion.cmake)
  set(answer FALSE)
  if(PACKAGE_VERSION_COMPATIBLE AND NOT PACKAGE_VERSION_UNSUITABLE)
    set(answer TRUE)
  endif()
  if(NOT answer STREQUAL expected)
    message(FATAL_ERROR "find_package(quillet ${requested}) from a ${bits}-bit host: "
                        "accepted ${answer}, should be ${expected}")
  endif()
endfunction()
math(EXPR own "${POINTER_SIZE} * 8")
if(own EQUAL 64)
  set(other 32)
else()
  set(other 64)
endif()
ask(${VERSION} ${own} TRUE)
ask(1 ${own} TRUE)
ask(1.0 ${own} TRUE)
ask(0.9 ${own} FALSE)
ask(1.1 ${own} FALSE)
ask(2.0 ${own} FALSE)
ask(1.0 ${other} FALSE)

# The pkg-config file, read as text: it points at its own tree.
file(READ ${PREFIX}/lib/pkgconfig/quillet.pc pc)
foreach(expected "prefix=\${pcfiledir}/../..\n" "Version: ${VERSION}\n"
                 "Cflags: -I\${includedir}\n" "Libs: -L\${libdir} -lquillet\n")
  string(FIND "${pc}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "quillet.pc lacks '${expected}':\n${pc}")
  endif()
endforeach()
