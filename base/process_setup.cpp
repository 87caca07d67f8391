#include "base/process_setup.h"

#include <openssl/crypto.h>

#include <csignal>

#include <malloc.h>

namespace halvet {

void ignore_sigpipe() {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    // Cannot fail for a valid, catchable signal number.
    ::sigaction(SIGPIPE, &action, nullptr);
}

void keep_crypto_through_exit() {
    // The memory it keeps goes with the process.
    ::OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

void release_free_heap() {
    ::malloc_trim(0);
}

}  // namespace halvet
