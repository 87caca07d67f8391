#include "app/core/audio/audio_log.h"

#include <mutex>

#include <spdlog/spdlog.h>

namespace halvet::audio_log {
namespace {

std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

Sink& sink_slot() {
    static Sink sink;
    return sink;
}

}  // namespace

Sink set_sink(Sink sink) {
    std::lock_guard lock(sink_mutex());
    Sink previous = std::move(sink_slot());
    sink_slot() = std::move(sink);
    return previous;
}

void write(Level level, std::string_view line) {
    {
        std::lock_guard lock(sink_mutex());
        if (sink_slot()) {
            sink_slot()(level, line);
            return;
        }
    }
    spdlog::log(level == Level::Warn ? spdlog::level::warn : spdlog::level::info, "{}", line);
}

}  // namespace halvet::audio_log
