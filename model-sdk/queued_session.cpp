/*
 * Feeds the writer task through a queue and keeps that queue's audio within a time limit. Each
 * push sends its frame with a trim callback that removes the oldest audio, then adds the loss to
 * counters under m_drop_mutex. The first push that drops nothing ends the stall and logs the
 * total.
 */
#include "model-sdk/queued_session.h"

#include "model-sdk/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace halvet {

namespace asio = boost::asio;

namespace {

// Samples are counted across channels, so 1600 samples at 16000 Hz mono give 100000 us. Zero
// channels count as one, and a zero rate gives 0 instead of dividing by zero.
std::uint64_t duration_us(const PcmFrame& frame) {
    const std::uint64_t per_second = std::uint64_t{frame.sample_rate} * std::max<std::uint8_t>(frame.channels, 1);
    return per_second == 0 ? 0 : frame.sample_count() * 1'000'000 / per_second;
}

}  // namespace

// Reports a stall that no later push has ended.
QueuedSession::~QueuedSession() {
    std::lock_guard lock(m_drop_mutex);
    log_stall_drops();
}

void QueuedSession::log_stall_drops() {
    if (m_dropped_frames == 0) {
        return;
    }
    provider_log(m_log, LogLevel::Warn, "send queue stalled: dropped the oldest {} ms of audio ({} frames)",
                 m_dropped_us / 1000, m_dropped_frames);
    m_dropped_frames = 0;
    m_dropped_us = 0;
}

asio::awaitable<ProviderResult<Ok>> QueuedSession::push_audio(PcmFrame frame) {
    std::uint64_t dropped_us = 0;
    // The queue is short unless the writer stalls; then this walks at most the bound's worth of frames.
    auto trim = [&dropped_us](std::deque<WriterCmd>& queue) {
        constexpr std::uint64_t kLimitUs = kMaxQueuedAudioMs * 1000;
        std::uint64_t queued_us = 0;
        for (const WriterCmd& command : queue) {
            if (command.kind == WriterCmd::Kind::Audio) {
                queued_us += duration_us(command.frame);
            }
        }
        std::size_t removed = 0;
        // Goes from the front, so the oldest audio leaves first; other commands, such as Finish,
        // are stepped over and stay queued. With 100 ms frames and 60.1 s queued, one frame goes
        // and 60.0 s remain.
        for (auto it = queue.begin(); queued_us > kLimitUs && it != queue.end();) {
            if (it->kind != WriterCmd::Kind::Audio) {
                ++it;
                continue;
            }
            const std::uint64_t length = duration_us(it->frame);
            queued_us -= length;
            dropped_us += length;
            it = queue.erase(it);
            ++removed;
        }
        return removed;
    };
    auto queued = m_writer.send_trimmed(WriterCmd::audio(std::move(frame)), trim);
    if (!queued) {
        co_return std::unexpected(ProviderError::connection_closed());
    }
    std::lock_guard lock(m_drop_mutex);
    if (*queued > 0) {
        m_dropped_frames += *queued;
        m_dropped_us += dropped_us;
    } else {
        log_stall_drops();  // the stall is over
    }
    co_return Ok{};
}

asio::awaitable<ProviderResult<Ok>> QueuedSession::commit() {
    co_return Ok{};
}

// The receiver is moved out, so there is one event stream per session; a second call aborts the
// process.
EventStream QueuedSession::events() {
    std::lock_guard lock(m_mutex);
    if (!m_events) {
        std::fprintf(stderr, "events() called twice\n");
        std::abort();
    }
    auto stream = EventStream(std::move(*m_events));
    m_events.reset();
    return stream;
}

asio::awaitable<ProviderResult<Ok>> QueuedSession::close() {
    // A receiver that is gone no longer wants it.
    (void)m_writer.send(WriterCmd::finish());
    co_return Ok{};
}

}  // namespace halvet
