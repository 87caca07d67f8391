#include "base/log_sink.h"

#include <atomic>

namespace halvet {
namespace {

std::atomic<LogSink*> g_process_sink{nullptr};

class ProcessSink final : public LogSink {
public:
    bool enabled(LogLevel level, std::string_view target) const override {
        LogSink* sink = g_process_sink.load(std::memory_order_acquire);
        return sink != nullptr && sink->enabled(level, target);
    }
    void write(LogLevel level, std::string_view target, std::string_view message) override {
        if (LogSink* sink = g_process_sink.load(std::memory_order_acquire)) {
            sink->write(level, target, message);
        }
    }
};

}  // namespace

LogSink& process_log() {
    // Never destroyed: detached threads (a child's stderr reader) may still log while the process exits.
    static ProcessSink* const sink = new ProcessSink;
    return *sink;
}

LogSink* install_process_log(LogSink* sink) {
    if (sink == &process_log()) {
        sink = nullptr;  // forwarding to itself would never end
    }
    return g_process_sink.exchange(sink, std::memory_order_acq_rel);
}

}  // namespace halvet
