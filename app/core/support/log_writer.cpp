/*
 * Finished log lines pass from the threads that push them, through one mutex-guarded vector, to a
 * single thread that appends them to a file named after the UTC day. That thread takes the whole
 * backlog in one swap and writes it with the mutex released, so slow disk writes do not hold up
 * push. One condition variable wakes the writer; the other tells flush that nothing is waiting or
 * being written.
 */
#include "app/core/support/log_writer.h"

#include "app/core/support/log_line.h"
#include "base/file_io.h"

#include <tuple>

#include <fcntl.h>

namespace halvet::logging {

namespace {

std::chrono::system_clock::time_point next_utc_midnight(std::chrono::system_clock::time_point now) {
    // Exactly midnight gives the following midnight: 2026-03-09 00:00 and 2026-03-09 23:59 both
    // give 2026-03-10 00:00.
    return std::chrono::floor<std::chrono::days>(now) + std::chrono::days{1};
}

}  // namespace

void write_to_fd(int fd, std::string_view bytes) {
    // The log's own output: a failed write has nowhere left to be reported.
    std::ignore = fd::write_all(fd, bytes);
}

Result<std::unique_ptr<DailyFileWriter>> DailyFileWriter::open(std::filesystem::path folder, WallClock clock) {
    std::unique_ptr<DailyFileWriter> writer(new DailyFileWriter(std::move(folder), std::move(clock)));
    auto now = writer->m_clock();
    if (auto opened = writer->switch_to(now); !opened) {
        return err(opened.error());
    }
    return writer;
}

std::string DailyFileWriter::file_name(std::chrono::system_clock::time_point time) {
    return std::string(kFilePrefix) + "." + utc_date(time);
}

Result<Ok> DailyFileWriter::switch_to(std::chrono::system_clock::time_point now) {
    auto file = fd::open_cloexec(m_folder / file_name(now), O_WRONLY | O_APPEND | O_CREAT, file_io::kOwnerOnlyFile);
    if (!file) {
        return err(file.error());
    }
    // File and deadline change together, after the open has succeeded. A failed switch leaves the
    // old deadline in the past, which is what makes the next line try again.
    m_file = std::move(*file);
    m_next_switch = next_utc_midnight(now);
    return Ok{};
}

void DailyFileWriter::write_line(std::string_view line) {
    auto now = m_clock();
    if (now >= m_next_switch) {
        // Without the new day's file the lines go on into the current one.
        std::ignore = switch_to(now);
    }
    write_to_fd(m_file.get(), line);
}

Result<std::unique_ptr<LineQueue>> LineQueue::start(std::unique_ptr<LineWriter> writer, std::size_t capacity) {
    std::unique_ptr<LineQueue> queue(new LineQueue(std::move(writer), capacity));
    auto thread = NamedThread::spawn("halvet-log-writer", [raw = queue.get()] { raw->run(); });
    if (!thread) {
        return errf("start log writer thread: {}", thread.error());
    }
    queue->m_thread = std::move(*thread);
    return queue;
}

LineQueue::~LineQueue() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex; otherwise the writer could test its condition, miss the flag and
        // then sleep through the notify.
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool LineQueue::push(std::string line) {
    {
        std::lock_guard lock(m_mutex);
        // Lines already swapped out by run do not count here, so up to one further batch can be in
        // memory while it is written.
        if (m_lines.size() >= m_capacity) {
            ++m_dropped;
            return false;
        }
        m_lines.push_back(std::move(line));
    }
    m_wake.notify_one();
    return true;
}

bool LineQueue::flush(std::chrono::milliseconds max_wait) {
    std::unique_lock lock(m_mutex);
    // m_writing covers the batch that has left m_lines but is not yet written; an empty queue
    // alone would end the wait too early.
    return m_idle.wait_for(lock, max_wait, [&] { return m_lines.empty() && !m_writing; });
}

std::uint64_t LineQueue::dropped() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

void LineQueue::run() {
    std::vector<std::string> batch;
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [&] { return m_stop || !m_lines.empty(); });
        // Empty after the wait means m_stop is set. Lines still queued at the stop are written
        // first, and the loop ends on a later pass.
        if (m_lines.empty()) {
            break;
        }
        // batch is empty here, so the queue gets back a cleared vector whose storage can be
        // reused.
        batch.swap(m_lines);
        m_writing = true;
        lock.unlock();
        for (const auto& line : batch) {
            m_writer->write_line(line);
        }
        batch.clear();
        lock.lock();
        m_writing = false;
        m_idle.notify_all();
    }
}

}  // namespace halvet::logging
