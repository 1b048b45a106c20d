// SPDX-License-Identifier: MIT
#include "lifecycle.h"

#include "log_context.h"

namespace quillet {
namespace {

bool HasOpenFile() { return CurrentLog != nullptr && CurrentLog->fileHandle != os::kInvalidFile; }

// The library leaves a process that goes on (dlclose, FreeLibrary): the
// open log ends, or its handle, and with it the file's hold, would stay
// behind for the rest of the process.
void EndLogAtUnload() { CloseCurrentLog(); }

// A child of fork() shares the parent's open file and its exclusive hold;
// only one that has an open file needs a file of its own.
bool ChildNeedsItsOwnFile() { return HasOpenFile(); }

void GiveChildItsOwnFile() {
  if (HasOpenFile()) os::ReopenInForkedChild(CurrentLog->fileHandle);
}

constexpr os::LifecycleHooks kHooks = {EndLogAtUnload, ChildNeedsItsOwnFile, GiveChildItsOwnFile};

}  // namespace

void WatchLifecycle() { os::SetLifecycleHooks(kHooks); }

}  // namespace quillet
