// An event loop for benchmarks whose work finishes in UI tasks: this benchmark's own application unless one runs.
//
//   auto app = bench::core_application_unless_running();   // keep it for the benchmark's length
#pragma once

#include <QtCore/QCoreApplication>

#include <memory>

namespace halvet::bench {

inline std::unique_ptr<QCoreApplication> core_application_unless_running() {
    // The application keeps references to these for its whole life.
    static int argc = 1;
    static char name[] = "halvet_bench";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() != nullptr) {
        return nullptr;
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

}  // namespace halvet::bench
