// SPDX-License-Identifier: MIT
// What becomes of the open log when the process forks or the library is
// unloaded. The policy lives here, in the core; the platform layer only
// reports the events, through the hooks this hands it.
#ifndef QUILLET_LIFECYCLE_H
#define QUILLET_LIFECYCLE_H

namespace quillet {

// Called by LogOpen under the call lock, before the log is in use.
void WatchLifecycle();

}  // namespace quillet

#endif  // QUILLET_LIFECYCLE_H
