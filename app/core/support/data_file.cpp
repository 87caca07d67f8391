#include "app/core/support/data_file.h"

#include "app/core/support/logging.h"

namespace halvet::data_file {

Context complete(Context context) {
    if (!context.clock) {
        context.clock = [] { return std::chrono::system_clock::now(); };
    }
    if (context.log == nullptr) {
        context.log = &logging::library_sink();
    }
    return context;
}

}  // namespace halvet::data_file
