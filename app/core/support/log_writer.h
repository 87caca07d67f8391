// The file side of the log: a lossy bounded queue emptied by one writer thread into the daily UTC file.
//
//   auto file = DailyFileWriter::open(folder, clock);          // opens today's halvet.log.YYYY-MM-DD at once
//   auto queue = LineQueue::start(std::move(*file), kQueueCapacity);
//   queue->push(line);                                         // never blocks; a full queue drops the line
//   queue->flush(500ms);                                       // on an orderly quit
#pragma once

#include "base/fd.h"
#include "base/result.h"
#include "base/thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvet::logging {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr std::size_t kQueueCapacity = 128'000;
inline constexpr std::string_view kFilePrefix = "halvet.log";

// Writes all of `bytes`, retrying partial writes and EINTR; other failures are dropped (a log cannot report them).
void write_to_fd(int fd, std::string_view bytes);

// Writes finished lines somewhere. Called by the writer thread only.
class LineWriter {
public:
    virtual ~LineWriter() = default;
    virtual void write_line(std::string_view line) = 0;
};

// "halvet.log.2026-03-09": the file of the UTC day on which a line is written. Writer thread only.
class DailyFileWriter : public LineWriter {
public:
    // Opens (appends to or creates, mode 0600) the file of the clock's current UTC day. Error: "open {}: {}".
    static Result<std::unique_ptr<DailyFileWriter>> open(std::filesystem::path folder, WallClock clock);

    // Switches to the file of the current UTC day first when the day has changed since the last switch. Write
    // failures are dropped: nobody who logs can act on them. When the new day's file cannot be opened, lines keep
    // going to the previous file and the switch is tried again with the next line.
    void write_line(std::string_view line) override;

    static std::string file_name(std::chrono::system_clock::time_point time);

private:
    DailyFileWriter(std::filesystem::path folder, WallClock clock)
        : m_folder(std::move(folder)), m_clock(std::move(clock)) {}
    Result<Ok> switch_to(std::chrono::system_clock::time_point now);

    std::filesystem::path m_folder;
    WallClock m_clock;
    fd::UniqueFd m_file;
    std::chrono::system_clock::time_point m_next_switch{};
};

// Bounded multi-producer queue of lines with one writer thread. push is thread-safe and never waits for the writer.
class LineQueue {
public:
    // Error: "start log writer thread: {}".
    static Result<std::unique_ptr<LineQueue>> start(std::unique_ptr<LineWriter> writer, std::size_t capacity);
    // Waits for the writer to finish the queued lines, then joins it.
    ~LineQueue();
    LineQueue(const LineQueue&) = delete;
    LineQueue& operator=(const LineQueue&) = delete;

    // False (and the line dropped) when `capacity` lines are already waiting.
    bool push(std::string line);
    // Waits at most `max_wait` until every queued line is written; true when they all were.
    bool flush(std::chrono::milliseconds max_wait);
    std::uint64_t dropped() const;

private:
    LineQueue(std::unique_ptr<LineWriter> writer, std::size_t capacity)
        : m_writer(std::move(writer)), m_capacity(capacity) {}
    void run();

    std::unique_ptr<LineWriter> m_writer;
    std::size_t m_capacity = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<std::string> m_lines;
    bool m_writing = false;
    bool m_stop = false;
    std::uint64_t m_dropped = 0;
    NamedThread m_thread;
};

}  // namespace halvet::logging
