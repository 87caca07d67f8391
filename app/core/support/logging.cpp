/*
 * Log calls from the application, from Qt and from spdlog's default logger meet in one Pipeline,
 * which filters them, joins and redacts the text, and hands a record to a single sink. That sink
 * either queues the formatted line for the daily file or writes it to a descriptor, a choice made
 * once in Pipeline::create. init_logging publishes the pipeline through an atomic pointer and as
 * the process log before it connects the Qt and spdlog bridges, because both of them write to the
 * process log.
 */
#include "app/core/support/logging.h"

#include "app/core/support/app_info.h"
#include "base/file_io.h"
#include "base/text.h"
#include "model-sdk/log.h"

#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace halvet {

namespace logging {

namespace {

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
    // Reached when the value matches none of the cases; the line then counts as an error instead
    // of being lost.
    return spdlog::level::err;
}

// The way back is not one to one: critical folds into Error, having no level of its own here.
std::optional<LogLevel> from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return LogLevel::Trace;
        case spdlog::level::debug:
            return LogLevel::Debug;
        case spdlog::level::info:
            return LogLevel::Info;
        case spdlog::level::warn:
            return LogLevel::Warn;
        case spdlog::level::err:
        case spdlog::level::critical:
            return LogLevel::Error;
        // Covers off, which is no severity for a record. BridgeSink drops such a record, while
        // LineFormatter shows it as Error.
        default:
            return std::nullopt;
    }
}

// Copies nothing, so the result is valid just as long as the text it was made from.
std::string_view view(spdlog::string_view_t text) {
    return {text.data(), text.size()};
}

// The fixed line layout as a spdlog formatter; the payload arrives already joined and redacted.
class LineFormatter : public spdlog::formatter {
public:
    explicit LineFormatter(Colour colour) : m_colour(colour) {}

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        auto level = from_spdlog(msg.level).value_or(LogLevel::Error);
        std::string line = format_line(msg.time, level, view(msg.logger_name), view(msg.payload), m_colour);
        dest.append(line.data(), line.data() + line.size());
    }

    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(m_colour); }

private:
    Colour m_colour;
};

// The layout is fixed: pattern and formatter changes are ignored.
class FixedLayoutSink : public spdlog::sinks::sink {
public:
    explicit FixedLayoutSink(Colour colour) : m_formatter(colour) {}
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

protected:
    std::string line(const spdlog::details::log_msg& msg) {
        // The buffer is local to the call and the formatter holds nothing but the colour, so
        // threads can format at the same time without a lock in the sink.
        spdlog::memory_buf_t buffer;
        m_formatter.format(msg, buffer);
        return std::string(buffer.data(), buffer.size());
    }

private:
    LineFormatter m_formatter;
};

// File output: hands the line to the writer thread's queue.
class QueueSink : public FixedLayoutSink {
public:
    explicit QueueSink(std::shared_ptr<LineQueue> queue) : FixedLayoutSink(Colour::Off), m_queue(std::move(queue)) {}
    // The result of push can be ignored because the queue counts refused lines itself;
    // Pipeline::dropped reports them.
    void log(const spdlog::details::log_msg& msg) override { m_queue->push(line(msg)); }

private:
    std::shared_ptr<LineQueue> m_queue;
};

// Standard-error output: one write per line, on the emitting thread.
class FdSink : public FixedLayoutSink {
public:
    FdSink(int fd, Colour colour) : FixedLayoutSink(colour), m_fd(fd) {}
    void log(const spdlog::details::log_msg& msg) override { write_to_fd(m_fd, line(msg)); }

private:
    int m_fd;
};

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// finished Pipeline behind it. Null until init_logging has run.
std::atomic<Pipeline*> g_installed{nullptr};

// Records logged straight through spdlog (its default logger) take the installed pipeline's filter too.
class BridgeSink : public FixedLayoutSink {
public:
    BridgeSink() : FixedLayoutSink(Colour::Off) {}
    void log(const spdlog::details::log_msg& msg) override {
        if (auto level = from_spdlog(msg.level)) {
            // The record's own time is not passed on: the pipeline stamps the line again with its
            // clock.
            process_log().write(*level, view(msg.logger_name), view(msg.payload));
        }
    }
};

