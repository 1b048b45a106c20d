// SPDX-License-Identifier: MIT
// What ExplainOpenFailure asks of the system it runs on: the day by the
// local clock, and the looks at the place that each system answers its own
// way. One implementation per platform; open_failure.cpp holds the rest.
#ifndef QUILLET_TOOLS_OPEN_FAILURE_PLATFORM_H
#define QUILLET_TOOLS_OPEN_FAILURE_PLATFORM_H

#include <filesystem>
#include <string>

#include "log_format.h"

namespace quillet::tools {

// Today by the local clock, as LogOpen dates its file.
format::CivilDate LocalToday();

// What stands at `path` where std::filesystem sees nothing or a file: on
// Windows a device, a pipe or a socket, which the runtime's stat does not
// show ("a device", "a named pipe", ...); empty when nothing is there, or a
// file, and always empty on Linux, where std::filesystem tells them all.
std::string WhatIsThereBesidesAFile(const std::string& path);

// Why nothing new can be made in the folder that holds `entry` (": no
// permission to make anything in <folder>"), where the system lets that be
// asked without making anything; empty otherwise (always on Windows).
std::string WhyNoNewEntry(const std::filesystem::path& entry);

// Opens the file at `path` in `folder` as LogOpen does and says why that
// fails; empty when it would succeed. `exists` says whether a file is there.
std::string ProbeFile(const std::string& path, bool exists, const std::filesystem::path& folder);

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_OPEN_FAILURE_PLATFORM_H
