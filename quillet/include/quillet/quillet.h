// SPDX-License-Identifier: MIT
// quillet: one process-wide, append-only text log for a host application.
//
//   LogOpen(threshold, "server")   opens <cwd>/log/server_YYYYMMDD.log and
//                                  appends a header block (path, host, IP, date)
//   Log2Print(level, text1, text2) records a message whose level is above the
//                                  threshold: "hh:mm:ss   LVL   text1   text2\r\n"
//                                  goes to the file, "text1   text2\r\n" to stdout
//   LogClose()                     closes the file
//
// Levels: 0 PRN, 1 DBG, 2 INF, 3 NOTICE, 4 WRN, 5 ERR, 6 CRI, 7 FATAL.
//
// The strings cross the library boundary by value, so the host must be built
// with the same compiler and C++ standard library as quillet and share its
// runtime (on Windows: the libstdc++-6.dll, libgcc_s_dw2-1.dll and
// libwinpthread-1.dll shipped beside quillet.dll).
#ifndef QUILLET_QUILLET_H
#define QUILLET_QUILLET_H

#include <string>

#if defined(_WIN32)
#  if defined(QUILLET_BUILDING_LIBRARY)
#    define QUILLET_API  // exports come from quillet.def
#  else
#    define QUILLET_API __declspec(dllimport)
#  endif
#else
#  define QUILLET_API __attribute__((visibility("default")))
#endif

extern "C" {

// Opens the log and appends its header block. Returns 0 when the file is
// open, 1 when it cannot be opened (after printing a message on stdout).
// A log that is already open is closed first. Throws std::bad_alloc only
// when the log record itself cannot be allocated.
QUILLET_API int LogOpen(int level, std::string name);

// Records one message when `level` is greater than the threshold given to
// LogOpen. Does nothing while no log is open.
QUILLET_API void Log2Print(int level, std::string text1, std::string text2);

// Closes the log. Without an open log it prints "LastErr:<code>" on stdout.
QUILLET_API void LogClose();

}  // extern "C"

#endif  // QUILLET_QUILLET_H
