// Process-wide settings made once at start-up, before any thread or child process exists.
//
//   int main() {
//       halvet::ignore_sigpipe();   // a peer that hangs up gives EPIPE, not a dead process
//       ...
//   }
#pragma once

namespace halvet {

// Ignores SIGPIPE for the whole process: writes to a closed pipe or socket fail with EPIPE instead.
// An ignored disposition survives exec: code that starts child processes should restore the default for them
// (posix_spawnattr_setsigdefault). Call from the main thread at start-up.
void ignore_sigpipe();

}  // namespace halvet
