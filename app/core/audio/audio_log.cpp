#include "app/core/audio/audio_log.h"

#include <atomic>

#include <spdlog/spdlog.h>

namespace halvet::audio_log {
namespace {

std::atomic<LogSink*> g_sink{nullptr};

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
        case LogLevel::Trace:
            return spdlog::level::trace;
        case LogLevel::Debug:
            return spdlog::level::debug;
        case LogLevel::Info:
            return spdlog::level::info;
        case LogLevel::Warn:
            return spdlog::level::warn;
        case LogLevel::Error:
            return spdlog::level::err;
    }
    return spdlog::level::info;
}

}  // namespace

LogSink* install(LogSink* sink) {
    return g_sink.exchange(sink);
}

bool enabled(LogLevel level) {
    if (LogSink* sink = g_sink.load()) {
        return sink->enabled(level, kTarget);
    }
    return spdlog::should_log(to_spdlog(level));
}

void write(LogLevel level, std::string_view line) {
    if (LogSink* sink = g_sink.load()) {
        sink->write(level, kTarget, line);
        return;
    }
    spdlog::log(to_spdlog(level), "{}", line);
}

}  // namespace halvet::audio_log
