# SPDX-License-Identifier: MIT
# The copyright holder and years, as LICENSE names them.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../LICENSE QUILLET_RC_COPYRIGHT
  REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) " "" QUILLET_RC_COPYRIGHT "${QUILLET_RC_COPYRIGHT}")

# quillet_add_version_resource(TARGET FILE_NAME FILE_TYPE DESCRIPTION):
# gives a Windows binary the version resource shown in its properties
# (product name and version, file description, internal and original name,
# copyright).
# FILE_TYPE is VFT_DLL or VFT_APP; the internal name is FILE_NAME without
# its extension.
function(quillet_add_version_resource target file_name file_type description)
  set(QUILLET_RC_FILE_NAME ${file_name})
  get_filename_component(QUILLET_RC_INTERNAL_NAME ${file_name} NAME_WE)
  set(QUILLET_RC_FILE_TYPE ${file_type})
  set(QUILLET_RC_DESCRIPTION "${description}")
  set(rc_file ${CMAKE_CURRENT_BINARY_DIR}/${QUILLET_RC_INTERNAL_NAME}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc_file} @ONLY)
  target_sources(${target} PRIVATE ${rc_file})
endfunction()
