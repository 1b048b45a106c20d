# SPDX-License-Identifier: MIT
# The C++ runtime that quillet.dll and its hosts share: strings cross the
# library boundary, so both sides must use one libstdc++ and one allocator.
# The posix thread model's libstdc++ needs libwinpthread-1.dll in turn.
set(QUILLET_WINDOWS_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "The compiler does not know where ${dll} is")
  endif()
  list(APPEND QUILLET_WINDOWS_RUNTIME_DLLS ${path})
endforeach()

function(quillet_copy_windows_runtime destination)
  file(COPY ${QUILLET_WINDOWS_RUNTIME_DLLS} DESTINATION ${destination})
endfunction()
