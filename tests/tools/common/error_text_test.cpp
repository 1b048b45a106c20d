// SPDX-License-Identifier: MIT
// A Windows error code in words: the system's own text, with only its line
// end and full stop taken off, and a stand-in where the system has none.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "error_text.h"

namespace {

using quillet::tools::Win32ErrorText;

// The text as the system gives it, asked directly.
std::string RawText(DWORD code) {
  char text[2048] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
  return std::string(text, length);
}

TEST(Win32ErrorText, TheSystemsTextWithoutItsEnd) {
  for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                           ERROR_SHARING_VIOLATION, ERROR_DISK_FULL, ERROR_ALREADY_EXISTS}) {
    SCOPED_TRACE(code);
    const std::string raw = RawText(code);
    ASSERT_FALSE(raw.empty());
    const std::string text = Win32ErrorText(code);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(raw.rfind(text, 0), 0u) << text;
    EXPECT_EQ(raw.find_first_not_of(". \r\n", text.size()), std::string::npos) << raw;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    const char last = text.back();
    EXPECT_TRUE(last != '.' && last != ' ') << text;
  }
}

TEST(Win32ErrorText, ACodeWithoutTextIsNamedByItsNumber) {
  EXPECT_EQ(RawText(0x2000ABCD), "");
  EXPECT_EQ(Win32ErrorText(0x2000ABCD), "system error 536914893");
}

}  // namespace
