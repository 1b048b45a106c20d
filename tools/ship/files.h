// SPDX-License-Identifier: MIT
// The files the shipper touches, through the system's own calls: a host's
// log opened for reading without ever standing in the host's way (on
// Windows sharing read, write and delete, so that the host writing it and
// qlog-retain compressing and deleting it go on as if it were not open),
// and the state file replaced as a whole or not at all.
#ifndef QUILLET_TOOLS_SHIP_FILES_H
#define QUILLET_TOOLS_SHIP_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillet::tools {

struct SharedFile {
  std::intptr_t handle = -1;  // a HANDLE or a descriptor; -1: not open
};

// False when the file cannot be opened; *missing tells whether it is not there.
bool OpenSharedFile(const std::string& path, SharedFile* file, bool* missing, std::string* error);
// Up to `size` bytes at `offset`; 0 at the end; -1 on an error.
long long ReadSharedFile(SharedFile* file, std::uint64_t offset, char* buffer, std::size_t size);
void CloseSharedFile(SharedFile* file);

// Writes `contents` to PATH.new, flushes it to the disk and puts it in
// place of `path` in one step, so that after a crash `path` holds either
// the old contents or the new.
bool ReplaceFileAtomically(const std::string& path, const std::string& contents,
                           std::string* error);

// The separator of this system's paths.
char PathSeparator();

}  // namespace quillet::tools

#endif  // QUILLET_TOOLS_SHIP_FILES_H
