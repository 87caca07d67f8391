// The command of a session's writer task: audio to send, or the request to finish the session.
//
//   auto [commands_tx, commands_rx] = rt::channel<WriterCmd>();
//   (void)commands_tx.send(WriterCmd::audio(frame));
//   (void)commands_tx.send(WriterCmd::finish());
//
// Plain value; moved between threads.
#pragma once

#include "types/pcm_frame.h"

#include <cstdint>
#include <utility>

namespace halvet {

struct WriterCmd {
    enum class Kind : std::uint8_t { Audio, Finish };
    Kind kind = Kind::Finish;
    PcmFrame frame;

    static WriterCmd audio(PcmFrame frame) { return {Kind::Audio, std::move(frame)}; }
    static WriterCmd finish() { return {}; }
};

}  // namespace halvet
