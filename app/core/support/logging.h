// The process-wide log. Start-up calls init_logging first; after that any thread logs with a target and a message:
//
//   halvet::init_logging();                                        // filter from HALVET_LOG, daily file or stderr
//   log::info("prefs", "saved {}", path);                          // formats only when the filter lets it through
//   log::event(LogLevel::Warn, "provider", "[provider] closed", {{"code", "1006"}});
//   LogSink& sink = process_log();                                 // the same pipeline, as a LogSink to hand on
//   ...
//   logging::flush(std::chrono::milliseconds(500));                // write what is queued (also done at exit)
#pragma once

#include "app/core/support/app_paths.h"
#include "app/core/support/log_filter.h"
#include "app/core/support/log_line.h"
#include "app/core/support/log_writer.h"
#include "base/log_sink.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace spdlog::sinks {
class sink;
}

namespace halvet {

// Installs the process-wide pipeline once, as base's process_log(), with bridges for spdlog's default logger and
// Qt's messages, and a flush of the queued lines at exit; later calls keep it and, in file output, log the start-up
// line again. Main thread, before any other thread logs.
void init_logging();

namespace logging {

inline constexpr std::string_view kFilterVariable = "HALVET_LOG";
inline constexpr std::string_view kRootTarget = "halvet";
// How long an orderly exit waits for queued lines to reach the file.
inline constexpr std::chrono::milliseconds kExitFlushWait{1000};

enum class Output { File, Stderr };

struct Options {
    app_paths::Environment env = app_paths::Environment::process();
    WallClock clock = [] { return std::chrono::system_clock::now(); };
    int stderr_fd = 2;
    // Wraps the daily file writer before the queue takes it (tests stall the writer thread with it).
    std::function<std::unique_ptr<LineWriter>(std::unique_ptr<LineWriter>)> wrap_file_writer;
};

// One filter, the noise rule and one output. Lines under kProviderTraceTarget also reach standard error as their bare
// message, whatever the filter says (in standard-error output, once). Thread-safe.
class Pipeline : public LogSink {
public:
    // Never fails: without a home folder, or when the log folder, its file or the writer thread cannot be made,
    // the output is standard error. Filter warnings go to standard error first.
    static std::unique_ptr<Pipeline> create(Options options);
    ~Pipeline() override;

    Output output() const { return m_output; }
    // The folder of the daily files, in file output.
    const std::optional<std::filesystem::path>& folder() const { return m_folder; }
    const LevelFilter& filter() const { return m_filter; }

    bool enabled(LogLevel level, std::string_view target) const override;
    void write(LogLevel level, std::string_view target, std::string_view message) override;
    void event(LogLevel level, std::string_view target, std::string_view message, std::span<const Field> fields);

    // "Halvet 0.8.5 started", in file output only.
    void log_started();
    // Waits at most `max_wait` for queued lines to reach the file; true when none is left (or nothing queues).
    bool flush(std::chrono::milliseconds max_wait);
    // Lines dropped because the queue was full.
    std::uint64_t dropped() const;

private:
    Pipeline(LevelFilter filter, WallClock clock, int stderr_fd)
        : m_filter(std::move(filter)), m_clock(std::move(clock)), m_stderr_fd(stderr_fd) {}

    bool filtered_in(LogLevel level, std::string_view target) const;

    LevelFilter m_filter;
    WallClock m_clock;
    int m_stderr_fd = 2;
    Output m_output = Output::Stderr;
    std::optional<std::filesystem::path> m_folder;
    std::shared_ptr<LineQueue> m_queue;
    std::shared_ptr<spdlog::sinks::sink> m_sink;
};

// The installed pipeline, or null before init_logging.
Pipeline* installed();
bool flush(std::chrono::milliseconds max_wait);

}  // namespace logging

// log::info/warn/... (base/log_sink.h) write to the process-wide sink, which init_logging binds to the pipeline.
namespace log {

// A line with named fields ("message name=value ..."), through the process-wide sink.
void event(LogLevel level, std::string_view target, std::string_view message,
           std::initializer_list<logging::Field> fields = {});

}  // namespace log

}  // namespace halvet
