#include "app/core/services/control_server.h"

namespace halvet::control_server {

Result<Ok> start(std::uint16_t /*port*/, std::string /*token*/, rt::Sender<ControlCommand> /*commands*/) {
    return err("control server is not available in this build");
}

}  // namespace halvet::control_server
