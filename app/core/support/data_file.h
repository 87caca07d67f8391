// What the modules that own one file in the application data folder (preferences, secrets) are given: where the
// folder is, the time for names of files kept aside, and the log. Tests pass a temporary folder and a fixed clock.
//
//   data_file::Context context = data_file::complete({.env = env});   // system clock, application log
//   data_file::Shared<data_file::Context> settings{data_file::complete({})};
//   settings.set(context);  auto now = settings.copy().clock();
#pragma once

#include "app/core/support/app_paths.h"
#include "base/locked.h"
#include "base/log_sink.h"

#include <chrono>
#include <functional>
#include <utility>

namespace halvet::data_file {

struct Context {
    app_paths::Environment env = app_paths::Environment::process();
    std::function<std::chrono::system_clock::time_point()> clock;  // default: the system clock
    LogSink* log = nullptr;                                        // default: the application log
};

// The context with the system clock and the application log where they are unset.
Context complete(Context context);

// Thread-safe. A value replaced and copied whole under its own mutex.
template <typename T>
using Shared = Locked<T>;

}  // namespace halvet::data_file
