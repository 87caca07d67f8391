/*
 * Fills in only the clock and log left unset, so callers can use both without checking and
 * supplied values stay.
 */
#include "app/core/support/data_file.h"

namespace halvet::data_file {

Context complete(Context context) {
    if (!context.clock) {
        context.clock = [] { return std::chrono::system_clock::now(); };
    }
    if (context.log == nullptr) {
        context.log = &process_log();
    }
    return context;
}

}  // namespace halvet::data_file
