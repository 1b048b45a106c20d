// SPDX-License-Identifier: MIT
// A Windows error code in words, for the tools' messages.
#ifndef QUILLET_TOOLS_ERROR_TEXT_H
#define QUILLET_TOOLS_ERROR_TEXT_H

#include <string>

namespace quillet::tools {

// The system's text for a GetLastError() code, as one phrase: in English
// where the system has it (else in its own language), without the line
// end and the full stop that the system's texts carry, so that it reads
// inside a sentence; "system error CODE" when the system has no text.
std::string Win32ErrorText(unsigned long code);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_ERROR_TEXT_H