// Qt's own messages take the pipeline's filter too, under their category ("qt" for the default one). Fatal messages
// stay out of the log: Qt aborts right after the handler, so they go straight to standard error.
void qt_message_bridge(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        write_to_fd(STDERR_FILENO, text.toStdString() + "\n");
        return;
    }
    // Critical messages take the last branch and become Error; fatal ones have already returned
    // above.
    LogLevel level = type == QtDebugMsg     ? LogLevel::Debug
                     : type == QtInfoMsg    ? LogLevel::Info
                     : type == QtWarningMsg ? LogLevel::Warn
                                            : LogLevel::Error;
    std::string_view category = context.category != nullptr ? context.category : "default";
    // Qt names its unnamed category "default", which would say little in a shared log. A plain
    // qWarning() thus appears under "qt", while a category such as "qt.qpa" keeps its name.
    std::string_view target = category == "default" ? std::string_view("qt") : category;
    // Asking first saves converting the QString for a message the filter turns away.
    if (log::enabled(level, target)) {
        process_log().write(level, target, text.toStdString());
    }
}

}  // namespace

// File output needs a chain of steps: folder, file, optional wrapper, writer thread. The
// pipeline's members are set after the last step has succeeded, so a break anywhere falls through
// to the descriptor sink with no half-made file output left behind.
std::unique_ptr<Pipeline> Pipeline::create(Options options) {
    std::vector<std::string> warnings;
    auto filter = LevelFilter::from_variable(options.env.variable(kFilterVariable), warnings);
    // Written straight to the descriptor because no sink exists yet.
    for (const auto& warning : warnings) {
        write_to_fd(options.stderr_fd, warning + "\n");
    }
    std::unique_ptr<Pipeline> pipeline(new Pipeline(std::move(filter), options.clock, options.stderr_fd));

    auto folder = app_paths::log_dir(options.env);
    if (folder && file_io::create_folders(*folder)) {
        if (auto file = DailyFileWriter::open(*folder, options.clock)) {
            std::unique_ptr<LineWriter> writer = std::move(*file);
            if (options.wrap_file_writer) {
                writer = options.wrap_file_writer(std::move(writer));
            }
            if (auto queue = LineQueue::start(std::move(writer), kQueueCapacity)) {
                pipeline->m_queue = std::move(*queue);
                // The queue is shared: the sink pushes lines into it, and the pipeline keeps it
                // for flush and dropped.
                pipeline->m_sink = std::make_shared<QueueSink>(pipeline->m_queue);
                pipeline->m_output = Output::File;
                pipeline->m_folder = *folder;
                return pipeline;
            }
        }
    }

    auto no_colour = options.env.variable("NO_COLOR");
    // Colour goes off when the variable is set, not empty and valid UTF-8: NO_COLOR=1 turns it
    // off, a bare NO_COLOR= leaves it on.
    bool colour = !(no_colour && !no_colour->empty() && text::is_valid_utf8(*no_colour));
    pipeline->m_sink = std::make_shared<FdSink>(options.stderr_fd, colour ? Colour::On : Colour::Off);
    pipeline->m_output = Output::Stderr;
    return pipeline;
}

Pipeline::~Pipeline() = default;

bool Pipeline::filtered_in(LogLevel level, std::string_view target) const {
    // The first comparison is a cheap way out before the target is looked up: if the most verbose
    // level is Info, a Debug line stops here.
    return level >= m_filter.most_verbose() && m_filter.enabled(level, target);
}

bool Pipeline::enabled(LogLevel level, std::string_view target) const {
    // The trace target has to pass whatever the filter says; otherwise callers that ask first
    // would hold back the very lines that event mirrors to standard error.
    return target == kProviderTraceTarget || filtered_in(level, target);
}

