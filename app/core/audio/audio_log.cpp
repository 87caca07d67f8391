/*
 * Routes the audio lines and their level checks to an installed sink, or to the logging library's
 * own sink when there is none.
 */
#include "app/core/audio/audio_log.h"

#include <atomic>

#include "app/core/support/logging.h"

namespace halvet::audio_log {
namespace {

std::atomic<LogSink*> g_sink{nullptr};

}  // namespace

LogSink* install(LogSink* sink) {
    return g_sink.exchange(sink);
}

bool enabled(LogLevel level) {
    // Loaded once, so the pointer tested is the one called.
    if (LogSink* sink = g_sink.load()) {
        return sink->enabled(level, kTarget);
    }
    return logging::library_sink().enabled(level, kTarget);
}

void write(LogLevel level, std::string_view line) {
    if (LogSink* sink = g_sink.load()) {
        sink->write(level, kTarget, line);
        return;
    }
    logging::library_sink().write(level, kTarget, line);
}

}  // namespace halvet::audio_log
