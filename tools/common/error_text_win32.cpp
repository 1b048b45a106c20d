// SPDX-License-Identifier: MIT
#include <windows.h>

#include "error_text.h"

namespace quillet::tools {

namespace {

// The text in the language `language`; empty when there is none.
std::string SystemText(DWORD code, DWORD language) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message;
  if (text != nullptr) {
    message.assign(text, length);
    LocalFree(text);
  }
  return message;
}

}  // namespace

std::string Win32ErrorText(unsigned long code) {
  std::string message = SystemText(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // A system without its English texts says it in its own language.
  if (message.empty()) message = SystemText(code, 0);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "system error " + std::to_string(code);
  return message;
}

}  // namespace quillet::tools