void Pipeline::write(LogLevel level, std::string_view target, std::string_view message) {
    event(level, target, message, {});
}

void Pipeline::event(LogLevel level, std::string_view target, std::string_view message, std::span<const Field> fields) {
    // Two separate decisions. In file output a trace line that passes the filter goes to the file
    // and is mirrored; one that fails is just mirrored. In standard-error output a passing trace
    // line is printed by the sink and a failing one by the mirror, so it appears once either way.
    // Other targets are never mirrored.
    const bool logged = filtered_in(level, target) && !is_teardown_noise(target, message);
    // The trace's own place is standard error; standard-error output already prints a line it lets through.
    const bool mirrored = target == kProviderTraceTarget && (m_output == Output::File || !logged);
    if (!logged && !mirrored) {
        return;
    }
    // Redaction runs after the join, so it sees the field values too, and before both outputs, so
    // the mirrored copy gets the same treatment.
    std::string payload = redact_credentials(join_fields(message, fields));
    if (mirrored) {
        write_to_fd(m_stderr_fd, payload + "\n");
    }
    if (!logged) {
        return;
    }
    // The record merely points at target and payload. That is enough because both sinks build
    // their own string from it before log returns.
    spdlog::details::log_msg msg(m_clock(), spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                                 to_spdlog(level), spdlog::string_view_t(payload.data(), payload.size()));
    // Called directly, without a spdlog logger in between, so no second level check applies and
    // the line cannot come back through BridgeSink.
    m_sink->log(msg);
}

void Pipeline::log_started() {
    if (m_output == Output::File) {
        write(LogLevel::Info, kRootTarget, fmt::format("{} {} started", app_info::kName, app_info::kVersion));
    }
}

bool Pipeline::flush(std::chrono::milliseconds max_wait) {
    // No queue means standard-error output, where a line is written before the log call returns,
    // so there is nothing to wait for.
    return m_queue == nullptr || m_queue->flush(max_wait);
}

std::uint64_t Pipeline::dropped() const {
    return m_queue == nullptr ? 0 : m_queue->dropped();
}

Pipeline* installed() {
    return g_installed.load(std::memory_order_acquire);
}

bool flush(std::chrono::milliseconds max_wait) {
    auto* pipeline = installed();
    return pipeline == nullptr || pipeline->flush(max_wait);
}

}  // namespace logging

void init_logging() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Lives for the rest of the process: threads may log until the very end.
        auto* pipeline = logging::Pipeline::create({}).release();
        logging::g_installed.store(pipeline, std::memory_order_release);
        install_process_log(pipeline);
        try {
            auto logger = std::make_shared<spdlog::logger>("spdlog", std::make_shared<logging::BridgeSink>());
            // A new spdlog logger starts at info and would stop Debug and Trace records before the
            // bridge. The most verbose level lets through whatever some target may want; the
            // pipeline then applies the rule for each target.
            logger->set_level(logging::to_spdlog(pipeline->filter().most_verbose()));
            spdlog::set_default_logger(std::move(logger));
        } catch (...) {
            // Without the bridge, direct spdlog records are lost; our own events are not affected.
        }
        qInstallMessageHandler(logging::qt_message_bridge);
        // An orderly exit (return from main, exit()) writes what is still queued, waiting a bounded time.
        std::atexit([] { logging::flush(logging::kExitFlushWait); });
    });
    // Not null here: call_once returns after the set-up is complete, even if another call ran it.
    logging::installed()->log_started();
}

namespace log {

void event(LogLevel level, std::string_view target, std::string_view message,
           std::initializer_list<logging::Field> fields) {
    LogSink& sink = process_log();
    if (sink.enabled(level, target)) {
        // LogSink::write takes no fields, so they become part of the message here, after the sink
        // has agreed to take the line.
        sink.write(level, target,
                   logging::join_fields(message, std::span<const logging::Field>(fields.begin(), fields.size())));
    }
}

}  // namespace log

}  // namespace halvet
