// SPDX-License-Identifier: MIT
// Why a quillet log could not be opened, in words a user can act on. The
// library only says that it failed; qlog looks at the place afterwards.
#ifndef QUILLET_TOOLS_OPEN_FAILURE_H
#define QUILLET_TOOLS_OPEN_FAILURE_H

#include <string>

namespace quillet::tools {

// "cannot open the log <path>: <reason>" for the log `name` opened today in
// the working directory, found out the way LogOpen goes about it: the
// working directory, the length of the path, the folders on the way, what
// is at the file's place, the rights, and the hold of another writer.
std::string ExplainOpenFailure(const std::string& name);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_OPEN_FAILURE_H
