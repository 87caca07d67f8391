// A provider session whose two queues the test holds: the real QueuedSession, the commands its push_audio and close
// queue for the writer, and the sender of its events.
//
//   auto peer = testing::queued_session();
//   co_await peer.session->push_audio(frame);
//   auto frames = testing::take_audio(peer);                   // every frame pushed so far, in order
//   (void)peer.events.send(TranslateEvent{...});               // what the session reports
//   peer.close_writer();                                       // later pushes fail with ConnectionClosed
//
// Test thread only; the session itself is thread-safe.
#pragma once

#include "base/rt/channel.h"
#include "model-sdk/provider.h"
#include "model-sdk/queued_session.h"
#include "model-sdk/writer_cmd.h"
#include "types/translate_event.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace halvet::testing {

struct QueuedSessionPeer {
    std::unique_ptr<TranslateSession> session;
    std::optional<rt::Receiver<WriterCmd>> commands;  // empty after close_writer()
    rt::Sender<TranslateEvent> events;

    // Drops the writer's queue as a writer that ended would.
    void close_writer() { commands.reset(); }
};

inline QueuedSessionPeer queued_session() {
    auto [commands_tx, commands_rx] = rt::channel<WriterCmd>();
    auto [events_tx, events_rx] = rt::channel<TranslateEvent>();
    return QueuedSessionPeer{std::make_unique<QueuedSession>(std::move(commands_tx), std::move(events_rx)),
                             std::move(commands_rx), std::move(events_tx)};
}

// The frames queued so far, in order (Finish commands are skipped).
inline std::vector<PcmFrame> take_audio(QueuedSessionPeer& peer) {
    std::vector<PcmFrame> frames;
    if (!peer.commands) {
        return frames;
    }
    while (auto command = peer.commands->try_recv()) {
        if (command->kind == WriterCmd::Kind::Audio) {
            frames.push_back(std::move(command->frame));
        }
    }
    return frames;
}

}  // namespace halvet::testing
