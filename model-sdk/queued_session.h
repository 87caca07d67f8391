// The session object of the WebSocket providers: it holds only the writer task's command queue and, until events()
// is called, the event queue, so push_audio never waits on the network and dropping the session aborts no task.
//
//   auto [commands_tx, commands_rx] = rt::channel<WriterCmd>();
//   auto [events_tx, events_rx] = rt::channel<TranslateEvent>();
//   rt::spawn(run_writer(..., std::move(commands_rx)));
//   return std::make_unique<QueuedSession>(std::move(commands_tx), std::move(events_rx));
//
// The audio queue is bounded by duration, not by waiting: a connection that stops draining (a stall) keeps the
// newest kMaxQueuedAudioMs of audio and drops the oldest beyond it, and the drops of one stall are logged once.
//
// Thread-safe: every operation only touches queues.
#pragma once

#include "base/log_sink.h"
#include "base/rt/channel.h"
#include "model-sdk/provider.h"
#include "model-sdk/writer_cmd.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace halvet {

class QueuedSession : public TranslateSession {
public:
    // Far above a reconnect or a slow network, so that a stall shorter than this loses no speech.
    static constexpr std::uint64_t kMaxQueuedAudioMs = 60'000;

    QueuedSession(rt::Sender<WriterCmd> writer, rt::Receiver<TranslateEvent> events, LogSink* log = nullptr)
        : m_writer(std::move(writer)), m_events(std::move(events)), m_log(log) {}
    ~QueuedSession() override;

    boost::asio::awaitable<ProviderResult<Ok>> push_audio(PcmFrame frame) override;
    // Nothing is sent.
    boost::asio::awaitable<ProviderResult<Ok>> commit() override;
    EventStream events() override;
    // Ignored: sessions of these providers cut segments on their own.
    void request_segment_boundary() override {}
    // Accepted without effect: the readers report every stream they have.
    void set_segmentation_mode(SegmentationMode) override {}
    // Queues Finish for the writer; succeeds even when the writer has ended.
    boost::asio::awaitable<ProviderResult<Ok>> close() override;

private:
    // Called with m_drop_mutex held.
    void log_stall_drops();

    rt::Sender<WriterCmd> m_writer;
    std::mutex m_mutex;
    std::optional<rt::Receiver<TranslateEvent>> m_events;
    LogSink* m_log = nullptr;
    std::mutex m_drop_mutex;
    std::uint64_t m_dropped_frames = 0;  // in the current stall
    std::uint64_t m_dropped_us = 0;
};

}  // namespace halvet
