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

# Debian ships the runtime DLLs with their debug sections (libstdc++-6.dll
# is 21 MB so, 2 MB without), which neither a host nor its users need.
if(CMAKE_STRIP)
  set(QUILLET_WINDOWS_STRIP ${CMAKE_STRIP})
else()
  find_program(QUILLET_WINDOWS_STRIP i686-w64-mingw32-strip REQUIRED)
endif()

# quillet_copy_windows_runtime(DESTINATION): the runtime DLLs, stripped, in
# DESTINATION; QUILLET_WINDOWS_RUNTIME_STRIPPED_DLLS names the copies.
function(quillet_copy_windows_runtime destination)
  set(copies)
  foreach(dll IN LISTS QUILLET_WINDOWS_RUNTIME_DLLS)
    get_filename_component(name ${dll} NAME)
    set(copy ${destination}/${name})
    # Made afresh at each configuration: a fraction of a second, and never
    # a stale copy. A DLL's exports are in its export table, not in the
    # symbol table that stripping removes.
    file(COPY ${dll} DESTINATION ${destination})
    execute_process(COMMAND ${QUILLET_WINDOWS_STRIP} --strip-all ${copy}
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${QUILLET_WINDOWS_STRIP} could not strip ${copy}")
    endif()
    list(APPEND copies ${copy})
  endforeach()
  set(QUILLET_WINDOWS_RUNTIME_STRIPPED_DLLS ${copies} PARENT_SCOPE)
endfunction()
