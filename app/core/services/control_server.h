// The local control server's side of start-up: the command queue from its thread to the UI thread.
//
//   auto [tx, rx] = rt::channel<ControlCommand>();
//   if (auto started = control_server::start(17865, token, std::move(tx)); !started) log::warn(...);
//
// Thread-safe.
#pragma once

#include "base/result.h"
#include "base/rt/channel.h"

#include <cstdint>
#include <string>

namespace halvet {

// One command from the control server's thread to the UI thread, carried out by dispatch_control.
struct ControlCommand {
    std::string name;
};

namespace control_server {

inline constexpr std::uint16_t kPort = 17865;

// Binds 127.0.0.1:`port` and serves on a thread of its own, putting accepted commands on `commands`. This build has
// no control server: it fails with "control server is not available in this build" and drops `commands`.
Result<Ok> start(std::uint16_t port, std::string token, rt::Sender<ControlCommand> commands);

}  // namespace control_server
}  // namespace halvet
