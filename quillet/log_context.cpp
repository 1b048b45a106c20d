// SPDX-License-Identifier: MIT
#include "log_context.h"

namespace quillet {

LogContext* CurrentLog = nullptr;
char MessageText[kMessageTextSize];

}  // namespace quillet
