// SPDX-License-Identifier: MIT
// The one way qlog-read writes dates and times, for JSON and --text alike:
// "YYYY-MM-DD" and "hh:mm:ss", put in place at a cursor.
#ifndef QUILLET_TOOLS_QLOG_READ_DATE_TEXT_H
#define QUILLET_TOOLS_QLOG_READ_DATE_TEXT_H

#include "lines.h"

namespace quillet::tools {

inline void TwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// "YYYY-MM-DD" at `at` (ten bytes).
inline void DateText(char* at, const CivilDate& date) {
  TwoDigits(at, date.year / 100 % 100);
  TwoDigits(at + 2, date.year % 100);
  at[4] = '-';
  TwoDigits(at + 5, date.month);
  at[7] = '-';
  TwoDigits(at + 8, date.day);
}

// "hh:mm:ss" at `at` (eight bytes).
inline void TimeText(char* at, int secondOfDay) {
  TwoDigits(at, secondOfDay / 3600);
  at[2] = ':';
  TwoDigits(at + 3, secondOfDay / 60 % 60);
  at[5] = ':';
  TwoDigits(at + 6, secondOfDay % 60);
}

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_QLOG_READ_DATE_TEXT_H
