// Process-wide settings made once at start-up, before any thread or child process exists.
//
//   int main() {
//       halvet::keep_crypto_through_exit();  // first: nothing may have started the crypto library yet
//       halvet::ignore_sigpipe();   // a peer that hangs up gives EPIPE, not a dead process
//       ...
//       halvet::release_free_heap(); // once start-up is over
//   }
#pragma once

namespace halvet {

// Ignores SIGPIPE for the whole process: writes to a closed pipe or socket fail with EPIPE instead.
// An ignored disposition survives exec: code that starts child processes should restore the default for them
// (posix_spawnattr_setsigdefault). Call from the main thread at start-up.
void ignore_sigpipe();

// Leaves the crypto library's state in place until the process is gone. By default its cleanup runs within exit(),
// and a detached worker still hashing then fails its digest and aborts a quit that was otherwise clean. Must come
// before the first use of the library in the process, or its cleanup is already registered.
void keep_crypto_through_exit();

// Returns the heap pages freed so far to the system. The allocator keeps freed memory for reuse, so the garbage of
// start-up would otherwise stay resident for the whole run. Costs a walk over the heap: call at rare, quiet moments.
void release_free_heap();

}  // namespace halvet
